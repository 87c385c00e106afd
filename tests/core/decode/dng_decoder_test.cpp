// The DNG decoder on small DNG files written by the test: folder listing and
// natural order, single files and sequences, levels, mosaic and white
// balance, and files it must refuse.

#include "core/decode/DecoderFactory.h"
#include "core/decode/DngDecoderAdapter.h"
#include "core/decode/DngFileList.h"
#include "core/decode/DngRawParameters.h"
#include "support/DngTestWriter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace korvane::core;
using korvane::test::DngTestImage;
using korvane::test::LogCapture;
using korvane::test::dngTestSamples;
using korvane::test::writeDngTestFile;

namespace {

// Declared first in the tests that use it, so decoders created later are destroyed before the
// directory and its files are removed.
struct DngTempDir {
    QTemporaryDir dir;
    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
    std::string path() const { return dir.path().toStdString(); }
};

// Narrows the writer's 32-bit samples to the decoder's 16-bit type by keeping the low 16 bits, so
// whole vectors can be compared. Values up to 65535 are unchanged.
std::vector<uint16_t> low16(const std::vector<uint32_t>& v) { return std::vector<uint16_t>(v.begin(), v.end()); }

} // namespace

TEST(DngFiles, NaturalOrder)
{
    struct Case {
        const char* a;
        const char* b;
    };
    // Digit runs compare as numbers, so 2 comes before 10. When the numbers are equal the shorter
    // run goes first, as with 7 and 007. Letters compare by character code, which puts "B" before
    // "a", and directories are ignored, so /z/b/f1.dng precedes /a/f2.dng.
    const Case lessCases[] = {
        {"frame2.dng", "frame10.dng"}, {"x7.dng", "x007.dng"},     {"B.dng", "a.dng"},
        {"a10.dng", "a10x.dng"},       {"/z/b/f1.dng", "/a/f2.dng"}, {"f0.dng", "f00.dng"},
        {"f9.dng", "f10a.dng"},        {"a.dng", "ab.dng"},
    };
    for (const Case& c : lessCases) {
        SCOPED_TRACE(testing::Message() << c.a << " < " << c.b);
        EXPECT_TRUE(naturalFileNameLess(c.a, c.b));
        // Checking the reverse as well shows the order is strict, which std::sort needs from a
        // comparison.
        EXPECT_FALSE(naturalFileNameLess(c.b, c.a));
    }
    // The same file name in two directories is not less, because only the name part takes part.
    EXPECT_FALSE(naturalFileNameLess("/x/f12.dng", "/y/f12.dng"));
}

TEST(DngFiles, ListingFiltersByExtensionAndSorts)
{
    DngTempDir dir;
    // The extension matches in any letter case. A file named just "dng" has no extension, and
    // "e.dng.bak" ends in a different one, so neither may be listed.
    for (const char* name : {"c.Dng", "a.DNG", "b.dng", "d.tif", "dng", "e.dng.bak"})
        std::ofstream(dir.file(name)) << "x";
    // A directory with a matching name must be left out too, which is why three entries are
    // expected and not four.
    std::filesystem::create_directory(dir.file("f.dng"));
    std::vector<std::string> files;
    std::string error;
    ASSERT_TRUE(listDngFiles(dir.path(), files, error));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], dir.file("a.DNG"));
    EXPECT_EQ(files[1], dir.file("b.dng"));
    EXPECT_EQ(files[2], dir.file("c.Dng"));

    DngTempDir empty;
    // A folder without matches counts as a failure. The list still holds three paths from the call
    // above, so the next check proves it is cleared.
    EXPECT_FALSE(listDngFiles(empty.path(), files, error));
    EXPECT_TRUE(files.empty());
    EXPECT_FALSE(listDngFiles(empty.file("missing"), files, error));
}

