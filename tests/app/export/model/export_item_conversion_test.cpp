/*
 * Checks how an export queue item turns into the settings record behind the render dialog and
 * back, how a clip record becomes such settings, and which texts a queue row shows. An item goes
 * through renderSettingsFromExportItem to catalogue indexes and returns through
 * exportItemFromRenderSettings, which may settle values the item left open, such as an empty
 * profile or a quality of -1. Clips enter by renderSettingsFromFileInstance and then follow the
 * same way back to an item. The case tables pin the index numbers themselves, so reordering
 * codecs, containers or profiles in the catalogue makes rows fail.
 */
#include <gtest/gtest.h>

#include "app/export/model/ExportEncoderSettings.h"
#include "app/export/model/ExportItemConversion.h"
#include "app/export/model/OutputNaming.h"

namespace {

// A quality of -1 is the unset state, which the conversion replaces with the default of the codec;
// 0 is already a real choice. Fields not named here keep the defaults of ExportItem.
ExportItem itemOfFormat(int formatId, const std::string& profile = std::string(), int quality = -1)
{
    ExportItem item;
    item.formatId = formatId;
    item.profile = profile;
    item.quality = quality;
    return item;
}

} // namespace

// An end of -1 with a start of 0 tells "no range" apart from the range 0 to 0, which stands for
// the first frame alone.
TEST(ExportItem, DefaultsDescribeAnItemWithoutRange)
{
    const ExportItem item;
    EXPECT_EQ(item.rangeStart, 0);
    EXPECT_EQ(item.rangeEnd, -1);
    EXPECT_FALSE(item.rangeInitialized);
    EXPECT_EQ(item.quality, -1);
    EXPECT_EQ(item.uiParams.whiteBalance, 6500);
    EXPECT_FLOAT_EQ(item.uiParams.playbackSpeedFactor, 1.0f);
    EXPECT_FLOAT_EQ(item.uiParams.anamorphicSqueezeFactor, 1.0f);
    EXPECT_FLOAT_EQ(item.uiParams.viewScale, 1.0f);

    ExportItem moved;
    moved.filePath = "/clips/A001.krvc";
    moved.id = "x";
    // Changing the id of the copy must leave its source alone, so the two share no state.
    ExportItem copy = moved;
    copy.id = "y";
    EXPECT_EQ(moved.id, "x");
    ExportItem target = std::move(moved);
    EXPECT_EQ(target.filePath, "/clips/A001.krvc");
    EXPECT_TRUE(moved.filePath.empty()); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(moved.id.empty());       // NOLINT(bugprone-use-after-move)
}

TEST(ExportItem, EffectiveFrameRateUsesTheStoredRateElseTheCode)
{
    FileUiParams p;
    // The codes 0 to 6 select 24, 25, 30, 50, 60, 100 and 120; codes on either side of that span,
    // here 7 and -1, fall back to 24. A stored rate wins over the code, as 23.976 does over code
    // 1, but 0.001 is too small to count as a rate and leaves code 1 to give 25.
    const struct {
        int code;
        float fps;
        float expected;
    } cases[] = {{0, 0.0f, 24}, {1, 0.0f, 25}, {2, 0.0f, 30}, {3, 0.0f, 50}, {4, 0.0f, 60},
                 {5, 0.0f, 100}, {6, 0.0f, 120}, {7, 0.0f, 24}, {-1, 0.0f, 24},
                 {1, 0.001f, 25}, {1, 23.976f, 23.976f}};
    for (const auto& c : cases) {
        p.emsubFPS = c.code;
        p.fps = c.fps;
        EXPECT_FLOAT_EQ(korvane::core::effectiveFrameRate(p), c.expected) << c.code << " " << c.fps;
    }
}

