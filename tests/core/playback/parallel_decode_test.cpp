// Parallel decode: its settings from the environment, when it switches on,
// frames of a real clip decoded by several workers and presented in order,
// seeks while it runs, and workers that fail on one frame.

#include "EngineFakes.h"

#include "core/decode/KRVCDecoderAdapter.h"
#include "core/decode/KrvcRebuiltDecoderAdapter.h"
#include "core/playback/ParallelDecodeSettings.h"
#include "support/EnvScope.h"
#include "support/KrvcClipWriter.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace korvane::core;
using korvane::core::fakes::FakeIsp;
using korvane::core::fakes::waitUntil;
using korvane::test::SwitchScope;
using korvane::test::KrvcClipWriter;
using korvane::test::KrvcFrame;
using korvane::test::LogCheck;
using Access = korvane::core::PlayerEngineTestAccess;

namespace {

TEST(ParallelDecodeSettings, EnvironmentValuesAreClampedOrFallBack)
{
    struct Case {
        const char* threads;
        const char* prefetch;
        const char* chunk;
        bool dng;
        ParallelDecodeSettings expected;
    };
    // Too large values are cut to 1024, 1024 and 64. Below the range the fields differ: 0 threads
    // becomes 1 even where the default is 2, while a prefetch or chunk of 0 or less takes the
    // default, as -1 and -3 giving 32 and 4 show.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false, {1, 32, 4}},
        {nullptr, nullptr, nullptr, true, {2, 16, 1}},
        {"4", nullptr, nullptr, false, {4, 32, 4}},
        {"abc", "", "x", true, {2, 16, 1}},
        {"0", "0", "0", true, {1, 16, 1}},
        {"-3", "-1", "-3", false, {1, 32, 4}},
        {"5000", "5000", "100", false, {1024, 1024, 64}},
        {"3", "12", "65", false, {3, 12, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.threads ? c.threads : "-") + " " + (c.prefetch ? c.prefetch : "-") + " "
                     + (c.chunk ? c.chunk : "-") + (c.dng ? " dng" : ""));
        SwitchScope env({{"KORVANE_DECODE_THREADS", c.threads},
                         {"KORVANE_DECODE_PREFETCH", c.prefetch},
                         {"KORVANE_DECODE_CHUNK", c.chunk}});
        const ParallelDecodeSettings s = parallelDecodeSettings(c.dng, 8);
        EXPECT_EQ(s.threads, c.expected.threads);
        EXPECT_EQ(s.prefetch, c.expected.prefetch);
        EXPECT_EQ(s.chunk, c.expected.chunk);
    }
}

// The legacy decoder, failing the decode of one chosen frame.
class FailingLegacyDecoder : public KRVCDecoderAdapter {
public:
    explicit FailingLegacyDecoder(int64_t failIndex) : failIndex_(failIndex) {}
    // The position follows only a seek that succeeded, so it keeps matching the base decoder. The
    // failure mark is cleared in either case, and lastError then reports the base's own state.
    bool seek(int64_t frameIndex) override
    {
        const bool ok = KRVCDecoderAdapter::seek(frameIndex);
        if (ok)
            position_ = frameIndex;
        failed_ = false;
        return ok;
    }
    bool decodeNextFrame(RawFrame& out) override
    {
        // The base decoder is not called and the position stays, so each retry fails again until a
        // seek moves away from the chosen frame.
        if (position_ == failIndex_) {
            failed_ = true;
            return false;
        }
        failed_ = false;
        const bool ok = KRVCDecoderAdapter::decodeNextFrame(out);
        if (ok)
            ++position_;
        return ok;
    }
    // The planned failure is reported as a decode error, so the engine sees a broken frame and not
    // the end of the clip.
    int lastError() const override { return failed_ ? DecoderError::DecodeFailed : KRVCDecoderAdapter::lastError(); }

private:
    int64_t failIndex_;
    // Starts at 0 so that decoding a newly opened clip without a seek counts from the first frame.
    int64_t position_ = 0;
    bool failed_ = false;
};

struct LegacyClip : ::testing::Test {
    static constexpr int kFrames = 40;

