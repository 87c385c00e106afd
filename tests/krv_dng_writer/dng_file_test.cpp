/*
 * Exercises KRVDNGWriter end to end: each test builds a writer for a frame size and a crop size,
 * writes synthetic Bayer frames into a temporary folder and reads the files back. Samples are
 * compared with centredCrop, which restates independently which part of the frame the file must
 * hold. LibRaw and exiftool judge the files as outside readers, while the TIFF directory reader
 * and the lossless JPEG decoder from the test support check the byte layout. The last two tests
 * cover the folder's contents after a successful, refused or interrupted write, with errorOf
 * turning the writer's exceptions into text.
 */
#include "krv_dng_writer/source/Lib/KRVDNGWriter.h"
#include "krv_dng_writer/source/Lib/Md5Digest.h"
#include "support/DngWriterFixtures.h"
#include "support/FolderNames.h"
#include "support/LosslessJpegDecoder.h"
#include "support/TiffFileReader.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/resource.h>

namespace fs = std::filesystem;
using korvane::test::namesIn;

namespace {

// Returns the message of the exception that f throws, or an empty string when it throws nothing,
// so a caller's prefix check also fails when an expected error does not come. Exceptions not
// derived from std::exception pass through.
template <typename F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Needs cw <= w and ch <= h, since the unsigned differences would wrap otherwise. The offsets
// round down: a 318 wide crop of a 320 wide frame starts at column 1. An odd offset like this one
// shifts the Bayer pattern of the result.
std::vector<uint16_t> centredCrop(const std::vector<uint16_t>& frame, uint32_t w, uint32_t h,
                                  uint32_t cw, uint32_t ch)
{
    std::vector<uint16_t> out(size_t(cw) * ch);
    const uint32_t left = (w - cw) / 2, top = (h - ch) / 2;
    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x)
            out[size_t(y) * cw + x] = frame[size_t(top + y) * w + left + x];
    return out;
}

struct LibRawFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> samples;
    std::string cfa; // colours of the top-left 2 x 2 cell, "RGGB" and so on
};

// Unpacks the raw samples without demosaicing, so that they can be compared bit for bit. On
// failure it returns false with the failing step named in error, and out may not be filled.
bool decodeWithLibRaw(const std::string& path, LibRawFrame& out, std::string& error)
{
    // A LibRaw object is large, so it lives on the heap rather than on the stack.
    auto raw = std::make_unique<LibRaw>();
    int rc = raw->open_file(path.c_str());
    if (rc != LIBRAW_SUCCESS) {
        error = std::string("open_file: ") + libraw_strerror(rc);
        return false;
    }
    rc = raw->unpack();
    if (rc != LIBRAW_SUCCESS) {
        error = std::string("unpack: ") + libraw_strerror(rc);
        return false;
    }
    const auto& s = raw->imgdata.sizes;
    // raw_image is set only for single-channel mosaic data; a file that LibRaw reads as
    // full-colour pixels leaves it null even though unpack succeeded.
    if (!raw->imgdata.rawdata.raw_image) {
        error = "no Bayer raw image";
        return false;
    }
    out.width = s.raw_width;
    out.height = s.raw_height;
    out.samples.resize(size_t(out.width) * out.height);
    // raw_pitch counts bytes and a sample has two, so this is the row stride in samples. It can
    // exceed the width, hence the copy by rows.
    const size_t pitch = s.raw_pitch / 2;
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x)
            out.samples[size_t(y) * out.width + x] = raw->imgdata.rawdata.raw_image[y * pitch + x];
    const char* desc = raw->imgdata.idata.cdesc;
    out.cfa.clear();
    // COLOR gives an index into the colour letters of cdesc. The two greens of a cell may have
    // different indices but share the letter G.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            out.cfa += desc[raw->COLOR(r, c)] == 'G' ? 'G' : desc[raw->COLOR(r, c)];
    return true;
}

// Returns what exiftool prints, with its error stream merged in and its exit status ignored. The
// quotes let file names contain spaces, as the case names do, but a path must not contain a single
// quote.
std::string runExiftoolValidate(const std::string& path)
{
    const std::string cmd = "exiftool -validate -warning -a '" + path + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return "could not run exiftool";
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p))
        out += buf;
    pclose(p);
    return out;
}


