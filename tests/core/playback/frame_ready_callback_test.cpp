// Replacing and clearing the frame-ready callback while the engine's
// threads may be calling it: the clear waits for a call under way, no call
// starts after it, and a callback may clear itself.

#include "EngineFakes.h"

#include "support/EnvScope.h"

#include <gtest/gtest.h>

#include <future>

using namespace korvane::core;
using korvane::core::fakes::FakeIsp;
using korvane::core::fakes::ScriptedDecoder;
using korvane::core::fakes::waitUntil;
using korvane::test::SwitchScope;
using Access = korvane::core::PlayerEngineTestAccess;

namespace {

// Opens a latch when it goes out of scope, so that a decode thread held in
// a callback is let go before the engine joins it, even when a test fails.
struct LatchOpener {
    std::promise<void>& latch;
    ~LatchOpener()
    {
        try {
            latch.set_value();
        } catch (const std::future_error&) {
            // already open
        }
    }
};

// The first call, made on the decode thread while it serves a seek, blocks
// until the test opens the latch; the clear runs meanwhile on another
// thread.
TEST(FrameReadyCallback, ClearWaitsForTheCallInFlightAndNothingRunsAfterIt)
{
    SwitchScope env{{"KORVANE_PLAY_STARTUP_BUFFER", "0"}};
    std::atomic<int> calls{0};
    std::atomic<bool> callEnded{false};
    std::promise<void> entered;
    std::promise<void> latch;
    std::shared_future<void> opened = latch.get_future().share();

    auto decoder = std::make_shared<ScriptedDecoder>(ScriptedDecoder::Script{.frames = 200});
    PlayerEngine engine;
    LatchOpener opener{latch};
    engine.setISPProcessor(std::make_shared<FakeIsp>());
    engine.setDecoder(decoder);
    ASSERT_TRUE(engine.initializeVideoPipeline(64, 32));
    engine.setFrameReadyCallback([&] {
        if (calls.fetch_add(1) != 0)
            return;
        entered.set_value();
        opened.wait();
        callEnded.store(true);
    });

    engine.seek(10, false);
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(3)), std::future_status::ready);

    std::atomic<bool> clearReturned{false};
    bool endedBeforeReturn = false;
    int callsAtReturn = 0;
    std::thread clearer([&] {
        engine.setFrameReadyCallback({});
        endedBeforeReturn = callEnded.load();
        callsAtReturn = calls.load();
        clearReturned.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(clearReturned.load()) << "the clear returned while the call was still running";
    latch.set_value();
    clearer.join();
    EXPECT_TRUE(endedBeforeReturn);
    EXPECT_EQ(callsAtReturn, 1);

    // Every path that notifies: a served seek, a render request, playback.
    engine.seekAndWait(20);
    engine.requestRender();
    engine.play();
    for (int i = 0; i < 20; ++i) {
        engine.render();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    engine.pause();
    EXPECT_EQ(calls.load(), 1);
}

// While the decode thread notifies during playback, each clear returns
// only with no call running, and none follows; a new callback then works.
TEST(FrameReadyCallback, ClearsDuringPlaybackAreFinal)
{
    SwitchScope env{{"KORVANE_PLAY_STARTUP_BUFFER", "0"}};
    auto decoder = std::make_shared<ScriptedDecoder>(ScriptedDecoder::Script{.frames = 100000});
    PlayerEngine engine;
    engine.setISPProcessor(std::make_shared<FakeIsp>());
    engine.setDecoder(decoder);
    ASSERT_TRUE(engine.initializeVideoPipeline(64, 32));
    engine.setTargetFps(120.0);
    engine.play();

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> calls{0};
        std::atomic<bool> inside{false};
        std::atomic<bool> cleared{false};
        std::atomic<bool> calledAfterClear{false};
        engine.setFrameReadyCallback([&] {
            calledAfterClear.store(calledAfterClear.load() || cleared.load());
            inside.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            calls.fetch_add(1);
            inside.store(false);
        });
        ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
        engine.setFrameReadyCallback({});
        cleared.store(true);
        EXPECT_FALSE(inside.load());
        const int atClear = calls.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(calls.load(), atClear);
        EXPECT_FALSE(calledAfterClear.load());
    }
    EXPECT_TRUE(engine.isPlaying());
    engine.pause();
}

// A callback may clear itself from inside its own call (on the decode
// thread) without waiting for itself; what it captured goes with the clear.
TEST(FrameReadyCallback, CallbackClearingItselfDoesNotWaitForItself)
{
    SwitchScope env{{"KORVANE_PLAY_STARTUP_BUFFER", "0"}};
    auto decoder = std::make_shared<ScriptedDecoder>(ScriptedDecoder::Script{.frames = 200});
    PlayerEngine engine;
    engine.setISPProcessor(std::make_shared<FakeIsp>());
    engine.setDecoder(decoder);
    ASSERT_TRUE(engine.initializeVideoPipeline(64, 32));

    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    engine.setFrameReadyCallback([&, token] {
        calls.fetch_add(1);
        engine.setFrameReadyCallback({});
        returned.store(true);
    });
    token.reset();

    engine.seek(5, false);
    ASSERT_TRUE(waitUntil([&] { return returned.load(); }));
    EXPECT_TRUE(waitUntil([&] { return watch.expired(); }));
    engine.seekAndWait(6);
    engine.requestRender();
    EXPECT_EQ(calls.load(), 1);
}

// Replacing one callback by another: the old one's call under way ends
// before the replace returns, and the later calls reach the new one only.
TEST(FrameReadyCallback, ReplaceHandsOverWithoutOverlap)
{
    std::promise<void> entered;
    std::promise<void> latch;
    std::shared_future<void> opened = latch.get_future().share();
    std::atomic<int> oldCalls{0};
    std::atomic<int> newCalls{0};
    std::atomic<bool> oldEnded{false};

    PlayerEngine engine; // no clip: this test is the only caller
    LatchOpener opener{latch};
    engine.setFrameReadyCallback([&] {
        oldCalls.fetch_add(1);
        entered.set_value();
        opened.wait();
        oldEnded.store(true);
    });
    std::thread caller([&] { engine.requestRender(); });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(3)), std::future_status::ready);

    std::atomic<bool> replaced{false};
    bool oldEndedAtReturn = false;
    std::thread replacer([&] {
        engine.setFrameReadyCallback([&] { newCalls.fetch_add(1); });
        oldEndedAtReturn = oldEnded.load();
        replaced.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(replaced.load());
    latch.set_value();
    replacer.join();
    caller.join();
    EXPECT_TRUE(oldEndedAtReturn);

    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // past the throttle interval
    engine.requestRender();
    EXPECT_EQ(oldCalls.load(), 1);
    EXPECT_EQ(newCalls.load(), 1);
}

} // namespace