    void SetUp() override
    {
        KrvcClipWriter writer(64, 32);
        // Each frame has its own seed. The expected samples are kept with it, so playToPause can
        // tell a wrong image from a right one.
        for (int i = 0; i < kFrames; ++i)
            frames.push_back(writer.randomFrame(300 + uint32_t(i)));
        path = dir.filePath("clip.krvc").toStdString();
        ASSERT_TRUE(writer.writeClip(path, frames));
    }

    // Builds the engine on a decoder of the clip; the environment must be
    // set before, since the decode thread reads it.
    void start(std::shared_ptr<Decoder> decoder, Access::WorkerDecoderFactory workerDecoders = {})
    {
        ASSERT_TRUE(decoder->open(path));
        engine = std::make_unique<PlayerEngine>();
        // The factory is set before the decoder, so it is in place before any worker for this clip
        // needs one.
        if (workerDecoders)
            Access::setWorkerDecoderFactory(*engine, std::move(workerDecoders));
        engine->setISPProcessor(isp);
        engine->setDecoder(std::move(decoder));
        ASSERT_TRUE(engine->initializeVideoPipeline(64, 32));
        // At 240 fps the 40 frames last about a sixth of a second, far below the eight-second
        // limit in playToPause.
        engine->setTargetFps(240.0);
    }

    // Renders until the engine pauses; the presented frames in order, each
    // checked against what the writer encoded.
    std::vector<int64_t> playToPause()
    {
        std::vector<int64_t> shown;
        waitUntil(
            [&] {
                const uint64_t before = engine->presentedFrameCount();
                engine->render();
                if (engine->presentedFrameCount() != before) {
                    const RawFrame f = engine->lastPresentedFrame();
                    shown.push_back(f.frameIndex);
                    // The image is compared with the one encoded under the same index, which
                    // catches workers that deliver a right image under a wrong number. EXPECT is
                    // used because ASSERT cannot return from a lambda that yields a bool.
                    EXPECT_TRUE(f.samples && *f.samples == frames[size_t(f.frameIndex)].expected)
                        << "frame " << f.frameIndex;
                }
                return !engine->isPlaying();
            },
            std::chrono::milliseconds(8000));
        return shown;
    }

    // Gaps are allowed because playback may drop frames: 3, 4, 7 passes and 3, 4, 4 fails.
    static void expectAscending(const std::vector<int64_t>& shown)
    {
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_LT(shown[i - 1], shown[i]);
    }

    // The workers' decoders come from the factory: the legacy reader too.
    SwitchScope legacy{{"KORVANE_USE_LEGACY_KRVC", "1"}};
    QTemporaryDir dir;
    std::string path;
    std::vector<KrvcFrame> frames;
    std::shared_ptr<FakeIsp> isp = std::make_shared<FakeIsp>();
    // Declared last so that it is destroyed first: its threads end before the clip's directory and
    // the environment setting go.
    std::unique_ptr<PlayerEngine> engine;
};

TEST_F(LegacyClip, FourWorkersDecodeTheClipInOrder)
{
    // Prefetch and chunk are explicitly unset, so the log line checked below must show the
    // defaults 32 and 4.
    SwitchScope env({{"KORVANE_DECODE_THREADS", "4"}, {"KORVANE_DECODE_PREFETCH", nullptr},
                     {"KORVANE_DECODE_CHUNK", nullptr}});
    LogCheck log;
    start(std::make_shared<KRVCDecoderAdapter>());
    // The decode thread switches parallel decode on by itself, some time after start returns,
    // hence the wait.
    ASSERT_TRUE(waitUntil([&] { return Access::parallelEnabled(*engine); }));
    engine->play();
    const std::vector<int64_t> shown = playToPause();
    ASSERT_FALSE(shown.empty());
    expectAscending(shown);
    EXPECT_EQ(shown.back(), kFrames - 1);

    EXPECT_EQ(log.count("[PlayerEngine] Enabling parallel decode threads=4 chunk=4 prefetch=32 (experimental)"), 1);
    EXPECT_EQ(log.count("SYSTEM_INFO: DECODE_THREADS=4"), 1);
    EXPECT_EQ(log.count("[PlayerEngine] Parallel decode uses multiple decoder instances"), 1);

    // Reverse play stops the workers without a word.
    log.clear();
    engine->setReverse(true);
    EXPECT_TRUE(waitUntil([&] { return !Access::parallelEnabled(*engine); }));
    // Leaves time for a late message, which a check made at once would miss.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(log.count("parallel decode"), 0);
}