// Body of a child process: it lowers the process's own file size limit for good and never returns.
// Exit code 0 means that the write failed with the expected message; a write that succeeds gives
// an empty message and so code 1.
[[noreturn]] void writeUnderFileSizeLimit(KRVDNGWriter& w, const std::vector<uint16_t>& frame,
                                          const std::string& target)
{
    // By default SIGXFSZ kills a process that writes past the limit. Ignored, it lets the write
    // call return an error that the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string e = errorOf([&] { w.writeDng(frame, target); });
    // _Exit runs no destructors, so the child does not delete the temporary folder that the parent
    // still inspects.
    std::_Exit(e.rfind("failed to write output DNG: ", 0) == 0 ? 0 : 1);
}

// Gives each test its own temporary folder, which QTemporaryDir deletes with the fixture. The
// tests can therefore list the folder and expect exactly their own files.
class DngFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }
    std::string folder() const { return dir_.path().toStdString(); }

    QTemporaryDir dir_;
};

} // namespace

// LibRaw 0.20 misplaces the samples of tiles wider than the image and of
// images exactly two tiles wide, so the LibRaw cases keep clear of those
// sizes; FileStructure checks such files with the reference decoder.
TEST_F(DngFileTest, LibRawDecodesTheCentredCropBitForBit)
{
    // The frames start with GRBG, and cfa is the pattern after cropping. Even offsets keep it: 312
    // x 204 to 300 x 200 starts at (6, 2). A left offset of 1 swaps the columns to RGGB, a top
    // offset of 1 swaps the rows to BGGR, and both together give GBRG.
    const struct {
        const char* name;
        uint32_t w, h, cw, ch;
        bool random;
        const char* cfa;
    } cases[] = {
        {"single tile", 256, 256, 256, 256, false, "GRBG"},
        {"edge tiles", 312, 204, 300, 200, false, "GRBG"},
        {"random data grows the buffer", 600, 256, 600, 256, true, "GRBG"},
        {"odd left offset", 320, 272, 318, 272, false, "RGGB"},
        {"odd both offsets", 320, 272, 318, 270, true, "GBRG"},
        {"odd top offset", 320, 272, 320, 270, false, "BGGR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KRVDNGWriter w(makeWriterConfig(c.w, c.h, c.cw, c.ch));
        const auto frame = makeFrame(c.w, c.h, c.random);
        const std::string file = path(std::string(c.name) + ".dng");
        ASSERT_NO_THROW(w.writeDng(frame, file));
        if (c.random) {
            // For the 600 x 256 case the bound is 192000 bytes of packed 10-bit samples plus 8192,
            // so 200192: noise has to come out larger than it went in.
            EXPECT_GT(fs::file_size(file), c.w * c.h * 10 / 8 + 8192) << "expected more than 10 bits per sample";
        }

        LibRawFrame decoded;
        std::string error;
        ASSERT_TRUE(decodeWithLibRaw(file, decoded, error)) << error;
        ASSERT_EQ(decoded.width, c.cw);
        ASSERT_EQ(decoded.height, c.ch);
        EXPECT_TRUE(decoded.samples == centredCrop(frame, c.w, c.h, c.cw, c.ch));
        EXPECT_EQ(decoded.cfa, c.cfa);

        const std::string report = runExiftoolValidate(file);
        // Looking for the Validate line first keeps a run in which exiftool did not start from
        // passing merely because its output holds no warning.
        EXPECT_NE(report.find("Validate"), std::string::npos) << report;
        EXPECT_NE(report.find(": OK"), std::string::npos) << report;
        EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
    }
}

TEST_F(DngFileTest, FullSizeFrameWithCinemaCrop)
{
    const uint32_t W = 4608, H = 2592, CW = 4096, CH = 2160;
    KRVDNGWriter w(makeWriterConfig(W, H, CW, CH));
    const auto frame = makeFrame(W, H, false, 5);
    const std::string file = path("A003_C007_00000000.DNG");
    w.writeDng(frame, file);

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFileBytes(file, bytes));
    TiffFileDirectory ifd0;
    std::string error;
    ASSERT_TRUE(readTiffDirectory(bytes, 0, ifd0, error)) << error;
    EXPECT_EQ(ifd0.at(256).uintAt(0), CW);
    EXPECT_EQ(ifd0.at(257).uintAt(0), CH);
    EXPECT_EQ(ifd0.at(259).uintAt(0), 7u);
    // Tiles are 256 x 256: 4096 / 256 = 16 across and 2160 / 256 rounded up = 9 down, so 144.
    EXPECT_EQ(ifd0.at(324).count, 144u);
    EXPECT_EQ(ifd0.at(325).count, 144u);
    // Colour codes are 0 red, 1 green and 2 blue. The crop starts at (256, 216), both even, so the
    // frame's own pattern stays.
    const std::vector<uint8_t> grbg = {1, 0, 2, 1};
    EXPECT_EQ(ifd0.at(33422).value, grbg);

    LibRawFrame decoded;
    ASSERT_TRUE(decodeWithLibRaw(file, decoded, error)) << error;
    EXPECT_EQ(decoded.width, CW);
    EXPECT_EQ(decoded.height, CH);
    EXPECT_TRUE(decoded.samples == centredCrop(frame, W, H, CW, CH));
    EXPECT_EQ(decoded.cfa, "GRBG");
}

