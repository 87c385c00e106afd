// A real clip of the test writer played through the engine, forward and in
// reverse, with the queue drained the way presentation takes frames.

#include "EngineFakes.h"

#include "core/decode/KrvcRebuiltDecoder.h"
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

// The current KRVC reader behind the decoder interface, the least the
// engine needs of it.
class ClipDecoder : public KrvcDecoderBase {
public:
    bool open(const std::string& path) override
    {
        path_ = path;
        return decoder_.open(path);
    }
    void close() override {}
    bool seek(int64_t i) override
    {
        if (i < 0 || i >= frameCount())
            return false;
        lastError_ = decoder_.seek(static_cast<uint64_t>(i), 0) ? 0 : DecoderError::DecodeFailed;
        return lastError_ == 0;
    }
    bool decodeNextFrame(RawFrame& out) override
    {
        out.sourceSamples.reset();
        const int64_t index = static_cast<int64_t>(decoder_.currentFrame());
        const int r = decoder_.decodeFrame();
        if (r != KrvcRebuiltDecoder::kDecoded) {
            lastError_ = r == KrvcRebuiltDecoder::kEnd ? DecoderError::EndOfStream : DecoderError::DecodeFailed;
            return false;
        }
        // Copied out of the decoder's ring, into the frame's own buffer when
        // nobody else holds it, so queued frames keep no ring slot.
        const std::shared_ptr<KrvcRebuiltDecoder::SampleBuffer> ring = decoder_.currentBuffer();
        if (out.samples && out.samples.use_count() == 1)
            out.samples->assign(ring->begin(), ring->end());
        else
            out.samples = std::make_shared<std::vector<uint16_t>>(*ring);
        out.sourceSamples = out.samples;
        out.width = width();
        out.height = height();
        out.stride = width();
        out.frameIndex = index;
        lastError_ = 0;
        return true;
    }
    int width() const override { return static_cast<int>(decoder_.width()); }
    int height() const override { return static_cast<int>(decoder_.height()); }
    int bitDepth() const override { return 10; }
    int64_t frameCount() const override { return static_cast<int64_t>(decoder_.frameCount()); }
    double fps() const override { return 24.0; }
    bool reservedFlag() const override { return false; }
    CINEMADNG_HEADER cinemaDngHeader() const override { return decoder_.header(); }
    const std::string& filePath() const override { return path_; }
    const char* backendName() const override { return "rebuilt"; }
    int lastError() const override { return lastError_; }
    void clearError() override { lastError_ = 0; }

private:
    KrvcRebuiltDecoder decoder_;
    std::string path_;
    int lastError_ = 0;
};

struct ClipFixture : ::testing::Test {
    static constexpr int kFrames = 12;

    void SetUp() override
    {
        KrvcClipWriter writer(64, 32);
        for (int i = 0; i < kFrames; ++i)
            frames.push_back(writer.randomFrame(100 + uint32_t(i)));
        path = dir.filePath("clip.krvc").toStdString();
        ASSERT_TRUE(writer.writeClip(path, frames));
        decoder = std::make_shared<ClipDecoder>();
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
            if (f->frameIndex >= 0 && f->frameIndex < kFrames) {
                EXPECT_TRUE(f->samples && *f->samples == frames[size_t(f->frameIndex)].expected)
                    << "frame " << f->frameIndex;
            }
            Access::recycle(engine, std::move(*f));
        }
        return order;
    }

    QTemporaryDir dir;
    std::string path;
    std::vector<KrvcFrame> frames;
    std::shared_ptr<ClipDecoder> decoder;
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
    EXPECT_TRUE(korvane::test::LogCapture::waitFor("[DecodeLoop] reached end of stream context=sequential"));
    EXPECT_TRUE(log.contains("[PlayerEngine] startup buffer released frames=3"));
    EXPECT_TRUE(engine.isPlaying());
}

TEST_F(ClipFixture, ReverseDeliversEveryFrameInDescendingOrder)
{
    engine.setReverse(true);
    engine.seekAndWait(kFrames - 1);
    engine.play();
    std::vector<int64_t> expected;
    for (int i = kFrames - 1; i >= 0; --i)
        expected.push_back(i);
    EXPECT_EQ(drain(kFrames), expected);
    EXPECT_TRUE(waitUntil([&] { return Access::reverseNextAnchor(engine) == -1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Access::queueSize(engine), 0u); // nothing below frame 0
}

} // namespace
