// The engine's state and controls: initial state, clamps of the play range,
// speed and seek target, direction changes, the seek wait, the transport
// guards and the start-up buffer switches.

#include "EngineFakes.h"

#include "support/EnvScope.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

using namespace korvane::core;
using korvane::core::fakes::FakeIsp;
using korvane::core::fakes::ScriptedDecoder;
using korvane::core::fakes::waitUntil;
using korvane::test::SwitchScope;
using korvane::test::LogCheck;
using Access = korvane::core::PlayerEngineTestAccess;

namespace {

// TestEngine builds an engine that is ready to play, with the pipeline sized from the scripted
// decoder. The tests call the public controls and then compare three things: the engine's getters,
// the inner state read through PlayerEngineTestAccess, and the log lines that show whether a step
// was taken, skipped or repeated. Seeks and queue filling are completed by a decode thread, so a
// test either uses seekAndWait or polls. Where a wait itself is under test, a seek callback holds
// that thread and the elapsed time is measured.
struct TestEngine {
    explicit TestEngine(ScriptedDecoder::Script script = {})
        : decoder(std::make_shared<ScriptedDecoder>(script)), isp(std::make_shared<FakeIsp>())
    {
        engine.setISPProcessor(isp);
        engine.setDecoder(decoder);
        EXPECT_TRUE(engine.initializeVideoPipeline(decoder->width(), decoder->height()));
    }
    PlayerEngine engine;
    std::shared_ptr<ScriptedDecoder> decoder;
    std::shared_ptr<FakeIsp> isp;
};

TEST(PlayerEngine, NewEngineIsPausedWithoutAClip)
{
    // Created before the engine, because the SYSTEM_INFO lines are expected from its construction.
    LogCheck log;
    PlayerEngine e;
    EXPECT_FALSE(e.isPlaying());
    EXPECT_EQ(e.currentFrameIndex(), 0);
    EXPECT_EQ(e.durationUs(), 0);
    // Without a clip or a target rate the engine falls back to 24 fps.
    EXPECT_EQ(e.effectiveFps(), 24.0);
    EXPECT_EQ(e.videoWidth(), 0);
    EXPECT_TRUE(log.contains("SYSTEM_INFO: ENGINE_VERSION=1.1"));
    EXPECT_TRUE(log.contains("SYSTEM_INFO: QUEUE_MAX=8"));

    e.play();
    EXPECT_TRUE(log.contains("[PlayerEngine::play] play() ignored: no decoder set"));
    EXPECT_FALSE(e.initializeVideoPipeline(64, 32)); // no ISP yet
}

TEST(PlayerEngine, PipelineFailureIsLoggedAndPlayRefused)
{
    LogCheck log;
    PlayerEngine e;
    e.setISPProcessor(std::make_shared<FakeIsp>(false));
    e.setDecoder(std::make_shared<ScriptedDecoder>(ScriptedDecoder::Script{}));
    EXPECT_FALSE(e.initializeVideoPipeline(4096, 2160));
    EXPECT_FALSE(e.isVideoPipelineInitialized());
    e.play();
    EXPECT_FALSE(e.isPlaying());
    // The level matters as well as the text, so the captured entries are searched by hand: level 3
    // and the exact message, with the size that was asked for.
    bool errorLine = false;
    for (const auto& l : korvane::test::LogCapture::drain())
        errorLine |= l.level == 3 && l.text == "PlayerEngine: failed to initialize video pipeline (4096x2160)";
    EXPECT_TRUE(errorLine);
    EXPECT_TRUE(log.contains("[PlayerEngine::play] play() ignored: pipeline not initialized"));
}

TEST(PlayerEngine, ClipFactsComeFromTheDecoder)
{
    TestEngine t({.frames = 100, .width = 640, .height = 360, .fps = 25.0});
    EXPECT_EQ(t.engine.videoWidth(), 640);
    EXPECT_EQ(t.engine.videoHeight(), 360);
    // 100 frames at 25 fps last 4 s, which is 4000000 microseconds.
    EXPECT_EQ(t.engine.durationUs(), 4000000);
    EXPECT_EQ(t.engine.effectiveFps(), 25.0);
    // The range end is inclusive: the last of 100 frames is 99.
    EXPECT_EQ(Access::rangeEnd(t.engine), 99);
    t.engine.setTargetFps(50.0);
    EXPECT_EQ(t.engine.effectiveFps(), 50.0);
    // A target of 0 removes the override, and the clip's own 25 fps applies again.
    t.engine.setTargetFps(0.0);
    EXPECT_EQ(t.engine.effectiveFps(), 25.0);
}

TEST(PlayerEngine, PlayRangeIsClampedToTheClipAndSeeksIntoIt)
{
    TestEngine t;
    t.engine.setPlayRange(-5, 1000000000);
    EXPECT_EQ(Access::rangeStart(t.engine), 0);
    EXPECT_EQ(Access::rangeEnd(t.engine), 99);

    // An end before the start is raised to the start, so 50..20 becomes the single frame 50. The
    // seek target and the current index follow within the same call, with no wait for the decode
    // thread.
    t.engine.setPlayRange(50, 20);
    EXPECT_EQ(Access::rangeStart(t.engine), 50);
    EXPECT_EQ(Access::rangeEnd(t.engine), 50);
    EXPECT_EQ(Access::seekTarget(t.engine), 50);
    EXPECT_EQ(t.engine.currentFrameIndex(), 50);

    PlayerEngine bare; // without a decoder nothing changes
    bare.setPlayRange(3, 7);
    EXPECT_EQ(Access::rangeEnd(bare), -1);
}

TEST(PlayerEngine, SpeedIsClampedAndOnlyAChangeSeeks)
{
    TestEngine t;
    // The sign is dropped first, so -3 is stored as 3; direction is set separately with
    // setReverse(). Then the value is held between 1 and 16: 0.5 becomes 1, 40 becomes 16, and 2.5
    // passes unchanged.
    const std::pair<double, double> cases[] = {{-3.0, 3.0}, {0.5, 1.0}, {40.0, 16.0}, {2.5, 2.5}};
    for (const auto& [in, stored] : cases) {
        t.engine.setPlaybackSpeedFactor(in);
        EXPECT_EQ(Access::speedFactor(t.engine), stored) << in;
    }
    LogCheck log;
    // 2.5 is the value left by the last table row, so this call changes nothing and must not seek.
    t.engine.setPlaybackSpeedFactor(2.5);
    EXPECT_EQ(log.count("[PlayerEngine::seek] requested frameIndex="), 0);
    t.engine.setPlaybackSpeedFactor(4.0);
    EXPECT_EQ(log.count("[PlayerEngine::seek] requested frameIndex="), 1);
}

TEST(PlayerEngine, SeekTargetsAreClampedIntoTheClip)
{
    TestEngine t;
    const std::pair<int64_t, int64_t> cases[] = {{1000000000, 99}, {-7, 0}, {42, 42}};
    for (const auto& [in, target] : cases) {
        t.engine.seekAndWait(in);
        EXPECT_EQ(t.engine.currentFrameIndex(), target) << in;
        EXPECT_FALSE(Access::seekPending(t.engine));
        // Exactly one entry: the seek discards what an earlier target had queued, and a paused
        // engine decodes no further than the target.
        EXPECT_EQ(Access::queuedIndices(t.engine), std::vector<int64_t>{target}); // the prime frame
    }
    // The index was 42 after the last row, so 0 shows that stop() goes back to the beginning.
    t.engine.stop();
    EXPECT_FALSE(t.engine.isPlaying());
    EXPECT_EQ(t.engine.currentFrameIndex(), 0);
}

TEST(PlayerEngine, PausedSeekWaitReturnsOnConfirmationOrAfterHalfASecond)
{
    std::atomic<bool> release{false}; // outlives the engine's decode thread
    TestEngine t;
    {
        LogCheck log;
        const auto start = std::chrono::steady_clock::now();
        t.engine.seekAndWait(10);
        // The limit lies below the half-second time-out, so passing it means that the confirmation
        // ended the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
        EXPECT_TRUE(log.contains("[PlayerEngine::seek] Synchronous seek completed"));
    }
    // Holds the decode thread inside its seek until release is set, so no confirmation can arrive.
    t.decoder->setOnSeek([&](int64_t) {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    LogCheck log;
    const auto start = std::chrono::steady_clock::now();
    t.engine.seekAndWait(20);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound is the full time-out; the upper one leaves room for a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    EXPECT_LT(waited, std::chrono::milliseconds(900));
    EXPECT_TRUE(log.contains("[PlayerEngine::seek] Timeout waiting for seek"));
    // Giving up the wait does not cancel the seek, which stays pending for the decode thread.
    EXPECT_TRUE(Access::seekPending(t.engine));
    // While the decode thread is stuck (a share that does not answer), the
    // next steps do not wait again: a held key would freeze the window.
    for (const int64_t step : {21, 22, 23}) {
        const auto stepStart = std::chrono::steady_clock::now();
        t.engine.seekAndWait(step);
        EXPECT_LT(std::chrono::steady_clock::now() - stepStart, std::chrono::milliseconds(100)) << step;
    }
    release.store(true);
    // Still carried out after the time-out: the last target.
    // The frame may reach the queue a moment before the pending flag clears.
    EXPECT_TRUE(waitUntil([&] {
        return Access::queuedIndices(t.engine) == std::vector<int64_t>{23} && !Access::seekPending(t.engine);
    }));
    // Once the decode thread answers again, a seek waits for its frame.
    t.decoder->setOnSeek({});
    // A fresh check, so that the message must come from this seek and not from the one to frame
    // 10.
    LogCheck served;
    t.engine.seekAndWait(30);
    EXPECT_TRUE(served.contains("[PlayerEngine::seek] Synchronous seek completed"));
}

TEST(PlayerEngine, SeekWaitIsIgnoredWhilePlaying)
{
    SwitchScope env({{"KORVANE_PLAY_STARTUP_BUFFER", "0"}});
    // Declared before the engine because the callback reads it by reference from the decode
    // thread; it must outlive that thread.
    std::atomic<bool> release{false};
    TestEngine t;
    t.engine.play();
    ASSERT_TRUE(t.engine.isPlaying());
    // Set after play(), so that the start itself is not held up. If seekAndWait() did wait while
    // playing, it would now be stuck until its time-out and miss the 100 ms limit.
    t.decoder->setOnSeek([&](int64_t) {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const auto start = std::chrono::steady_clock::now();
    t.engine.seekAndWait(30);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // Must come before the scope ends, or the decode thread would still be looping in the callback
    // while the engine is destroyed.
    release.store(true);
}

TEST(PlayerEngine, DirectionChangeClearsOnceAndPlayTwiceStartsOnce)
{
    TestEngine t;
    // Puts one frame in the queue, so that finding it empty after the direction change proves
    // something.
    t.engine.seekAndWait(5);
    LogCheck log;
    t.engine.setReverse(true);
    // The direction is already reverse, so this call must neither log nor clear again.
    t.engine.setReverse(true);
    EXPECT_EQ(log.count("[PlayerEngine::setPlaybackDirection] direction=reverse"), 1);
    EXPECT_TRUE(Access::queuedIndices(t.engine).empty());
    // -1 marks that no anchor has been chosen for the next reverse step.
    EXPECT_EQ(Access::reverseNextAnchor(t.engine), -1);
    EXPECT_TRUE(t.engine.isReverse());
    EXPECT_EQ(t.engine.directionSign(), -1);

    t.engine.setReverse(false);
    t.engine.play();
    t.engine.play();
    EXPECT_EQ(log.count("[PlayerEngine::play] Starting from"), 1);
    t.engine.pause();
    t.engine.pause();
    EXPECT_EQ(log.count("[PlayerEngine::pause] Paused"), 1);
}

TEST(PlayerEngine, StartupBufferHoldsTheClockForThreeFramesOfALargeClip)
{
    SwitchScope env({{"KORVANE_PLAY_STARTUP_FRAMES", nullptr},
                     {"KORVANE_PLAY_STARTUP_BUFFER", nullptr},
                     {"KORVANE_DECODE_THREADS", nullptr}});
    TestEngine t({.frames = 100, .width = 4096, .height = 2160});
    t.engine.play();
    EXPECT_EQ(Access::startupTargetFrames(t.engine), 3u);
    EXPECT_TRUE(Access::startupBuffering(t.engine));
    ASSERT_TRUE(waitUntil([&] { return Access::queueSize(t.engine) >= 3; }));
    // Gives the decode thread time to go past three if it were going to; the queue itself could
    // hold up to 8.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Access::queueSize(t.engine), 3u); // the buffering target holds the queue
    const int64_t held = t.engine.playbackPositionUs();
    // The clock stands still although the frames are ready: it is released by
    // updateStartupBuffer(), not by the queue filling.
    EXPECT_EQ(held, 0);

    LogCheck log;
    // The return value says whether playback is still being held, so false means released.
    EXPECT_FALSE(t.engine.updateStartupBuffer());
    EXPECT_TRUE(log.contains("[PlayerEngine] startup buffer released frames=3"));
    EXPECT_FALSE(Access::startupBuffering(t.engine));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(t.engine.playbackPositionUs(), held);
}

TEST(PlayerEngine, StartupBufferReleasesAfter250ms)
{
    SwitchScope env({{"KORVANE_PLAY_STARTUP_FRAMES", "4"}, {"KORVANE_DECODE_THREADS", nullptr}});
    // Four frames at 200 ms each take about 800 ms, far beyond the 250 ms limit, so only the time
    // limit can end the hold here.
    TestEngine t({.frames = 100, .decodeDelayMs = 200}); // at most two frames in time
    t.engine.play();
    ASSERT_TRUE(Access::startupBuffering(t.engine));
    EXPECT_TRUE(t.engine.updateStartupBuffer());
    std::this_thread::sleep_for(std::chrono::milliseconds(260));
    EXPECT_FALSE(t.engine.updateStartupBuffer());
}

TEST(PlayerEngine, StartupBufferSwitches)
{
    struct Case {
        const char* name;
        const char* frames;
        const char* buffer;
        const char* threads;
        int width, height;
        double speed;
        bool reverse;
        bool buffering;
    };
    // Each row departs from the defaults in one respect, so a wrong result points at one
    // condition. The switches are strings because they are passed as environment values; nullptr
    // stands for the default.
    const Case cases[] = {
        {"defaults", nullptr, nullptr, nullptr, 64, 32, 1.0, false, true},
        {"zero frames still waits", "0", nullptr, nullptr, 64, 32, 1.0, false, true},
        {"buffer off", nullptr, "0", nullptr, 64, 32, 1.0, false, false},
        {"parallel threads", nullptr, nullptr, "4", 64, 32, 1.0, false, false},
        {"speed 2", nullptr, nullptr, nullptr, 64, 32, 2.0, false, false},
        {"reverse", nullptr, nullptr, nullptr, 64, 32, 1.0, true, false},
        {"above 128 MiB per frame", nullptr, nullptr, nullptr, 5000, 5000, 1.0, false, false},
    };
    for (const Case& c : cases) {
        SwitchScope env({{"KORVANE_PLAY_STARTUP_FRAMES", c.frames},
                         {"KORVANE_PLAY_STARTUP_BUFFER", c.buffer},
                         {"KORVANE_DECODE_THREADS", c.threads}});
        TestEngine t({.frames = 100000, .width = c.width, .height = c.height});
        t.engine.setPlaybackSpeedFactor(c.speed);
        t.engine.setReverse(c.reverse);
        // Starts in the middle of the clip, so that the reverse row has frames behind it to play.
        t.engine.seekAndWait(50);
        t.engine.play();
        EXPECT_TRUE(t.engine.isPlaying()) << c.name;
        // Stable to read here: nothing in this loop calls render() or updateStartupBuffer(), which
        // would end the hold.
        EXPECT_EQ(Access::startupBuffering(t.engine), c.buffering) << c.name;
        if (c.frames && std::string(c.frames) == "0") {
            // A request for 0 frames is raised to 2, which is why that row still buffers.
            EXPECT_EQ(Access::startupTargetFrames(t.engine), 2u);
        }
        t.engine.pause();
    }
}

TEST(PlayerEngine, WarmUpNeedsABudgetAPauseAndTheCurrentDecoder)
{
    SwitchScope env({{"KORVANE_PLAY_STARTUP_BUFFER", "0"}});
    TestEngine t;
    LogCheck log;
    EXPECT_EQ(t.engine.warmUpDecoderReads(0), 0u);
    EXPECT_TRUE(log.contains("[PlayerEngine] active decoder read warmup skipped reason=zero_budget"));
    EXPECT_EQ(t.engine.warmUpDecoderReads(8), 0u);
    EXPECT_TRUE(log.contains("[PlayerEngine] active decoder read warmup skipped reason=non_rebuilt_decoder"));
    t.engine.play();
    // The decoder is the same one as in the call before, yet the reason is now playing: that
    // condition is checked ahead of the one about the decoder.
    EXPECT_EQ(t.engine.warmUpDecoderReads(8), 0u);
    EXPECT_TRUE(log.contains("[PlayerEngine] active decoder read warmup skipped reason=playing"));
}

TEST(PlayerEngine, FrameReadyCallsAreThrottledToTheFrameRate)
{
    PlayerEngine e; // 24 fps: one call per 37.9 ms at most
    std::atomic<int> calls{0};
    e.setFrameReadyCallback([&] { calls.fetch_add(1); });
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100))
        Access::notifyFrameReady(e);
    // Called without pause for 100 ms, the callback can run at about 0, 38 and 76 ms; the next
    // would fall near 114 ms. The lower bound of 2 allows for a thread that was held up.
    EXPECT_GE(calls.load(), 2);
    EXPECT_LE(calls.load(), 3);
}

TEST(PlayerEngine, SuppressedFrameReadyCallsNoCallbackUntilCleared)
{
    PlayerEngine e;
    std::atomic<int> calls{0};
    e.setFrameReadyCallback([&] { calls.fetch_add(1); });
    e.setFrameReadySuppressed(true);
    EXPECT_TRUE(e.frameReadySuppressed());
    const auto start = std::chrono::steady_clock::now();
    // 60 ms is longer than one throttle interval, so throttling alone cannot explain a count of 0.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(60))
        Access::notifyFrameReady(e);
    e.requestRender();
    EXPECT_EQ(calls.load(), 0);

    e.setFrameReadySuppressed(false);
    // Passes at once, although calls were made a moment earlier: suppressed calls must not use up
    // the throttle interval, or this one could be swallowed.
    Access::notifyFrameReady(e);
    EXPECT_EQ(calls.load(), 1);
}

} // namespace