TEST_F(DngFileTest, FileStructure)
{
    // A crop two tiles wide and one tile high, from a larger frame.
    const uint32_t W = 522, H = 262, CW = 512, CH = 256;
    KRVDNGWriter w(makeWriterConfig(W, H, CW, CH));
    const auto frame = makeFrame(W, H, true, 3);
    const auto crop = centredCrop(frame, W, H, CW, CH);
    const std::string file = path("structure.dng");
    w.writeDng(frame, file);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFileBytes(file, bytes));
    // Little-endian byte order mark, the TIFF number 42 and the first directory at offset 8.
    const std::vector<uint8_t> header = {'I', 'I', 42, 0, 8, 0, 0, 0};
    ASSERT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), header);
    EXPECT_EQ(bytes.size() % 2, 0u);

    TiffFileDirectory ifd0, exif;
    std::string error;
    ASSERT_TRUE(readTiffDirectory(bytes, 0, ifd0, error)) << error;
    EXPECT_TRUE(std::is_sorted(ifd0.tagOrder.begin(), ifd0.tagOrder.end()));
    EXPECT_EQ(ifd0.nextIfd, 0u);
    for (const auto& [tag, e] : ifd0.entries) {
        // Values of up to four bytes sit inside the directory entry itself; only longer ones have
        // an offset, which TIFF wants on a word boundary.
        if (e.value.size() > 4) {
            EXPECT_EQ(e.valueOffset % 2, 0u) << "tag " << tag;
        }
    }
    EXPECT_FALSE(ifd0.has(51111));
    EXPECT_FALSE(ifd0.has(330)) << "no SubIFDs";
    EXPECT_EQ(ifd0.at(700).type, 1);
    EXPECT_EQ(ifd0.at(51043).value, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(ifd0.at(50781).count, 16u);

    const uint32_t exifOffset = ifd0.at(34665).uintAt(0);
    EXPECT_EQ(exifOffset % 2, 0u);
    ASSERT_TRUE(readTiffDirectory(bytes, exifOffset, exif, error)) << error;
    EXPECT_EQ(exif.at(36867).text(), "2025:09:17 00:00:00");
    EXPECT_EQ(exif.at(34855).uintAt(0), 400u);
    EXPECT_EQ(exif.at(42036).text(), "Prime 35mm");
    // Exif stores shutter speed as the base-2 logarithm of 1 / exposure time: log2(2500) =
    // 11.287712, so 1/2500 s.
    EXPECT_NEAR(exif.at(37377).rationalAt(0), 11.287712, 1e-6);
    EXPECT_NEAR(exif.at(42034).rationalAt(0), 16.0, 0);
    EXPECT_NEAR(exif.at(42034).rationalAt(2), 1.3731, 1e-6);

    // Tiles: even offsets in ascending order, each a complete stream that the
    // reference decoder reads; the last one ends at the end of the file (one
    // pad byte when its length is odd).
    const auto& offsets = ifd0.at(324);
    const auto& counts = ifd0.at(325);
    ASSERT_EQ(offsets.count, 2u);
    // Starts from the first tile's own offset, so the loop proves that the tiles follow one
    // another without gaps, not where the first one must lie.
    uint64_t expectedOffset = offsets.uintAt(0);
    EXPECT_GT(expectedOffset, exifOffset);
    for (uint32_t i = 0; i < offsets.count; ++i) {
        EXPECT_EQ(offsets.uintAt(i), expectedOffset);
        EXPECT_EQ(offsets.uintAt(i) % 2, 0u);
        LosslessJpegImage tile;
        ASSERT_TRUE(decodeLosslessJpeg(bytes.data() + offsets.uintAt(i), counts.uintAt(i), tile, error)) << error;
        EXPECT_EQ(tile.precision, 10u);
        for (uint32_t y = 0; y < 256; ++y)
            for (uint32_t x = 0; x < 256; ++x)
                ASSERT_EQ(tile.samples[size_t(y) * 256 + x], crop[size_t(y) * CW + i * 256 + x])
                    << "tile " << i << " x=" << x << " y=" << y;
        // Rounds the end of the tile up to an even offset: 1000 + 333 gives 1334, and 1000 + 334
        // stays 1334.
        expectedOffset = (uint64_t(offsets.uintAt(i)) + counts.uintAt(i) + 1) & ~uint64_t{1};
    }
    EXPECT_EQ(expectedOffset, bytes.size());

    // RawDataUniqueID is the MD5 of the middle half of the file.
    const size_t L = bytes.size();
    // Both bounds are rounded down before subtracting: for L = 1002 the range starts at 250 and
    // holds 751 - 250 = 501 bytes.
    const auto digest = md5Digest(bytes.data() + L / 4, 3 * L / 4 - L / 4);
    EXPECT_EQ(ifd0.at(50781).value, std::vector<uint8_t>(digest.begin(), digest.end()));
}

