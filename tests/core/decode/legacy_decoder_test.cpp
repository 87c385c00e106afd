// The legacy KRVC reader and its adapter: the older header layout and its
// repairs, file names, sizes and hostile headers, agreement with the current
// decoder sample for sample, positioning and the adapter's error codes.

#include "core/decode/DecodeTaskPool.h"
#include "core/decode/KRVCDecoder.h"
#include "core/decode/KRVCDecoderAdapter.h"
#include "core/decode/KrvcFormat.h"
#include "core/decode/KrvcRebuiltDecoderAdapter.h"
#include "support/CpuAffinityScope.h"
#include "support/EnvScope.h"
#include "support/KrvcClipWriter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace korvane::core;
using korvane::test::SwitchScope;
using korvane::test::KrvcClipWriter;
using korvane::test::KrvcFrame;
using korvane::test::LogCapture;

namespace {

// Each instance has its own temporary folder, which QTemporaryDir deletes with its contents on
// destruction. file() only builds a path and creates nothing, so a test can also use it to name a
// file that does not exist.
struct LegacyTempDir {
    QTemporaryDir dir;
    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
};

// Truncation lets a test reuse one name for several cases without keeping the tail of a longer
// earlier file. The stream closes when the function returns, so the bytes are written out before a
// decoder opens the path.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Header area (with optional byte patches at legacy offsets), then frames.
void writeClip(const std::string& path, const KrvcClipWriter& w, const std::vector<KrvcFrame>& frames,
               const std::function<void(std::vector<uint8_t>&)>& patch = {}, uint64_t trailing = 0)
{
    // The patch runs before frames are appended, so an index into the vector is also an offset in
    // the file. An empty std::function tests false and leaves the header area as the writer made
    // it.
    std::vector<uint8_t> bytes = w.headerArea();
    if (patch)
        patch(bytes);
    // Frames follow the header area back to back with no padding, so frame i starts at the area
    // size plus i times the frame size.
    for (const KrvcFrame& f : frames)
        bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.end());
    // Filler after the last frame. With fewer bytes than a frame it leaves the clip with an
    // incomplete last one.
    bytes.insert(bytes.end(), trailing, 0x5A);
    writeBytes(path, bytes);
}

