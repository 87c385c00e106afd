/*
 * Translates between the forms of an export job: a file instance becomes render settings with
 * catalogue defaults, render settings become an export item, and an item turns back into settings
 * or into a row for display. Items name their output by format id and profile text, settings by
 * codec, container and profile numbers, so dialogChoiceForItem and formatIdForChoice must stay
 * inverse for the ids 0 to 12. The numbers are those of exportCodecLabels, except profile 12,
 * which marks format 0.
 */
#include "app/export/model/ExportItemConversion.h"

#include <cmath>

#include "app/export/model/ExportFormats.h"
#include "app/export/model/HevcSampleDepth.h"

namespace {

struct FormatLabels {
    const char* format;
    const char* container;
};

// H.265 rows say Main10 here; queueItemDisplayInfo replaces that when Main is written.
FormatLabels labelsForFormat(int formatId)
{
    switch (formatId) {
    case 0:
    case 5: return {"DNG Sequence", "DNG"};
    case 1: return {"H.264 High", "MP4"};
    case 2: return {"H.265 Main10", "MP4"};
    case 3: return {"ProRes 422 HQ", "MOV"};
    case 4: return {"ProRes 422 LT", "MOV"};
    case 6: return {"KRVC Clip", "KRVC"};
    case 7: return {"ProRes 422 Proxy", "MOV"};
    case 8: return {"ProRes 422", "MOV"};
    case 9: return {"ProRes 4444", "MOV"};
    case 10: return {"ProRes 4444 XQ", "MOV"};
    case 11: return {"H.264 High", "MOV"};
    case 12: return {"H.265 Main10", "MOV"};
    default: return {"Unknown", "Unknown"};
    }
}

enum class ProfileRule { H264, H265, Plain };

// Main has two numbers because catalogue profile numbers are unique across codecs: 4 for H.265, 1
// otherwise. Empty or unknown text gives the default the catalogue marks, Main10 (3) for H.265 and
// High (0) for H.264.
int profileIndexFromText(const std::string& profile, ProfileRule rule)
{
    if (profile == "main10")
        return 3;
    if (profile == "main")
        return rule == ProfileRule::H265 ? 4 : 1;
    if (profile == "high")
        return 0;
    if (profile == "baseline")
        return 2;
    return rule == ProfileRule::H265 ? 3 : 0;
}

struct DialogChoice {
    int codec;
    int container;
    int profile;
    int defaultQuality;
};

DialogChoice dialogChoiceForItem(const ExportItem& item)
{
    switch (item.formatId) {
    // Profile 12 keeps format 0 apart from format 5, which shares its codec and container and uses
    // 11.
    case 0: return {3, 2, 12, 5};
    case 1: return {0, 0, profileIndexFromText(item.profile, ProfileRule::H264), 2};
    case 2: return {1, 0, profileIndexFromText(item.profile, ProfileRule::H265), 1};
    case 3: return {2, 1, 8, 4};
    case 4: return {2, 1, 6, 4};
    case 5: return {3, 2, 11, 5};
    case 6: return {4, 3, 13, 5};
    case 7: return {2, 1, 5, 4};
    case 8: return {2, 1, 7, 4};
    case 9: return {2, 1, 9, 4};
    case 10: return {2, 1, 10, 4};
    case 11: return {0, 1, profileIndexFromText(item.profile, ProfileRule::H264), 2};
    case 12: return {1, 1, profileIndexFromText(item.profile, ProfileRule::H265), 1};
    default: return {0, 0, profileIndexFromText(item.profile, ProfileRule::Plain), 2};
    }
}

// Starts from the codec's base format and refines it, codecs 2 and 3 by profile, codecs 0 and 1 by
// container. Codec 2 with profile 5 goes from 3 to 7; codec 0 with container 1 goes from 1 to 11.
// An unknown codec becomes format 0, the DNG sequence.
int formatIdForChoice(int codecIndex, int containerIndex, int profileIndex)
{
    const ExportCodecInfo* codec = findExportCodec(codecIndex);
    if (!codec)
        return 0;
    int formatId = codec->formatId;
    if (codecIndex == 2) {
        switch (profileIndex) {
        case 5: formatId = 7; break;
        case 6: formatId = 4; break;
        case 7: formatId = 8; break;
        case 8: formatId = 3; break;
        case 9: formatId = 9; break;
        case 10: formatId = 10; break;
        default: formatId = 3; break;
        }
    }
    if (codecIndex == 3)
        formatId = profileIndex == 12 ? 0 : 5;
    // ProRes also uses container 1, so without the codec tests its profile choice would be
    // overwritten.
    if (containerIndex == 1) {
        if (codecIndex == 0)
            formatId = 11;
        else if (codecIndex == 1)
            formatId = 12;
    }
    return formatId;
}

// The fallback counts only for an empty list; without a marked default the first entry wins.
int defaultOption(const std::vector<ExportCodecOption>& options, int fallback)
{
    for (const ExportCodecOption& option : options)
        if (option.isDefault)
            return option.index;
    return options.empty() ? fallback : options.front().index;
}

} // namespace

