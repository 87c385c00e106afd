// What the encoder writes, read back with ffprobe and ffmpeg: codec, profile,
// pixel format, frame count, rate, colour tags and metadata; 10-bit
// precision through every path; placement of letterboxed pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include "app/export/video/ffmpeg/FFmpegEncoder.h"
#include "app/export/video/ffmpeg/LetterboxFit.h"
#include "support/EncoderTestFrames.h"

using namespace korvane::core;
using korvane::test::decodeFirstFrame;
using korvane::test::makeRampFrame;
using korvane::test::probeFile;
using korvane::test::tempVideoPath;
using korvane::test::word;

namespace {

// One row of the file test. The name goes into both the output file name and the gtest case name,
// so it must keep to letters, digits and underscores. The profile field is what the encoder is
// asked for, while the last three fields are what ffprobe prints, and the two can differ: "high"
// is requested for H.264 and "Constrained Baseline" comes back.
struct FileCase {
    const char* name;
    VideoCodecType codec;
    const char* profile;
    int layout;
    bool msb;
    const char* codecName;
    const char* probedProfile;
    const char* probedPixFmt;
};

class EncodedFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(EncodedFileTest, FfprobeReadsCodecFormatFramesRateTagsAndMetadata)
{
    const FileCase c = GetParam();
    EncoderSettings s;
    s.width = 1920;
    s.height = 1080;
    s.fps = 24.0;
    s.codec = c.codec;
    // ProRes has no CRF scale, so it gets -1 and its quality follows from the flavour, which
    // travels in proresProfile rather than profile.
    s.crf = c.codec == ProRes ? -1 : 23;
    s.outputPath = tempVideoPath(std::string("full_") + c.name + ".mov");
    if (c.codec == ProRes)
        s.proresProfile = c.profile;
    else
        s.profile = c.profile;
    FFmpegEncoder enc;
    ASSERT_TRUE(enc.open(s)) << enc.lastError();
    // A single picture is enough, since this test checks the file's properties and not its
    // content. Sent 48 times at 24 fps, it makes a two-second clip.
    const RGBFrame frame = makeRampFrame(c.layout, 1920, 1080, c.msb);
    for (int i = 0; i < 48; ++i)
        ASSERT_TRUE(enc.encodeFrame(frame)) << enc.lastError();
    // The file must be closed before it is probed, because the muxer writes the MOV index at the
    // end and ffprobe cannot read the streams without it.
    ASSERT_TRUE(enc.close()) << enc.lastError();

