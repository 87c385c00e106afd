// The encoder support registry: which candidates open on this machine, what
// the probe logs, and the background probe in a fresh process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/export/video/ffmpeg/EncoderSupportProbe.h"
#include "support/LogCapture.h"

using namespace korvane::core;
using korvane::test::LogCapture;

namespace {

TEST(EncoderSupportProbe, SoftwareEncodersFollowTheHardwareCandidates)
{
    EXPECT_EQ(encoderCandidatesFor(H264),
              (std::vector<std::string>{"h264_nvenc", "h264_qsv", "h264_vaapi", "h264_amf", "h264_mf",
                                        "libx264"}));
    EXPECT_EQ(encoderCandidatesFor(ProRes),
              (std::vector<std::string>{"prores_videotoolbox", "prores_ks"}));
    EXPECT_TRUE(encoderCandidatesFor(static_cast<VideoCodecType>(7)).empty());
}

TEST(EncoderSupportProbe, OnlyTheSoftwareEncodersOpenHere)
{
    LogCapture::reset();
    EXPECT_EQ(supportedEncoderCandidates(H264), std::vector<std::string>{"libx264"});
    EXPECT_EQ(supportedEncoderCandidates(H265), std::vector<std::string>{"libx265"});
    EXPECT_EQ(supportedEncoderCandidates(ProRes), std::vector<std::string>{"prores_ks"});
    EXPECT_TRUE(hasSupportedEncoder(H264));
    EXPECT_TRUE(hasSupportedEncoder(ProRes));
    // Another process-wide probe may have run first in this program; probe
    // single names again to see their log lines.
    EXPECT_FALSE(probeEncoderByName("h264_nvenc"));
    EXPECT_FALSE(probeEncoderByName("h264_amf"));
    EXPECT_FALSE(probeEncoderByName("prores_videotoolbox"));
    EXPECT_TRUE(probeEncoderByName("prores_ks"));
    EXPECT_TRUE(LogCapture::waitFor("Probe: Encoder h264_nvenc unavailable (open failed): "));
    EXPECT_TRUE(LogCapture::waitFor("Probe: Encoder lib not found: h264_amf"));
    EXPECT_TRUE(LogCapture::waitFor("Probe: Encoder lib not found: prores_videotoolbox"));
    EXPECT_TRUE(LogCapture::waitFor("Probe: Encoder prores_ks is available."));
}

TEST(EncoderSupportProbe, VideoToolboxProResIsAbsentAndSilent)
{
    LogCapture::reset();
    EXPECT_FALSE(probeVideoToolboxProRes4444(false));
    EXPECT_FALSE(probeVideoToolboxProRes4444(true));
    for (const auto& line : LogCapture::drain())
        EXPECT_EQ(line.text.find("VideoToolbox"), std::string::npos) << line.text;
}

// Runs in a fresh copy of the test program, where nothing has probed yet.
int backgroundProbeInFreshProcess()
{
    LogCapture::install();
    if (hasSupportedEncoder(H265) || isEncoderProbeFinished())
        return 10; // answered before anything probed
    startEncoderSupportProbe();
    startEncoderSupportProbe(); // a second start while the first runs does nothing
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!isEncoderProbeFinished()) {
        if (std::chrono::steady_clock::now() > deadline)
            return 11;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    startEncoderSupportProbe();
    if (!hasSupportedEncoder(H264) || !hasSupportedEncoder(H265) || !hasSupportedEncoder(ProRes))
        return 12;
    LogCapture::drain();
    if (LogCapture::matching("Probe: async encoder support probe started").size() != 1)
        return 13;
    if (LogCapture::matching("Probe: runtime-supported encoders H.265=libx265").size() != 1)
        return 14;
    if (LogCapture::matching("Probe: codec type 2 supported candidates=prores_ks").size() != 1)
        return 15;
    return 0;
}

TEST(EncoderSupportProbe, BackgroundProbeRunsOncePerProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(backgroundProbeInFreshProcess()), ::testing::ExitedWithCode(0), "");
}

} // namespace
