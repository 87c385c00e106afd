// Sampling of fast playback, reverse block sizes and the start-up buffer and
// read-ahead sizes with their environment switches.

#include "core/playback/FrameSampling.h"
#include "core/playback/StartupBuffer.h"
#include "support/EnvScope.h"

#include <gtest/gtest.h>

#include <vector>

using namespace korvane::core;
using korvane::test::SwitchScope;

namespace {

// Collects the whole sequence, so that the count and the index function are tested together: a
// wrong count shows as a missing or extra entry.
std::vector<int64_t> samples(int64_t start, int64_t length, double speed, bool reverse)
{
    std::vector<int64_t> out;
    const int64_t c = sampledFrameCount(length, speed);
    for (int64_t k = 0; k < c; ++k)
        out.push_back(sampledFrameIndex(start, length, k, speed, reverse));
    return out;
}

TEST(FrameSampling, SamplesAlwaysEndOnTheSpansLastFrame)
{
    struct Case {
        int64_t start, length;
        double speed;
        bool reverse;
        std::vector<int64_t> expected;
    };
    // Samples step by the speed, and the last frame is added when the steps miss it: length 10 at
    // speed 4 gives 0, 4, 8 and then 9. Reverse counts down from start + length - 1, so 100 with
    // length 8 begins at 107.
    const Case cases[] = {
        {0, 8, 2.0, false, {0, 2, 4, 6, 7}},
        {0, 10, 4.0, false, {0, 4, 8, 9}},
        {0, 5, 16.0, false, {0, 4}},
        {100, 8, 2.0, true, {107, 105, 103, 101, 100}},
        {5, 4, 1.0, false, {5, 6, 7, 8}},
        {3, 1, 8.0, false, {3}},
        {0, 0, 2.0, false, {0}},           // empty span reads as one frame
        {0, 6, 40.0, false, {0, 5}},       // speed capped at 16
        {0, 6, 3.0, false, {0, 3, 5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(samples(c.start, c.length, c.speed, c.reverse), c.expected)
            << "start=" << c.start << " length=" << c.length << " speed=" << c.speed;
}

// The budget is divided by the estimated decode time and the result kept within 2 to 8: 124,998 /
// 40,000 gives 3, while 124,998 / 12,000 would give 10 and is cut to 8.
TEST(FrameSampling, ReverseBlocksCoverAboutThreeFramePeriods)
{
    EXPECT_EQ(reverseBlockSizeFor(24.0, 12000), 8u);  // 124,998 us budget
    EXPECT_EQ(reverseBlockSizeFor(24.0, 40000), 3u);
    EXPECT_EQ(reverseBlockSizeFor(60.0, 12000), 4u);  // 50,000 us floor
    EXPECT_EQ(reverseBlockSizeFor(24.0, 200000), 2u); // at least 2
    EXPECT_EQ(reverseBlockSizeFor(24.0, 0), 8u);      // estimate floored at 1 ms
    // Three periods at 1 fps would be 3 s, enough for the full 8. The result of 4 shows that the
    // budget has an upper limit too, below 150,000 us.
    EXPECT_EQ(reverseBlockSizeFor(0.0, 30000), 4u);   // rate floored at 1 fps
}

TEST(StartupBuffer, FramesWithinTheMemoryBudget)
{
    // Six bytes per pixel: 4096 * 2160 * 6 = 53,084,160. Three such frames take about 159 million
    // bytes and fit the budget.
    EXPECT_EQ(startupBytesPerFrame(4096, 2160), 53084160u);
    EXPECT_EQ(startupBufferFrames(3, startupBytesPerFrame(4096, 2160)), 3u);
    // The request is held within 2 to 4, so asking for 0 frames does not turn the buffer off here.
    EXPECT_EQ(startupBufferFrames(0, 1000), 2u);
    EXPECT_EQ(startupBufferFrames(1024, 1000), 4u);
    EXPECT_EQ(startupBufferFrames(4, 100000000), 2u);           // 256 MiB budget
    // A frame size of 0 means unusable dimensions and gives no buffer at all, not the minimum of
    // 2.
    EXPECT_EQ(startupBufferFrames(3, 0), 0u);
    EXPECT_EQ(startupBufferFrames(3, startupBytesPerFrame(5000, 5000)), 0u); // above 128 MiB
    EXPECT_EQ(startupBytesPerFrame(10000, 5000), 0u);          // pixel count cap
    EXPECT_EQ(startupBytesPerFrame(-4, 100), 0u);
}

TEST(StartupBuffer, EnvironmentSwitches)
{
    struct Case {
        const char* value;
        int frames;
        int64_t rawMax;
    };
    // One text is tried on both variables, which have different ranges: 0 to 1024 with default 3,
    // and 4 to 256 with default 48. Text without a leading number gives the default, and "100x"
    // reads as 100.
    const Case cases[] = {
        {nullptr, 3, 48}, {"", 3, 48}, {"abc", 3, 48}, {"0", 0, 4}, {"-7", 0, 4},
        {"2", 2, 4}, {"5000", 1024, 256}, {"100x", 100, 100},
    };
    for (const Case& c : cases) {
        SwitchScope env({{"KORVANE_PLAY_STARTUP_FRAMES", c.value}, {"KORVANE_PLAYBACK_RAW_BUFFER_MAX", c.value}});
        EXPECT_EQ(startupFramesRequested(), c.frames) << (c.value ? c.value : "unset");
        EXPECT_EQ(playbackRawBufferMax(), c.rawMax) << (c.value ? c.value : "unset");
    }

    struct Switch {
        const char* buffer;
        const char* threads;
        bool allowed;
    };
    // A number of 0 or less in the first variable forbids the buffer, and so does a thread count
    // above 1. Unreadable text counts as unset.
    const Switch switches[] = {
        {nullptr, nullptr, true}, {"0", nullptr, false}, {"-1", nullptr, false}, {"1", nullptr, true},
        {"x", nullptr, true}, {nullptr, "4", false}, {nullptr, "2", false}, {nullptr, "1", true},
        {nullptr, "abc", true},
    };
    for (const Switch& s : switches) {
        SwitchScope env({{"KORVANE_PLAY_STARTUP_BUFFER", s.buffer}, {"KORVANE_DECODE_THREADS", s.threads}});
        EXPECT_EQ(startupBufferAllowed(), s.allowed)
            << (s.buffer ? s.buffer : "unset") << " / " << (s.threads ? s.threads : "unset");
    }
}

} // namespace
