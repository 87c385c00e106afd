// Opening the FFmpeg encoder: containers, encoder choice per codec and
// profile, pixel formats, time base and GOP, open failures, the bit-rate
// estimate and the failure message.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "app/export/model/ExportEncoderSettings.h"
#include "app/export/video/ffmpeg/EncoderBitrate.h"
#include "app/export/video/ffmpeg/FFmpegEncoder.h"
#include "support/EncoderTestFrames.h"
#include "support/CpuAffinityScope.h"
#include "support/LogCapture.h"

using namespace korvane::core;
using korvane::test::LogCapture;
using korvane::test::CpuAffinityScope;

namespace {

EncoderSettings smallSettings(VideoCodecType codec, const std::string& path)
{
    EncoderSettings s;
    s.width = 64;
    s.height = 32;
    s.fps = 24.0;
    s.bitrate = 2000000;
    s.codec = codec;
    s.outputPath = path;
    return s;
}

// Threads of this process now.
long threadsOfProcess()
{
    // Linux lists one directory per thread under /proc/self/task, so the distance to the end
    // iterator is the thread count at this moment.
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

struct OpenCase {
    const char* ext;
    VideoCodecType codec;
    const char* profile; // H.264/H.265 profile, or ProRes profile word
    const char* encoder;
    const char* pixFmt;
    // The RGBFrame layout the encoder asks for; msb tells whether its samples sit in the high bits
    // of each 16-bit word. The test builds its input frames from both.
    int layout;
    bool msb;
};

class EncoderOpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(EncoderOpenTest, OpensEncodesAndCloses)
{
    const OpenCase c = GetParam();
    EncoderSettings s = smallSettings(c.codec, korvane::test::tempVideoPath(
                                                   std::string("open_") + c.encoder + "_" +
                                                   c.profile + c.ext));
    if (c.codec == ProRes)
        s.proresProfile = c.profile;
    else
        s.profile = c.profile;
    LogCapture::reset();
    FFmpegEncoder enc;
    ASSERT_TRUE(enc.open(s)) << enc.lastError();
    EXPECT_EQ(enc.encoderName(), c.encoder);
    EXPECT_EQ(enc.preferredInputLayout(), c.layout);
    EXPECT_EQ(enc.usesMsbAlignedSamples(), c.msb);
    ASSERT_NE(enc.codecContext(), nullptr);
    EXPECT_STREQ(av_get_pix_fmt_name(enc.codecContext()->pix_fmt), c.pixFmt);
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(enc.encodeFrame(korvane::test::makeRampFrame(c.layout, 64, 32, c.msb)))
            << enc.lastError();
    EXPECT_TRUE(enc.close()) << enc.lastError();
    // Counted after close, because an encoder may hold frames back until it is flushed.
    EXPECT_GT(enc.packetsWritten(), 0);
    EXPECT_TRUE(LogCapture::waitFor(std::string("Opened codec pixel format: ") + c.pixFmt));
    EXPECT_GT(std::filesystem::file_size(s.outputPath), 0u);
}

// With no profile named, H.264 opens as 8-bit 4:2:0 but H.265 as 10-bit, the same as main10.
// ProRes takes 4:2:2 up to hq and 4:4:4 for both 4444 profiles, the only cases with MSB-aligned
// input.
INSTANTIATE_TEST_SUITE_P(
    CodecContainerPairs, EncoderOpenTest,
    ::testing::Values(
        OpenCase{".mp4", H264, "high", "libx264", "yuv420p", RGBFrameI420, false},
        OpenCase{".mov", H264, "", "libx264", "yuv420p", RGBFrameI420, false},
        OpenCase{".mp4", H265, "main10", "libx265", "yuv420p10le", RGBFrameP010, false},
        OpenCase{".mov", H265, "", "libx265", "yuv420p10le", RGBFrameP010, false},
        OpenCase{".mp4", H265, "main", "libx265", "yuv420p", RGBFrameI420, false},
        OpenCase{".mov", ProRes, "proxy", "prores_ks", "yuv422p10le", RGBFrameYuv422P10, false},
        OpenCase{".mov", ProRes, "lt", "prores_ks", "yuv422p10le", RGBFrameYuv422P10, false},
        OpenCase{".mov", ProRes, "standard", "prores_ks", "yuv422p10le", RGBFrameYuv422P10, false},
        OpenCase{".mov", ProRes, "hq", "prores_ks", "yuv422p10le", RGBFrameYuv422P10, false},
        OpenCase{".mov", ProRes, "4444", "prores_ks", "yuv444p10le", RGBFrameP410, true},
        OpenCase{".mov", ProRes, "4444xq", "prores_ks", "yuv444p10le", RGBFrameP410, true}),
    [](const ::testing::TestParamInfo<OpenCase>& info) {
        // "mp4_libx264_high", "mov_libx265_default", ...
        const OpenCase& c = info.param;
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so ext + 1
        // skips the dot. Names must also be unique, which extension, encoder and profile give
        // together.
        return std::string(c.ext + 1) + "_" + c.encoder + "_" + (*c.profile ? c.profile : "default");
    });

TEST(EncoderOpen, Main10WithForced8BitUses8BitSamples)
{
    EncoderSettings s = smallSettings(H265, korvane::test::tempVideoPath("force8.mp4"));
    s.profile = "main10";
    // The flag wins over the profile: main10 alone opens as yuv420p10le in the table above.
    s.force8BitHevc = true;
    FFmpegEncoder enc;
    ASSERT_TRUE(enc.open(s)) << enc.lastError();
    EXPECT_EQ(enc.codecContext()->pix_fmt, AV_PIX_FMT_YUV420P);
    EXPECT_TRUE(enc.close());
}

struct RateCase {
    double fps;
    AVRational frameRate;
    AVRational timeBase;
    int gop;
};

TEST(EncoderOpen, TimeBaseAndGopFollowTheFrameRate)
{
    const RateCase cases[] = {
        {0.0, {24, 1}, {1, 24}, 24},
        {29.97, {30000, 1001}, {1001, 30000}, 30},
        {23.976, {24000, 1001}, {1001, 24000}, 24},
        {59.94, {60000, 1001}, {1001, 60000}, 60},
        {23.99, {2399, 100}, {100, 2399}, 24},
        {0.3, {3, 10}, {10, 3}, 1},
        {60.0, {60, 1}, {1, 60}, 60},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.fps);
        EncoderSettings s = smallSettings(H264, korvane::test::tempVideoPath("rate.mp4"));
        s.fps = c.fps;
        FFmpegEncoder enc;
        ASSERT_TRUE(enc.open(s)) << enc.lastError();
        const AVCodecContext* ctx = enc.codecContext();
        EXPECT_EQ(av_cmp_q(ctx->framerate, c.frameRate), 0);
        EXPECT_EQ(av_cmp_q(ctx->time_base, c.timeBase), 0);
        EXPECT_EQ(ctx->gop_size, c.gop);
        EXPECT_TRUE(enc.close());
    }
}

TEST(EncoderOpen, SingleFrameExportHasNoBFrames)
{
    EncoderSettings s = smallSettings(H265, korvane::test::tempVideoPath("single.mp4"));
    s.totalFrames = 1;
    FFmpegEncoder enc;
    ASSERT_TRUE(enc.open(s)) << enc.lastError();
    EXPECT_EQ(enc.codecContext()->max_b_frames, 0);
    EXPECT_TRUE(enc.close());
}

// x265 sizes its thread pool by the CPUs the opening thread is given (its
// affinity mask, as under taskset), not by all of the machine's: the
// threads an open starts stay within the pool, one frame thread and the
// packet writer.
TEST(EncoderOpen, X265ThreadsFollowTheCpusTheRunIsGiven)
{
    for (const unsigned cpus : {1u, 2u}) {
        SCOPED_TRACE(cpus);
        // The mask must be narrowed before the open, since the pool is sized from it. narrow is
        // declared before enc, so enc is destroyed first and never outlives the narrowed mask.
        CpuAffinityScope narrow(cpus);
        // GTEST_SKIP returns from the whole test, so where only one CPU can be had the first round
        // is still checked before the second is skipped.
        if (!narrow.active())
            GTEST_SKIP() << "cannot narrow the mask to " << cpus << " CPUs";
        LogCapture::reset();
        FFmpegEncoder enc;
        const long before = threadsOfProcess();
        ASSERT_TRUE(enc.open(smallSettings(H265, korvane::test::tempVideoPath("pool.mp4")))) << enc.lastError();
        const long started = threadsOfProcess() - before;
        EXPECT_FALSE(LogCapture::matching("FFmpegEncoder: libx265 pools=" + std::to_string(cpus)).empty());
        EXPECT_GE(started, 1);
        // One CPU allows at most 3 new threads, two CPUs at most 4; a pool sized by a larger
        // machine would exceed this.
        EXPECT_LE(started, long(cpus) + 2) << "threads started by the open";
        EXPECT_TRUE(enc.close());
    }
}

TEST(EncoderOpen, UnknownExtensionFailsBeforeAnyEncoderIsTried)
{
    LogCapture::reset();
    FFmpegEncoder enc;
    EXPECT_FALSE(enc.open(smallSettings(H264, korvane::test::tempVideoPath("clip.xyz"))));
    EXPECT_EQ(enc.lastError(), "Could not derive output format from extension.");
    EXPECT_EQ(enc.codecContext(), nullptr);
    // The candidate list is logged when encoders are being chosen, so its absence from the
    // captured lines shows that the open gave up on the container first.
    const auto lines = LogCapture::drain();
    bool triedEncoder = false;
    for (const auto& l : lines)
        triedEncoder |= l.text.find("codec candidates (filtered)") != std::string::npos;
    EXPECT_FALSE(triedEncoder);
    // Closing an encoder that never opened succeeds and does nothing.
    EXPECT_TRUE(enc.close());
}

TEST(EncoderOpen, UnwritableOutputFails)
{
    FFmpegEncoder enc;
    // The extension is valid here, so the open gets past the container choice and fails on the
    // missing folder instead.
    EXPECT_FALSE(enc.open(smallSettings(H264, "/nonexistent-folder/clip.mp4")));
    EXPECT_EQ(enc.lastError(), "Could not open output file.");
}

TEST(EncoderBitrate, EstimateFollowsSizeRateQualityAndLevelCaps)
{
    struct Case {
        VideoCodecType codec;
        int w, h;
        double fps;
        int crf;
        int64_t expected;
    };
    // Between floor and cap the estimate is width * height * fps times a factor: 1920 * 1080 * 24
    // * 0.32 = 15925248 for H.264 at CRF 20. At CRF 35 that is scaled by 0.65: 1080p comes to
    // about 10.35 million and is raised to 12000000, while 4K gives 41405644 and stands. The last
    // three cases meet a cap instead.
    const Case cases[] = {
        {H264, 1920, 1080, 24, 20, 15925248},
        {H264, 1920, 1080, 0, -1, 15925248},   // fps 0 counts as 24, crf -1 as 20
        {H264, 3840, 2160, 24, 35, 41405644},  // factor clamped to 0.65
        {H264, 1920, 1080, 24, 35, 12000000},  // raised to the H.264 floor
        {H265, 640, 360, 24, 20, 8000000},     // H.265 floor
        {H264, 8192, 4320, 60, 0, 480000000},  // level cap by macroblock rate
        {H264, 8192, 4320, 120, 0, 800000000}, // highest cap
        {H265, 8192, 4320, 60, 0, 240000000},  // H.265 cap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " crf " + std::to_string(c.crf));
        EXPECT_EQ(estimateEncoderBitrate(c.codec, c.w, c.h, c.fps, c.crf), c.expected);
    }
}

TEST(EncoderBitrate, QualityTiersMatchTheQuotedFigures)
{
    // Tiers 0..3 (Very High .. Small File) through the CRF each tier encodes with.
    struct Case {
        int codec;
        int w, h;
        double fps;
        int64_t tiers[4];
    };
    // Tier 2 at 1080p gives the same 15925248 as CRF 20 in the test above. At 720p even the top
    // tier stays below the floor, as 1280 * 720 * 24 is only 22118400 pixels a second, so the four
    // tiers come out equal.
    const Case cases[] = {
        {0, 1920, 1080, 24, {21658337, 18791792, 15925248, 12103188}},
        {1, 1920, 1080, 24, {13576273, 11605524, 9634775, 8000000}}, // last tier on the floor
        {0, 3840, 2160, 24, {78989230, 67523051, 56056872, 41405644}}, // q raised to 0.65
        {0, 1280, 720, 24, {12000000, 12000000, 12000000, 12000000}},
        {1, 1280, 720, 24, {8000000, 8000000, 8000000, 8000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.codec) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        for (int tier = 0; tier < 4; ++tier) {
            const int crf = crfForQuality(c.codec == 0, tier, c.w, c.fps);
            const auto value = static_cast<int64_t>(estimateTierBitrate(c.codec, c.w, c.h, c.fps, crf));
            EXPECT_EQ(value, c.tiers[tier]) << "tier " << tier;
            // The figure quoted for a tier and the encoder's own estimate must agree exactly. The
            // cast above drops any fraction: 199065600 * 0.208 is 41405644.8 and is expected as
            // 41405644.
            EXPECT_EQ(estimateEncoderBitrate(c.codec == 0 ? H264 : H265, c.w, c.h, c.fps, crf), value);
        }
    }
}

TEST(EncoderBitrate, LevelsCapsAndFloors)
{
    struct Case {
        int w, h;
        double fps;
        int level;
        int64_t h264Cap;
    };
    // Levels are written as ten times their usual number and follow macroblocks per second.
    // 4096x2304 is 256 * 144 = 36864 macroblocks; at 56.25 fps that is 2073600, the most level 5.2
    // allows, and at 60 fps 2211840, so level 6. 8192x8192 has 262144 macroblocks a frame, but
    // only its rate, 6291456 a second, decides.
    const Case cases[] = {
        {1920, 1080, 24, 52, 240000000},
        {0, 0, 0, 52, 240000000},         // sizes below 1 and rate 0 never divide by zero
        {4096, 2304, 56.25, 52, 240000000}, // exactly the 5.2 rate limit
        {4096, 2304, 60, 60, 240000000},
        {4096, 2304, 120, 61, 480000000},
        {7680, 4320, 30, 60, 240000000},
        {7680, 4320, 60, 61, 480000000},
        {7680, 4320, 120, 62, 800000000},
        {8192, 8192, 24, 61, 480000000},  // frame size is not checked above 6
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.fps));
        EXPECT_EQ(h264LevelFor(c.w, c.h, c.fps), c.level);
        EXPECT_EQ(codecBitrateCap(0, c.w, c.h, c.fps), c.h264Cap);
        // The H.265 cap is the same for every size and rate in the table, while the H.264 one
        // rises from level 6.1 on.
        EXPECT_EQ(codecBitrateCap(1, c.w, c.h, c.fps), 240000000);
    }
    EXPECT_EQ(codecBitrateFloor(0), 12000000);
    EXPECT_EQ(codecBitrateFloor(1), 8000000);
    // The top tier at 8K 60 fps sits on the 6.1 cap.
    EXPECT_EQ(estimateTierBitrate(0, 7680, 4320, 60, crfForQuality(true, 0, 7680, 60)), 480000000.0);
}