    const nlohmann::json info = probeFile(s.outputPath);
    // The key is looked up with contains() first, since operator[] on a const json object is
    // undefined for a missing key. The dump shows what ffprobe returned instead.
    ASSERT_TRUE(info.contains("streams") && !info["streams"].empty()) << info.dump();
    const nlohmann::json& st = info["streams"][0];
    EXPECT_EQ(st.value("codec_name", ""), c.codecName);
    EXPECT_EQ(st.value("profile", ""), c.probedProfile);
    EXPECT_EQ(st.value("pix_fmt", ""), c.probedPixFmt);
    // ffprobe gives the counted frames as a string, hence "48" and not 48. A missing field falls
    // back to the empty string and fails the comparison instead of throwing.
    EXPECT_EQ(st.value("nb_read_frames", ""), "48");
    EXPECT_EQ(st.value("r_frame_rate", ""), "24/1");
    EXPECT_EQ(st.value("width", 0), 1920);
    EXPECT_EQ(st.value("height", 0), 1080);
    EXPECT_EQ(st.value("color_primaries", ""), "bt709");
    EXPECT_EQ(st.value("color_transfer", ""), "bt709");
    EXPECT_EQ(st.value("color_space", ""), "bt709");
    EXPECT_EQ(st.value("color_range", ""), "tv");
    // HEVC in MOV can be tagged hev1 or hvc1, and Apple's players expect hvc1, so the tag is
    // checked on top of the codec name.
    if (c.codec == H265) {
        EXPECT_EQ(st.value("codec_tag_string", ""), "hvc1");
    }
    // The empty object stands in when the container has no tags, so the artist and comment checks
    // then fail with a readable message.
    const nlohmann::json tags = info["format"].value("tags", nlohmann::json::object());
    EXPECT_EQ(tags.value("artist", ""), "KORVANE");
    EXPECT_EQ(tags.value("comment", ""), "Exported with KORVANE Ruro");
    EXPECT_FALSE(tags.contains("title"));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, EncodedFileTest,
    ::testing::Values(
        // The ultrafast preset uses no High-profile tool, so x264 signals
        // the lowest profile that fits.
        FileCase{"h264", H264, "high", RGBFrameI420, false, "h264", "Constrained Baseline",
                 "yuv420p"},
        FileCase{"hevc10", H265, "main10", RGBFrameP010, false, "hevc", "Main 10", "yuv420p10le"},
        FileCase{"prores_hq", ProRes, "hq", RGBFrameYuv422P10, false, "prores", "HQ", "yuv422p10le"},
        // FFmpeg's ProRes decoder reports 4:4:4 as 12-bit.
        FileCase{"prores_4444", ProRes, "4444", RGBFrameP410, true, "prores", "4444", "yuv444p12le"}),
    [](const auto& info) { return std::string(info.param.name); });

// One route of a 10-bit picture into a 640x360 file. The frame size picks the route: 640x360 fits
// directly, 640x272 needs bars, and 1280x720 is scaled to half.
struct RampCase {
    const char* name;
    VideoCodecType codec;
    const char* profile;
    int layout;
    bool msb;
    int frameW, frameH; // into 640x360
    // This must name a 10-bit format with two bytes per sample, since the checks use 10-bit
    // levels. ProRes 4444 decodes as 12-bit, and asking for yuv444p10le brings black from 256 back
    // to 64.
    const char* decodeFmt;
};

class TenBitRampTest : public ::testing::TestWithParam<RampCase> {};

// A 10-bit ramp keeps far more than 256 luma codes and its range (a sample
// read with the wrong word alignment comes out 64 times too dark or clipped).
TEST_P(TenBitRampTest, RampSurvivesWithItsPrecisionAndLevels)
{
    const RampCase c = GetParam();
    const int W = 640, H = 360;
    EncoderSettings s;
    s.width = W;
    s.height = H;
    s.fps = 24.0;
    s.codec = c.codec;
    s.crf = c.codec == ProRes ? -1 : 12;
    s.outputPath = tempVideoPath(std::string("ramp_") + c.name + ".mov");
    if (c.codec == ProRes)
        s.proresProfile = c.profile;
    else
        s.profile = c.profile;
    FFmpegEncoder enc;
    ASSERT_TRUE(enc.open(s)) << enc.lastError();
    const RGBFrame frame = makeRampFrame(c.layout, c.frameW, c.frameH, c.msb);
    // x265 3.5 with B-frames stamps unusable decode times on clips shorter
    // than its B-frame delay, so give it a few frames.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(enc.encodeFrame(frame)) << enc.lastError();
    ASSERT_TRUE(enc.close()) << enc.lastError();

    const std::vector<uint8_t> raw = decodeFirstFrame(s.outputPath, c.decodeFmt);
    // 640 * 360 * 2 is 460800 bytes of luma alone. The chroma planes follow it and their size
    // depends on the format, so this is a lower bound.
    ASSERT_GE(raw.size(), static_cast<size_t>(W) * H * 2);
    // The fit tells the test where to look. A 640x272 frame gets y = (360 - 272) / 2 = 44, so the
    // row sampled below is 44 + 136 = 180. The sizes and offsets in these cases are even already,
    // so the two evenness flags change nothing.
    const LetterboxFit fit = computeLetterboxFit(c.frameW, c.frameH, W, H, 0.0, true, true);
    const int row = fit.y + fit.height / 2;
    std::set<uint16_t> codes;
    for (int x = fit.x; x < fit.x + fit.width; ++x)
        codes.insert(word(raw, static_cast<size_t>(row) * W + x));
    // A path that passes through 8 bits at some point can leave at most 256 different codes, so a
    // larger count proves that the extra precision arrived. The set is ordered, so its first and
    // last elements are the darkest and brightest codes.
    EXPECT_GT(codes.size(), 256u);
    EXPECT_NEAR(*codes.begin(), 64, 12);
    EXPECT_NEAR(*codes.rbegin(), 940, 12);
    // The direct and scaled cases fill the frame and have no bars to check. With bars of 44 rows,
    // rows 4 and 356 lie well inside them. The index passed to word() counts samples, not bytes.
    if (fit.bars) {
        EXPECT_NEAR(word(raw, 4 * W + W / 2), 64, 3);                      // bar above
        EXPECT_NEAR(word(raw, static_cast<size_t>(H - 4) * W + W / 2), 64, 3); // bar below
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TenBitRampTest,
    ::testing::Values(
        RampCase{"hevc_direct", H265, "main10", RGBFrameP010, false, 640, 360, "yuv420p10le"},
        RampCase{"hevc_letterbox", H265, "main10", RGBFrameP010, false, 640, 272, "yuv420p10le"},
        RampCase{"hevc_scaled", H265, "main10", RGBFrameP010, false, 1280, 720, "yuv420p10le"},
        RampCase{"prores_direct", ProRes, "hq", RGBFrameYuv422P10, false, 640, 360, "yuv422p10le"},
        RampCase{"prores_letterbox", ProRes, "hq", RGBFrameYuv422P10, false, 640, 272, "yuv422p10le"},
        RampCase{"prores_scaled", ProRes, "hq", RGBFrameYuv422P10, false, 1280, 720, "yuv422p10le"},
        RampCase{"prores4444", ProRes, "4444", RGBFrameP410, true, 640, 360, "yuv444p10le"},
        RampCase{"prores4444_letterbox", ProRes, "4444", RGBFrameP410, true, 640, 272, "yuv444p10le"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file written through the descriptor the caller made is the file FFmpeg
// writes when it opens the name itself, byte for byte (the MP4 and MOV
// muxers seek back to finish their index), and reads back whole.
TEST(DescriptorOutput, MatchesFfmpegsOwnFileByteForByte)
{
    struct Case {
        const char* name;
        VideoCodecType codec;
        const char* profile;
        int layout;
    };
    for (const Case& c : {Case{"h264.mp4", H264, "high", RGBFrameI420}, Case{"h265.mov", H265, "main10", RGBFrameP010}}) {
        SCOPED_TRACE(c.name);
        std::vector<char> bytes[2];
        // Pass 0 lets FFmpeg open the name and pass 1 writes through the descriptor. Settings and
        // pictures are the same in both, so a difference in the bytes can come only from the
        // output route, provided that encoding is repeatable and no creation time is stored.
        for (int viaDescriptor = 0; viaDescriptor < 2; ++viaDescriptor) {
            EncoderSettings s;
            s.width = 128;
            s.height = 72;
            s.fps = 24.0;
            s.codec = c.codec;
            s.crf = 23;
            s.profile = c.profile;
            s.outputPath = tempVideoPath(std::string(viaDescriptor ? "fd_" : "named_") + c.name);
            ::unlink(s.outputPath.c_str());
            int fd = -1;
            if (viaDescriptor) {
                // O_EXCL makes open() fail when the name exists, which is why a file left from an
                // earlier run is unlinked first.
                fd = ::open(s.outputPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                s.writeFd = fd;
                // The name is never opened again: a different one would do.
                s.writePath = s.outputPath + ".unused";
            }
            FFmpegEncoder enc;
            ASSERT_TRUE(enc.open(s)) << enc.lastError();
            for (int i = 0; i < 24; ++i)
                ASSERT_TRUE(enc.encodeFrame(makeRampFrame(c.layout, 128, 72, false, i))) << enc.lastError();
            ASSERT_TRUE(enc.close()) << enc.lastError();
            // The test opened the descriptor and closes it itself, after enc.close() because the
            // muxer still writes its index there. On the named pass fd is still -1.
            if (fd >= 0)
                ::close(fd);
            std::ifstream in(s.outputPath, std::ios::binary);
            bytes[viaDescriptor].assign(std::istreambuf_iterator<char>(in), {});
            if (viaDescriptor) {
                // No file may appear under writePath, which shows that the output went through the
                // descriptor alone.
                EXPECT_FALSE(std::ifstream(s.writePath).good());
                const nlohmann::json info = probeFile(s.outputPath);
                ASSERT_TRUE(info.contains("streams") && !info["streams"].empty()) << info.dump();
                EXPECT_EQ(info["streams"][0].value("nb_read_frames", ""), "24");
            }
        }
        // Two unreadable files would both give empty vectors and compare equal, so emptiness is
        // ruled out first.
        ASSERT_FALSE(bytes[0].empty());
        // EXPECT_TRUE with the sizes is used in place of EXPECT_EQ, which would print the contents
        // of both files on a mismatch.
        EXPECT_TRUE(bytes[0] == bytes[1]) << bytes[0].size() << " vs " << bytes[1].size() << " bytes";
    }
}

TEST(Letterbox, FitGeometry)
{
    struct Case {
        int fw, fh, W, H;
        double aspect;
        bool evenW, evenH;
        LetterboxFit expected;
    };
    // With aspect 2.39 the height is 1920 / 2.39 = 803.3, so 803 rows, or 802 when the height must
    // be even. The offset for 802 would be 139 and drops to 138 to stay even too. Aspect 0.0 keeps
    // the frame's own shape, and an empty 0x0 frame fills the output without bars.
    const Case cases[] = {
        {3840, 1608, 3840, 2160, 0.0, true, true, {3840, 1608, 0, 276, true}},
        {1920, 1080, 1920, 1080, 2.39, true, true, {1920, 802, 0, 138, true}},
        {1920, 1080, 1920, 1080, 2.39, false, false, {1920, 803, 0, 138, true}},
        {1920, 1080, 1920, 1080, 0.0, true, true, {1920, 1080, 0, 0, false}},
        {1080, 1080, 1920, 1080, 0.0, true, true, {1080, 1080, 420, 0, true}}, // pillarbox
        {3840, 2160, 1920, 1080, 0.0, true, true, {1920, 1080, 0, 0, false}},  // scaled only
        {0, 0, 640, 360, 0.0, true, true, {640, 360, 0, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fw) + "x" + std::to_string(c.fh) + " aspect " +
                     std::to_string(c.aspect));
        const LetterboxFit f = computeLetterboxFit(c.fw, c.fh, c.W, c.H, c.aspect, c.evenW, c.evenH);
        EXPECT_EQ(f.width, c.expected.width);
        EXPECT_EQ(f.height, c.expected.height);
        EXPECT_EQ(f.x, c.expected.x);
        EXPECT_EQ(f.y, c.expected.y);
        EXPECT_EQ(f.bars, c.expected.bars);
    }
}

TEST(Letterbox, WidescreenPictureSitsBetweenVideoBlackBars)
{
    const int W = 3840, H = 2160;
    EncoderSettings s;
    s.width = W;
    s.height = H;
    s.fps = 24.0;
    s.codec = H264;
    s.crf = 10;
    s.outputPath = tempVideoPath("letterbox_uhd.mp4");
    FFmpegEncoder enc;
    ASSERT_TRUE(enc.open(s)) << enc.lastError();
    ASSERT_TRUE(enc.encodeFrame(korvane::test::makeFlatI420(3840, 1608, 180))) << enc.lastError();
    ASSERT_TRUE(enc.close()) << enc.lastError();

    const std::vector<uint8_t> raw = decodeFirstFrame(s.outputPath, "yuv420p");
    // The planes are packed as Y, U, V with no padding: 8294400 bytes of luma and two quarter-size
    // chroma planes, 12441600 in all. The plane pointers below rely on this.
    ASSERT_EQ(raw.size(), static_cast<size_t>(W) * H * 3 / 2);
    auto lumaAt = [&](int y) { return static_cast<int>(raw[static_cast<size_t>(y) * W + W / 2]); };
    const uint8_t* u = raw.data() + static_cast<size_t>(W) * H;
    const uint8_t* v = u + static_cast<size_t>(W / 2) * (H / 2);
    // The bars are (2160 - 1608) / 2 = 276 rows each, so the picture covers rows 276 to 1883. Rows
    // 272 and 1886 are just outside it and 280 and 1880 just inside, which leaves the codec a
    // little room to blur the edge.
    for (int y : {0, 100, 272, 1886, 2100, 2159})
        EXPECT_NEAR(lumaAt(y), 16, 3) << "row " << y;
    for (int y : {280, 1080, 1880})
        EXPECT_NEAR(lumaAt(y), 180, 3) << "row " << y;
    // Chroma has half the rows, so 10 and 1050 stand for luma rows 20 and 2100, one in each bar.
    // Black needs neutral chroma of 128 there; zeros would show as green.
    for (int cy : {10, 1050}) {
        EXPECT_NEAR(u[static_cast<size_t>(cy) * (W / 2) + W / 4], 128, 3);
        EXPECT_NEAR(v[static_cast<size_t>(cy) * (W / 2) + W / 4], 128, 3);
    }
    // The picture starts at row 276.
    int firstBright = -1;
    // The level 100 lies between bar black at 16 and the picture at 180. If no row passes it,
    // firstBright stays -1 and the check fails.
    for (int y = 0; y < H && firstBright < 0; ++y)
        if (lumaAt(y) > 100)
            firstBright = y;
    EXPECT_NEAR(firstBright, 276, 2);
}

} // namespace