QueueItemDisplayInfo queueItemDisplayInfo(const ExportItem& item)
{
    QueueItemDisplayInfo info;
    info.name = item.fileName;
    const FormatLabels labels = labelsForFormat(item.formatId);
    info.formatLabel = labels.format;
    // An H.265 row names the profile the file gets: Main when it is chosen,
    // and for Main10 above 4K, which is written 8-bit.
    if ((item.formatId == 2 || item.formatId == 12) && writtenHevcProfile(item) == "main")
        info.formatLabel = "H.265 Main";
    info.containerLabel = labels.container;
    // Rounded for display: 23.976 shows as 24.
    info.fps = static_cast<int32_t>(std::lround(korvane::core::effectiveFrameRate(item.uiParams)));
    // Each side falls back on its own, unlike in buildEncoderSettings, where both must be set.
    info.width = item.outputWidth > 0 ? item.outputWidth : item.sourceWidth;
    info.height = item.outputHeight > 0 ? item.outputHeight : item.sourceHeight;
    if (item.rangeEnd >= item.rangeStart) {
        info.rangeStart = item.rangeStart;
        info.rangeEnd = item.rangeEnd;
    }
    info.status = "waiting";
    return info;
}

RenderTaskSettings renderSettingsFromExportItem(const ExportItem& item)
{
    RenderTaskSettings r;
    r.filePath = item.filePath;
    r.fileName = item.fileName;
    r.rangeStart = item.rangeStart;
    r.rangeEnd = item.rangeEnd;
    r.rangeInitialized = item.rangeInitialized;
    r.uiParams = item.uiParams;
    r.sourceWidth = item.sourceWidth;
    r.sourceHeight = item.sourceHeight;
    r.sourceFrameCount = item.sourceFrameCount;
    r.importedAt = item.importedAt;
    r.sourceImportIndex = item.sourceImportIndex;
    r.outputDir = item.outputDir;
    r.outputNameOverride = item.outputNameOverride;
    r.useOutputNameOverride = item.useOutputNameOverride;
    r.outputWidth = item.outputWidth;
    r.outputHeight = item.outputHeight;

    r.sourceFps = item.sourceFps > 0.001f ? item.sourceFps
                                          : korvane::core::effectiveFrameRate(item.uiParams);

    const DialogChoice choice = dialogChoiceForItem(item);
    r.codecIndex = choice.codec;
    r.containerIndex = choice.container;
    r.profileIndex = choice.profile;
    // An unset quality (-1) becomes the format's default, so converting back yields a definite
    // level.
    r.qualityIndex = item.quality >= 0 ? item.quality : choice.defaultQuality;
    return r;
}