TEST(EncoderOpen, FailureMessageNamesHintAndTriedEncoders)
{
    // The hint depends on the case: 5120x2880 is blamed on the resolution, 1080p gets general
    // advice and ProRes names its profile. The Tried sentence is left out when the list is empty.
    EXPECT_EQ(openFailureMessage(H264, 5120, 2880, {"h264_nvenc", "h264_qsv"}, ""),
              "Could not start H.264 export at 5120x2880. The current encoder does not support this "
              "resolution; choose another codec or reduce the export size. Tried: h264_nvenc, "
              "h264_qsv.");
    EXPECT_EQ(openFailureMessage(H265, 1920, 1080, {}, ""),
              "Could not start H.265 export at 1920x1080. No available encoder accepted the selected "
              "settings; check GPU drivers or try another codec/export size.");
    const std::string prores = openFailureMessage(ProRes, 1920, 1080, {"prores_ks"}, "4444xq");
    EXPECT_EQ(prores.rfind("Could not start ProRes export at 1920x1080. The selected ProRes 4444 "
                           "profile is unavailable",
                           0),
              0u);
    EXPECT_NE(prores.find(" Tried: prores_ks."), std::string::npos);
    EXPECT_EQ(prores.find("VideoToolbox"), std::string::npos);
}

TEST(EncoderOpen, EncoderKindsByName)
{
    EXPECT_TRUE(isMediaFoundationEncoder("h264_mf"));
    EXPECT_FALSE(isMediaFoundationEncoder("libx264"));
    for (const char* hw : {"h264_nvenc", "hevc_qsv", "h264_amf", "hevc_vaapi", "prores_videotoolbox"})
        EXPECT_TRUE(isHardwareEncoder(hw)) << hw;
    // h264_mf counts as Media Foundation but not as hardware, so code that treats it specially has
    // to ask isMediaFoundationEncoder and cannot rely on isHardwareEncoder.
    for (const char* sw : {"libx264", "libx265", "prores_ks", "h264_mf"})
        EXPECT_FALSE(isHardwareEncoder(sw)) << sw;
}

} // namespace