TEST(ExportItemConversion, ItemsConvertToDialogChoicesAndBack)
{
    // The back fields are separate from the input because the round trip is not always the
    // identity: it returns the item in the catalogue's own terms.
    struct Case {
        int formatId;
        const char* profile;
        int codec, container, profileIndex, quality;
        int backFormat;
        const char* backProfile;
        const char* backExtension;
    };
    // Profile indexes run through the whole catalogue and do not restart per codec: 0 to 2 belong
    // to H.264, 3 and 4 to H.265, 5 to 10 to ProRes, 11 and 12 to DNG and 13 to KRVC. Format 2
    // without a profile takes index 3 and returns as "main10". Format 13 is outside the known
    // formats, so it is treated as H.264 in MP4 and comes back as format 1, with its "main"
    // profile kept.
    const Case cases[] = {
        {5, "", 3, 2, 11, 5, 5, "", ".dng"},
        {0, "", 3, 2, 12, 5, 0, "", ".dng"},
        {12, "main", 1, 1, 4, 1, 12, "main", ".mov"},
        {2, "", 1, 0, 3, 1, 2, "main10", ".mp4"},
        {1, "High", 0, 0, 0, 2, 1, "high", ".mp4"},
        {11, "baseline", 0, 1, 2, 2, 11, "baseline", ".mov"},
        {3, "", 2, 1, 8, 4, 3, "", ".mov"},
        {4, "", 2, 1, 6, 4, 4, "", ".mov"},
        {7, "", 2, 1, 5, 4, 7, "", ".mov"},
        {8, "", 2, 1, 7, 4, 8, "", ".mov"},
        {9, "", 2, 1, 9, 4, 9, "", ".mov"},
        {10, "", 2, 1, 10, 4, 10, "", ".mov"},
        {6, "", 4, 3, 13, 5, 6, "", ".krvc"},
        {13, "main", 0, 0, 1, 2, 1, "main", ".mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formatId);
        // The items are built with quality -1, so the expected index is the codec's default: 2 for
        // H.264, 1 for H.265, 4 for ProRes and 5 for DNG and KRVC.
        const RenderTaskSettings r = renderSettingsFromExportItem(itemOfFormat(c.formatId, c.profile));
        EXPECT_EQ(r.codecIndex, c.codec);
        EXPECT_EQ(r.containerIndex, c.container);
        EXPECT_EQ(r.profileIndex, c.profileIndex);
        EXPECT_EQ(r.qualityIndex, c.quality);
        const ExportItem back = exportItemFromRenderSettings(r);
        EXPECT_EQ(back.formatId, c.backFormat);
        EXPECT_EQ(back.profile, c.backProfile);
        EXPECT_EQ(back.extension, c.backExtension);
        // The way back writes the concrete default into the item, so a quality that was unset does
        // not return as -1.
        EXPECT_EQ(back.quality, c.quality);
    }
}

TEST(ExportItemConversion, FieldsTravelBothWaysAndItemOnlyFieldsStay)
{
    // Quality 0 differs from the H.264 default of 2, so the check on qualityIndex proves that an
    // explicit 0 is not mistaken for unset.
    ExportItem item = itemOfFormat(1, "main", 0);
    item.filePath = "/clips/A001_C003.krvc";
    item.fileName = "A001_C003.krvc";
    item.rangeStart = 10;
    item.rangeEnd = 99;
    item.rangeInitialized = true;
    item.uiParams.exposureCompensation = 1.5f;
    item.uiParams.emsubFPS = 1;
    item.sourceWidth = 4608;
    item.sourceHeight = 3072;
    item.sourceFrameCount = 300;
    item.importedAt = 1734220861;
    item.sourceImportIndex = 2;
    item.outputDir = "/out";
    item.outputNameOverride = "My clip";
    item.useOutputNameOverride = true;
    item.outputWidth = 1920;
    item.outputHeight = 1080;
    // The id, bitrate, output frame count and extension have no place in the settings record. They
    // get values other than the defaults here so that a leak through the conversion would be seen.
    item.id = "keep-me-out";
    item.bitrate = 8000000;
    item.outputFrameCount = 90;
    item.extension = ".mov";

    const RenderTaskSettings r = renderSettingsFromExportItem(item);
    // The queue id names a row and not a clip, so it must not turn up as the clip id.
    EXPECT_TRUE(r.clipId.empty());
    EXPECT_FLOAT_EQ(r.sourceFps, 25.0f); // no recorded rate, no stored rate: code 1
    EXPECT_EQ(r.qualityIndex, 0);
    EXPECT_EQ(r.profileIndex, 1);

    const ExportItem back = exportItemFromRenderSettings(r);
    EXPECT_EQ(back.filePath, item.filePath);
    EXPECT_EQ(back.fileName, item.fileName);
    EXPECT_EQ(back.rangeStart, 10);
    EXPECT_EQ(back.rangeEnd, 99);
    EXPECT_TRUE(back.rangeInitialized);
    EXPECT_FLOAT_EQ(back.uiParams.exposureCompensation, 1.5f);
    EXPECT_EQ(back.sourceWidth, 4608);
    EXPECT_EQ(back.sourceFrameCount, 300);
    EXPECT_EQ(back.importedAt, 1734220861);
    EXPECT_EQ(back.sourceImportIndex, 2);
    // The source had no recorded rate, so the 25 worked out from code 1 on the way in is what the
    // returned item now carries as its source rate.
    EXPECT_FLOAT_EQ(back.sourceFps, 25.0f);
    EXPECT_EQ(back.outputDir, "/out");
    EXPECT_EQ(back.outputNameOverride, "My clip");
    EXPECT_TRUE(back.useOutputNameOverride);
    EXPECT_EQ(back.outputWidth, 1920);
    EXPECT_EQ(back.outputHeight, 1080);
    EXPECT_TRUE(back.id.empty());
    EXPECT_EQ(back.bitrate, 0);
    EXPECT_EQ(back.outputFrameCount, 0);
    EXPECT_EQ(back.extension, ".mp4"); // from the container, not the old item

    // A flag without a name is not carried.
    RenderTaskSettings flagOnly = r;
    // The copy keeps the override flag of r and loses just the name, so the flag has nothing left
    // to refer to and must come back false.
    flagOnly.outputNameOverride.clear();
    EXPECT_FALSE(exportItemFromRenderSettings(flagOnly).useOutputNameOverride);
}

// A clip under the window's entry its recorded rate rounds to is written at
// that recorded rate, encoded and named as the command line does; under
// another entry at the entry's rate; a rate already stored stays.
TEST(ExportItemConversion, AClipUnderTheEntryItsRateRoundsToKeepsItsExactRate)
{
    // The recorded rate is what the camera noted, entry is the rate code picked in the window and
    // stored is a rate already fixed in the parameters, with 0 for none. The tokens hold the
    // recorded rate first and the written rate second.
    struct Case {
        float recorded;
        int entry;
        float stored;
        double written;
        const char* tokens;
    };
    // 23.976 rounds to 24, the rate of entry 0, so it is written as 23.976; under entry 1 it
    // becomes 25. 47.952 rounds to 48, which is not the 50 of entry 3, so the entry wins. In the
    // last row the stored 30 wins although the recorded rate fits the entry.
    const Case cases[] = {
        {23.976f, 0, 0.0f, 23.976, "_23.976fps_23.976fps"},
        {29.97f, 2, 0.0f, 29.97, "_29.97fps_29.97fps"},
        {59.94f, 4, 0.0f, 59.94, "_59.94fps_59.94fps"},
        {119.88f, 6, 0.0f, 119.88, "_119.88fps_119.88fps"},
        {23.976f, 1, 0.0f, 25.0, "_23.976fps_25fps"},
        {59.94f, 2, 0.0f, 30.0, "_59.94fps_30fps"},
        {47.952f, 3, 0.0f, 50.0, "_47.952fps_50fps"},
        {24.0f, 0, 0.0f, 24.0, "_24fps_24fps"},
        {25.0f, 1, 0.0f, 25.0, "_25fps_25fps"},
        {23.976f, 0, 30.0f, 30.0, "_23.976fps_30fps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.recorded << " under entry " << c.entry);
        RenderTaskSettings r;
        r.fileName = "A.krvc";
        r.sourceFps = c.recorded;
        r.uiParams.emsubFPS = c.entry;
        r.uiParams.fps = c.stored;
        // Codec, container and profile 0 make an H.264 item in MP4. A video format is needed here
        // because the names of other kinds carry no rate tokens.
        r.codecIndex = 0;
        r.containerIndex = 0;
        r.profileIndex = 0;
        const ExportItem item = exportItemFromRenderSettings(r);
        // The tolerance is tight on purpose: 23.976 held as a float and widened to double is off
        // by about 1.7e-7 and would fail, so the encoder has to receive the decimal rate itself.
        EXPECT_NEAR(buildEncoderSettings(item, 64, 32, 0, 0).fps, c.written, 1e-9);
        EXPECT_EQ(buildOutputBaseName(item, 1, true, false), std::string("A") + c.tokens);
        // Back in the dialog and out again, nothing changes.
        const ExportItem again = exportItemFromRenderSettings(renderSettingsFromExportItem(item));
        EXPECT_FLOAT_EQ(again.uiParams.fps, item.uiParams.fps);
        EXPECT_EQ(again.uiParams.emsubFPS, c.entry);
    }
}

TEST(ExportItemConversion, RecordsOutsideTheCatalogue)
{
    RenderTaskSettings r;
    // An unknown codec gives format 0, yet the extension is still looked up from the container by
    // itself, so container 1 yields ".mov".
    r.codecIndex = 7;
    r.containerIndex = 1;
    r.profileIndex = 99;
    const ExportItem item = exportItemFromRenderSettings(r);
    EXPECT_EQ(item.formatId, 0);
    EXPECT_EQ(item.extension, ".mov");
    EXPECT_TRUE(item.profile.empty());

    // The record is reused, so profile 99 and container 1 are still in force. A known codec with
    // an unknown profile falls back to that codec's default format: 3 for ProRes and, below, 5 for
    // DNG.
    r.codecIndex = 2; // ProRes with an unknown profile
    EXPECT_EQ(exportItemFromRenderSettings(r).formatId, 3);
    r.codecIndex = 3;
    // An unknown container leaves the extension empty instead of borrowing one from the format.
    r.containerIndex = 9;
    const ExportItem raw = exportItemFromRenderSettings(r);
    EXPECT_EQ(raw.formatId, 5);
    EXPECT_TRUE(raw.extension.empty());
}

TEST(ExportItemConversion, QueueRowTexts)
{
    // Format 13 is read as H.264 by the conversion but has no label of its own, so the row says
    // "Unknown". The range 10 to 5 is reversed and is shown as -1 and -1, and the rate 23.976 is
    // rounded to 24 for display.
    ExportItem item = itemOfFormat(13);
    item.fileName = "A001_C003.krvc";
    item.rangeStart = 10;
    item.rangeEnd = 5;
    item.sourceWidth = 4608;
    item.sourceHeight = 3072;
    item.uiParams.fps = 23.976f;
    QueueItemDisplayInfo info = queueItemDisplayInfo(item);
    EXPECT_EQ(info.name, "A001_C003.krvc");
    EXPECT_EQ(info.formatLabel, "Unknown");
    EXPECT_EQ(info.containerLabel, "Unknown");
    EXPECT_EQ(info.rangeStart, -1);
    EXPECT_EQ(info.rangeEnd, -1);
    EXPECT_EQ(info.width, 4608);
    EXPECT_EQ(info.height, 3072);
    EXPECT_EQ(info.fps, 24);
    EXPECT_EQ(info.status, "waiting");

    // The item is still 4608x3072 here. Format 12 keeps "H.265 Main10" at that size because
    // "baseline" is not an H.265 profile, and format 1 says "H.264 High" whatever its profile text
    // is.
    const struct {
        int formatId;
        const char* format;
        const char* container;
    } labels[] = {{0, "DNG Sequence", "DNG"}, {5, "DNG Sequence", "DNG"}, {1, "H.264 High", "MP4"},
                  {12, "H.265 Main10", "MOV"}, {6, "KRVC Clip", "KRVC"}, {7, "ProRes 422 Proxy", "MOV"},
                  {-1, "Unknown", "Unknown"}};
    for (const auto& l : labels) {
        item.formatId = l.formatId;
        item.profile = "baseline"; // no H.265 profile: the table's label stays
        info = queueItemDisplayInfo(item);
        EXPECT_EQ(info.formatLabel, l.format) << l.formatId;
        EXPECT_EQ(info.containerLabel, l.container) << l.formatId;
    }

    // A range of 0 to 0 is one real frame and must not be hidden as the reversed one was. Width
    // and height fall back separately in the row: 1920 comes from the output size and 3072 from
    // the source.
    item.rangeStart = 0;
    item.rangeEnd = 0;
    item.outputWidth = 1920;
    item.outputHeight = 0;
    item.uiParams.fps = 29.5f; // halves go away from zero
    info = queueItemDisplayInfo(item);
    EXPECT_EQ(info.rangeStart, 0);
    EXPECT_EQ(info.rangeEnd, 0);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 3072);
    EXPECT_EQ(info.fps, 30);
}

// An H.265 row names the profile the file is written with: Main10 above
// 4096x2304 of encoded size (the item's own output size when both sides are
// set, made even) is written Main.
TEST(QueueItemDisplayInfo, H265RowsNameTheProfileWritten)
{
    struct Case {
        int formatId;
        const char* profile;
        int sourceWidth, sourceHeight, outputWidth, outputHeight;
        const char* label;
    };
    // The limit holds for each side and not for the area: 4098x2160 has fewer pixels than
    // 4096x2304 and is still written as Main. A width of 4097 is made even to 4096 first and stays
    // Main10. With 3840x0 one side is missing, so the source size of 4608x3072 decides.
    const Case cases[] = {
        {2, "main10", 1920, 1080, 0, 0, "H.265 Main10"},
        {2, "main10", 4608, 3072, 0, 0, "H.265 Main"},
        {12, "main10", 4608, 3072, 0, 0, "H.265 Main"},
        {2, "main10", 4096, 2304, 0, 0, "H.265 Main10"},
        {2, "main10", 4096, 2306, 0, 0, "H.265 Main"},
        {2, "main10", 4608, 3072, 3840, 2160, "H.265 Main10"},
        {2, "main10", 4608, 3072, 3840, 0, "H.265 Main"},
        {2, "main10", 1920, 1080, 4097, 2160, "H.265 Main10"},
        {2, "main10", 1920, 1080, 4098, 2160, "H.265 Main"},
        {2, "main", 1920, 1080, 0, 0, "H.265 Main"},
        {2, "", 4608, 3072, 0, 0, "H.265 Main10"},
        {1, "main10", 4608, 3072, 0, 0, "H.264 High"},
    };
    for (const Case& c : cases) {
        ExportItem item = itemOfFormat(c.formatId, c.profile);
        item.sourceWidth = c.sourceWidth;
        item.sourceHeight = c.sourceHeight;
        item.outputWidth = c.outputWidth;
        item.outputHeight = c.outputHeight;
        EXPECT_EQ(queueItemDisplayInfo(item).formatLabel, c.label)
            << c.formatId << " " << c.profile << " " << c.sourceWidth << "x" << c.sourceHeight << " -> "
            << c.outputWidth << "x" << c.outputHeight;
    }
}

namespace {

// The flag is passed apart from the two ends because 0 to 0 is ambiguous: without the flag it may
// mean "never set", with it the first frame was chosen.
FileInstance clipRecord(int32_t frames, int32_t start, int32_t end, bool rangeSet, float fps = 25.0f)
{
    FileInstance f;
    f.clipId = "clip-1";
    f.filePath = "/clips/a.krvc";
    f.fileName = "a.krvc";
    f.frameCount = frames;
    f.rangeStart = start;
    f.rangeEnd = end;
    f.rangeInitialized = rangeSet;
    f.recordedFps = fps;
    f.uiParams.whiteBalance = 5600;
    return f;
}

} // namespace

TEST(RenderSettingsFromFileInstance, RangeRules)
{
    struct Case {
        const char* what;
        FileInstance record;
        int32_t start, end;
        bool rangeSet;
    };
    // The whole clip ends at the last frame number, so 30 frames give 0 to 29, and the flag
    // becomes true whenever the range is replaced. A one-frame clip is already covered by 0 to 0,
    // so nothing is replaced and its flag stays false. Without a frame count no end can be worked
    // out, and the range passes through as it is.
    const Case cases[] = {
        {"a set range is kept", clipRecord(30, 4, 9, true), 4, 9, true},
        {"a reversed range becomes the whole clip", clipRecord(30, 9, 4, true), 0, 29, true},
        {"an unknown end (-1) is reversed too", clipRecord(30, 0, -1, false), 0, 29, true},
        {"never set with both ends 0 is the whole clip", clipRecord(30, 0, 0, false), 0, 29, true},
        {"a set range of frame 0 alone stays", clipRecord(30, 0, 0, true), 0, 0, true},
        {"a one-frame clip keeps its unset 0..0", clipRecord(1, 0, 0, false), 0, 0, false},
        {"without frames a reversed range stays", clipRecord(0, 9, 4, true), 9, 4, true},
    };
    for (const Case& c : cases) {
        const RenderTaskSettings r = renderSettingsFromFileInstance(c.record, "", 0);
        EXPECT_EQ(r.rangeStart, c.start) << c.what;
        EXPECT_EQ(r.rangeEnd, c.end) << c.what;
        EXPECT_EQ(r.rangeInitialized, c.rangeSet) << c.what;
    }
}

TEST(RenderSettingsFromFileInstance, CarriesTheClipRateFolderAndFormatChoices)
{
    const RenderTaskSettings r = renderSettingsFromFileInstance(clipRecord(30, 1, 2, true), "/out", 0);
    EXPECT_EQ(r.clipId, "clip-1");
    EXPECT_EQ(r.filePath, "/clips/a.krvc");
    EXPECT_EQ(r.fileName, "a.krvc");
    EXPECT_EQ(r.sourceFrameCount, 30);
    EXPECT_FLOAT_EQ(r.sourceFps, 25.0f);
    EXPECT_EQ(r.uiParams.whiteBalance, 5600);
    EXPECT_EQ(r.outputDir, "/out");
    // Choice 0 is H.264 with its defaults: MP4, High, Medium.
    EXPECT_EQ(r.codecIndex, 0);
    EXPECT_EQ(r.containerIndex, 0);
    EXPECT_EQ(r.profileIndex, 0);
    EXPECT_EQ(r.qualityIndex, 2);
    EXPECT_EQ(exportItemFromRenderSettings(r).formatId, 1);

    // Missing, tiny and negative recorded rates become 24, so later steps get a usable source
    // rate.
    for (float fps : {0.0f, 0.001f, -5.0f})
        EXPECT_FLOAT_EQ(renderSettingsFromFileInstance(clipRecord(30, 1, 2, true, fps), "", 0).sourceFps, 24.0f)
            << fps;

    // ProRes defaults to MOV 422 HQ; an index outside the catalogue takes the first entry.
    const RenderTaskSettings prores = renderSettingsFromFileInstance(clipRecord(30, 1, 2, true), "", 2);
    EXPECT_EQ(prores.codecIndex, 2);
    EXPECT_EQ(prores.containerIndex, 1);
    EXPECT_EQ(prores.profileIndex, 8);
    EXPECT_EQ(exportItemFromRenderSettings(prores).formatId, 3);
    // Indexes below and above the list are both tried, since either bound may be the one that is
    // missed.
    for (int index : {-1, 99})
        EXPECT_EQ(renderSettingsFromFileInstance(clipRecord(30, 1, 2, true), "", index).codecIndex, 0) << index;
}