// Undoes renderSettingsFromExportItem for format and range. The bitrate is not carried over and
// stays 0, so buildEncoderSettings uses the quality level for H.264 and H.265.
ExportItem exportItemFromRenderSettings(const RenderTaskSettings& s)
{
    ExportItem item;
    item.filePath = s.filePath;
    item.fileName = s.fileName;
    item.rangeStart = s.rangeStart;
    item.rangeEnd = s.rangeEnd;
    item.rangeInitialized = s.rangeInitialized;
    item.uiParams = s.uiParams;
    // Under the entry its recorded rate rounds to, a clip is written at that
    // rate exactly (23.976 under "24 FPS"), as the command line writes it.
    if (!(item.uiParams.fps > 0.001f))
        item.uiParams.fps = korvane::core::storedRateForChoice(item.uiParams.emsubFPS, s.sourceFps);
    item.sourceWidth = s.sourceWidth;
    item.sourceHeight = s.sourceHeight;
    item.sourceFrameCount = s.sourceFrameCount;
    item.importedAt = s.importedAt;
    item.sourceImportIndex = s.sourceImportIndex;
    item.sourceFps = s.sourceFps;
    item.outputDir = s.outputDir;
    item.outputWidth = s.outputWidth;
    item.outputHeight = s.outputHeight;
    item.quality = s.qualityIndex;

    // 1 and 4 share one text; the format id set below tells the codecs apart when it is read back.
    // ProRes, RAW and clip numbers leave the text empty, since the format id carries their choice.
    switch (s.profileIndex) {
    case 0: item.profile = "high"; break;
    case 1:
    case 4: item.profile = "main"; break;
    case 2: item.profile = "baseline"; break;
    case 3: item.profile = "main10"; break;
    default: break;
    }

    item.formatId = formatIdForChoice(s.codecIndex, s.containerIndex, s.profileIndex);

    // The flag is copied only along with a name, so it is never set for an empty one.
    if (!s.outputNameOverride.empty()) {
        item.outputNameOverride = s.outputNameOverride;
        item.useOutputNameOverride = s.useOutputNameOverride;
    }

    switch (s.containerIndex) {
    case 0: item.extension = ".mp4"; break;
    case 1: item.extension = ".mov"; break;
    case 2: item.extension = ".dng"; break;
    case 3: item.extension = ".krvc"; break;
    default: break;
    }
    return item;
}

RenderTaskSettings renderSettingsFromFileInstance(const FileInstance& instance, const std::string& outputFolder,
                                                  int formatIndex)
{
    RenderTaskSettings r;
    r.clipId = instance.clipId;
    r.filePath = instance.filePath;
    r.fileName = instance.fileName;
    r.importedAt = static_cast<int64_t>(instance.importedAt);
    r.sourceImportIndex = instance.sourceImportIndex;
    r.rangeStart = instance.rangeStart;
    r.rangeEnd = instance.rangeEnd;
    r.rangeInitialized = instance.rangeInitialized;
    const bool reversed = instance.rangeEnd < instance.rangeStart;
    // On a longer clip, 0 to 0 without the initialised mark is the untouched state: with 240
    // frames it becomes 0 to 239. Once initialised, 0 to 0 is kept as a single frame.
    const bool neverSet = !instance.rangeInitialized && instance.rangeStart == 0 && instance.rangeEnd == 0 &&
                          instance.frameCount > 1;
    // Without a known frame count there is no last frame to compute, so the range passes through
    // as it is.
    if (instance.frameCount > 0 && (reversed || neverSet)) {
        r.rangeStart = 0;
        r.rangeEnd = instance.frameCount - 1;
        r.rangeInitialized = true;
    }
    r.uiParams = instance.uiParams;
    r.sourceFrameCount = instance.frameCount;
    r.sourceFps = instance.recordedFps > 0.001f ? instance.recordedFps : 24.0f;
    r.outputDir = outputFolder;

    // The index is a position in exportCodecLabels, not a format id; a value outside selects entry
    // 0, H.264.
    const bool inCatalogue = formatIndex >= 0 && formatIndex < static_cast<int>(exportCodecLabels.size());
    const ExportCodecInfo& codec = exportCodecLabels[inCatalogue ? formatIndex : 0];
    r.codecIndex = codec.codecIndex;
    r.containerIndex = codec.defaultContainer;
    r.profileIndex = defaultOption(codec.profiles, 0);
    r.qualityIndex = defaultOption(codec.qualities, 2);
    return r;
}