TEST(DngRawParameters, CfaAndGains)
{
    // The four colours are the 2x2 mosaic cell read row by row, with 0 red, 1 green and 2 blue.
    // {1, 0, 2, 1} is green, red over blue, green, hence GRBG.
    struct Cfa {
        int colours[4];
        int pattern;
    };
    // The last two rows are not Bayer cells: one is red throughout, the other has both greens in
    // the same column. They must give CfaUnknown and not the nearest pattern.
    const Cfa cfas[] = {
        {{0, 1, 1, 2}, CfaRGGB}, {{2, 1, 1, 0}, CfaBGGR}, {{1, 0, 2, 1}, CfaGRBG},
        {{1, 2, 0, 1}, CfaGBRG}, {{0, 0, 0, 0}, CfaUnknown}, {{1, 0, 1, 2}, CfaUnknown},
    };
    for (const Cfa& c : cfas)
        EXPECT_EQ(detectCfaPattern(c.colours), c.pattern);
    LogCapture::reset();
    const int red[4] = {0, 0, 0, 0};
    detectCfaPattern(red);
    EXPECT_TRUE(LogCapture::waitFor("DngDecoderAdapter: unrecognized CFA pattern [0,0;0,0]"));

    struct Gains {
        std::vector<double> neutral, balance;
        float expect[4];
    };
    // Each gain is 1 / (neutral * balance), written in the order green, red, blue, green. In the
    // third row red is 1 / (0.5 * 2) = 1, while the balances 0 and -1 count as 1, giving green 2
    // and blue 4. Gains stop at 64, so a neutral of 0.001 gives 64 and not 1000. A neutral of 0 or
    // as small as 1e-7 gives 1.
    const Gains gains[] = {
        {{0.5, 1.0, 0.25}, {}, {1.0f, 2.0f, 4.0f, 1.0f}},
        {{0.0, 1.0, 0.01}, {}, {1.0f, 1.0f, 64.0f, 1.0f}},
        {{0.5, 0.5, 0.25}, {2.0, 0.0, -1.0}, {2.0f, 1.0f, 4.0f, 2.0f}},
        {{0.001, 2.0, 1e-7}, {1.0, 1.0, 1.0}, {0.5f, 64.0f, 1.0f, 0.5f}},
    };
    for (const Gains& g : gains) {
        float out[4];
        dngGainsFromNeutral(g.neutral, g.balance, out);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(out[i], g.expect[i]) << i;
    }
}

TEST(DngDecoder, SingleFile)
{
    DngTempDir dir;
    DngTestImage im;
    im.width = 40;
    im.height = 24;
    // Green, red, blue, green: the cell that the log line and the frame must both report as GRBG.
    im.cfa = {1, 0, 2, 1};
    im.blackLevel = 64;
    im.whiteLevel = 60000;
    im.asShotNeutral = std::array<double, 3>{0.5, 1.0, 0.25};
    im.iso = 800;
    const std::string path = dir.file("one.dng");
    ASSERT_TRUE(writeDngTestFile(path, im));

    EXPECT_FALSE(createDecoder(path)); // DNG input is not a supported source

    // Clears what the factory call may have logged, so the messages below come from this open.
    LogCapture::reset();
    DngDecoderAdapter a;
    ASSERT_TRUE(a.open(path));
    EXPECT_FALSE(a.isSequence());
    EXPECT_EQ(a.width(), 40);
    EXPECT_EQ(a.height(), 24);
    EXPECT_EQ(a.frameCount(), 1);
    EXPECT_DOUBLE_EQ(a.fps(), 24.0);
    EXPECT_EQ(a.bitDepth(), 16);
    EXPECT_TRUE(LogCapture::waitFor("DngDecoderAdapter: opened DNG path=" + path +
                                    " size=40x24 bayer=GRBG white=60000 black=64 bitDepth=16 iso=800"));
    // The gains are the reciprocals of the neutrals: 1 / 0.5 = 2 for red and 1 / 0.25 = 4 for
    // blue.
    EXPECT_TRUE(LogCapture::waitFor("DngDecoderAdapter: WB neutral R=0.5 G=1 B=0.25 -> gains R=2 B=4"));

    RawFrame f;
    ASSERT_TRUE(a.decodeNextFrame(f));
    EXPECT_EQ(f.frameIndex, 0);
    EXPECT_EQ(f.timestampUs, 0);
    EXPECT_EQ(f.stride, 40);
    EXPECT_EQ(*f.samples, low16(dngTestSamples(im)));
    EXPECT_EQ(f.samples, f.sourceSamples);
    EXPECT_EQ(f.cfaPattern, CfaGRBG);
    EXPECT_FLOAT_EQ(f.blackLevels[2], 64.0f);
    EXPECT_FLOAT_EQ(f.whiteLevel, 60000.0f);
    EXPECT_FLOAT_EQ(f.wbGains[1], 2.0f);
    EXPECT_FLOAT_EQ(f.wbGains[2], 4.0f);
    EXPECT_EQ(f.iso, 800);
    // A single file is a clip of one frame, so the second read fails and 0 is the only position
    // that can be sought. Seeking there makes the frame readable again.
    EXPECT_FALSE(a.decodeNextFrame(f));
    EXPECT_FALSE(a.seek(1));
    ASSERT_TRUE(a.seek(0));
    ASSERT_TRUE(a.decodeNextFrame(f));
    EXPECT_EQ(f.frameIndex, 0);

    a.close();
    EXPECT_EQ(a.width(), 0);
    EXPECT_EQ(a.frameCount(), 0);
    // Closing also ends decoding; the position reached before does not survive it.
    EXPECT_FALSE(a.decodeNextFrame(f));
}

