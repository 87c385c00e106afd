// KrvcRebuiltDecoder against clips of the test writer: bit-exact decoding
// through every reader and thread count, the frame range, the buffer ring,
// and short, truncated and hostile files.

#include "common/Logging.h"
#include "core/decode/KrvcFormat.h"
#include "core/decode/KrvcFrameDecode.h"
#include "core/decode/KrvcRebuiltDecoder.h"
#include "support/KrvcClipWriter.h"
#include "support/EnvScope.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using korvane::core::KrvcRebuiltDecoder;
using korvane::test::KrvcClipWriter;
using korvane::test::KrvcFrame;
using korvane::test::SwitchScope;

namespace {

// Results of decodeFrame: a frame is ready in currentBuffer(), the range is finished, or the frame
// could not be delivered. After a failure the position does not advance, so the next call tries
// the same frame again.
constexpr int kDecoded = KrvcRebuiltDecoder::kDecoded;
constexpr int kEnd = KrvcRebuiltDecoder::kEnd;
constexpr int kFailed = KrvcRebuiltDecoder::kFailed;

// The three ways of getting frame bytes: from a memory mapping, by stream reads on demand, and by
// stream reads with the next frame fetched in the background.
enum class Reader { Mapped, Stream, StreamPrefetch };

const char* readerName(Reader r)
{
    switch (r) {
    case Reader::Mapped: return "mapped";
    case Reader::Stream: return "stream";
    default: return "stream+prefetch";
    }
}

// The environment switches of one way of reading.
struct ReaderEnv {
    // A null value leaves a switch unset. Mapping is the decoder's default, so Mapped sets nothing
    // and the two stream readers forbid it with "0". The object must exist before the decoder
    // opens its clip and must live through the decoding.
    explicit ReaderEnv(Reader r)
        : env({{"KORVANE_REBUILT_ALLOW_MMAP", r == Reader::Mapped ? nullptr : "0"},
               {"KORVANE_REBUILT_PREFETCH", r == Reader::StreamPrefetch ? "1" : nullptr}})
    {
    }
    SwitchScope env;
};

// A fresh folder, removed with its files.
struct RebuiltTempDir {
    // The folder and its files go with the object. file() only forms a name; path() gives a
    // filesystem path to which the tests can append with "/".
    QTemporaryDir dir;
    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
    std::filesystem::path path() const { return dir.path().toStdString(); }
};

// Frame i uses seed + i, so the frames of a clip differ and any one can be made again from its
// seed.
std::vector<KrvcFrame> randomFrames(const KrvcClipWriter& w, int n, uint32_t seed = 1)
{
    std::vector<KrvcFrame> frames;
    for (int i = 0; i < n; ++i)
        frames.push_back(w.randomFrame(seed + uint32_t(i)));
    return frames;
}

// Decodes to the end; each decoded frame copied out.
std::vector<std::vector<uint16_t>> decodeAll(KrvcRebuiltDecoder& d, int pauseMs = 0)
{
    // The samples are copied because a kept pointer would occupy a slot of the decoder's buffer
    // ring, and with the default of four slots the fifth frame would fail. An end other than kEnd
    // is recorded as a test failure, and the frames decoded so far are still returned.
    std::vector<std::vector<uint16_t>> out;
    for (;;) {
        const int r = d.decodeFrame();
        if (r != kDecoded) {
            EXPECT_EQ(r, kEnd);
            break;
        }
        out.push_back(*d.currentBuffer());
        if (pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return out;
}

// SIZE_MAX means equal. Buffers of different size report index 0, so a size error cannot pass as a
// match. Reporting an index also keeps a failing test from printing thousands of samples.
size_t firstDifference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b)
{
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return i;
    }
    return SIZE_MAX;
}

// An empty vector gives an existing file of zero bytes, which one of the open tests needs.
void writeClipBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The fixture fixes the starting point: one decoding thread, and the ring switch unset so that a
// value from the calling shell cannot change the default of four slots. Tests that need other
// values put a second SwitchScope over this one.
class RebuiltDecoder : public ::testing::Test {
protected:
    RebuiltTempDir dir;
    SwitchScope env{{"KORVANE_REBUILT_DECODE_THREADS", "1"}, {"KORVANE_REBUILT_RAW_BUFFER_RING", nullptr}};
};

} // namespace

