// The video exporter's pure rules: the output frame plan, the encoder queue
// depth, the progress label, the decode-failure text, and a run without a
// GUI application.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <QTemporaryDir>

#include "app/export/video/EncoderQueueSizing.h"
#include "app/export/video/VideoExporter.h"
#include "app/export/video/VideoOutputPlan.h"
#include "support/VideoExportFixtures.h"

using korvane::app::VideoOutputPlan;
using korvane::core::EncoderSettings;

namespace {

// Checks rules that need neither an encoder nor a GL context: tables of inputs and expected values
// for the frame plan and the queue size, then the texts shown to the user. This helper walks a
// plan from output frame 0 to its planned count and collects the source frame of each, so that a
// whole plan can be compared with one list. The last test runs the exporter itself, but only up to
// the failure it meets without a GUI application.
std::vector<uint64_t> sources(const VideoOutputPlan& plan)
{
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < plan.plannedFrames(); ++i)
        out.push_back(plan.sourceFrame(i));
    return out;
}

} // namespace

TEST(VideoOutputPlan, SpeedReverseAndClamps)
{
    struct Case {
        uint64_t start, count;
        double speed;
        bool reverse;
        std::vector<uint64_t> expected;
    };
    // Output frame i takes the source offset i times speed, rounded down, and a reversed plan
    // counts that offset back from the last frame. Ten frames at 2.5 give four outputs with
    // offsets 0, 2, 5 and 7; reversed from 100 they become 109, 107, 104 and 102.
    const Case cases[] = {
        {0, 10, 2.5, false, {0, 2, 5, 7}},
        {100, 10, 2.5, true, {109, 107, 104, 102}},
        {0, 5, 1.0, true, {4, 3, 2, 1, 0}},
        {20, 4, 0.25, false, {20, 21, 22, 23}},   // below 1 counts as 1
        {0, 40, 100.0, false, {0, 16, 32}},       // above 16 counts as 16
        {7, 0, 1.0, false, {7}},                  // no frames counts as one
        {0, 3, 16.0, true, {2}},
    };
    for (const Case& c : cases) {
        const VideoOutputPlan plan(c.start, c.count, c.speed, c.reverse);
        EXPECT_EQ(sources(plan), c.expected) << c.start << "+" << c.count << " at " << c.speed;
    }
    // 100 / 3 is 33.3 and rounds up to 34, so the rest at the end still gets a frame.
    EXPECT_EQ(VideoOutputPlan(0, 100, 3.0, false).plannedFrames(), 34u);
    EXPECT_EQ(VideoOutputPlan(0, 100, 1.0, false).sourceFrame(99), 99u);
}

TEST(EncoderQueueSizing, FrameBytesAndCapacity)
{
    struct Case {
        korvane::core::VideoCodecType codec;
        const char* prores;
        bool force8;
        int w, h;
        uint64_t bytes;
        size_t capacity;
    };
    // The sizes work out to 1.5 bytes a pixel for H.264 and forced 8-bit HEVC, 3 for other HEVC, 4
    // for ProRes hq and 6 for the 4444 profiles. Depths 5, 17 and 10 equal 512 MiB divided by the
    // frame size, rounded down. H.264 drops from 64 to 24 between widths 3840 and 4097, while hq
    // keeps 64 even at 8192. A size of 0x0 still counts as 2 bytes.
    const Case cases[] = {
        {korvane::core::H265, "", false, 8192, 4320, 106168320ull, 5},
        {korvane::core::H264, "", false, 6144, 3240, 29859840ull, 17},
        {korvane::core::H265, "", true, 6144, 3240, 29859840ull, 17},
        {korvane::core::H264, "", false, 3840, 2160, 12441600ull, 64},
        {korvane::core::H264, "", false, 4097, 2160, 13274280ull, 24},
        {korvane::core::ProRes, "4444", false, 3840, 2160, 49766400ull, 64},
        {korvane::core::ProRes, "4444xq", false, 4097, 2160, 53097120ull, 10},
        {korvane::core::ProRes, "hq", false, 8192, 4320, 141557760ull, 64},
        {korvane::core::H264, "", false, 0, 0, 2ull, 64},
    };
    for (const Case& c : cases) {
        EncoderSettings s;
        s.codec = c.codec;
        s.proresProfile = c.prores;
        s.force8BitHevc = c.force8;
        s.width = c.w;
        s.height = c.h;
        EXPECT_EQ(korvane::app::estimatedEncoderFrameBytes(s), c.bytes) << c.w << "x" << c.h;
        EXPECT_EQ(korvane::app::encoderQueueCapacity(s), c.capacity) << c.w << "x" << c.h;
    }
}

TEST(VideoExportProgress, LabelAndDecodeFailureText)
{
    // The arguments are written, delivered and total. The part in brackets disappears once written
    // has caught up with delivered, and a delivered count above the total is cut to it, as 500 of
    // 300 shows.
    EXPECT_EQ(korvane::app::frameProgressLabel(100, 120, 300), "120/300 (Writing 100/300)");
    EXPECT_EQ(korvane::app::frameProgressLabel(120, 120, 300), "120/300");
    EXPECT_EQ(korvane::app::frameProgressLabel(0, 500, 300), "300/300 (Writing 0/300)");
    EXPECT_EQ(korvane::app::frameProgressLabel(0, 0, 0), "0/0");

    QTemporaryDir dir;
    const std::string clip = dir.path().toStdString() + "/A001.krvc";
    ASSERT_TRUE(korvane::test::writeRampClip(clip, 2));
    EXPECT_EQ(korvane::app::decodeFailureText(clip, 3, 10),
              "Decode failed before reaching target frame count (3/10)");
    // The same call gives another text once the clip is gone, so the source is looked up when the
    // message is made.
    std::filesystem::remove(clip);
    EXPECT_EQ(korvane::app::decodeFailureText(clip, 3, 10), "Source file became unavailable during export");
}

// A core application cannot make an offscreen surface: the run fails at once
// and writes nothing.
TEST(VideoExporterRun, WithoutGuiApplicationFailsCleanly)
{
    QTemporaryDir dir;
    const std::string clip = dir.path().toStdString() + "/A001.krvc";
    ASSERT_TRUE(korvane::test::writeRampClip(clip, 4));
    const std::string out = dir.path().toStdString() + "/A001.mp4";
    const ExportItem item = korvane::test::videoItem(clip, 1, 0, 3);
    korvane::app::VideoExporter exporter;
    const korvane::app::VideoExportResult r =
        exporter.run(korvane::test::videoContext(item, out), 0, {}, {}, 0, 4, std::chrono::steady_clock::now());
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.errorText, "Failed to create GUI offscreen surface/share context");
    // The plan and the output path are filled in even though the run fails, so a caller can still
    // tell which item the failure belongs to.
    EXPECT_EQ(r.plannedFrames, 4u);
    EXPECT_EQ(r.outputPath, out);
    EXPECT_FALSE(std::filesystem::exists(out));
}
