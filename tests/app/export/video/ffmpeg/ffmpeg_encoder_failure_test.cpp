// Failures while encoding and closing: lost packet writes, a full disk, the
// abandoned file of closeFast and frames without usable pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "app/export/video/ffmpeg/FFmpegEncoder.h"
#include "support/EncoderTestFrames.h"
#include "support/LogCapture.h"
#include "support/TmpfsMount.h"

using namespace korvane::core;
using korvane::test::LogCapture;
using korvane::test::tempVideoPath;

namespace {

// Seekable in-memory output that fails one chosen write, or every write past
// a byte limit with "no space left".
struct MemorySink {
    std::vector<uint8_t> bytes;
    int64_t pos = 0;
    int writes = 0;
    int failWrite = -1;   // index of the write call that fails once
    int64_t limit = -1;   // bytes the "disk" holds
    bool contains(const char* tag) const
    {
        const size_t n = std::strlen(tag);
        return std::search(bytes.begin(), bytes.end(), tag, tag + n) != bytes.end();
    }
};

// The call is counted before any check, so a failed write uses up its index too: with failWrite at
// 3 the fourth call fails and the next one, index 4, no longer matches. A failure returns before
// pos or bytes change.
int sinkWrite(void* opaque, uint8_t* buf, int size)
{
    auto* s = static_cast<MemorySink*>(opaque);
    const int index = s->writes++;
    if (index == s->failWrite)
        return AVERROR(EIO);
    // The limit is on the end offset, not on a running total, so rewriting a range below it still
    // works on a full disk. With a limit of 60000, 4096 bytes at 57344 would end at 61440 and are
    // refused whole.
    if (s->limit >= 0 && s->pos + size > s->limit)
        return AVERROR(ENOSPC);
    // Grow only when the write ends past the current size; resizing to the new end every time
    // would cut off what follows a field patched after a seek back. A gap left by a seek past the
    // end is filled with zeros.
    if (static_cast<int64_t>(s->bytes.size()) < s->pos + size)
        s->bytes.resize(static_cast<size_t>(s->pos + size));
    std::memcpy(s->bytes.data() + s->pos, buf, static_cast<size_t>(size));
    s->pos += size;
    return size;
}

int64_t sinkSeek(void* opaque, int64_t offset, int whence)
{
    auto* s = static_cast<MemorySink*>(opaque);
    // FFmpeg may add AVSEEK_FORCE to whence as a flag, so it is masked off first. AVSEEK_SIZE asks
    // for the size and must leave pos alone.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return static_cast<int64_t>(s->bytes.size());
    case SEEK_SET: s->pos = offset; break;
    case SEEK_CUR: s->pos += offset; break;
    case SEEK_END: s->pos = static_cast<int64_t>(s->bytes.size()) + offset; break;
    default: return AVERROR(EINVAL);
    }
    return s->pos;
}

// The open callback ignores the path and hands out a write-only context on sink. The sink is held
// by reference and must outlive the encoder; the tests declare it before enc, so it is destroyed
// after it.
FFmpegEncoder::OutputIo memoryIo(MemorySink& sink)
{
    FFmpegEncoder::OutputIo io;
    io.open = [&sink](AVIOContext** ctx, const std::string&) {
        constexpr int kBuffer = 4096;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        *ctx = avio_alloc_context(buffer, kBuffer, 1, &sink, nullptr, sinkWrite, sinkSeek);
        return *ctx ? 0 : AVERROR(ENOMEM);
    };
    io.close = [](AVIOContext** ctx) {
        if (!*ctx)
            return 0;
        // Up to 4096 bytes may still wait in the buffer, and their write can be the first to find
        // the disk full, so the error is read after the flush and before the context is freed.
        avio_flush(*ctx);
        const int err = (*ctx)->error;
        // avio_context_free leaves the buffer to its owner. It is freed through the context
        // because FFmpeg may have replaced the one given to avio_alloc_context.
        av_freep(&(*ctx)->buffer);
        avio_context_free(ctx);
        return err;
    };
    return io;
}

// Noise compresses badly, so a few small frames make many bytes.
RGBFrame noiseFrame(int w, int h, unsigned seed)
{
    RGBFrame f = korvane::test::makeFlatI420(w, h, 128);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < f.data->size(); ++i)
        (*f.data)[i] = static_cast<uint8_t>(16 + rng() % 220);
    return f;
}

EncoderSettings noiseSettings(const std::string& path)
{
    EncoderSettings s;
    s.width = 320;
    s.height = 180;
    s.fps = 24.0;
    s.codec = H264;
    s.crf = 0;
    s.outputPath = path;
    return s;
}

bool encodeNoise(FFmpegEncoder& enc, int frames)
{
    for (int i = 0; i < frames; ++i)
        if (!enc.encodeFrame(noiseFrame(320, 180, static_cast<unsigned>(i))))
            return false;
    return true;
}

TEST(EncoderFailure, LostPacketWriteFailsCloseButTheTrailerIsStillWritten)
{
    MemorySink sink;
    sink.failWrite = 3;
    FFmpegEncoder enc;
    enc.setOutputIo(memoryIo(sink));
    ASSERT_TRUE(enc.open(noiseSettings("memory.mp4"))) << enc.lastError();
    // Encoding still reports success after the lost write; the failure is held back until close.
    ASSERT_TRUE(encodeNoise(enc, 24));
    EXPECT_FALSE(enc.close());
    EXPECT_EQ(enc.lastError().rfind("failed to write encoded packet: ", 0), 0u) << enc.lastError();
    // More than three calls shows that the one with index 3 was really made.
    EXPECT_GT(sink.writes, 3);
    EXPECT_TRUE(sink.contains("moov")); // the index reached the file
}