// The reader's constructor reports a refused file by throwing, and the message is the only thing
// that tells the causes apart. An exception of another type is not caught here and fails the test.
std::string openError(const std::string& path)
{
    try {
        KRVCDecoder d(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(opened)";
}

// GoogleTest builds a new fixture for each test, so files never carry over between tests. Decoders
// local to a test body are destroyed before the fixture, so the folder outlives them.
class LegacyDecoder : public ::testing::Test {
protected:
    LegacyTempDir dir;
    SwitchScope env{{"KORVANE_REBUILT_DECODE_THREADS", "2"}};
};

} // namespace

// The same valid clip is written under each name, so a different outcome can come only from the
// name.
TEST_F(LegacyDecoder, FileNamesAndUnreadableFiles)
{
    KrvcClipWriter w(64, 32);
    const std::vector<KrvcFrame> one = {w.randomFrame(1)};
    struct Case {
        const char* name;
        const char* error;
    };
    // The accepted names contain a lower-case ".krvc", and it need not be the ending, as
    // "x.krvc.old" shows. Upper case, a missing dot and a name shorter than the extension are
    // refused.
    const Case cases[] = {
        {"clip.krvc", "(opened)"},
        {"x.krvc.old", "(opened)"},
        {"clip.KRVC", "Not krvc video format!"},
        {"a.kr", "Not krvc video format!"},
        {"clipkrvc", "Not krvc video format!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeClip(dir.file(c.name), w, one);
        EXPECT_EQ(openError(dir.file(c.name)), c.error);
    }
    // This name would be accepted, so the error comes from opening the file. The messages are
    // compared as exact text, spelling included.
    EXPECT_EQ(openError(dir.file("missing.krvc")), "Video file hasnt been opened!");
}

// These files have an accepted name and, but for the last, real frame data, so each refusal must
// come from the header. The reader works with the low 16 bits of the width: 65536 is 0x10000,
// which leaves 0 and is reported like a true zero.
TEST_F(LegacyDecoder, HostileHeadersAreRefusedAtOpen)
{
    struct Case {
        const char* why;
        uint32_t width, height;
        const char* error;
    };
    const Case cases[] = {
        {"width 0", 0, 32, "Krvc frame size is zero!"},
        {"height 0", 64, 0, "Krvc frame size is zero!"},
        {"low 16 bits of the width are 0", 65536, 32, "Krvc frame size is zero!"},
        // The last unit of each row would reach into the next row and, on
        // the last row, past the samples.
        {"width 60", 60, 32, "Krvc frame width is not a multiple of 8!"},
        {"width 63", 63, 16, "Krvc frame width is not a multiple of 8!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The frames are made for 64x32 and only the header fields change afterwards, so the
        // header contradicts the data behind it.
        KrvcClipWriter w(64, 32);
        w.header().nWidth = c.width;
        w.header().nHeight = c.height;
        const std::string path = dir.file("hostile.krvc");
        writeClip(path, w, {w.randomFrame(1), w.randomFrame(2)});
        EXPECT_EQ(openError(path), c.error);
    }

    // A header image shorter than 560 bytes.
    const std::string shortPath = dir.file("short.krvc");
    std::vector<uint8_t> area = KrvcClipWriter(64, 32).headerArea();
    // One byte short of the 560-byte image, the longest file that must still be called incomplete.
    area.resize(559);
    writeBytes(shortPath, area);
    EXPECT_EQ(openError(shortPath), "Krvc header is incomplete!");
}

// Where the reader throws, the adapter returns false and sets lastError(). The test also checks
// that a failed open leaves nothing usable of the clip opened before it.
TEST_F(LegacyDecoder, AdapterTurnsOpenFailuresIntoErrors)
{
    KrvcClipWriter good(64, 32);
    const std::vector<KrvcFrame> frames = {good.randomFrame(1), good.randomFrame(2)};
    const std::string goodPath = dir.file("good.krvc");
    writeClip(goodPath, good, frames);
    KrvcClipWriter bad(64, 32);
    bad.header().nWidth = 60;
    const std::string badPath = dir.file("bad.krvc");
    writeClip(badPath, bad, frames);

    // One adapter serves the whole test, so both the refused header and the missing file are met
    // while a good clip is open. State left over from that clip would show up in the checks that
    // follow.
    KRVCDecoderAdapter a;
    ASSERT_TRUE(a.open(goodPath));
    // Clearing the captured lines first ties the message awaited below to the second open.
    LogCapture::reset();
    EXPECT_FALSE(a.open(badPath));
    EXPECT_EQ(a.lastError(), DecoderError::DecodeFailed);
    EXPECT_TRUE(LogCapture::waitFor("Failed to open KRVC decoder path=" + badPath +
                                    ":Krvc frame width is not a multiple of 8!"));
    // The previous clip is no longer decoded under the new name.
    EXPECT_EQ(a.filePath(), badPath);
    RawFrame f;
    // Without a usable clip the code is DecodeFailed, not the EndOfStream that a fully decoded
    // clip gives. A caller can therefore tell a broken source from a finished one.
    EXPECT_FALSE(a.decodeNextFrame(f));
    EXPECT_EQ(a.lastError(), DecoderError::DecodeFailed);
    EXPECT_EQ(a.frameCount(), 0);
    EXPECT_FALSE(a.seek(0));

    // Opening the good clip again shows that a failed open does not disable the adapter, and gives
    // the next failure something to clear.
    ASSERT_TRUE(a.open(goodPath));
    // A path that cannot be used as a file gives SourceUnavailable; a file that exists but has a
    // refused header gave DecodeFailed above.
    EXPECT_FALSE(a.open(dir.file("missing.krvc")));
    EXPECT_EQ(a.lastError(), DecoderError::SourceUnavailable);
    EXPECT_TRUE(LogCapture::waitFor("KRVCDecoderAdapter: input file is not accessible: " + dir.file("missing.krvc")));
    EXPECT_FALSE(a.decodeNextFrame(f));

    // The link leads to a clip that opens under its own path, so what is refused here is the link
    // itself.
    std::filesystem::create_symlink(goodPath, dir.file("link.krvc"));
    EXPECT_FALSE(a.open(dir.file("link.krvc")));
    EXPECT_EQ(a.lastError(), DecoderError::SourceUnavailable);
    EXPECT_FALSE(a.open(dir.dir.path().toStdString()));
}

// Covers what the reader derives from the file size: the frame count, the warning about an
// incomplete last frame, and files that hold no frame at all.
TEST_F(LegacyDecoder, FrameCountAndSizeWarning)
{
    KrvcClipWriter w(64, 32);
    const uint64_t fb = w.frameBytes();
    const std::string path = dir.file("partial.krvc");
    // The file holds 4096 bytes and two and a half frames. The count rounds down to 2, while the
    // warning compares the real size with the size rounded up to three whole frames.
    writeClip(path, w, {w.randomFrame(1), w.randomFrame(2)}, {}, fb / 2);
    // Capture has to start before the reader is constructed, because the warning is printed while
    // it opens the file.
    testing::internal::CaptureStderr();
    {
        KRVCDecoder d(path);
        EXPECT_EQ(d.frameCount(), 2);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING: UNEXCEPTED VIDEO SIZE (" + std::to_string(4096 + 2 * fb + fb / 2) + "/" +
                       std::to_string(4096 + 3 * fb) + ")\n"),
              std::string::npos)
        << err;

    // Shorter than the header area: no frames, no warning; a seek is refused
    // and every decode fails.
    const std::string tiny = dir.file("tiny.krvc");
    std::vector<uint8_t> area = w.headerArea();
    // 1000 bytes is enough for the 560-byte header image but not for the 4096-byte area. Taking
    // 4096 from 1000 in unsigned arithmetic would wrap to a huge number, so the count must be held
    // at 0.
    area.resize(1000);
    writeBytes(tiny, area);
    testing::internal::CaptureStderr();
    KRVCDecoder d(tiny);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(d.frameCount(), 0);
    // The reader's seek returns how many frames can be decoded from the new position, so 0 is a
    // refusal. decodeFrame works the other way round: 0 is success and 1 is failure.
    EXPECT_EQ(d.seek(0, 0), 0);
    EXPECT_EQ(d.seek(5, 0), 0);
    EXPECT_EQ(d.decodeFrame(), 1);

    KRVCDecoderAdapter a;
    // The adapter opens a clip without frames successfully; the failure appears at the first
    // decode or seek, as DecodeFailed rather than EndOfStream.
    ASSERT_TRUE(a.open(tiny));
    EXPECT_EQ(a.frameCount(), 0);
    RawFrame f;
    EXPECT_FALSE(a.decodeNextFrame(f));
    EXPECT_EQ(a.lastError(), DecoderError::DecodeFailed);
    EXPECT_FALSE(a.seek(0));

    // A header area alone that declares a huge frame: the reader opens it
    // with no frames and sizes no buffer from the header.
    for (const uint32_t side : {4096u, 65528u}) {
        SCOPED_TRACE(side);
        // 65528 is the largest multiple of 8 that fits in 16 bits, so it passes the width check.
        // One such frame would need 65528 x 65528 x 2 bytes, about 8.6 GB of samples, for a file
        // of 4096 bytes.
        KrvcClipWriter huge(64, 32);
        huge.header().nWidth = side;
        huge.header().nHeight = side;
        const std::string path = dir.file("huge.krvc");
        writeClip(path, huge, {});
        KRVCDecoder reader(path);
        EXPECT_EQ(reader.frameCount(), 0);
        // Capacity is checked rather than size, so a buffer that was reserved but left empty would
        // also fail.
        EXPECT_EQ(reader.decodedSamples().capacity(), 0u);
        EXPECT_EQ(reader.decodeFrame(), 1);
        KRVCDecoderAdapter adapter;
        ASSERT_TRUE(adapter.open(path));
        EXPECT_FALSE(adapter.decodeNextFrame(f));
        EXPECT_EQ(adapter.lastError(), DecoderError::DecodeFailed);
    }
}

// The reader fixes some header fields while opening. Each case clears or replaces the same group
// of fields and varies the ISO and the frame rate.
TEST_F(LegacyDecoder, HeaderRepairs)
{
    struct Case {
        const char* why;
        uint32_t iso;
        float fps;
        uint32_t expectIso;
        float expectFps;
    };
    // Stored ISO codes 0 to 4 become 400, 640, 800, 1250 and 1600, and from 5 on the number stands
    // as it is. Frame rates are treated separately: 0 and 23.98 become 24, while 23.976 is kept,
    // so the replacement of 23.98 must not be widened to nearby rates.
    const Case cases[] = {
        {"code 0", 0, 23.976f, 400, 23.976f}, {"code 1", 1, 24.0f, 640, 24.0f},
        {"code 2", 2, 23.98f, 800, 24.0f},    {"code 3", 3, 0.0f, 1250, 24.0f},
        {"code 4", 4, 119.88f, 1600, 119.88f}, {"value 5 kept", 5, 29.97f, 5, 29.97f},
        {"value 800 kept", 800, 25.0f, 800, 25.0f}, {"value 3200 kept", 3200, 60.0f, 3200, 60.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        KrvcClipWriter w(64, 32);
        w.header().nISO = c.iso;
        // A zero active width is replaced by the frame width, here 64. The cleared noise offset
        // and date get the fixed values checked below.
        w.header().nActiveWidth = 0;
        w.header().dNoiseOffset = 0.0;
        std::memset(w.header().dateTime, 0, sizeof(w.header().dateTime));
        // The software name in the file is not passed on: the exported header carries the fixed
        // name checked below.
        std::strcpy(w.header().szSoftware, "Other Software");
        const std::string path = dir.file("A001.krvc");
        // The older layout keeps the float frame rate at 524.
        writeClip(path, w, {w.randomFrame(1)}, [&](std::vector<uint8_t>& b) { std::memcpy(&b[524], &c.fps, 4); });

        KRVCDecoder d(path);
        // The reference points into the decoder's header image, so it must not be used after d is
        // gone.
        const KRVDNGWriterConfig& h = *d.headerImage();
        EXPECT_EQ(h.iso, c.expectIso);
        EXPECT_FLOAT_EQ(h.exactFps, c.expectFps);
        EXPECT_EQ(h.activeWidth, 64u);
        EXPECT_EQ(h.noiseScale, 0.000194286099348386);
        EXPECT_EQ(h.noiseOffset, 1.21954958389397e-07);
        EXPECT_EQ(h.dateTime[0], 2025);
        EXPECT_EQ(h.dateTime[2], 17);
        EXPECT_STREQ(h.clipName, "A001.krvc"); // empty at 460: the file name
        CINEMADNG_HEADER cd;
        d.cinemaDngHeader(cd);
        EXPECT_STREQ(cd.szSoftware, "Korvane Ruro");
        EXPECT_STREQ(cd.szUniqueModel, "Korvane Torix");
        EXPECT_FLOAT_EQ(cd.fFps, c.expectFps);
        EXPECT_EQ(cd.nISO, c.expectIso);

        // Through the adapter the ISO is the stored value.
        KRVCDecoderAdapter a;
        ASSERT_TRUE(a.open(path));
        RawFrame f;
        ASSERT_TRUE(a.decodeNextFrame(f));
        EXPECT_EQ(f.iso, int(c.expectIso));
    }
}

TEST_F(LegacyDecoder, HeaderOfTheOlderLayout)
{
    KrvcClipWriter w(64, 32);
    // 4464 is 558 x 8, so the shortened width still passes the multiple-of-8 check and the clip
    // opens.
    w.header().nWidth = 70000; // the reader keeps the low 16 bits: 4464
    const std::string path = dir.file("old.krvc");
    const float fps = 47.952f;
    writeClip(path, w, {}, [&](std::vector<uint8_t>& b) {
        // The text has 15 characters, so 16 bytes include its terminating zero. The name has at
        // most 64 bytes before the frame rate at 524.
        std::memcpy(&b[460], "Scene 12 Take 3", 16);
        std::memcpy(&b[524], &fps, 4);
        // Bytes 528 to 559 get the values 1 to 32, so both ends of the reserved block can be
        // checked and a shift by one byte would show. Byte 559 is the last of the 560-byte image.
        for (int i = 0; i < 32; ++i)
            b[528 + size_t(i)] = uint8_t(i + 1);
        b[560] = 0xEE; // beyond the older image: not read
    });
    KRVCDecoder d(path);
    EXPECT_EQ(d.width(), 4464);
    KRVCDecoderAdapter a;
    ASSERT_TRUE(a.open(path));
    const CINEMADNG_HEADER h = a.cinemaDngHeader();
    EXPECT_STREQ(h.szClipName, "Scene 12 Take 3");
    EXPECT_FLOAT_EQ(h.fFps, fps);
    EXPECT_EQ(h.reserved[0], 1);
    EXPECT_EQ(h.reserved[31], 32);
    // The older image ends before these values, so they must come out as zero and not pick up the
    // marker byte at 560.
    for (float v : h.colorMatrix3)
        EXPECT_EQ(v, 0.0f);
    EXPECT_STREQ(h.szUniqueModel, "Korvane Torix");
    EXPECT_STREQ(h.szSoftware, "Korvane Ruro");
    // The exported header keeps the full 32-bit width, although width() reports the shortened
    // 4464.
    EXPECT_EQ(h.nWidth, 70000u);

    // Closed: the default header.
    a.close();
    EXPECT_EQ(a.cinemaDngHeader().nWidth, 4608u);
    EXPECT_EQ(a.cinemaDngHeader().fFps, 24.0f);
}

// Random frames hold units with max below min too; both decoders take the
// range modulo 1024 for them.
TEST_F(LegacyDecoder, AgreesWithTheCurrentDecoderSampleForSample)
{
    struct Geometry {
        uint32_t w, h;
        const char* why;
    };
    // All widths here are multiples of 8, because the legacy reader refuses others. Heights have
    // no such limit: 29 rows are three bands of 8 and 5 rows more.
    const Geometry geometries[] = {
        {64, 32, "four bands"},   {64, 24, "odd band count: middle band alone"},
        {16, 16, "two bands"},    {8, 8, "one band"},
        {56, 16, "width not a multiple of 28"}, {64, 29, "height not a multiple of 8"},
        {136, 48, "many units per pass"},
    };
    for (const Geometry& g : geometries) {
        SCOPED_TRACE(testing::Message() << g.w << "x" << g.h << " (" << g.why << ")");
        KrvcClipWriter w(g.w, g.h);
        std::vector<KrvcFrame> frames;
        // The seeds differ within a clip, such as 480, 481 and 482 for 64x32, so a frame delivered
        // in the wrong place cannot match.
        for (uint32_t i = 0; i < 3; ++i)
            frames.push_back(w.randomFrame(g.w * 7 + g.h + i));
        const std::string path = dir.file("agree.krvc");
        ASSERT_TRUE(w.writeClip(path, frames));

        KRVCDecoderAdapter legacy;
        KrvcRebuiltDecoderAdapter rebuilt;
        ASSERT_TRUE(legacy.open(path));
        ASSERT_TRUE(rebuilt.open(path));
        ASSERT_EQ(legacy.frameCount(), 3);
        RawFrame a, b;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(legacy.decodeNextFrame(a)) << i;
            ASSERT_TRUE(rebuilt.decodeNextFrame(b)) << i;
            EXPECT_EQ(*a.samples, *b.samples) << "frame " << i;
            // Agreement alone would also hold if both decoders made the same mistake, so the
            // legacy result is checked against the writer's samples too.
            EXPECT_EQ(*a.samples, frames[size_t(i)].expected) << "frame " << i;
            // This compares pointers: the adapter hands out one buffer under both names, not two
            // equal copies.
            EXPECT_EQ(a.samples, a.sourceSamples);
        }
    }
}

TEST_F(LegacyDecoder, AdapterDecodesAndPositions)
{
    KrvcClipWriter w(64, 32);
    std::vector<KrvcFrame> frames;
    for (uint32_t i = 0; i < 8; ++i)
        frames.push_back(w.randomFrame(i + 10));
    const std::string path = dir.file("eight.krvc");
    ASSERT_TRUE(w.writeClip(path, frames));

    KRVCDecoder d(path);
    // Frames 5, 6 and 7 are left of the eight, hence 3. A start past the end is moved back to the
    // last frame, unlike the adapter's seek, which refuses it.
    EXPECT_EQ(d.seek(5, 0), 3);
    ASSERT_EQ(d.decodeFrame(), 0);
    EXPECT_EQ(d.decodedSamples(), frames[5].expected);
    EXPECT_EQ(d.seek(100, 0), 1); // past the end: the last frame
    ASSERT_EQ(d.decodeFrame(), 0);
    EXPECT_EQ(d.decodedSamples(), frames[7].expected);
    EXPECT_EQ(d.decodeFrame(), 1);

    KRVCDecoderAdapter a;
    EXPECT_STREQ(a.backendName(), "legacy");
    ASSERT_TRUE(a.open(path));
    RawFrame f;
    // A buffer the caller alone holds is reused.
    f.samples = std::make_shared<std::vector<uint16_t>>(3);
    // A raw pointer remembers the buffer without adding an owner. A second shared_ptr would make
    // it shared, and the adapter would then replace it instead of reusing it. The buffer starts
    // with 3 elements, so reuse includes resizing it.
    const std::vector<uint16_t>* reused = f.samples.get();
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(a.decodeNextFrame(f)) << i;
        EXPECT_EQ(f.frameIndex, i);
        // Multiplying before dividing keeps rounding from adding up: frame 7 is at 7000000 / 24 =
        // 291666, while seven steps of 41666 would give 291662.
        EXPECT_EQ(f.timestampUs, int64_t(i) * 1000000 / 24);
        EXPECT_EQ(f.samples.get(), reused);
        EXPECT_EQ(*f.samples, frames[size_t(i)].expected);
    }
    EXPECT_FALSE(a.decodeNextFrame(f));
    EXPECT_EQ(a.lastError(), DecoderError::EndOfStream);
    // Valid positions are 0 to 7. The adapter refuses 8 and -1 rather than moving them into range.
    EXPECT_FALSE(a.seek(8));
    EXPECT_FALSE(a.seek(-1));
    EXPECT_EQ(a.lastError(), DecoderError::EndOfStream);
    ASSERT_TRUE(a.seek(1));
    EXPECT_EQ(a.lastError(), DecoderError::None);
    // A buffer someone else shares is not overwritten.
    const auto kept = f.samples;
    // kept is now a second owner of the buffer with frame 7, so this decode must use another one
    // and leave those samples alone.
    ASSERT_TRUE(a.decodeNextFrame(f));
    EXPECT_NE(f.samples, kept);
    EXPECT_EQ(f.frameIndex, 1);
    EXPECT_EQ(*f.samples, frames[1].expected);
    EXPECT_EQ(*kept, frames[7].expected);

    // close keeps the geometry and parameters of the last clip.
    a.close();
    // Size and frame count outlive close(), so they do not show whether a clip is open; decoding
    // still fails. cinemaDngHeader(), in contrast, goes back to its defaults.
    EXPECT_EQ(a.width(), 64);
    EXPECT_EQ(a.frameCount(), 8);
    EXPECT_FALSE(a.decodeNextFrame(f));
    EXPECT_EQ(a.lastError(), DecoderError::DecodeFailed);
}

TEST_F(LegacyDecoder, FailedReadsAndVanishedFiles)
{
    KrvcClipWriter w(64, 32);
    const std::vector<KrvcFrame> frames = {w.randomFrame(1), w.randomFrame(2), w.randomFrame(3)};
    for (bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "file removed" : "file truncated");
        const std::string path = dir.file("vanish.krvc");
        ASSERT_TRUE(w.writeClip(path, frames));
        KRVCDecoderAdapter a;
        ASSERT_TRUE(a.open(path));
        // Only the header area and frame 0 remain. The file is cut in both passes because on Linux
        // a removed file stays readable through an open handle: the cut makes the read fail, and
        // the removal changes only how the failure is reported.
        std::filesystem::resize_file(path, 4096 + w.frameBytes());
        if (removed)
            std::filesystem::remove(path);
        LogCapture::reset();
        RawFrame f;
        ASSERT_TRUE(a.decodeNextFrame(f));
        EXPECT_FALSE(a.decodeNextFrame(f));
        // The reader's error is 1 in both passes. The adapter's code depends on whether the path
        // still exists afterwards.
        EXPECT_EQ(a.lastError(), removed ? DecoderError::SourceUnavailable : DecoderError::DecodeFailed);
        EXPECT_TRUE(LogCapture::waitFor("KRVCDecoderAdapter: decode() failed with error 1 at index 1"));
        if (removed) {
            EXPECT_TRUE(LogCapture::waitFor("KRVCDecoderAdapter: backing file became unavailable: " + path));
        }
        // The failed stream stays failed.
        ASSERT_TRUE(a.seek(0));
        // Frame 0 is still whole in the truncated file and the seek succeeds, yet decoding does
        // not recover.
        EXPECT_FALSE(a.decodeNextFrame(f));
    }
}

TEST_F(LegacyDecoder, AdapterLevelsAndMessages)
{
    struct Case {
        uint8_t bitDepth, black;
        uint16_t white;
        float expectBlack, expectWhite;
        const char* line;
    };
    // With a stored white level of 0, white becomes 2^bits - 1 and black 2^bits / 32, whatever
    // black the header holds: 4095 and 128 for 12 bits, 16383 and 512 for 14. A depth of 20 is
    // handled as 10 bits, giving 1023 and 32. With white stored as 1000, both header values are
    // used.
    const Case cases[] = {
        {12, 0, 0, 128, 4095, "KRVCDecoderAdapter: bitDepth=12 whiteLevel=4095 blackLevel=128"},
        {14, 64, 0, 512, 16383, "KRVCDecoderAdapter: bitDepth=14 whiteLevel=16383 blackLevel=512"},
        {10, 200, 1000, 200, 1000, "KRVCDecoderAdapter: bitDepth=10 whiteLevel=1000 blackLevel=200"},
        {20, 255, 0, 32, 1023, "KRVCDecoderAdapter: White Level set to 1023 (bits=10)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        KrvcClipWriter w(64, 32);
        w.header().nBitDepth = c.bitDepth;
        w.header().nBlackLevel = c.black;
        w.header().nWhiteLevel = c.white;
        // Gains are the inverse of these values: 1 / 0.5 = 2, while 1 / 0.001 = 1000 is limited to
        // 64. Both appear in the log line checked below.
        w.header().fNeutralR = 0.5f;
        w.header().fNeutralB = 0.001f;
        w.header().nCfaPhase = 3;
        const std::string path = dir.file("levels.krvc");
        ASSERT_TRUE(w.writeClip(path, {w.randomFrame(1), w.randomFrame(2), w.randomFrame(3)}));
        LogCapture::reset();
        KRVCDecoderAdapter a;
        ASSERT_TRUE(a.open(path));
        EXPECT_FLOAT_EQ(a.rawParameters().blackLevels[3], c.expectBlack);
        EXPECT_FLOAT_EQ(a.rawParameters().whiteLevel, c.expectWhite);
        EXPECT_TRUE(LogCapture::waitFor(c.line));
        EXPECT_TRUE(LogCapture::waitFor("KRVCDecoderAdapter: WB header(inv) R=0.5 B=0.001 -> gain R=2 B=64 "
                                        "(pattern=GBRG) AsShot K=6500 Tint(CC)=0 iso=400 (value)"));
        EXPECT_TRUE(LogCapture::waitFor("KRVCDecoderAdapter: open success path=" + path + " frames=3 size=64x32"));
    }
}

// The reader's pool has a thread per CPU the process may run on (taskset, a
// container's CPU set), not per CPU of the machine.
TEST(LegacyDecoderPool, ThreadsFollowTheAffinityMask)
{
    // Counted before the mask is narrowed, so it is the number to expect once the mask is
    // restored.
    const unsigned all = korvane::test::affinityCpuCount();
    if (all < 2)
        GTEST_SKIP() << "one CPU: no mask to narrow";
    LegacyTempDir dir;
    KrvcClipWriter w(64, 32);
    const std::string path = dir.file("A001.krvc");
    ASSERT_TRUE(w.writeClip(path, {w.randomFrame(1), w.randomFrame(2)}));
    for (const unsigned k : {1u, 2u}) {
        SCOPED_TRACE(k);
        // The mask has to be narrowed before the reader is built, since the expected thread count
        // is that of the narrowed mask. The scope ends with each pass, so the next pass and the
        // last check start from the full set again.
        korvane::test::CpuAffinityScope narrow(k);
        ASSERT_TRUE(narrow.active());
        KRVCDecoder d(path);
        EXPECT_EQ(d.threadCount(), k);
        // An argument of 0 leaves the count to the pool, which must follow the same mask.
        EXPECT_EQ(DecodeTaskPool(0).threadCount(), k);
    }
    EXPECT_EQ(KRVCDecoder(path).threadCount(), all);
}