// Every geometry is decoded through all three readers and compared with the samples the writer
// computed, so a fault in one reader shows apart from a fault in the decoding.
TEST_F(RebuiltDecoder, BitExactForEveryGeometryAndReader)
{
    struct Geometry {
        uint32_t w, h;
        const char* why;
    };
    // Unlike the legacy reader, this decoder accepts widths that are not multiples of 8. For
    // example 61 is 7 x 8 + 5, 57 is 2 x 28 + 1, and 85 is both 3 x 28 + 1 and 10 x 8 + 5. A
    // height of 21 leaves 5 rows after two bands of 8.
    const Geometry geometries[] = {
        {16, 16, "smallest whole frame"},
        {64, 32, "four bands"},
        {64, 24, "odd band count"},
        {64, 29, "height not a multiple of 8"},
        {63, 16, "width 8g+7: last unit decoded"},
        {61, 16, "width 8g+5: last unit skipped, passes packed"},
        {60, 16, "width 8g+4"},
        {58, 16, "width 8g+2"},
        {57, 21, "width 28k+1 and height 8R+5"},
        {85, 40, "width 28k+1 with 8g+5"},
    };
    for (const Geometry& g : geometries) {
        KrvcClipWriter w(g.w, g.h);
        const auto frames = randomFrames(w, 3, g.w * 131 + g.h);
        const std::string path = dir.file("clip.krvc");
        ASSERT_TRUE(w.writeClip(path, frames));
        for (Reader r : {Reader::Mapped, Reader::Stream, Reader::StreamPrefetch}) {
            SCOPED_TRACE(testing::Message() << g.w << "x" << g.h << " (" << g.why << "), " << readerName(r));
            ReaderEnv env(r);
            KrvcRebuiltDecoder d;
            ASSERT_TRUE(d.open(path));
            // Without this check a switch that had no effect would let the same reader run three
            // times unnoticed.
            EXPECT_EQ(d.isMapped(), r == Reader::Mapped);
            EXPECT_EQ(d.width(), g.w);
            EXPECT_EQ(d.frameCount(), 3u);
            // Pauses give background reads time to finish so that they are used.
            const auto decoded = decodeAll(d, r == Reader::StreamPrefetch ? 3 : 0);
            ASSERT_EQ(decoded.size(), frames.size());
            for (size_t i = 0; i < frames.size(); ++i)
                EXPECT_EQ(firstDifference(decoded[i], frames[i].expected), SIZE_MAX) << "frame " << i;
        }
    }
}

// Uses a smooth picture in place of random units. The decoder must match the writer's quantised
// version exactly and the original picture only roughly.
TEST_F(RebuiltDecoder, QuantisedImageFixture)
{
    KrvcClipWriter w(64, 32);
    std::vector<uint16_t> image(64 * 32);
    // The largest value is 100 + 63 x 8 + 31 x 4 + 200 = 928, so the picture stays within 10 bits.
    // The 200 added to odd columns sets neighbouring samples far apart.
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            image[y * 64 + x] = uint16_t(100 + x * 8 + y * 4 + (x % 2) * 200);
    const KrvcFrame f = w.frameFromImage(image);
    const std::string path = dir.file("image.krvc");
    ASSERT_TRUE(w.writeClip(path, {f}));
    KrvcRebuiltDecoder d;
    ASSERT_TRUE(d.open(path));
    ASSERT_EQ(d.decodeFrame(), kDecoded);
    // The reference is valid while d keeps this buffer as its current one, so no further frame may
    // be decoded before the comparisons are done.
    const auto& got = *d.currentBuffer();
    EXPECT_EQ(firstDifference(got, f.expected), SIZE_MAX);
    int worst = 0;
    for (size_t i = 0; i < image.size(); ++i)
        worst = std::max(worst, std::abs(int(got[i]) - int(image[i])));
    EXPECT_LE(worst, 40); // coarse, but the picture survives
}

// Threads share a frame by claiming batches of blocks. The samples must not depend on the thread
// count, the batch size or the reader, so all combinations are compared with the same expected
// frames.
TEST_F(RebuiltDecoder, SameSamplesWithOneOrSeveralThreads)
{
    // 160 blocks per frame: every thread count claims 8 blocks at a time by
    // default. 1000x200: more than a thousand blocks, so the default claims
    // are larger and the frame's last claim is a partial one.
    struct Geometry {
        uint32_t width, height;
    };
    for (const Geometry g : {Geometry{256, 64}, Geometry{1000, 200}}) {
        KrvcClipWriter w(g.width, g.height);
        const auto frames = randomFrames(w, 3, 99);
        const std::string path = dir.file("threads_" + std::to_string(g.width) + ".krvc");
        ASSERT_TRUE(w.writeClip(path, frames));

        for (const char* count : {"1", "2", "4"}) {
            // The list would not compile with a plain string and a plain nullptr, because their
            // types differ; the casts make both const char*. Null leaves the switch unset and so
            // selects the default batch.
            for (const char* batch : {static_cast<const char*>("1"), static_cast<const char*>(nullptr)}) {
                for (Reader r : {Reader::Mapped, Reader::Stream}) {
                    SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << " threads " << count << " batch "
                                                    << (batch ? batch : "default") << " " << readerName(r));
                    // Overrides the fixture's single thread for this pass, and must come before
                    // the decoder is opened.
                    SwitchScope e{{"KORVANE_REBUILT_DECODE_THREADS", count}, {"KORVANE_REBUILT_DECODE_CHUNK_BATCH", batch}};
                    ReaderEnv env(r);
                    KrvcRebuiltDecoder d;
                    ASSERT_TRUE(d.open(path));
                    EXPECT_EQ(d.threadCount(), std::atoi(count));
                    // Ensures there is enough work to divide. The 160 blocks of a 256x64 frame
                    // make 20 claims of 8, so four threads can all take part.
                    EXPECT_GE(d.blockCount(), 64u);
                    const auto decoded = decodeAll(d);
                    ASSERT_EQ(decoded.size(), 3u);
                    for (size_t i = 0; i < 3; ++i)
                        EXPECT_EQ(firstDifference(decoded[i], frames[i].expected), SIZE_MAX) << "frame " << i;
                }
            }
        }
    }
}

