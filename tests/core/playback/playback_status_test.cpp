// What the window's periodic update reads of the engine: start-up
// buffering, the end of the play range, the failure that paused playback
// and the measured presentation rate.

#include "EngineFakes.h"

#include "core/playback/PresentationRateMeter.h"
#include "support/EnvScope.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <fstream>

using namespace korvane::core;
using korvane::core::fakes::FakeIsp;
using korvane::core::fakes::ScriptedDecoder;
using korvane::core::fakes::waitUntil;
using korvane::test::SwitchScope;
using korvane::test::LogCheck;
using Access = korvane::core::PlayerEngineTestAccess;

namespace {

// StatusEngine joins a scripted decoder and a fake ISP to a real PlayerEngine, and the tests play
// by calling render() themselves. Decoding goes on beside the test, so its results are polled with
// waitUntil and not read straight away. Start-up buffering is switched off unless a test passes
// another value, so that play() leads straight to presentation. The rate meter is also tested
// alone, on made-up times, where exact figures can be expected.
struct StatusEngine {
    explicit StatusEngine(ScriptedDecoder::Script script = {}, const char* startupBuffer = "0")
        : env{{"KORVANE_PLAY_STARTUP_BUFFER", startupBuffer},
              {"KORVANE_PLAY_STARTUP_FRAMES", nullptr},
              {"KORVANE_DECODE_THREADS", nullptr}},
          decoder(std::make_shared<ScriptedDecoder>(script))
    {
        engine.setISPProcessor(isp);
        engine.setDecoder(decoder);
        // EXPECT and not ASSERT: the fatal form returns from the function, which a constructor
        // cannot do. A failure is recorded and the test body still runs.
        EXPECT_TRUE(engine.initializeVideoPipeline(64, 32));
    }
    // Renders until the engine stops playing or the time runs out.
    bool renderUntilPaused(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        // The predicate does the work: each poll renders once, so playback moves on only while
        // this waits.
        return waitUntil(
            [&] {
                engine.render();
                return !engine.isPlaying();
            },
            timeout);
    }
    // Declared before the engine, so the switches are set when the engine is built and outlive it
    // on destruction.
    SwitchScope env;
    std::shared_ptr<FakeIsp> isp = std::make_shared<FakeIsp>();
    PlayerEngine engine;
    std::shared_ptr<ScriptedDecoder> decoder;
};

TEST(PlaybackStatus, FreshEngineReportsNothing)
{
    PlayerEngine e;
    EXPECT_FALSE(e.isStartupBuffering());
    EXPECT_FALSE(e.isEndOfStreamReached());
    EXPECT_EQ(e.playbackFailureCode(), PlayerEngine::PlaybackFailureNone);
    // -1 means no frame yet, because 0 is a valid frame index.
    EXPECT_EQ(e.lastPresentedIndex(), -1);
    EXPECT_EQ(e.measuredPresentationFps(), 0.0);
}

TEST(PlaybackStatus, StartupBufferingIsVisibleUntilReleasedOrPaused)
{
    for (const bool pauseFirst : {false, true}) {
        SCOPED_TRACE(pauseFirst ? "paused" : "released");
        // nullptr in place of "0" lets the buffering happen. The large size is the decoder's; the
        // pipeline stays at 64x32.
        StatusEngine t({.frames = 100, .width = 4096, .height = 2160}, nullptr);
        t.engine.play();
        ASSERT_TRUE(t.engine.isStartupBuffering());
        if (pauseFirst) {
            t.engine.pause();
        } else {
            // A full enough queue does not end the hold by itself. The render() that follows sees
            // the three frames and releases it.
            ASSERT_TRUE(waitUntil([&] { return Access::queueSize(t.engine) >= 3; }));
            t.engine.render();
        }
        EXPECT_FALSE(t.engine.isStartupBuffering());
    }
}

// The decode side reaching the clip's end is not yet the end: only the
// presentation of the range's last frame is, and playing again clears it.
TEST(PlaybackStatus, EndOfStreamIsThePresentedEndOfTheRange)
{
    StatusEngine t({.frames = 6}); // fits the queue: decoding reaches the end
    t.engine.setTargetFps(120.0);
    t.engine.play();
    // Two flags with nearly the same name: the one read through Access is set by the decode side,
    // here before any render() has run, while the engine's public one must still be false.
    ASSERT_TRUE(waitUntil([&] { return Access::endOfStreamReached(t.engine); }));
    EXPECT_FALSE(t.engine.isEndOfStreamReached());

    ASSERT_TRUE(t.renderUntilPaused());
    EXPECT_TRUE(t.engine.isEndOfStreamReached());
    EXPECT_EQ(t.engine.lastPresentedIndex(), 5);
    EXPECT_EQ(t.engine.playbackFailureCode(), PlayerEngine::PlaybackFailureNone);

    t.engine.play(); // restarts at the range start
    EXPECT_FALSE(t.engine.isEndOfStreamReached());
    t.engine.pause();

    // A seek after the end clears it as well.
    t.engine.setPlayRange(2, 3);
    // Frames 2 and 3 are played, so the end must be reported at 3 although the clip goes on to 5.
    t.engine.play();
    ASSERT_TRUE(t.renderUntilPaused());
    EXPECT_TRUE(t.engine.isEndOfStreamReached());
    EXPECT_EQ(t.engine.lastPresentedIndex(), 3);
    t.engine.seekAndWait(2);
    EXPECT_FALSE(t.engine.isEndOfStreamReached());
}

TEST(PlaybackStatus, DecodeFailureLeavesItsCodeUntilReset)
{
    struct Case {
        const char* name;
        bool removeFile;
        int code;
    };
    const Case cases[] = {
        {"file removed", true, PlayerEngine::PlaybackFailureSourceUnavailable},
        {"file present but undecodable", false, PlayerEngine::PlaybackFailureDecodeError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string path = dir.filePath("clip.krvc").toStdString();
        // The temporary stream closes at the end of the statement, so the file exists before the
        // engine is built. The decoder is scripted; what counts is whether the path exists.
        std::ofstream(path) << "clip";
        StatusEngine t({.frames = 100, .path = path, .failFrom = 5});
        // Removed before play(), so that the file is gone when decoding fails at frame 5. The same
        // failure must then give a different code.
        if (c.removeFile)
            std::remove(path.c_str());
        t.engine.play();
        ASSERT_TRUE(waitUntil([&] { return t.engine.playbackFailureCode() != 0; }));
        EXPECT_EQ(t.engine.playbackFailureCode(), c.code);
        // Polled separately from the code, since the failure may be visible a moment before the
        // engine has stopped.
        EXPECT_TRUE(waitUntil([&] { return !t.engine.isPlaying(); }));

        // What the window does: pause, detach the decoder, reset.
        t.engine.pause();
        t.engine.setDecoder(nullptr);
        t.engine.resetPlaybackFailureCode();
        EXPECT_EQ(t.engine.playbackFailureCode(), PlayerEngine::PlaybackFailureNone);
    }
}

TEST(PlaybackStatus, NewDecoderStartsWithoutAFailure)
{
    StatusEngine t({.frames = 100, .failFrom = 0});
    // No play() is needed: with failFrom 0 the decode for a paused seek already fails.
    t.engine.seek(3, false);
    ASSERT_TRUE(waitUntil([&] { return t.engine.playbackFailureCode() != 0; }));
    EXPECT_EQ(t.engine.playbackFailureCode(), PlayerEngine::PlaybackFailureSourceUnavailable); // no path
    t.engine.setDecoder(std::make_shared<ScriptedDecoder>(ScriptedDecoder::Script{}));
    EXPECT_EQ(t.engine.playbackFailureCode(), PlayerEngine::PlaybackFailureNone);
}

TEST(PresentationRateMeter, CountsFramesOverWindows)
{
    // Nanoseconds in a millisecond, the unit in which the meter is given its times.
    constexpr int64_t ms = 1000000;
    struct Case {
        const char* name;
        int64_t stepMs;   // between presented frames
        int frames;       // presented, the first at 0
        int64_t readAtMs; // when the rate is read
        double fps;
    };
    // The times fit windows of half a second. In the stalled row the last of 52 frames comes at
    // 510 ms; one frame after the 500 ms mark, spread over the 1.1 s up to 1600 ms, gives 1 / 1.1.
    // In the last row frames come at 0, 900 and 1800 ms, and the read at 2900 ms is again 1.1 s
    // later.
    const Case cases[] = {
        {"nothing presented", 10, 0, 100, 0.0},
        {"before the first window ends", 10, 40, 400, 0.0},
        {"100 fps", 10, 61, 600, 100.0},
        {"25 fps", 40, 26, 1000, 25.0},
        {"a stalled presentation falls off", 10, 52, 1600, 1.0 / 1.1},
        // Frames 900 ms apart, the next one 1.1 s late: slow, not unmeasured.
        {"a frame overdue by two windows bounds the rate", 900, 3, 2900, 1.0 / 1.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresentationRateMeter meter;
        for (int i = 0; i < c.frames; ++i)
            meter.notePresented(i * c.stepMs * ms);
        // The tolerance can be this tight because no real clock is involved.
        EXPECT_NEAR(meter.fps(c.readAtMs * ms), c.fps, 1e-9);
    }

    PresentationRateMeter meter;
    // The same 61 frames as in the 100 fps row, so without the reset a rate would be read here.
    for (int i = 0; i <= 60; ++i)
        meter.notePresented(i * 10 * ms);
    meter.reset();
    EXPECT_EQ(meter.fps(610 * ms), 0.0);
}

TEST(PlaybackStatus, PresentationRateIsMeasuredWhilePlaying)
{
    StatusEngine t({.frames = 100000});
    t.engine.setTargetFps(60.0);
    t.engine.play();
    // 800 ms is long enough for a first window to end; before that the rate reads 0.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    while (std::chrono::steady_clock::now() < until) {
        t.engine.render();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double fps = t.engine.measuredPresentationFps();
    // Wide bounds around 60, since sleeps and a busy machine shift the real rate.
    EXPECT_GT(fps, 10.0);
    EXPECT_LT(fps, 75.0);
    t.engine.pause();
    EXPECT_EQ(t.engine.measuredPresentationFps(), 0.0);
}

} // namespace