TEST_F(LegacyClip, SeekWhileRunningQueuesNoStaleFrame)
{
    SwitchScope env({{"KORVANE_DECODE_THREADS", "3"}});
    start(std::make_shared<KRVCDecoderAdapter>());
    engine->play();
    ASSERT_TRUE(waitUntil([&] {
        engine->render();
        return engine->presentedFrameCount() >= 3;
    }));
    engine->seek(30, false);
    // Nothing renders from the seek until the queue is read, so no presentation can take frame 30
    // off the front first.
    ASSERT_TRUE(waitUntil([&] { return !Access::seekPending(*engine); }));
    const std::vector<int64_t> queued = Access::queuedIndices(*engine);
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued.front(), 30);
    // The queue may have no gaps, unlike the presented frames: the workers finish in any order,
    // yet 30 must be followed by 31, 32 and so on.
    for (size_t i = 1; i < queued.size(); ++i)
        EXPECT_EQ(queued[i], queued[i - 1] + 1);
    const std::vector<int64_t> shown = playToPause();
    ASSERT_FALSE(shown.empty());
    // Not necessarily 30 itself, since the first render after the seek may already drop late
    // frames.
    EXPECT_GE(shown.front(), 30);
    expectAscending(shown);
}

TEST_F(LegacyClip, WorkerFailureOnOneFrameEndsPlaybackThere)
{
    struct Case {
        const char* name;
        Access::WorkerDecoderFactory factory;
    };
    // Either the workers fail on frame 9 or there are no worker decoders at all. The engine's own
    // decoder fails on frame 9 as well, so decoding without the workers cannot get past it either.
    const Case cases[] = {
        {"decode of frame 9 fails", [](const std::string&) { return std::make_shared<FailingLegacyDecoder>(9); }},
        {"no worker decoder opens", [](const std::string&) { return std::shared_ptr<Decoder>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchScope env({{"KORVANE_DECODE_THREADS", "2"}});
        LogCheck log;
        start(std::make_shared<FailingLegacyDecoder>(9), c.factory);
        ASSERT_TRUE(waitUntil([&] { return Access::parallelEnabled(*engine); }));
        engine->play();
        const std::vector<int64_t> shown = playToPause();
        EXPECT_FALSE(engine->isPlaying()); // not frozen waiting for the frame
        expectAscending(shown);
        // Only an upper bound: how many of frames 0 to 8 appear before the pause is left open.
        for (int64_t i : shown)
            EXPECT_LT(i, 9);
        EXPECT_TRUE(log.contains("[DecodeLoop] decode failure, pausing playback context=parallel reason=decode_error"));
        // The engine belongs to the fixture and would outlive this round's environment and log, so
        // it is ended here, before both go.
        engine.reset();
    }
}

TEST(ParallelDecode, OffWithDefaultsAndTheCurrentDecoder)
{
    // Both variables are cleared, so values set outside the test cannot switch parallel decode on.
    SwitchScope env({{"KORVANE_DECODE_THREADS", nullptr}, {"KORVANE_REBUILT_ENABLE_PLAYER_PREFETCH", nullptr}});
    LogCheck log;
    QTemporaryDir dir;
    KrvcClipWriter writer(64, 32);
    const std::string path = dir.filePath("clip.krvc").toStdString();
    ASSERT_TRUE(writer.writeClip(path, {writer.randomFrame(1), writer.randomFrame(2), writer.randomFrame(3)}));
    auto decoder = std::make_shared<KrvcRebuiltDecoderAdapter>();
    ASSERT_TRUE(decoder->open(path));
    auto isp = std::make_shared<FakeIsp>();
    {
        PlayerEngine engine;
        engine.setISPProcessor(isp);
        engine.setDecoder(decoder);
        ASSERT_TRUE(engine.initializeVideoPipeline(64, 32));
        engine.play();
        EXPECT_TRUE(waitUntil([&] {
            engine.render();
            return !engine.isPlaying();
        }));
        EXPECT_FALSE(Access::parallelEnabled(engine));
        EXPECT_EQ(Access::parallelWorkerCount(engine), 0u);
    }
    // Counted after the engine is gone, so anything logged while it shuts down is included.
    EXPECT_EQ(log.count("parallel decode"), 0);
    EXPECT_EQ(log.count("DECODE_THREADS"), 0);
}

} // namespace