// With this switch the decoder reports success and leaves the samples at zero. The frames are
// random, so zeros throughout cannot be their real content.
TEST_F(RebuiltDecoder, SkipWritesDecodesWithoutStoring)
{
    KrvcClipWriter w(256, 64);
    const std::string path = dir.file("skip.krvc");
    ASSERT_TRUE(w.writeClip(path, randomFrames(w, 2)));
    SwitchScope e{{"KORVANE_REBUILT_DECODE_THREADS", "3"}, {"KORVANE_REBUILT_DECODE_SKIP_WRITES", "1"}};
    KrvcRebuiltDecoder d;
    ASSERT_TRUE(d.open(path));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(d.decodeFrame(), kDecoded);
        for (uint16_t v : *d.currentBuffer())
            ASSERT_EQ(v, 0);
    }
}

// The count is the number of whole frames after the header area. An incomplete last frame is
// dropped without an error, and a clip with no frames still opens.
TEST_F(RebuiltDecoder, FrameCountFollowsFileSize)
{
    KrvcClipWriter w(16, 16);
    const auto frames = randomFrames(w, 3);
    struct Case {
        std::vector<KrvcFrame> frames;
        uint64_t trailing;
        uint64_t count;
    };
    const Case cases[] = {
        {{frames[0], frames[1]}, w.frameBytes() / 2, 2}, // 4096 + 2.5 frames
        {{frames[0], frames[1]}, 100, 2},
        {{}, 0, 0},                                      // only the header area
        {frames, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames.size() << " frames + " << c.trailing << " bytes");
        const std::string path = dir.file("count.krvc");
        ASSERT_TRUE(w.writeClip(path, c.frames, c.trailing));
        // The decoder lives for one pass, so it no longer uses the file when the next case writes
        // to the same path.
        KrvcRebuiltDecoder d;
        ASSERT_TRUE(d.open(path));
        EXPECT_EQ(d.frameCount(), c.count);
        const auto decoded = decodeAll(d);
        ASSERT_EQ(decoded.size(), c.count);
        for (size_t i = 0; i < decoded.size(); ++i)
            EXPECT_EQ(decoded[i], c.frames[i].expected);
        // decodeAll already met the end once; asking again must give the same answer.
        EXPECT_EQ(d.decodeFrame(), kEnd);
    }
}

// seek takes a start frame and a frame count. A count of 0 means up to the end of the clip, and a
// count that is too large is cut to what is left.
TEST_F(RebuiltDecoder, SeekSetsStartAndRange)
{
    KrvcClipWriter w(16, 16);
    const auto frames = randomFrames(w, 10, 500);
    const std::string path = dir.file("seek.krvc");
    ASSERT_TRUE(w.writeClip(path, frames));
    for (Reader r : {Reader::Mapped, Reader::StreamPrefetch}) {
        SCOPED_TRACE(readerName(r));
        ReaderEnv env(r);
        KrvcRebuiltDecoder d;
        ASSERT_TRUE(d.open(path));
        ASSERT_EQ(d.decodeFrame(), kDecoded); // leaves a background read of frame 1 behind

        // Delivers frames 5 and 6 and then the end. With prefetch this also shows that the
        // background read of frame 1 is not handed out in place of frame 5.
        ASSERT_TRUE(d.seek(5, 2));
        auto got = decodeAll(d);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], frames[5].expected);
        EXPECT_EQ(got[1], frames[6].expected);

        // Ten frames less a start of 5 leaves 5. The next seek asks for 100 frames from 8 and gets
        // the last two.
        ASSERT_TRUE(d.seek(5, 0));
        EXPECT_EQ(decodeAll(d).size(), 5u);
        ASSERT_TRUE(d.seek(8, 100));
        EXPECT_EQ(decodeAll(d).size(), 2u);

        // The clip has frames 0 to 9, so 10 is refused, where the legacy reader would move to its
        // last frame. A refused seek changes neither position nor range.
        EXPECT_FALSE(d.seek(10, 0));
        EXPECT_EQ(d.decodeFrame(), kEnd); // unchanged: still at the end
        ASSERT_TRUE(d.seek(0, 1));
        got = decodeAll(d);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], frames[0].expected);
    }
}

