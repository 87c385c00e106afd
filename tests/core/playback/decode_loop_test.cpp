// The decode thread against a scripted decoder: reverse blocks, sampled
// playback, the end of the clip versus decode failures, stale work after a
// seek, and the frame pool.

#include "EngineFakes.h"

#include "core/correction/RawPostProcessor.h"

#include "support/EnvScope.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <future>

using namespace korvane::core;
using korvane::core::fakes::FakeIsp;
using korvane::core::fakes::ScriptedDecoder;
using korvane::core::fakes::waitUntil;
using korvane::test::SwitchScope;
using korvane::test::LogCheck;
using Access = korvane::core::PlayerEngineTestAccess;

namespace {

// The end is tested after the push, so both ends are included: range(3, 0) gives 3, 2, 1, 0 and
// range(5, 5) gives just 5.
std::vector<int64_t> range(int64_t from, int64_t to) // inclusive, either direction
{
    std::vector<int64_t> out;
    for (int64_t i = from;; i += from <= to ? 1 : -1) {
        out.push_back(i);
        if (i == to)
            break;
    }
    return out;
}

// Wires an engine to the scripted decoder and fake processor, with a gate that can stop the decode
// thread inside a seek. Member order matters: the environment switch is set before the engine is
// built, and the engine is destroyed before the switch and the promises.
struct Engine {
    explicit Engine(ScriptedDecoder::Script script = {})
        : decoder(std::make_shared<ScriptedDecoder>(script))
    {
        engine.setISPProcessor(std::make_shared<FakeIsp>());
        engine.setDecoder(decoder);
        EXPECT_TRUE(engine.initializeVideoPipeline(64, 32));
    }
    // The gate outlives the decode thread that may wait on it.
    std::promise<void> reached;
    std::promise<void> release;
    // Bound to the first promise's state. Assigning a fresh promise to release later leaves this
    // future as it was, so a gate once opened stays open.
    std::shared_future<void> released = release.get_future().share();
    SwitchScope env{{"KORVANE_PLAY_STARTUP_BUFFER", "0"}};
    PlayerEngine engine;
    std::shared_ptr<ScriptedDecoder> decoder;

