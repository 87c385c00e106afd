/*
 * Checks how an export item, together with source and override sizes, becomes a
 * core::EncoderSettings record. The build tests fill an ExportItem, pass it to
 * buildEncoderSettings and compare the returned fields, while the CRF table is checked directly
 * through crfForQuality. The item's format id picks the codec, and the codec then decides whether
 * a bitrate, a CRF or a ProRes profile gets filled in. The rate test also looks for log messages,
 * so its capture reset has to come before its build calls.
 */
#include <gtest/gtest.h>

#include "app/export/model/ExportEncoderSettings.h"
#include "support/LogCapture.h"

using korvane::test::LogCapture;
namespace core = korvane::core;

namespace {

// A side left at 0 means the item gives no usable size, so the override or the source decides.
// Fields not set here keep their ExportItem defaults, and the rate test relies on that for a
// quality of -1.
ExportItem videoItem(int formatId, int outW = 0, int outH = 0)
{
    ExportItem item;
    item.formatId = formatId;
    item.outputWidth = outW;
    item.outputHeight = outH;
    return item;
}

} // namespace

TEST(ExportEncoderSettings, CrfTableAndAdjustments)
{
    // Adjustments are added to the table value and can combine: H.265 at quality 0 starts from 16,
    // so 3840 wide at 120 fps gives 16 + 2 - 1 = 17. The 1281 row pins the edge of the small-width
    // step, because it keeps the plain 20.
    const struct {
        bool h264;
        int quality, width;
        double fps;
        int crf;
    } cases[] = {
        {true, 0, 1920, 24, 14},  {true, 1, 1920, 24, 17},  {true, 2, 1920, 24, 20},
        {true, 3, 1920, 24, 24},  {false, 0, 1920, 24, 16}, {false, 1, 1920, 24, 19},
        {false, 2, 1920, 24, 22}, {false, 3, 1920, 24, 26},
        {false, 0, 3840, 120, 17}, // +2 for 4K, -1 above 60 fps
        {true, -1, 1280, 30, 13},  // quality clamped to 0, -1 at 1280 and below
        {true, 9, 1920, 24, 24},   // clamped to 3
        {true, 2, 1920, 60, 20},   // exactly 60 fps: no adjustment
        {true, 2, 1281, 24, 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crfForQuality(c.h264, c.quality, c.width, c.fps), c.crf)
            << c.h264 << " q" << c.quality << " w" << c.width << " fps" << c.fps;
}

TEST(ExportEncoderSettings, SizeFollowsItemThenOverrideThenSource)
{
    // H.264 rounds the width up to a multiple of 4; H.265 keeps it even only.
    core::EncoderSettings h264 = buildEncoderSettings(videoItem(1, 1918, 1080), 4608, 3072, 0, 0);
    EXPECT_EQ(h264.width, 1920);
    EXPECT_EQ(h264.height, 1080);
    core::EncoderSettings h265 = buildEncoderSettings(videoItem(2, 1918, 1080), 4608, 3072, 0, 0);
    EXPECT_EQ(h265.width, 1918);
    EXPECT_EQ(h265.height, 1080);

    // Odd H.265 sides go down to the next even number, unlike the H.264 width above, which goes
    // up.
    core::EncoderSettings odd = buildEncoderSettings(videoItem(2, 1921, 1081), 4608, 3072, 0, 0);
    EXPECT_EQ(odd.width, 1920);
    EXPECT_EQ(odd.height, 1080);

    // One side of the item's size is not enough; the override, then the source decide.
    core::EncoderSettings fromOverride =
        buildEncoderSettings(videoItem(2, 1920, 0), 4608, 3072, 2048, 1080);
    EXPECT_EQ(fromOverride.width, 2048);
    EXPECT_EQ(fromOverride.height, 1080);
    // An override with one side at 0 is dropped whole, including its width of 2048, so the odd
    // source size is used and cut to even.
    core::EncoderSettings fromSource =
        buildEncoderSettings(videoItem(2, 1920, 0), 4607, 3071, 2048, 0);
    EXPECT_EQ(fromSource.width, 4606);
    EXPECT_EQ(fromSource.height, 3070);

    // A width of 2 is already even, so a result of 4 can only come from the H.264 rounding to a
    // multiple of 4.
    EXPECT_EQ(buildEncoderSettings(videoItem(1), 2, 2, 0, 0).width, 4);
}

TEST(ExportEncoderSettings, RateDecisionsByCodec)
{
    LogCapture::reset();
    // An explicit bitrate wins over quality: CRF stays at -1, its unset value, although quality 3
    // would give 24 at this size.
    ExportItem explicitRate = videoItem(1);
    explicitRate.bitrate = 8000000;
    explicitRate.quality = 3;
    core::EncoderSettings s = buildEncoderSettings(explicitRate, 1920, 1080, 0, 0);
    EXPECT_EQ(s.codec, core::H264);
    EXPECT_EQ(s.bitrate, 8000000);
    EXPECT_EQ(s.crf, -1);

    // Both H.265 containers must take the same rate path: CRF 19 from the table and a bitrate of
    // 0.
    for (int formatId : {2, 12}) {
        ExportItem q = videoItem(formatId);
        q.quality = 1;
        q.uiParams.fps = 23.976f;
        s = buildEncoderSettings(q, 1920, 1080, 0, 0);
        EXPECT_EQ(s.codec, core::H265);
        EXPECT_EQ(s.bitrate, 0);
        EXPECT_EQ(s.crf, 19);
        // Compared as float because 23.976f widened to double is not equal to the double 23.976.
        EXPECT_FLOAT_EQ(static_cast<float>(s.fps), 23.976f);
    }
    ExportItem mov264 = videoItem(11);
    EXPECT_EQ(buildEncoderSettings(mov264, 1920, 1080, 0, 0).codec, core::H264);
    EXPECT_EQ(buildEncoderSettings(mov264, 1920, 1080, 0, 0).crf, 14); // quality -1 counts as 0

    const struct {
        int formatId;
        const char* profile;
    } prores[] = {{3, "hq"}, {4, "lt"}, {7, "proxy"}, {8, "standard"}, {9, "4444"}, {10, "4444xq"}};
    for (const auto& p : prores) {
        ExportItem item = videoItem(p.formatId);
        // ProRes ignores even an explicit bitrate; the profile name alone carries the choice, so
        // both rate fields stay unset.
        item.bitrate = 50000000;
        s = buildEncoderSettings(item, 1920, 1080, 0, 0);
        EXPECT_EQ(s.codec, core::ProRes);
        EXPECT_EQ(s.proresProfile, p.profile);
        EXPECT_EQ(s.bitrate, 0);
        EXPECT_EQ(s.crf, -1);
    }

    // A row without a video codec takes the size-based bitrate.
    s = buildEncoderSettings(videoItem(6), 1920, 1080, 0, 0);
    EXPECT_EQ(codecTypeKey(s.codec), "unknown");
    EXPECT_EQ(s.bitrate, 12000000);
    // Id 0 has a row without a codec and id -4 has no row at all, yet both end in the same
    // size-based fallback. Going from 1920 to 2048 wide at the same height already lifts the rate
    // from 12 to 40 million.
    EXPECT_EQ(buildEncoderSettings(videoItem(0), 3840, 2160, 0, 0).bitrate, 120000000);
    EXPECT_EQ(buildEncoderSettings(videoItem(-4), 2048, 1080, 0, 0).bitrate, 40000000);

    EXPECT_TRUE(LogCapture::waitFor("ExportManager: using explicit bitrate=8000000"));
    EXPECT_TRUE(LogCapture::waitFor(
        "ExportManager: qualityLevel=1 CRF=19 codecType=1 target=1920x1080 fps=23.976"));
    EXPECT_TRUE(LogCapture::waitFor("ExportManager: ProRes profile=4444xq codecIndex=10"));
    EXPECT_TRUE(LogCapture::waitFor("ExportManager: using bitrate=12000000"));
}

TEST(ExportEncoderSettings, RecordDefaultsAndItemFields)
{
    const core::EncoderSettings d;
    EXPECT_EQ(d.crf, -1);
    EXPECT_EQ(d.artist, "KORVANE");
    EXPECT_EQ(d.comment, "Exported with KORVANE Ruro");
    EXPECT_TRUE(d.title.empty());
    EXPECT_TRUE(d.outputPath.empty());
    EXPECT_EQ(d.displayAspect, 0.0);
    EXPECT_EQ(d.totalFrames, 0);
    EXPECT_FALSE(d.force8BitHevc);

    ExportItem item = videoItem(2, 1920, 1080);
    item.profile = "main10";
    // This setting yields the expected 60 fps and takes precedence over the source rate of 25 set
    // below.
    item.uiParams.emsubFPS = 4;
    item.uiParams.anamorphicDirection = 2;
    // With direction 2 the factor widens the picture: 4000 * 2 / 3000 is about 2.667. Using the
    // encoded 1920x1080 instead would give about 3.556.
    item.uiParams.anamorphicSqueezeFactor = 2.0f;
    item.sourceFps = 25.0f; // the recorded rate does not decide
    const core::EncoderSettings s = buildEncoderSettings(item, 4000, 3000, 0, 0);
    EXPECT_EQ(s.profile, "main10");
    EXPECT_DOUBLE_EQ(s.fps, 60.0);
    // From the source size, not the encoded size.
    EXPECT_DOUBLE_EQ(s.displayAspect, 8000.0 / 3000.0);
    EXPECT_EQ(s.artist, "KORVANE");
    EXPECT_EQ(s.totalFrames, 0);

    // These numbers start at 0 for H.264, whereas the codec column of the format table starts at
    // 1, so the two must not be mixed.
    EXPECT_EQ(codecTypeKey(0), "h264");
    EXPECT_EQ(codecTypeKey(1), "h265");
    EXPECT_EQ(codecTypeKey(2), "prores");
    EXPECT_EQ(codecTypeKey(7), "unknown");
    EXPECT_STREQ(core::codecTypeName(1), "H.265");
    EXPECT_STREQ(core::codecTypeName(5), "selected codec");
}