// The ring reuses a buffer once the decoder is its only owner. A buffer that a consumer still
// holds must never be written to, so the ring grows up to its limit and then reports failure.
TEST_F(RebuiltDecoder, RingRecyclesReleasedBuffersAndNeverWritesHeldOnes)
{
    KrvcClipWriter w(16, 16);
    const auto frames = randomFrames(w, 60, 7);
    const std::string path = dir.file("ring.krvc");
    ASSERT_TRUE(w.writeClip(path, frames));

    // A consumer that lets each frame go: no allocation after open.
    {
        KrvcRebuiltDecoder d;
        ASSERT_TRUE(d.open(path));
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(d.decodeFrame(), kDecoded);
            // The extra reference ends with each pass, before the next decode, so four slots are
            // enough for twenty frames.
            auto held = d.currentBuffer();
            EXPECT_EQ(*held, frames[i].expected);
        }
        const auto s = d.ringStats();
        EXPECT_EQ(s.slotCount, 4u);
        EXPECT_EQ(s.growthAllocations + s.detachAllocations, 0u);
    }

    // A consumer that keeps every frame: the ring is exhausted at its limit;
    // the failed frame is not consumed, and held buffers keep their samples.
    {
        KrvcRebuiltDecoder d;
        ASSERT_TRUE(d.open(path));
        std::vector<std::shared_ptr<std::vector<uint16_t>>> kept;
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(d.decodeFrame(), kDecoded);
            kept.push_back(d.currentBuffer());
        }
        // All four slots are held and the limit is four by default, so the fifth frame has nowhere
        // to go.
        EXPECT_EQ(d.decodeFrame(), kFailed);
        EXPECT_EQ(d.currentFrame(), 4u);

        // The limit can be raised while the clip is open. Decoding then goes on from frame 4
        // without a seek, since the failed call did not use that frame up.
        d.setPrefetchDepth(48);
        // The loop ends by running out of slots, not frames: 48 of the 60 frames are held when it
        // stops. Four slots existed from the start, so 44 were added.
        while (d.decodeFrame() == kDecoded)
            kept.push_back(d.currentBuffer());
        EXPECT_EQ(kept.size(), 48u);
        EXPECT_EQ(d.ringStats().slotCount, 48u);
        EXPECT_EQ(d.ringStats().growthAllocations, 44u);
        for (size_t i = 0; i < kept.size(); ++i)
            ASSERT_EQ(*kept[i], frames[i].expected) << "held frame " << i;

        // Releasing the first ten buffers frees ten slots, enough for frames 48 to 57 without
        // growth. After the erase, kept[i] belongs to frame i + 10.
        kept.erase(kept.begin(), kept.begin() + 10);
        for (int i = 48; i < 58; ++i) {
            ASSERT_EQ(d.decodeFrame(), kDecoded) << i;
            EXPECT_EQ(*d.currentBuffer(), frames[i].expected);
        }
        EXPECT_EQ(d.ringStats().slotCount, 48u);
        for (size_t i = 0; i < kept.size(); ++i)
            ASSERT_EQ(*kept[i], frames[i + 10].expected) << "held frame " << i + 10;
    }

    // The growth limit is clamped to 1..256.
    KrvcRebuiltDecoder d;
    // No clip is open here: the limit can be set beforehand.
    d.setPrefetchDepth(0);
    EXPECT_EQ(d.ringStats().growthLimit, 1u);
    d.setPrefetchDepth(1000);
    EXPECT_EQ(d.ringStats().growthLimit, 256u);
}

