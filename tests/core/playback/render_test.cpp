// Presentation: which queued frame render takes, what it returns to the
// pool, reverse pacing, redraws while paused, and a whole forward run to the
// end of the play range.

#include "EngineFakes.h"

#include "core/correction/RawPostProcessor.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

#include <set>

using namespace korvane::core;
using korvane::core::fakes::FakeIsp;
using korvane::core::fakes::ScriptedDecoder;
using korvane::core::fakes::waitUntil;
using korvane::test::LogCheck;
using Access = korvane::core::PlayerEngineTestAccess;

namespace {

// Rendering is judged by three traces: the frames the fake ISP was asked to develop, those still
// queued and those returned to the pool. Through Presenter a test queues frames made here, which
// are 8x4 like its pipeline, and sets the clock to the frame that should be due, so no decoder
// timing enters. Reverse pacing is checked against real elapsed time instead. The last two tests
// use a scripted decoder, for the start-up hold and for a complete run.
RawFrame frameAt(int64_t index)
{
    RawFrame f;
    f.frameIndex = index;
    f.width = 8;
    f.height = 4;
    f.stride = 8;
    // 32 samples are stride 8 times height 4, all holding the frame's index.
    f.samples = std::make_shared<std::vector<uint16_t>>(32, static_cast<uint16_t>(index));
    return f;
}

// Both ends are included, and the list counts down when first is above last: indices(60, 21) gives
// the 40 values 60, 59 and so on to 21.
std::vector<int64_t> indices(int64_t first, int64_t last)
{
    std::vector<int64_t> out;
    for (int64_t i = first; first <= last ? i <= last : i >= last; first <= last ? ++i : --i)
        out.push_back(i);
    return out;
}

// An engine without a clip: its decode thread idles and the test fills the
// queue and sets the clock.
struct Presenter {
    Presenter()
    {
        engine.setISPProcessor(isp);
        EXPECT_TRUE(engine.initializeVideoPipeline(8, 4));
        // Set by hand, because the range end stays at -1 while no decoder supplies a clip length.
        Access::setRange(engine, 0, 99);
    }
    void enqueue(const std::vector<int64_t>& order)
    {
        for (int64_t i : order)
            Access::enqueue(engine, frameAt(i));
    }
    PlayerEngine engine;
    std::shared_ptr<FakeIsp> isp = std::make_shared<FakeIsp>();
};

TEST(Render, ForwardPresentsTheNewestDueFrame)
{
    struct Case {
        const char* name;
        int64_t desired;
        int64_t rangeEnd;
        int64_t presented; // -1: none
        std::vector<int64_t> pooled;
        std::vector<int64_t> left;
    };
    // In the first row the clock is at 12, so 10 and 11 are late and go to the pool, 12 is shown
    // and 13 waits. In the last row 13 is due, but the range ends at 11: 10 is dropped, 11 is
    // shown, and 12 and 13 stay queued.
    const Case cases[] = {
        {"late frames dropped", 12, 99, 12, {10, 11}, {13}},
        {"nothing due yet", 9, 99, -1, {}, {10, 11, 12, 13}},
        {"range end stops the catch-up", 13, 11, 11, {10}, {12, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Presenter p;
        Access::setRange(p.engine, 0, c.rangeEnd);
        // play() is ignored without a decoder, so the playing state is set directly.
        Access::setPlaying(p.engine, true);
        Access::setClockToFrame(p.engine, c.desired);
        p.enqueue({10, 11, 12, 13});
        const unsigned texture = p.engine.render();
        EXPECT_EQ(Access::poolIndices(p.engine), c.pooled);
        EXPECT_EQ(Access::queuedIndices(p.engine), c.left);
        if (c.presented < 0) {
            EXPECT_EQ(texture, 0u);
            EXPECT_TRUE(p.isp->developed().empty());
            EXPECT_EQ(p.engine.presentedFrameCount(), 0u);
            continue;
        }
        EXPECT_EQ(texture, FakeIsp::kTexture);
        EXPECT_EQ(p.isp->developed(), std::vector<int64_t>{c.presented});
        EXPECT_EQ(p.engine.lastPresentedFrame().frameIndex, c.presented);
        EXPECT_EQ(p.engine.presentedFrameCount(), 1u);
        // True for the first row, where 13 is still ahead of the clock at 12. In the range-end row
        // the clock is already past the remaining frames, so the repeat check does not apply.
        if (c.left.front() > c.desired) {
            // Until the next frame is due the same texture is returned and
            // nothing is developed again.
            EXPECT_EQ(p.engine.render(), FakeIsp::kTexture);
            EXPECT_EQ(p.isp->developed().size(), 1u);
        }
    }
}

TEST(Render, PresentedFramesReturnToThePool)
{
    Presenter p;
    Access::setPlaying(p.engine, true);
    p.enqueue({0, 1, 2});
    // The clock moves one frame at a time, so nothing is dropped as late. Each frame goes back to
    // the pool when the next replaces it, which leaves 2 out.
    for (int64_t i = 0; i < 3; ++i) {
        Access::setClockToFrame(p.engine, i);
        p.engine.render();
    }
    EXPECT_EQ(p.isp->developed(), indices(0, 2));
    EXPECT_EQ(Access::poolIndices(p.engine), indices(0, 1)); // the frame on screen stays
}

TEST(Render, ReversePacingPresentsOneFramePerIntervalAndAtMostThreeAfterAGap)
{
    Presenter p;
    // Comes before the frames are queued, because a change of direction empties the queue.
    p.engine.setReverse(true); // resets the pacing state
    Access::setPlaying(p.engine, true);
    p.enqueue(indices(60, 21));
    const double intervalMs = 1000.0 / 24.0;

    uint64_t before = p.engine.presentedFrameCount();
    p.engine.render(); // the first call after a direction change presents at once
    EXPECT_EQ(p.engine.presentedFrameCount(), before + 1);

    // 400 ms is almost ten intervals of 41.7 ms. Without the cap the calls below could race
    // through that many frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // credit capped at 3
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint64_t> perCall;
    for (int i = 0; i < 12; ++i) {
        before = p.engine.presentedFrameCount();
        p.engine.render();
        perCall.push_back(p.engine.presentedFrameCount() - before);
    }
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    uint64_t total = 0;
    for (uint64_t n : perCall) {
        EXPECT_LE(n, 1u);
        total += n;
    }
    // The saved credit is paid out one frame per call, so the first three calls present one each.
    EXPECT_EQ(perCall[0] + perCall[1] + perCall[2], 3u);
    EXPECT_GE(total, 3u);
    // Three from the credit, one more per interval that passes during the loop, and one for
    // rounding. With 5 ms elapsed the limit is 4.12, so at most 4.
    EXPECT_LE(static_cast<double>(total), 3.0 + elapsedMs / intervalMs + 1.0);
    // Highest index first.
    const std::vector<int64_t> developed = p.isp->developed();
    // Includes the frame shown before the gap: with four developed, the expected list is 60 to 57.
    EXPECT_EQ(developed, indices(60, 60 - static_cast<int64_t>(developed.size()) + 1));
}

// Counts its runs; changes nothing.
class CountingCorrector : public RawPostProcessor {
public:
    bool process(RawFrame&) override
    {
        ++runs;
        return true;
    }
    std::atomic<int> runs{0};
};

TEST(Render, PausedRedrawsOnlyOnRequestAndRecorrectsAfterInvalidation)
{
    Presenter p;
    auto corrector = std::make_shared<CountingCorrector>();
    p.engine.setRawPostProcessor(corrector);
    p.enqueue({5});
    EXPECT_EQ(p.engine.render(), FakeIsp::kTexture); // paused: the queued frame is shown
    EXPECT_EQ(p.isp->developed(), std::vector<int64_t>{5});
    EXPECT_EQ(corrector->runs.load(), 1);
    EXPECT_EQ(Access::queuedIndices(p.engine), std::vector<int64_t>{5}); // stays queued

    p.engine.render(); // the same frame, no request: nothing is developed
    EXPECT_EQ(p.isp->developed().size(), 1u);
    EXPECT_EQ(p.engine.presentedFrameCount(), 1u);

    // Redraws the same frame: the ISP develops it again, but the corrected samples are reused and
    // the corrector's count stays at 1.
    p.engine.requestRender();
    EXPECT_EQ(p.engine.render(), FakeIsp::kTexture);
    EXPECT_EQ(p.isp->developed().size(), 2u);
    EXPECT_EQ(p.engine.presentedFrameCount(), 2u);
    EXPECT_EQ(corrector->runs.load(), 1);

    // Discards the corrected samples, so the next render() runs the corrector again. It also
    // causes a redraw without a separate request.
    p.engine.invalidateProcessedFrame();
    p.engine.render();
    EXPECT_EQ(corrector->runs.load(), 2);
    EXPECT_EQ(p.isp->developed().size(), 3u);
}

TEST(Render, StartupHoldLeavesTheQueueAlone)
{
    // At 100 ms per frame the hold is still on when render() is called right after play().
    auto decoder = std::make_shared<ScriptedDecoder>(ScriptedDecoder::Script{.frames = 50, .decodeDelayMs = 100});
    auto isp = std::make_shared<FakeIsp>();
    PlayerEngine engine;
    engine.setISPProcessor(isp);
    engine.setDecoder(decoder);
    ASSERT_TRUE(engine.initializeVideoPipeline(64, 32));
    engine.play(); // waits for three frames, about 300 ms
    ASSERT_TRUE(Access::startupBuffering(engine));
    EXPECT_EQ(engine.render(), 0u);
    EXPECT_TRUE(isp->developed().empty());
}

// Plays a clip range through render until the engine pauses at its end.
TEST(Render, ForwardRunPresentsAscendingFramesAndReportsTheEndOnce)
{
    LogCheck log;
    auto decoder = std::make_shared<ScriptedDecoder>(ScriptedDecoder::Script{.frames = 40});
    auto isp = std::make_shared<FakeIsp>();
    PlayerEngine engine;
    std::atomic<int> callbacks{0};
    engine.setFrameReadyCallback([&] { callbacks.fetch_add(1); });
    engine.setISPProcessor(isp);
    engine.setDecoder(decoder);
    ASSERT_TRUE(engine.initializeVideoPipeline(64, 32));
    engine.setTargetFps(120.0);
    engine.setPlayRange(5, 24);
    // Setting the range starts a seek to 5; waiting for it makes the run begin from a settled
    // queue.
    ASSERT_TRUE(waitUntil([&] { return !Access::seekPending(engine); }));
    engine.play();
    ASSERT_TRUE(waitUntil(
        [&] {
            engine.render();
            return !engine.isPlaying();
        },
        std::chrono::milliseconds(5000)));

    const std::vector<int64_t> shown = isp->developed();
    ASSERT_FALSE(shown.empty());
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_LT(shown[i - 1], shown[i]);
    EXPECT_EQ(shown.back(), 24);
    // Every frame of the range was decoded once and either shown or dropped.
    std::set<int64_t> decoded;
    // Decodes outside the range are left out, such as one made before the range was set. The set
    // counts a frame once even if it was decoded again.
    for (int64_t i : decoder->decoded())
        if (i >= 5 && i <= 24)
            decoded.insert(i);
    EXPECT_EQ(decoded.size(), 20u);
    size_t dropped = 0;
    for (int64_t i : decoded)
        dropped += std::find(shown.begin(), shown.end(), i) == shown.end() ? 1 : 0;
    // A frame counts as dropped when it was decoded but not developed. With 18 shown, 2 must be
    // dropped to make up the 20 frames from 5 to 24.
    EXPECT_EQ(shown.size() + dropped, 20u);

    EXPECT_TRUE(Access::endPresented(engine));
    // Taken after the engine has paused, so that the extra render() below can be shown to send no
    // further callback.
    const int before = callbacks.load();
    engine.render(); // paused now: no second end
    EXPECT_EQ(log.count("[PlayerEngine] EOS Reached. LastPresented=24"), 1);
    EXPECT_EQ(callbacks.load(), before);
}

} // namespace