TEST(EncoderFailure, FullDiskFailsCloseWithTheTrailerOrCloseText)
{
    MemorySink sink;
    // One raw I420 frame here is 320 * 180 * 3 / 2 = 86400 bytes, so 24 noise frames at CRF 0 run
    // well past this limit.
    sink.limit = 60000;
    FFmpegEncoder enc;
    enc.setOutputIo(memoryIo(sink));
    ASSERT_TRUE(enc.open(noiseSettings("memory.mp4"))) << enc.lastError();
    LogCapture::reset();
    ASSERT_TRUE(encodeNoise(enc, 24));
    EXPECT_FALSE(enc.close());
    // The run's error and the writer's log line name the full disk.
    const std::string& e = enc.lastError();
    EXPECT_TRUE(e == "[FATAL_DISK] failed to write output trailer: No space left on device" ||
                e == "[FATAL_DISK] failed to close output file: No space left on device")
        << e;
    EXPECT_TRUE(LogCapture::waitFor("[FATAL_DISK] Async writer failed to write frame: -28: No space left on device"));
    EXPECT_TRUE(LogCapture::waitFor("closeOk=0"));
}

// The header's write finds the disk full: the error names the system's
// reason, as the DNG and KRVC writers' do, whether the bytes go through the
// program's own I/O or FFmpeg's file I/O (/dev/full, full on every write).
TEST(EncoderFailure, AHeaderThatFindsTheDiskFullSaysSo)
{
    {
        MemorySink sink;
        sink.limit = 0;
        FFmpegEncoder enc;
        enc.setOutputIo(memoryIo(sink));
        EXPECT_FALSE(enc.open(noiseSettings("memory.mp4")));
        EXPECT_EQ(enc.lastError(), "[FATAL_DISK] Could not write header: No space left on device");
    }
    {
        EncoderSettings settings = noiseSettings(tempVideoPath("full-header.mp4"));
        // /dev/full has no extension, so the container still has to come from the .mp4 of
        // outputPath; writePath only says where the bytes go.
        settings.writePath = "/dev/full";
        FFmpegEncoder enc;
        EXPECT_FALSE(enc.open(settings));
        EXPECT_EQ(enc.lastError(), "[FATAL_DISK] Could not write header: No space left on device");
    }
}

class SmallTmpfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tmpfs_.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs_.error();
        dir_ = tmpfs_.path();
    }
    korvane::test::TmpfsMount tmpfs_{"korvane_tmpfs", "128k"};
    std::filesystem::path dir_;
};

TEST_F(SmallTmpfs, FullFileSystemFailsClose)
{
    FFmpegEncoder enc;
    ASSERT_TRUE(enc.open(noiseSettings((dir_ / "full.mp4").string()))) << enc.lastError();
    ASSERT_TRUE(encodeNoise(enc, 24));
    EXPECT_FALSE(enc.close());
    const std::string& e = enc.lastError();
    EXPECT_TRUE(e.rfind("[FATAL_DISK] failed to write output trailer: ", 0) == 0 ||
                e.rfind("[FATAL_DISK] failed to close output file: ", 0) == 0)
        << e;
    EXPECT_NE(e.find("No space left on device"), std::string::npos) << e;
}

TEST(EncoderFailure, CloseFastAbandonsTheFileWithoutTrailer)
{
    const std::string path = tempVideoPath("abandoned.mp4");
    FFmpegEncoder enc;
    ASSERT_TRUE(enc.open(noiseSettings(path))) << enc.lastError();
    ASSERT_TRUE(encodeNoise(enc, 8));
    enc.closeFast();
    const QByteArray bytes = korvane::test::readFileBytes(QString::fromStdString(path));
    EXPECT_TRUE(bytes.contains("ftyp"));
    // ftyp is written with the header and moov with the trailer, so a file that has the first
    // without the second was abandoned in between. Without that index the probe finds no streams.
    EXPECT_FALSE(bytes.contains("moov"));
    EXPECT_FALSE(korvane::test::probeFile(path).contains("streams"));
}

TEST(EncoderFailure, FramesWithoutUsablePixelsAreRefused)
{
    FFmpegEncoder enc;
    ASSERT_TRUE(enc.open(noiseSettings(tempVideoPath("refused.mp4")))) << enc.lastError();

    RGBFrame empty;
    empty.width = 320;
    empty.height = 180;
    empty.format = RGBFrameI420;
    EXPECT_FALSE(enc.encodeFrame(empty));
    EXPECT_EQ(enc.lastError(), ""); // no text for a frame without data

    RGBFrame shortFrame = korvane::test::makeFlatI420(320, 180, 100);
    // 57600 bytes hold the luma plane only; I420 at this size needs 86400.
    shortFrame.data->resize(320 * 180);
    EXPECT_FALSE(enc.encodeFrame(shortFrame));
    EXPECT_NE(enc.lastError().find("smaller than its layout needs"), std::string::npos);
    EXPECT_EQ(enc.frameCount(), 0);

    // A refused frame neither counts nor ends the run: the same encoder takes a good one and
    // closes normally.
    EXPECT_TRUE(enc.encodeFrame(korvane::test::makeFlatI420(320, 180, 100)));
    EXPECT_TRUE(enc.close());
    EXPECT_FALSE(enc.encodeFrame(korvane::test::makeFlatI420(320, 180, 100))); // closed
}

} // namespace