// Checks the exact text of the log lines, so a change to their wording or fields has to be made
// here as well.
TEST_F(RebuiltDecoder, LogLinesOfTheRingAndTheWorkers)
{
    using korvane::test::LogCapture;
    KrvcClipWriter w(256, 64);
    const std::string path = dir.file("log.krvc");
    ASSERT_TRUE(w.writeClip(path, randomFrames(w, 3)));
    // Two slots make the ring run out at the third frame while the first two are held.
    SwitchScope e{{"KORVANE_REBUILT_DECODE_THREADS", "3"},
                  {"KORVANE_REBUILT_RAW_BUFFER_RING", "2"},
                  {"KORVANE_REBUILT_PERF_INTERVAL", "1"}};
    // The ring and thread lines belong to the opening of the clip, so the capture is cleared just
    // before it.
    LogCapture::reset();
    KrvcRebuiltDecoder d;
    ASSERT_TRUE(d.open(path));
    std::vector<std::shared_ptr<std::vector<uint16_t>>> kept;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(d.decodeFrame(), kDecoded);
        kept.push_back(d.currentBuffer());
    }
    EXPECT_EQ(d.decodeFrame(), kFailed);

    // The lines are taken out of the capture once and then searched as a local list.
    const auto lines = LogCapture::drain();
    // Returns the first line that contains the text. When none does, the empty text and level -1
    // make the comparison that follows fail with a readable message.
    auto find = [&](const std::string& text) {
        for (const auto& l : lines) {
            if (l.text.find(text) != std::string::npos)
                return l;
        }
        return korvane::test::CapturedLine{-1, ""};
    };
    const auto ring = find("Decoder:raw_ring_initialized=1 ");
    // The capacity is that of the whole ring: 2 slots of 256 x 64 samples at 2 bytes each are
    // 65536 bytes.
    EXPECT_EQ(ring.text, "Decoder:raw_ring_initialized=1 initial_slots=2 current_slots=2 high_water_slots=2 "
                         "initial_allocations=2 growth_allocations=0 detach_allocations=0 capacity_bytes=65536 "
                         "shared_slots=0 max_use_count=1");
    // Found by its beginning because the hardware value differs between machines; the fixed
    // remainder is checked separately. Its 160 chunks are the blocks of a 256x64 frame.
    const auto policy = find("Decoder:rebuilt_intraframe_thread_policy mode=gui-preview hardware=");
    EXPECT_NE(policy.text.find(" configured=3 cap=0 selected=3 chunks=160"), std::string::npos) << policy.text;
    EXPECT_EQ(find("Decoder:rebuilt_intraframe_threads=").text, "Decoder:rebuilt_intraframe_threads=3");
    const auto exhausted = find("Decoder: RAW buffer ring exhausted during decode");
    EXPECT_EQ(exhausted.level, LogLevel::Warn);
    // Frames are numbered from 0, so frame=2 is the third one, which found both slots shared.
    EXPECT_EQ(exhausted.text, "Decoder: RAW buffer ring exhausted during decode frame=2 slots=2 shared_slots=2 "
                              "growth_limit=2 capacity_bytes=65536");
}

TEST_F(RebuiltDecoder, InitialRingSlotsFromEnvironment)
{
    KrvcClipWriter w(16, 16);
    const std::string path = dir.file("slots.krvc");
    ASSERT_TRUE(w.writeClip(path, randomFrames(w, 1)));
    // Unset, zero, negative and non-numeric values all give the default of 4, and 300 is capped at
    // 256. The growth limit follows the initial count, so a ring does not grow until
    // setPrefetchDepth raises the limit.
    const std::pair<const char*, uint64_t> cases[] = {
        {nullptr, 4}, {"0", 4}, {"-5", 4}, {"abc", 4}, {"1", 1}, {"12", 12}, {"300", 256}};
    for (auto [value, count] : cases) {
        SwitchScope e{{"KORVANE_REBUILT_RAW_BUFFER_RING", value}};
        KrvcRebuiltDecoder d;
        ASSERT_TRUE(d.open(path));
        EXPECT_EQ(d.ringStats().slotCount, count) << (value ? value : "unset");
        EXPECT_EQ(d.ringStats().growthLimit, count) << (value ? value : "unset");
    }
}

// warmUpReads returns the number of frames it read. With a mapped clip or a closed decoder there
// is nothing to read through the stream, and the result is 0.
TEST_F(RebuiltDecoder, WarmUpReadsOnlyThroughTheStream)
{
    KrvcClipWriter w(16, 16);
    const std::string path = dir.file("warm.krvc");
    ASSERT_TRUE(w.writeClip(path, randomFrames(w, 12)));
    {
        ReaderEnv env(Reader::Stream);
        KrvcRebuiltDecoder d;
        ASSERT_TRUE(d.open(path));
        // Of twelve frames, four remain from frame 8. Unlike in seek, a count of 0 means none.
        EXPECT_EQ(d.warmUpReads(8, 10), 4u);
        EXPECT_EQ(d.warmUpReads(0, 0), 0u);
        EXPECT_EQ(d.warmUpReads(12, 3), 0u);
        // Start plus count would wrap here, 2 + UINT64_MAX giving 1, so the count has to be
        // limited by the ten frames left rather than by comparing an end position.
        EXPECT_EQ(d.warmUpReads(2, UINT64_MAX), 10u);
    }
    ReaderEnv env(Reader::Mapped);
    KrvcRebuiltDecoder d;
    ASSERT_TRUE(d.open(path));
    EXPECT_EQ(d.warmUpReads(0, 5), 0u);
    KrvcRebuiltDecoder closed;
    EXPECT_EQ(closed.warmUpReads(0, 5), 0u);
}

