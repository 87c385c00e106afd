// The playback clock: frozen and running positions, rate changes without
// jumps, and what start, pause and reset leave alone.

#include "core/playback/PlaybackClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using korvane::core::PlaybackClock;

namespace {

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(PlaybackClock, StaysAtZeroUntilStartedAndFreezesWhenPaused)
{
    PlaybackClock c;
    EXPECT_EQ(c.rate(), 1.0);
    sleepMs(5);
    EXPECT_EQ(c.positionUs(), 0);

    c.pause(); // stopped: nothing
    EXPECT_EQ(c.positionUs(), 0);

    c.start(1000);
    sleepMs(20);
    c.start(5000000); // ignored while running
    const int64_t running = c.positionUs();
    EXPECT_GE(running, 1000 + 15000);
    EXPECT_LT(running, 1000 + 1000000);

    c.pause();
    const int64_t frozen = c.positionUs();
    sleepMs(5);
    EXPECT_EQ(c.positionUs(), frozen);
    EXPECT_GE(frozen, running);
}

TEST(PlaybackClock, NegativeRateRunsBackwardsPastZero)
{
    PlaybackClock c;
    c.setRate(-1.0);
    c.start(100000);
    sleepMs(250);
    const int64_t p = c.positionUs();
    EXPECT_LT(p, -100000);
    EXPECT_GT(p, -400000);
}

TEST(PlaybackClock, RateChangeAndMoveKeepThePositionContinuous)
{
    PlaybackClock c;
    c.start(0);
    sleepMs(20);
    const int64_t before = c.positionUs();
    c.setRate(2.0);
    const int64_t after = c.positionUs();
    EXPECT_GE(after, before);
    EXPECT_LT(after - before, 5000);
    sleepMs(20);
    EXPECT_GE(c.positionUs() - after, 2 * 15000); // advances at the new rate

    c.setPositionUs(7000000);
    const int64_t moved = c.positionUs();
    EXPECT_GE(moved, 7000000);
    EXPECT_LT(moved, 7000000 + 5000); // no jump by the time already run
}

TEST(PlaybackClock, ResetKeepsTheRate)
{
    PlaybackClock c;
    c.setRate(-0.5);
    c.start(12345);
    c.reset();
    EXPECT_FALSE(c.isRunning());
    EXPECT_EQ(c.positionUs(), 0);
    EXPECT_EQ(c.rate(), -0.5);

    c.setPositionUs(-42); // stopped: only the base moves
    sleepMs(2);
    EXPECT_EQ(c.positionUs(), -42);
}

} // namespace