    // Holds the decode thread at its first seek to frame `at`; the future
    // is ready once it is held.
    std::future<void> holdAtSeek(int64_t at)
    {
        // A promise hands out its future once, so this method can be used once per Engine.
        std::future<void> held = reached.get_future();
        // A once_flag cannot be copied but a std::function target must be, hence the shared
        // pointer; all copies of the hook then share one flag.
        auto once = std::make_shared<std::once_flag>();
        decoder->setOnSeek([this, at, once](int64_t i) {
            if (i != at)
                return;
            // A later seek to the same frame passes straight through; setting the promise a second
            // time would throw.
            std::call_once(*once, [&] {
                reached.set_value();
                released.wait();
            });
        });
        return held;
    }
    // Frees a held decode thread before the engine member is destroyed. Setting an already
    // satisfied promise throws, and in a destructor that ends the program, so tests that open the
    // gate themselves must put in a new promise.
    ~Engine() { release.set_value(); }
};

// In reverse, the seek queues its target alone and leaves the anchor one below it. Playing then
// decodes a block in ascending order and queues it in descending order, moving the anchor below
// the block.
TEST(DecodeLoop, ReverseFromFrame50QueuesAPrimeThenADescendingBlock)
{
    Engine t;
    t.engine.setReverse(true);
    t.engine.seekAndWait(50);
    EXPECT_EQ(Access::queuedIndices(t.engine), std::vector<int64_t>{50});
    EXPECT_EQ(Access::reverseNextAnchor(t.engine), 49);
    EXPECT_EQ(Access::queueTarget(t.engine), 24u);
    EXPECT_EQ(Access::reverseBlockSize(t.engine), 8u);

    // With anchor 49 and blocks of 8, the first block covers 42 to 49 and leaves the anchor at 41.
    // The next one starts at 41 - 7 = 34, so holding that seek freezes the queue at exactly prime
    // plus one block.
    std::future<void> held = t.holdAtSeek(34); // the second block
    t.engine.play();
    ASSERT_EQ(held.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(Access::queuedIndices(t.engine), range(50, 42));
    EXPECT_EQ(Access::reverseNextAnchor(t.engine), 41);
}

// From frame 3 the anchor is 2, so only frames 0 to 2 remain: the block shrinks from 8 to 3 and
// the anchor ends at -1.
TEST(DecodeLoop, ReverseNearTheStartClampsTheBlockAndIdles)
{
    LogCheck log;
    Engine t;
    t.engine.setReverse(true);
    t.engine.seekAndWait(3);
    t.engine.play();
    ASSERT_TRUE(waitUntil([&] { return Access::queueSize(t.engine) == 4; }));
    // Time for the decode thread to queue something more if it wrongly carried on past frame 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Access::queuedIndices(t.engine), range(3, 0));
    EXPECT_EQ(Access::reverseNextAnchor(t.engine), -1);
    // One seek for the prime frame and one for the start of the block; an idle loop must not add
    // more.
    EXPECT_EQ(t.decoder->seeks(), (std::vector<int64_t>{3, 0}));
    // The capacity is the queue target of 24 less the one prime frame already queued.
    EXPECT_TRUE(log.contains("[ReverseDecode] queue=1 capacity=23 blockStart=0 blockCount=3 nextAnchor=2"));
    EXPECT_TRUE(t.engine.isPlaying());
}

// The speed is the step between samples. With 8 frames at speed 2 the samples are 0, 2, 4, 6; the
// next would be 8, past the end, so 7 is added. With 10 frames at speed 4, 9 follows 8.
TEST(DecodeLoop, SampledPlaybackAlwaysEndsOnTheLastFrame)
{
    struct Case {
        int64_t frames;
        double speed;
        std::vector<int64_t> queued;
        std::string end;
    };
    const Case cases[] = {
        {8, 2.0, {0, 2, 4, 6, 7}, "[DecodeLoop] sampled playback reached end lastSampled=7"},
        {10, 4.0, {0, 4, 8, 9}, "[DecodeLoop] sampled playback reached end lastSampled=9"},
    };
    for (const Case& c : cases) {
        LogCheck log;
        Engine t({.frames = c.frames});
        // Set before play(), so no frames of normal speed get into the queue.
        t.engine.setPlaybackSpeedFactor(c.speed);
        t.engine.play();
        ASSERT_TRUE(korvane::test::LogCapture::waitFor(c.end)) << c.speed;
        EXPECT_EQ(Access::queuedIndices(t.engine), c.queued) << c.speed;
        // The end is logged once although playback stays on and the queue is left undrained.
        EXPECT_EQ(log.count("sampled playback reached end"), 1);
        EXPECT_TRUE(t.engine.isPlaying());
    }
}

// From 107 with step 2 the samples are 107, 105, 103 and 101. The next, 99, lies below the range,
// so 100 is taken instead and the anchor stops one below the range start.
TEST(DecodeLoop, SampledReverseWalksDownFromTheStartFrame)
{
    LogCheck log;
    Engine t({.frames = 200});
    t.engine.setPlayRange(100, 199);
    t.engine.setReverse(true);
    t.engine.setPlaybackSpeedFactor(2.0);
    t.engine.seekAndWait(107);
    t.engine.play();
    ASSERT_TRUE(korvane::test::LogCapture::waitFor("[DecodeLoop] sampled reverse reached end"));
    // The prime frame is the first sample; then every second frame down to
    // the range start, which is always sampled.
    EXPECT_EQ(Access::queuedIndices(t.engine), (std::vector<int64_t>{107, 105, 103, 101, 100}));
    EXPECT_EQ(Access::reverseNextAnchor(t.engine), 99);
}

// Reaching the end leaves the engine playing because the queued frames still await presentation;
// nothing takes them here, so the last presented index stays -1.
TEST(DecodeLoop, EndOfClipIsNotAFailure)
{
    LogCheck log;
    Engine t({.frames = 6});
    t.engine.play();
    ASSERT_TRUE(korvane::test::LogCapture::waitFor(
        "[DecodeLoop] reached end of stream context=sequential pending final present lastPresented=-1"));
    EXPECT_EQ(Access::queuedIndices(t.engine), range(0, 5));
    EXPECT_TRUE(t.engine.isPlaying());
    EXPECT_TRUE(Access::endOfStreamReached(t.engine));
    EXPECT_FALSE(log.contains("decode failure"));
}

TEST(DecodeLoop, FailuresPauseWithTheirReason)
{
    for (const bool removed : {true, false}) {
        QTemporaryDir dir;
        const std::string path = dir.filePath("clip.krvc").toStdString();
        // The scripted decoder does not read this file. Its presence alone decides which reason
        // the engine gives.
        std::ofstream(path) << "clip";
        LogCheck log;
        Engine t({.frames = 100, .path = path, .failFrom = 5});
        // Frames 0 to 4 decode in both cases; only the file's absence separates the two reasons.
        if (removed)
            std::remove(path.c_str());
        t.engine.play();
        const std::string reason = removed ? "reason=source_unavailable" : "reason=decode_error";
        ASSERT_TRUE(korvane::test::LogCapture::waitFor(
            "[DecodeLoop] decode failure, pausing playback context=sequential " + reason));
        // Paused, and the pause discards the queue.
        EXPECT_TRUE(waitUntil([&] { return !t.engine.isPlaying() && Access::queueSize(t.engine) == 0; }));
        EXPECT_EQ(log.count("decode failure"), 1);
    }
}

// With failFrom 0 the very first decode after the seek fails. The seek must complete regardless,
// or seekAndWait() would leave its caller waiting.
TEST(DecodeLoop, FailedPrimeDecodeIsReportedAndTheSeekStillConfirmed)
{
    LogCheck log;
    QTemporaryDir dir;
    // The clip path names a folder now: not a regular file, so unavailable.
    Engine f({.frames = 100, .path = dir.path().toStdString(), .failFrom = 0});
    f.engine.seekAndWait(5);
    EXPECT_TRUE(log.contains("[DecodeLoop] decodeNextFrame failed after seek!"));
    EXPECT_TRUE(log.contains("context=forward_seek_prime reason=source_unavailable"));
    EXPECT_TRUE(log.contains("[PlayerEngine::seek] Synchronous seek completed"));
    EXPECT_FALSE(Access::seekPending(f.engine));
}

// The thread is stopped inside the seek to 10 while the seek to 20 arrives. Once released it may
// still finish the old work, but only frame 20 may reach the queue.
TEST(DecodeLoop, FramesOfASupersededSeekAreNotQueued)
{
    Engine t;
    std::future<void> held = t.holdAtSeek(10);
    t.engine.seek(10, false);
    ASSERT_EQ(held.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    t.engine.seek(20, false); // while the first is being served
    t.release.set_value();
    t.release = std::promise<void>(); // the destructor sets the fresh one
    ASSERT_TRUE(waitUntil([&] { return !Access::seekPending(t.engine); }));
    EXPECT_EQ(Access::queuedIndices(t.engine), std::vector<int64_t>{20});
}

TEST(DecodeLoop, ReplacedDecoderDropsThePrimeFrame)
{
    Engine t;
    std::future<void> held = t.holdAtSeek(10);
    t.engine.seek(10, false);
    ASSERT_EQ(held.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    auto other = std::make_shared<ScriptedDecoder>(ScriptedDecoder::Script{.frames = 30});
    // Swaps the clip while the old decoder is held in its seek, so the work released next belongs
    // to a replaced decoder.
    t.engine.setDecoder(other);
    t.release.set_value();
    t.release = std::promise<void>();
    // An absence cannot be waited for, so the thread gets a short time in which a stale frame
    // would turn up.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_TRUE(Access::queuedIndices(t.engine).empty());
    EXPECT_EQ(Access::rangeEnd(t.engine), 29);
    EXPECT_TRUE(other->decoded().empty()); // the new clip waits paused at frame 0
}

TEST(DecodeLoop, RecycledFramesLendTheirBuffersToTheDecoder)
{
    Engine t({.frames = 100});
    t.engine.seekAndWait(0);
    for (int i = 0; i < 3; ++i) {
        RawFrame spent;
        spent.samples = std::make_shared<std::vector<uint16_t>>(ScriptedDecoder::kSamples);
        // Moving the frame leaves the pool as sole owner, which the decoder's use-count test
        // needs. The prime frame was decoded earlier, so three of the later decodes can reuse
        // these buffers.
        Access::recycle(t.engine, std::move(spent));
    }
    t.engine.play();
    ASSERT_TRUE(waitUntil([&] { return Access::queueSize(t.engine) >= 8; }));
    EXPECT_EQ(t.decoder->reusedBuffers(), 3);
    EXPECT_EQ(Access::queuedIndices(t.engine), range(0, 7));
}

} // namespace

namespace {

// Adds 1 to every sample, or refuses every frame.
class FakeCorrector : public RawPostProcessor {
public:
    // With false, process() returns before touching a sample, so a refused frame keeps its values.
    explicit FakeCorrector(bool ok) : ok_(ok) {}
    bool process(RawFrame& frame) override
    {
        if (!ok_)
            return false;
        for (uint16_t& v : *frame.samples)
            ++v;
        return true;
    }

private:
    bool ok_;
};

TEST(DecodeLoop, QueuedFramesAreCorrectedOnAPrivateCopy)
{
    Engine t;
    t.engine.setRawPostProcessor(std::make_shared<FakeCorrector>(true));
    t.engine.play();
    ASSERT_TRUE(waitUntil([&] { return Access::queueSize(t.engine) >= 3; }));
    for (int i = 0; i < 3; ++i) {
        const std::optional<RawFrame> f = Access::popFront(t.engine);
        ASSERT_TRUE(f && f->samples && f->sourceSamples);
        // Compares the pointers, not the contents: the correction must have its own buffer.
        EXPECT_NE(f->samples, f->sourceSamples);
        // The decoder fills frame i with i, so frame 2 has source samples of 2 and corrected
        // samples of 3.
        EXPECT_EQ((*f->sourceSamples)[0], uint16_t(i)); // decoded samples untouched
        EXPECT_EQ((*f->samples)[0], uint16_t(i + 1));
        // Installing a processor raises the generation by one, here from 1 to 2.
        EXPECT_EQ(f->correctionGeneration, 2u);
    }
}

TEST(DecodeLoop, RefusedCorrectionIsReportedOncePerRun)
{
    std::mutex m; // outlive the decode thread that reports into them
    std::vector<std::string> texts;
    Engine t;
    t.engine.setRawPostProcessDiagnosticCallback([&](const std::string& s) {
        std::lock_guard<std::mutex> lock(m);
        texts.push_back(s);
    });
    t.engine.setRawPostProcessor(std::make_shared<FakeCorrector>(false));
    t.engine.play();
    ASSERT_TRUE(waitUntil([&] { return Access::queueSize(t.engine) >= 8; }));
    const std::optional<RawFrame> f = Access::popFront(t.engine);
    ASSERT_TRUE(f);
    EXPECT_EQ((*f->samples)[0], (*f->sourceSamples)[0]); // shown uncorrected
    // Declared last and so released before the engine is destroyed; a decode thread waiting to
    // report can still finish.
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(texts, std::vector<std::string>{
                         "RAW correction skipped: frame size or Bayer pattern does not match calibration"});
}

} // namespace