TEST_F(DngFileTest, OneWriterWritesFrameAfterFrame)
{
    // The noisy frame goes first because it compresses to more bytes; anything the writer kept
    // from it would show in the size or samples of the smooth frame after it.
    KRVDNGWriter w(makeWriterConfig(256, 128, 256, 128));
    const auto noisy = makeFrame(256, 128, true, 8);
    const auto smooth = makeFrame(256, 128, false, 9);
    w.writeDng(noisy, path("f0.dng"));
    w.writeDng(smooth, path("f1.dng"));
    EXPECT_LT(fs::file_size(path("f1.dng")), fs::file_size(path("f0.dng")));
    for (const auto& [name, frame] : {std::pair{"f0.dng", &noisy}, std::pair{"f1.dng", &smooth}}) {
        LibRawFrame decoded;
        std::string error;
        ASSERT_TRUE(decodeWithLibRaw(path(name), decoded, error)) << error;
        EXPECT_TRUE(decoded.samples == *frame) << name;
    }
}

TEST_F(DngFileTest, OutputReplacesTheTargetOnlyWhenComplete)
{
    KRVDNGWriter w(makeWriterConfig(64, 32, 64, 32));
    const auto frame = makeFrame(64, 32, false);

    // An existing file is replaced, and no temporary file stays behind.
    const std::string target = path("frame.dng");
    {
        FILE* f = std::fopen(target.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs("old content that is longer than nothing", f);
        std::fclose(f);
    }
    w.writeDng(frame, target);
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"frame.dng"});
    LibRawFrame decoded;
    std::string error;
    // Checks only that the file decodes. At 64 x 32 the image is narrower than a tile, a size at
    // which LibRaw's samples cannot be relied on.
    ASSERT_TRUE(decodeWithLibRaw(target, decoded, error)) << error;

    // A folder that does not exist: an open error, no file anywhere.
    const std::string missing = path("no/such/folder/frame.dng");
    const std::string openError = errorOf([&] { w.writeDng(frame, missing); });
    // rfind with position 0 matches only at the start of the text, so this is a prefix test.
    EXPECT_EQ(openError.rfind("failed to open output DNG", 0), 0u) << openError;
    EXPECT_FALSE(fs::exists(missing));

    // A target that cannot be replaced (a folder of that name): the error is
    // reported and the temporary file is removed.
    fs::create_directory(path("busy.dng"));
    const std::string replaceError = errorOf([&] { w.writeDng(frame, path("busy.dng")); });
    EXPECT_EQ(replaceError.rfind("failed to write output DNG", 0), 0u) << replaceError;
    EXPECT_EQ(namesIn(folder()), (std::vector<std::string>{"busy.dng", "frame.dng"}));
}

TEST_F(DngFileTest, FailedWriteKeepsThePreviousFileAndLeavesNoPartialOne)
{
    KRVDNGWriter w(makeWriterConfig(512, 256, 512, 256));
    // Noise keeps the file far above the child's limit of 65536 bytes: 512 x 256 samples at 10
    // bits are already 163840 bytes.
    const auto frame = makeFrame(512, 256, true);
    const std::string target = path("frame.dng");
    {
        FILE* f = std::fopen(target.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs("previous", f);
        std::fclose(f);
    }
    // The file size limit makes the write fail part-way (EFBIG), as a full
    // disk would. It is set in a child process so the test process keeps
    // writing its logs.
    EXPECT_EXIT(writeUnderFileSizeLimit(w, frame, target), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"frame.dng"});
    // Eight bytes are the length of "previous"; a truncated or replaced target would have another
    // size.
    EXPECT_EQ(fs::file_size(target), 8u);
}