TEST(DngDecoder, MosaicLevelsAndDerivedWhite)
{
    struct Case {
        std::array<uint8_t, 4> cfa;
        uint32_t bits;
        int pattern;
        float white;
    };
    // The test sets no white level, so the decoder has to derive it from the bit depth as 2^bits -
    // 1: 12 bits give 4095 and 14 bits give 16383.
    const Case cases[] = {
        {{0, 1, 1, 2}, 12, CfaRGGB, 4095.0f},
        {{2, 1, 1, 0}, 10, CfaBGGR, 1023.0f},
        {{1, 2, 0, 1}, 14, CfaGBRG, 16383.0f},
        {{1, 0, 2, 1}, 16, CfaGRBG, 65535.0f},
    };
    DngTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        DngTestImage im;
        // 26 samples take 260 bits (32.5 bytes) at 10 bits and 364 bits (45.5 bytes) at 14, so a
        // reader that ignores row padding would shift every row after the first.
        im.width = 26; // packed rows end mid-byte for 10 and 14 bits
        im.height = 24;
        im.bitsPerSample = c.bits;
        im.cfa = c.cfa;
        const std::string path = dir.file("bits.dng");
        ASSERT_TRUE(writeDngTestFile(path, im));
        LogCapture::reset();
        DngDecoderAdapter a;
        ASSERT_TRUE(a.open(path));
        EXPECT_EQ(a.bitDepth(), int(c.bits));
        EXPECT_EQ(a.rawParameters().cfaPattern, c.pattern);
        EXPECT_FLOAT_EQ(a.rawParameters().whiteLevel, c.white);
        EXPECT_TRUE(LogCapture::waitFor("DngDecoderAdapter: WhiteLevel derived=" + std::to_string(int(c.white))));
        RawFrame f;
        ASSERT_TRUE(a.decodeNextFrame(f));
        EXPECT_EQ(*f.samples, low16(dngTestSamples(im)));
    }
}

TEST(DngDecoder, SequenceInNaturalOrder)
{
    DngTempDir dir;
    std::vector<DngTestImage> images(3);
    // Listed in the expected playing order. A plain text sort would put frame_10 before frame_2.
    const char* names[3] = {"frame_1.dng", "frame_2.dng", "frame_10.dng"};
    for (size_t i = 0; i < 3; ++i) {
        images[i].samples.resize(32 * 24);
        // The 768 samples of each frame run from 1000, 2000 or 3000 upwards. The ranges do not
        // overlap, so a frame in the wrong place cannot pass.
        for (size_t k = 0; k < images[i].samples.size(); ++k)
            images[i].samples[k] = uint32_t(1000 * (i + 1) + k);
        images[i].iso = uint16_t(100 * (i + 1)); // only the first file's metadata counts
        ASSERT_TRUE(writeDngTestFile(dir.file(names[i]), images[i]));
    }
    std::ofstream(dir.file("notes.txt")) << "not a frame";

    DngDecoderAdapter a;
    ASSERT_TRUE(a.open(dir.path()));
    EXPECT_TRUE(a.isSequence());
    EXPECT_EQ(a.frameCount(), 3);
    RawFrame f;
    // Index times 1000000 / 24, with the fraction cut off: 41666.67 becomes 41666 and 83333.33
    // becomes 83333.
    const int64_t stamps[3] = {0, 41666, 83333};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(a.decodeNextFrame(f)) << i;
        EXPECT_EQ(f.frameIndex, int64_t(i));
        EXPECT_EQ(f.timestampUs, stamps[i]);
        EXPECT_EQ(*f.samples, low16(images[i].samples)) << names[i];
        EXPECT_EQ(f.iso, 100);
    }
    EXPECT_FALSE(a.decodeNextFrame(f));
    ASSERT_TRUE(a.seek(2));
    // A buffer the caller alone holds is read into.
    const std::vector<uint16_t>* held = f.samples.get();
    ASSERT_TRUE(a.decodeNextFrame(f));
    EXPECT_EQ(f.samples.get(), held);
    EXPECT_EQ(*f.samples, low16(images[2].samples));
    EXPECT_FALSE(a.seek(3));
}