// A failed open must leave the decoder as if it had never opened anything, even when a good clip
// was open just before.
TEST_F(RebuiltDecoder, BadFilesFailToOpenAndLeaveTheDecoderReset)
{
    KrvcClipWriter good(16, 16);
    const auto frames = randomFrames(good, 2);
    const std::string goodPath = dir.file("good.krvc");
    ASSERT_TRUE(good.writeClip(goodPath, frames));

    // Writes the 16x16 frames under a header that claims another size. EXPECT is used because
    // ASSERT cannot stand in a lambda that returns a value.
    auto withHeader = [&](const char* name, uint32_t w, uint32_t h) {
        KrvcClipWriter k(16, 16);
        k.header().nWidth = w;
        k.header().nHeight = h;
        const std::string p = dir.file(name);
        EXPECT_TRUE(k.writeClip(p, frames));
        return p;
    };
    std::filesystem::create_directory(dir.path() / "folder.krvc");
    // The target is a valid clip, so a refusal concerns the link and not the content.
    std::filesystem::create_symlink(goodPath, dir.path() / "link.krvc");
    writeClipBytes(dir.file("empty.krvc"), {});
    writeClipBytes(dir.file("short.krvc"), std::vector<uint8_t>(100, 0x10));
    {
        auto area = good.headerArea();
        // Long enough for the header image but not for the 4096-byte area. The legacy reader opens
        // such a file with no frames; this decoder refuses it.
        area.resize(1000);
        writeClipBytes(dir.file("noarea.krvc"), area);
    }

    // The size limits apply to the full 32-bit fields. 0x10010 cut to 16 bits would be 16, exactly
    // the width of the frames in the file, so a check made after shortening would let it through.
    const std::pair<std::string, const char*> bad[] = {
        {dir.file("missing.krvc"), "missing"},
        {dir.file("folder.krvc"), "a folder"},
        {dir.file("link.krvc"), "a symbolic link"},
        {dir.file("empty.krvc"), "empty"},
        {dir.file("short.krvc"), "shorter than the header image"},
        {dir.file("noarea.krvc"), "shorter than the header area"},
        {withHeader("w0.krvc", 0, 16), "width 0"},
        {withHeader("h0.krvc", 16, 0), "height 0"},
        {withHeader("w3.krvc", 3, 16), "no unit column"},
        {withHeader("wbig.krvc", 65536, 16), "width 65536"},
        {withHeader("hbig.krvc", 16, 65536), "height 65536"},
        {withHeader("wlow.krvc", 0x10010, 16), "width whose low 16 bits look fine"},
        {withHeader("wmax.krvc", 0xFFFFFFFF, 0xFFFFFFFF), "all bits set"},
    };
    for (Reader r : {Reader::Mapped, Reader::Stream}) {
        ReaderEnv env(r);
        for (const auto& [path, why] : bad) {
            SCOPED_TRACE(testing::Message() << why << ", " << readerName(r));
            KrvcRebuiltDecoder d;
            // Gives the decoder a clip, a size and a frame count, which the failed open then has
            // to clear.
            ASSERT_TRUE(d.open(goodPath));
            EXPECT_FALSE(d.open(path));
            EXPECT_FALSE(d.isOpen());
            EXPECT_EQ(d.frameCount(), 0u);
            EXPECT_EQ(d.width(), 0u);
            // 4608 is the width in the default header, so the header of the good clip is gone too.
            EXPECT_EQ(d.header().nWidth, 4608u);
            // A decoder without a clip reports the end, not a failure.
            EXPECT_EQ(d.decodeFrame(), kEnd);
            EXPECT_FALSE(d.seek(0, 0));
            EXPECT_FALSE(d.currentBuffer());
        }
    }
}

// Both clips open although no sample can be decoded: one is less than a band of 8 rows high, the
// other has no frame data.
TEST_F(RebuiltDecoder, HeadersThatOpenWithNothingToDecode)
{
    // A whole band is missing: every frame decodes to an untouched buffer.
    KrvcClipWriter low(16, 7);
    const std::string lowPath = dir.file("low.krvc");
    ASSERT_TRUE(low.writeClip(lowPath, randomFrames(low, 2)));
    KrvcRebuiltDecoder d;
    ASSERT_TRUE(d.open(lowPath));
    EXPECT_EQ(d.frameCount(), 2u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(d.decodeFrame(), kDecoded);
        EXPECT_EQ(*d.currentBuffer(), std::vector<uint16_t>(16 * 7, 0));
    }
    EXPECT_EQ(d.decodeFrame(), kEnd);

    // The largest geometry with only a header area: 0 frames, and nothing
    // sized from the header (its ring alone would take 34 GB).
    KrvcClipWriter huge(16, 16);
    // 65535 is the largest size accepted, as 65536 is refused. A frame would take 65535 x 65535 x
    // 2 bytes, about 8.6 GB, and four ring slots four times that.
    huge.header().nWidth = 65535;
    huge.header().nHeight = 65535;
    const std::string hugePath = dir.file("huge.krvc");
    ASSERT_TRUE(huge.writeClip(hugePath, {}));
    // The same decoder is used again, so a slot count of 0 also shows that the ring of the first
    // clip was given up.
    ASSERT_TRUE(d.open(hugePath));
    EXPECT_EQ(d.frameCount(), 0u);
    EXPECT_EQ(d.ringStats().slotCount, 0u);
    EXPECT_EQ(d.blockCount(), 0u);
    EXPECT_EQ(d.decodeFrame(), kEnd);
}

