// A real clip of the test writer played through the engine, forward and in
// reverse, with the queue drained the way presentation takes frames.

#include "EngineFakes.h"

#include "core/decode/KrvcRebuiltDecoderAdapter.h"
#include "support/EnvScope.h"
#include "support/KrvcClipWriter.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace korvane::core;
using korvane::core::fakes::FakeIsp;
using korvane::core::fakes::waitUntil;
using korvane::test::KrvcClipWriter;
using korvane::test::KrvcFrame;
using korvane::test::LogCheck;
using Access = korvane::core::PlayerEngineTestAccess;

namespace {

// Writes a short clip to a temporary folder, opens it with the real decoder and connects that to
// an engine whose image processor is fake. Each test starts paused and drains the queue itself.
struct ClipFixture : ::testing::Test {
    static constexpr int kFrames = 12;

    void SetUp() override
    {
        KrvcClipWriter writer(64, 32);
        for (int i = 0; i < kFrames; ++i)
            frames.push_back(writer.randomFrame(100 + uint32_t(i)));
        path = dir.filePath("clip.krvc").toStdString();
        // A fatal failure in SetUp skips the test body, so no test runs on a clip that was not
        // written or opened.
        ASSERT_TRUE(writer.writeClip(path, frames));
        decoder = std::make_shared<KrvcRebuiltDecoderAdapter>();
        ASSERT_TRUE(decoder->open(path));
        ASSERT_EQ(decoder->frameCount(), kFrames);
        engine.setISPProcessor(std::make_shared<FakeIsp>());
        engine.setDecoder(decoder);
        ASSERT_TRUE(engine.initializeVideoPipeline(64, 32));
    }

    // Takes frames as they arrive until `count` were taken, checking each
    // frame's samples against what the writer encoded.
    std::vector<int64_t> drain(size_t count)
    {
        std::vector<int64_t> order;
        // Bounds the wait: if frames stop coming, a short list is returned and the caller's
        // comparison fails instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (order.size() < count && std::chrono::steady_clock::now() < deadline) {
            // Like presentation: nothing is taken while the start-up buffer
            // holds the clock.
            std::optional<RawFrame> f;
            if (!engine.updateStartupBuffer())
                f = Access::popFront(engine);
            if (!f) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            order.push_back(f->frameIndex);
            // Guards the lookup into frames. An index outside the clip is still in the returned
            // order, so it fails the test there.
            if (f->frameIndex >= 0 && f->frameIndex < kFrames) {
                EXPECT_TRUE(f->samples && *f->samples == frames[size_t(f->frameIndex)].expected)
                    << "frame " << f->frameIndex;
            }
            // Last use of the frame, since it is moved away. Its buffers go back to the engine for
            // later decodes.
            Access::recycle(engine, std::move(*f));
        }
        return order;
    }

    // Declared first and so removed last, after the engine and the decoder that has the clip open
    // are gone.
    QTemporaryDir dir;
    std::string path;
    std::vector<KrvcFrame> frames;
    std::shared_ptr<KrvcRebuiltDecoderAdapter> decoder;
    PlayerEngine engine;
};

TEST_F(ClipFixture, ForwardDeliversEveryFrameInOrder)
{
    LogCheck log;
    engine.play(); // with the start-up buffer
    std::vector<int64_t> expected;
    for (int i = 0; i < kFrames; ++i)
        expected.push_back(i);
    EXPECT_EQ(drain(kFrames), expected);
    // Waited for, because taking the last frame does not mean the decode thread has already tried
    // to read beyond it.
    EXPECT_TRUE(korvane::test::LogCapture::waitFor("[DecodeLoop] reached end of stream context=sequential"));
    EXPECT_TRUE(log.contains("[PlayerEngine] startup buffer released frames=3"));
    EXPECT_TRUE(engine.isPlaying());
}

// play() is not called, so the reads come from the warm-up request. They must reach the decoder
// set last, not the one from SetUp.
TEST_F(ClipFixture, WarmUpReadsGoToTheCurrentDecoderWhilePaused)
{
    LogCheck log;
    // Has to be in place before open(), where the clip is attached.
    korvane::test::SwitchScope env({{"KORVANE_REBUILT_ALLOW_MMAP", "0"}}); // a stream: mapped clips need no warm-up
    auto streamed = std::make_shared<KrvcRebuiltDecoderAdapter>();
    ASSERT_TRUE(streamed->open(path));
    engine.setDecoder(streamed);
    EXPECT_EQ(engine.warmUpDecoderReads(4), 4u);
    EXPECT_TRUE(log.contains("[PlayerEngine] active decoder read warmup decoded=4 requested=4"));
}

TEST_F(ClipFixture, ReverseDeliversEveryFrameInDescendingOrder)
{
    // Set before the seek, so the seek already prepares reverse playback: frame 11 is the prime
    // and the rest follow downward from 10.
    engine.setReverse(true);
    engine.seekAndWait(kFrames - 1);
    engine.play();
    std::vector<int64_t> expected;
    for (int i = kFrames - 1; i >= 0; --i)
        expected.push_back(i);
    EXPECT_EQ(drain(kFrames), expected);
    // An anchor of -1 means that no block is left to decode; the pause after it would expose a
    // frame queued too many.
    EXPECT_TRUE(waitUntil([&] { return Access::reverseNextAnchor(engine) == -1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Access::queueSize(engine), 0u); // nothing below frame 0
}

} // namespace