TEST(DngDecoder, SequenceGeometryMismatchStaysOnTheFrame)
{
    DngTempDir dir;
    // The default image is 32x24, so widening one to 48 makes the second frame differ from the
    // size taken from the first.
    DngTestImage small, large;
    large.width = 48;
    ASSERT_TRUE(writeDngTestFile(dir.file("s1.dng"), small));
    ASSERT_TRUE(writeDngTestFile(dir.file("s2.dng"), large));
    DngDecoderAdapter a;
    ASSERT_TRUE(a.open(dir.path()));
    RawFrame f;
    ASSERT_TRUE(a.decodeNextFrame(f));
    LogCapture::reset();
    // Both attempts must fail on frame 1. If the first failure moved the position on, the second
    // would not log the same frame number.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_FALSE(a.decodeNextFrame(f));
    // The messages are counted below, so all of them must have arrived first; waiting for one
    // match would not show that there are two.
    LogCapture::drain();
    EXPECT_EQ(LogCapture::matching("DngDecoderAdapter: sequence frame geometry mismatch frame=1 path=" +
                                   dir.file("s2.dng") + " expected=32x24 actual=48x24")
                  .size(),
              2u);
}

TEST(DngDecoder, RefusedInput)
{
    DngTempDir dir;
    // One decoder takes several refused inputs in a row, so a failed open must not keep it from
    // handling the next.
    DngDecoderAdapter a;

    LogCapture::reset();
    EXPECT_FALSE(a.open(dir.path()));
    EXPECT_TRUE(LogCapture::waitFor("DngDecoderAdapter: no DNG files in directory: " + dir.path()));

    DngTestImage floats;
    floats.floatingPoint = true;
    const std::string floatPath = dir.file("float.dng");
    ASSERT_TRUE(writeDngTestFile(floatPath, floats));
    LogCapture::reset();
    EXPECT_FALSE(a.open(floatPath));
    EXPECT_TRUE(LogCapture::waitFor("DngDecoderAdapter: failed to read DNG: " + floatPath));
    // Either message is accepted, as the refusal may come from the adapter's own check or from the
    // DNG SDK.
    const bool refusedAsFloat =
        !LogCapture::matching("DngDecoderAdapter: unsupported DNG (floating-point samples): " + floatPath).empty() ||
        !LogCapture::matching("DngDecoderAdapter: DNG SDK error reading " + floatPath).empty();
    EXPECT_TRUE(refusedAsFloat);

    const std::string junk = dir.file("junk.dng");
    std::ofstream(junk) << "II*\0 not really a tiff";
    LogCapture::reset();
    EXPECT_FALSE(a.open(junk));
    EXPECT_TRUE(LogCapture::waitFor("DngDecoderAdapter: DNG SDK error reading " + junk + ": code="));
    RawFrame f;
    // After a refused open there is nothing to decode, so the call fails.
    EXPECT_FALSE(a.decodeNextFrame(f));

    // A truncated file: the pixel data is cut short.
    DngTestImage im;
    im.width = 64;
    im.height = 32;
    const std::string cut = dir.file("cut.dng");
    ASSERT_TRUE(writeDngTestFile(cut, im));
    // The 64 x 32 samples at 16 bits take 4096 bytes, so the cut removes nearly half of them.
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 2000);
    DngDecoderAdapter b;
    // Refusing the file is equally acceptable. If it opens, the frame must still have the full
    // 2048 samples.
    if (b.open(cut)) { // a reader may fill what is missing; it must stay inside the image
        ASSERT_TRUE(b.decodeNextFrame(f));
        EXPECT_EQ(f.samples->size(), size_t(64 * 32));
    }

    EXPECT_FALSE(a.open(dir.file("missing.dng")));
}