// The file shrinks under an open decoder. With a mapping, touching a page past the new end raises
// SIGBUS and would end the process, so the decoder has to notice the missing bytes before reading
// them.
TEST_F(RebuiltDecoder, ClipTruncatedWhileOpen)
{
    KrvcClipWriter w(64, 32);
    const auto frames = randomFrames(w, 3);
    for (Reader rd : {Reader::Mapped, Reader::Stream, Reader::StreamPrefetch}) {
        SCOPED_TRACE(readerName(rd));
        ReaderEnv env(rd);
        const std::string path = dir.file("cut.krvc");
        ASSERT_TRUE(w.writeClip(path, frames));
        KrvcRebuiltDecoder d;
        ASSERT_TRUE(d.open(path));
        ASSERT_EQ(d.decodeFrame(), kDecoded);
        // Gives the background read of frame 1 a chance to finish before the cut. It may still be
        // too late, so both outcomes are accepted below.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Leaves the header area and frame 0 whole.
        std::filesystem::resize_file(path, korvane::core::krvc::kHeaderAreaBytes + w.frameBytes());
        // Frames past the new end fail (and keep failing) instead of
        // faulting; the frame count stays what open saw. A background read
        // that finished before the cut still delivers its frame.
        int r = d.decodeFrame();
        if (r == kDecoded) {
            EXPECT_EQ(rd, Reader::StreamPrefetch);
            EXPECT_EQ(*d.currentBuffer(), frames[1].expected);
            r = d.decodeFrame();
        }
        EXPECT_EQ(r, kFailed);
        // The position is 1, or 2 if the prefetched frame 1 was delivered. A second failure must
        // not move it.
        const uint64_t stuckAt = d.currentFrame();
        EXPECT_EQ(d.decodeFrame(), kFailed);
        EXPECT_EQ(d.currentFrame(), stuckAt);
        EXPECT_EQ(d.frameCount(), 3u);
        // The failure is not permanent: after a seek, frame 0 decodes again, which the legacy
        // adapter does not manage after a failed read.
        ASSERT_TRUE(d.seek(0, 0));
        ASSERT_EQ(d.decodeFrame(), kDecoded);
        EXPECT_EQ(*d.currentBuffer(), frames[0].expected);
    }
}

// Calls the frame decoding directly, without files or threads. Both kernel choices and both ways
// of walking a frame must reproduce the writer's samples.
TEST(KrvcFrameDecode, EveryKernelAndWalkGivesTheWritersSamples)
{
    using korvane::core::krvc::DecodeKernel;
    for (auto [w, h] : {std::pair{64u, 32u}, {61u, 24u}, {63u, 16u}, {57u, 8u}, {200u, 40u}}) {
        KrvcClipWriter writer(w, h);
        const KrvcFrame f = writer.randomFrame(w + h);
        korvane::core::KrvcFrameLayout layout;
        // The geometry must be set before the tables are built from it; the block list used below
        // comes from those tables.
        ASSERT_TRUE(layout.setGeometry(w, h));
        layout.buildTables();
        for (DecodeKernel kernel : {DecodeKernel::Portable, DecodeKernel::Best}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << (kernel == DecodeKernel::Best ? " best" : " portable"));
            // Each walk writes to its own zeroed buffer, so samples missing from one cannot be
            // hidden by the other.
            std::vector<uint16_t> seq(size_t(w) * h, 0);
            std::vector<uint16_t> blk(size_t(w) * h, 0);
            korvane::core::krvc::FrameDecodeJob js{f.bytes.data(), f.bytes.size(), seq.data(), false};
            korvane::core::krvc::FrameDecodeJob jb{f.bytes.data(), f.bytes.size(), blk.data(), false};
            EXPECT_TRUE(korvane::core::krvc::decodeFrameSequential(layout, js, kernel));
            // Odd block ranges split even/odd unit pairs at their edges.
            const uint64_t n = layout.blocks().size();
            // The ranges are 0 to 2, 3 to 5 and so on, with the last one cut at the end of the
            // list. UINT64_MAX means that no block of the range failed.
            for (uint64_t s = 0; s < n; s += 3)
                EXPECT_EQ(korvane::core::krvc::decodeBlocks(layout, jb, s, std::min(s + 3, n), nullptr, kernel),
                          UINT64_MAX);
            EXPECT_EQ(firstDifference(seq, f.expected), SIZE_MAX);
            EXPECT_EQ(firstDifference(blk, f.expected), SIZE_MAX);
        }
    }
}

// Cuts the frame data at several lengths to find where each walk has to refuse it.
TEST(KrvcFrameDecode, UnitsPastTheDataFailWithoutReadingBeyondIt)
{
    KrvcClipWriter w(64, 32);
    const KrvcFrame f = w.randomFrame(3);
    korvane::core::KrvcFrameLayout layout;
    ASSERT_TRUE(layout.setGeometry(64, 32));
    layout.buildTables();
    const uint64_t lastBlock = layout.blocks().size() - 1;
    // A unit takes 68 bits, so the last one may end in the middle of a byte and the result is
    // rounded up: a single unit at offset 0 would need (68 + 7) / 8 = 9 bytes.
    const uint64_t lastUnitEnd = (layout.blocks().back().bitOffset + 68 * layout.blocks().back().unitCount + 7) / 8;
    // The two sizes around lastUnitEnd are the important ones: one byte less must fail in the
    // block walk, and exactly that many must be enough.
    for (uint64_t size : {uint64_t(0), uint64_t(1), uint64_t(100), lastUnitEnd - 1, lastUnitEnd, w.frameBytes() - 1,
                          w.frameBytes()}) {
        SCOPED_TRACE(testing::Message() << "data of " << size << " bytes");
        // Exactly size bytes on the heap, so that a read past them is seen
        // by the address sanitizer.
        std::unique_ptr<uint8_t[]> data(new uint8_t[size ? size : 1]);
        std::copy(f.bytes.begin(), f.bytes.begin() + size, data.get());
        std::vector<uint16_t> samples(64 * 32, 0);
        korvane::core::krvc::FrameDecodeJob job{data.get(), size, samples.data(), false};
        const bool fits = size >= lastUnitEnd;
        // The sequential walk asks for the whole frame size, while the block walk below needs the
        // data only up to the end of its last unit.
        EXPECT_EQ(korvane::core::krvc::decodeFrameSequential(layout, job), size >= w.frameBytes());
        const uint64_t failed = korvane::core::krvc::decodeBlocks(layout, job, 0, layout.blocks().size());
        if (fits) {
            EXPECT_EQ(failed, UINT64_MAX);
            EXPECT_EQ(samples, f.expected);
        } else {
            // The result is the index of a block that failed. Which one depends on the cut, so the
            // check only requires a valid index.
            EXPECT_LE(failed, lastBlock);
        }
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// Left out under the address sanitizer, which reserves far more address space than such a limit
// allows.
TEST(RebuiltDecoderMemory, OutOfMemoryAtOpenIsAFailureNotACrash)
{
    // A sparse clip of the largest geometry holding one frame (2.4 GB): its
    // tables and ring do not fit under a 1 GB address-space limit.
    RebuiltTempDir dir;
    KrvcClipWriter k(16, 16);
    k.header().nWidth = 65535;
    k.header().nHeight = 65535;
    const std::string huge = dir.file("huge.krvc");
    const std::string empty = dir.file("empty.krvc");
    // This clip has the same huge header but no frame. That it opens under the limit shows that
    // the other one fails for lack of memory and not because of its geometry.
    ASSERT_TRUE(k.writeClip(empty, {}));
    ASSERT_TRUE(k.writeClip(huge, {}));
    // Growing the file this way adds a hole that reads as zeros, so on a file system with sparse
    // files it takes almost no disk space.
    std::filesystem::resize_file(huge, 4096 + korvane::core::krvc::frameBytes(65535, 65535));

    // The statement runs in a child process, so the lowered limit and the failed allocations do
    // not affect the tests that follow. The result comes back as the exit code.
    EXPECT_EXIT(
        {
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            long pages = 0;
            if (FILE* f = std::fopen("/proc/self/statm", "r")) {
                // The first number in statm is the address space in use, counted in pages. The
                // limit is set 1 GB above it, since a fixed value could already be exceeded by
                // what the test program has mapped.
                if (std::fscanf(f, "%ld", &pages) != 1)
                    pages = 0;
                std::fclose(f);
            }
            limit.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
            setrlimit(RLIMIT_AS, &limit);
            KrvcRebuiltDecoder d;
            const bool emptyOpens = d.open(empty) && d.frameCount() == 0;
            const bool hugeFails = !d.open(huge) && !d.isOpen();
            // _exit: the forked child has no logging thread to wind down.
            _exit(emptyOpens && hugeFails ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif
