// The DNG frame writer: what LibRaw and exiftool read back from written
// files, the validation of requests, the preview layout and the commit of
// the output file.
#include <gtest/gtest.h>

#include "app/export/dng/DngFrameMetadata.h"
#include "app/export/dng/DngFrameWriter.h"
#include "app/export/dng/DngOutputFile.h"
#include "app/export/dng/DngPreviewJpeg.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/TiffFileReader.h"

#include <libraw/libraw.h>
#include <jpeglib.h>

#include <QTemporaryDir>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

using korvane::core::DngWriteRequest;
using korvane::core::DngWriteStatus;
using korvane::core::writeDngFrame;
namespace fs = std::filesystem;

namespace {

// Fills a fixed-size text field of the header. The field is cleared first, so a shorter text
// leaves nothing of a longer one behind, and at most N - 1 characters are copied, so the last byte
// stays zero: a text that is too long is cut but still has its end.
template <size_t N>
void setText(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// A header that the writer accepts as it is, so a test changes just the fields it is about. The
// active area equals the full size, and 4095 is the largest value of the 12-bit depth.
CINEMADNG_HEADER smallHeader(uint32_t w = 64, uint32_t h = 32)
{
    CINEMADNG_HEADER hd;
    hd.nWidth = w;
    hd.nHeight = h;
    hd.nActiveWidth = w;
    hd.nActiveHeight = h;
    hd.nBitDepth = 12;
    hd.nWhiteLevel = 4095;
    hd.nBlackLevel = 64;
    hd.nCfaPhase = 1; // RGGB
    setText(hd.szMake, "KORVANE");
    setText(hd.szModel, "TORIX");
    setText(hd.szSoftware, "Ruro");
    setText(hd.szText1, "SN42");
    setText(hd.szText2, "Prime 35");
    setText(hd.szText7, "FW1.2");
    setText(hd.szClipName, "A001_C002.krvc");
    // The first coefficient, 0.9, is what the matrix test reads back to tell these values from the
    // fallback profile's 1.1406.
    const float m1[9] = {0.9f, -0.3f, -0.1f, -0.4f, 1.3f, 0.05f, -0.05f, 0.2f, 0.6f};
    std::copy(m1, m1 + 9, hd.colorMatrix1);
    std::copy(m1, m1 + 9, hd.colorMatrix2);
    return hd;
}

// Repeatable samples that change along rows and columns, so a shifted or swapped image shows. The
// limit is exclusive: with 4096 all samples fit 12 bits. The sample at x = 1, y = 0 is 131 + 7 =
// 138, the one at x = 0, y = 1 is 71 + 7 = 78.
std::vector<uint16_t> pattern(uint32_t w, uint32_t h, uint16_t limit = 4096)
{
    std::vector<uint16_t> s(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            s[size_t(y) * w + x] = static_cast<uint16_t>((x * 131 + y * 71 + (x ^ y) * 7) % limit);
    return s;
}

// Holds pointers to h and s and copies neither, so both must outlive the write. Changes made to
// the header after this call therefore still reach the writer, which the invalid request cases
// depend on.
DngWriteRequest request(const CINEMADNG_HEADER& h, const std::vector<uint16_t>& s)
{
    DngWriteRequest r;
    r.header = &h;
    r.samples = s.data();
    r.sampleCount = s.size();
    return r;
}

struct Dir {
    QTemporaryDir tmp;
    std::string file(const std::string& name) const { return tmp.path().toStdString() + "/" + name; }
};

// exiftool -n -S output as tag -> value; empty when exiftool is missing.
std::map<std::string, std::string> exifTags(const std::string& path, const QStringList& extra = {})
{
    korvane::test::ChildCommand c;
    c.program = "exiftool";
    // -n gives numbers in place of descriptions, -S prints bare tag names and -a keeps duplicate
    // tags; of duplicates the map keeps the last one printed.
    c.args = QStringList{"-n", "-S", "-a"} + extra + QStringList{QString::fromStdString(path)};
    const auto r = korvane::test::runChild(c);
    std::map<std::string, std::string> out;
    for (const QString& line : korvane::test::splitLines(r.out)) {
        // The split is at the first colon followed by a space, so the colons inside a date and
        // time stay in the value.
        const int colon = line.indexOf(": ");
        if (colon > 0)
            out[line.left(colon).toStdString()] = line.mid(colon + 2).toStdString();
    }
    return out;
}

bool haveExiftool()
{
    return fs::exists("/usr/bin/exiftool") || fs::exists("/usr/local/bin/exiftool");
}

} // namespace

TEST(DngFrameWriter, LibRawDecodesTheRawImageBitForBitWithLevelsAndCfa)
{
    Dir d;
    struct Case {
        uint8_t phase;
        const char* cfa; // LibRaw colours of (0,0) (0,1) (1,0) (1,1), 3 = second green
        bool compress;
        bool preview;
    };
    // Each phase comes once. The second case adds a preview, which moves the raw image out of
    // IFD0, so LibRaw has to find it in the SubIFD.
    const Case cases[] = {{1, "RG/GB", true, false}, {0, "GR/BG", true, true},
                          {2, "BG/GR", false, false}, {3, "GB/RG", true, false}};
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cfa);
        CINEMADNG_HEADER h = smallHeader(96, 40);
        h.nCfaPhase = c.phase;
        const auto samples = pattern(96, 40);
        std::vector<uint8_t> rgb(32 * 16 * 3, 128);
        DngWriteRequest r = request(h, samples);
        r.compressRaw = c.compress;
        if (c.preview) {
            r.previewPixels = rgb.data();
            r.previewBytes = rgb.size();
            r.previewWidth = 32;
            r.previewHeight = 16;
        }
        const std::string path = d.file("f" + std::to_string(k++) + ".dng");
        const DngWriteStatus st = writeDngFrame(r, path);
        ASSERT_TRUE(st.ok) << st.error;

        LibRaw raw;
        ASSERT_EQ(raw.open_file(path.c_str()), LIBRAW_SUCCESS);
        ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
        ASSERT_EQ(raw.imgdata.sizes.raw_width, 96);
        ASSERT_EQ(raw.imgdata.sizes.raw_height, 40);
        ASSERT_NE(raw.imgdata.rawdata.raw_image, nullptr);
        // LibRaw gives the pitch in bytes and may pad its rows, so the index uses the pitch in
        // 16-bit samples and not the width.
        const int pitch = raw.imgdata.sizes.raw_pitch / 2;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 96; ++x)
                ASSERT_EQ(raw.imgdata.rawdata.raw_image[y * pitch + x], samples[size_t(y) * 96 + x])
                    << "x=" << x << " y=" << y;
        EXPECT_EQ(raw.imgdata.color.maximum, 4095u);
        // LibRaw may keep a black level in the common value or in the pattern that starts at
        // cblack[6], so the test compares the sum of the two.
        EXPECT_EQ(raw.imgdata.color.black + raw.imgdata.color.cblack[6], 64u);
        // COLOR returns 3 for the second green, so the fourth letter is G again and both greens
        // print alike.
        const char names[] = "RGBG";
        std::string cfa;
        cfa += names[raw.COLOR(0, 0)];
        cfa += names[raw.COLOR(0, 1)];
        cfa += '/';
        cfa += names[raw.COLOR(1, 0)];
        cfa += names[raw.COLOR(1, 1)];
        EXPECT_EQ(cfa, c.cfa);
    }
}

TEST(DngFrameWriter, InvalidRequestsFailBeforeTheFileIsCreated)
{
    Dir d;
    const CINEMADNG_HEADER good = smallHeader();
    const auto s = pattern(64, 32);
    struct Case {
        const char* name;
        std::function<void(CINEMADNG_HEADER&, DngWriteRequest&, std::string&)> change;
        const char* message;
    };
    const char* invalid = "DNG image dimensions or RAW buffer are invalid";
    const Case cases[] = {
        {"no samples", [](auto&, auto& r, auto&) { r.samples = nullptr; }, "RAW data is missing"},
        {"empty path", [](auto&, auto&, auto& p) { p.clear(); }, "DNG output path is empty"},
        {"short buffer", [](auto&, auto& r, auto&) { r.sampleCount -= 1; }, invalid},
        {"depth 7", [](auto& h, auto&, auto&) { h.nBitDepth = 7; }, invalid},
        {"depth 17", [](auto& h, auto&, auto&) { h.nBitDepth = 17; }, invalid},
        {"active too wide", [](auto& h, auto&, auto&) { h.nActiveWidth = 66; }, invalid},
        {"active too high", [](auto& h, auto&, auto&) { h.nActiveHeight = 33; }, invalid},
        {"zero width", [](auto& h, auto& r, auto&) { h.nWidth = 0; r.sampleCount = 0; }, invalid},
        {"no header", [](auto&, auto& r, auto&) { r.header = nullptr; }, invalid},
    };
    // Each case starts from a fresh valid request and spoils it. Zero width also sets the sample
    // count to zero, so that count and dimensions agree and the width alone is at fault.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CINEMADNG_HEADER h = good;
        DngWriteRequest r = request(h, s);
        std::string path = d.file(std::string(c.name) + ".dng");
        const std::string original = path;
        c.change(h, r, path);
        const DngWriteStatus st = writeDngFrame(r, path);
        EXPECT_FALSE(st.ok);
        EXPECT_EQ(st.error, c.message);
        EXPECT_FALSE(fs::exists(original));
    }
}

TEST(DngFrameWriter, ExistingFileIsLeftUntouched)
{
    Dir d;
    const std::string path = d.file("taken.dng");
    { std::ofstream(path) << "keep me"; }
    const CINEMADNG_HEADER h = smallHeader();
    const auto s = pattern(64, 32);
    const DngWriteStatus st = writeDngFrame(request(h, s), path);
    // The failure path must neither truncate nor delete a file that this write did not create.
    EXPECT_FALSE(st.ok);
    EXPECT_EQ(st.error, "Unable to create DNG output file");
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST(DngFrameWriter, TagValuesOfTheHeader)
{
    Dir d;
    struct Case {
        const char* name;
        std::function<void(CINEMADNG_HEADER&)> change;
        std::map<uint16_t, std::vector<double>> expect; // IFD0 tag -> values
        std::vector<uint16_t> absent;
        std::string uniqueModel;
    };
    // Derived white is the largest value of the depth: 2^12 - 1 = 4095, 2^16 - 1 = 65535. Black is
    // capped at white, so 64 over 50 gives 50. Orientations 0 and 9 turn into 1 while 6 is kept.
    // The neutral 0.5, 2.0, 1.0 is divided by 2.0 and gives 0.25, 1, 0.5. In the last case a
    // non-zero sixth time code byte does not bring the tag back, as the first four are zero.
    const Case cases[] = {
        {"12-bit derived white", [](auto& h) { h.nWhiteLevel = 0; }, {{50717, {4095}}, {50714, {64}}}, {}, ""},
        {"16-bit derived white", [](auto& h) { h.nWhiteLevel = 0; h.nBitDepth = 16; }, {{50717, {65535}}}, {}, ""},
        {"black above white", [](auto& h) { h.nBlackLevel = 64; h.nWhiteLevel = 50; }, {{50714, {50}}}, {}, ""},
        {"phase 5 is RGGB", [](auto& h) { h.nCfaPhase = 5; }, {{33422, {0, 1, 1, 2}}}, {}, ""},
        {"orientation 0", [](auto& h) { h.nOrientation = 0; }, {{274, {1}}}, {}, ""},
        {"orientation 9", [](auto& h) { h.nOrientation = 9; }, {{274, {1}}}, {}, ""},
        {"orientation 6", [](auto& h) { h.nOrientation = 6; }, {{274, {6}}}, {}, ""},
        {"no noise", [](auto& h) { h.dNoiseScale = 0; h.dNoiseOffset = 0; }, {}, {51041}, ""},
        {"offset only noise", [](auto& h) { h.dNoiseScale = 0; h.dNoiseOffset = 1e-7; }, {{51041, {0, 1e-7}}}, {}, ""},
        {"neutral normalised", [](auto& h) { h.fNeutralR = 0.5f; h.fNeutralG = 2.0f; h.fNeutralB = 1.0f; },
         {{50728, {0.25, 1.0, 0.5}}, {50727, {1, 1, 1}}}, {}, ""},
        {"no positive neutral", [](auto& h) { h.fNeutralR = h.fNeutralG = h.fNeutralB = 0.0f; }, {}, {50728}, ""},
        {"make without model", [](auto& h) { setText(h.szModel, ""); }, {}, {}, "KORVANE Unknown"},
        {"no names", [](auto& h) { setText(h.szModel, ""); setText(h.szMake, ""); }, {}, {}, "Unknown"},
        {"unique model first", [](auto& h) { setText(h.szUniqueModel, "KORVANE TORIX X"); }, {}, {}, "KORVANE TORIX X"},
        {"time code", [](auto& h) { const uint8_t tc[8] = {0x09, 0x31, 0x07, 0x18, 1, 2, 3, 4}; std::memcpy(h.timeCode, tc, 8); },
         {{51043, {0x09, 0x31, 0x07, 0x18, 1, 2, 3, 4}}}, {}, ""},
        {"no time code", [](auto& h) { std::memset(h.timeCode, 0, 4); h.timeCode[5] = 9; }, {}, {51043}, ""},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CINEMADNG_HEADER h = smallHeader();
        c.change(h);
        const auto s = pattern(64, 32, 50);
        const std::string path = d.file("t" + std::to_string(k++) + ".dng");
        const DngWriteStatus st = writeDngFrame(request(h, s), path);
        ASSERT_TRUE(st.ok) << st.error;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(readFileBytes(path, bytes));
        TiffFileDirectory ifd0;
        std::string error;
        ASSERT_TRUE(readTiffDirectory(bytes, 0, ifd0, error)) << error;
        for (const auto& [tag, values] : c.expect) {
            ASSERT_TRUE(ifd0.has(tag)) << tag;
            const TiffFileEntry& e = ifd0.at(tag);
            ASSERT_EQ(e.count, values.size()) << tag;
            for (size_t i = 0; i < values.size(); ++i) {
                double v;
                // The TIFF type decides how the bytes are read: 5 and 10 are unsigned and signed
                // rationals, 12 is a double and 1 a byte; the rest goes through uintAt.
                if (e.type == 5 || e.type == 10)
                    v = e.rationalAt(i);
                else if (e.type == 12) {
                    std::memcpy(&v, e.value.data() + 8 * i, 8);
                } else if (e.type == 1)
                    v = e.value[i];
                else
                    v = e.uintAt(i);
                // The relative part allows for rounding in rationals, and the small constant keeps
                // an expected 0 from demanding exact equality. For 65535 the tolerance is about
                // 0.066, so an integer off by one still fails.
                EXPECT_NEAR(v, values[i], std::fabs(values[i]) * 1e-6 + 1e-12) << tag << "[" << i << "]";
            }
        }
        for (uint16_t tag : c.absent)
            EXPECT_FALSE(ifd0.has(tag)) << tag;
        if (!c.uniqueModel.empty()) {
            EXPECT_EQ(ifd0.at(50708).text(), c.uniqueModel);
        }
        EXPECT_EQ(ifd0.at(50936).text(), "Embedded");
    }
}

TEST(DngFrameWriter, ColourMatricesOrTheFallbackProfileWithItsWarning)
{
    Dir d;
    korvane::test::LogCapture::reset();
    const auto s = pattern(64, 32);
    // Both matrices unusable (zeros, NaN): the fallback pair, no light sources.
    for (int variant = 0; variant < 2; ++variant) {
        CINEMADNG_HEADER h = smallHeader();
        std::fill(std::begin(h.colorMatrix1), std::end(h.colorMatrix1), 0.0f);
        std::fill(std::begin(h.colorMatrix2), std::end(h.colorMatrix2), 0.0f);
        // The first matrix now has a usable 1.0 beside a NaN, and the second an infinity. A check
        // for all zeros alone would let them through, so this variant needs the coefficients to be
        // tested for being finite.
        if (variant == 1) {
            h.colorMatrix1[0] = 1.0f;
            h.colorMatrix1[4] = NAN;
            h.colorMatrix2[2] = INFINITY;
        }
        const std::string path = d.file("fallback" + std::to_string(variant) + ".dng");
        ASSERT_TRUE(writeDngFrame(request(h, s), path).ok);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(readFileBytes(path, bytes));
        TiffFileDirectory ifd0;
        std::string error;
        ASSERT_TRUE(readTiffDirectory(bytes, 0, ifd0, error));
        EXPECT_NEAR(ifd0.at(50721).rationalAt(0), 1.1406, 1e-4);
        EXPECT_NEAR(ifd0.at(50722).rationalAt(8), 0.5534, 1e-4);
        EXPECT_FALSE(ifd0.has(50778));
        EXPECT_FALSE(ifd0.has(50779));
        // The path is part of the message, so the warning of the first variant cannot stand in for
        // the second, though the log is reset only once.
        EXPECT_TRUE(korvane::test::LogCapture::waitFor(
            "DNG writer: KRVC header has no usable color matrix; using fallback camera profile for " + path));
    }
    // Both usable: the header's matrices with their light sources.
    CINEMADNG_HEADER h = smallHeader();
    const std::string both = d.file("both.dng");
    ASSERT_TRUE(writeDngFrame(request(h, s), both).ok);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFileBytes(both, bytes));
    TiffFileDirectory ifd0;
    std::string error;
    ASSERT_TRUE(readTiffDirectory(bytes, 0, ifd0, error));
    // Reading 0.9 and not 1.1406 shows that the header's matrix was used; the two light source
    // tags missing from the fallback files must be there as well.
    EXPECT_NEAR(ifd0.at(50721).rationalAt(0), 0.9, 1e-4);
    EXPECT_EQ(ifd0.at(50778).uintAt(0), 17u);
    EXPECT_EQ(ifd0.at(50779).uintAt(0), 21u);
}

TEST(DngFrameWriter, PreviewIsIfd0AndTheRawImageASubIfd)
{
    Dir d;
    const CINEMADNG_HEADER h = smallHeader();
    const auto s = pattern(64, 32);
    std::vector<uint8_t> rgb(40 * 20 * 3);
    // i / 3 is the pixel index, so the first 200 pixels, five rows of 40, are bright and the other
    // fifteen rows dark.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i / 3 < 40 * 5 ? 250 : 10);
    DngWriteRequest r = request(h, s);
    r.previewPixels = rgb.data();
    r.previewBytes = rgb.size();
    r.previewWidth = 40;
    r.previewHeight = 20;
    const std::string path = d.file("preview.dng");
    ASSERT_TRUE(writeDngFrame(r, path).ok);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFileBytes(path, bytes));
    TiffFileDirectory ifd0, sub;
    std::string error;
    ASSERT_TRUE(readTiffDirectory(bytes, 0, ifd0, error));
    EXPECT_EQ(ifd0.at(254).uintAt(0), 1u);
    EXPECT_EQ(ifd0.at(256).uintAt(0), 40u);
    EXPECT_EQ(ifd0.at(259).uintAt(0), 7u);
    EXPECT_EQ(ifd0.at(273).count, 1u);
    EXPECT_EQ(ifd0.at(50966).text(), "KORVANE Ruro");
    EXPECT_EQ(ifd0.at(50967).text(), "0.5");
    EXPECT_EQ(ifd0.at(50968).text(), "Ruro Render");
    EXPECT_EQ(ifd0.at(50970).uintAt(0), 2u);
    ASSERT_EQ(ifd0.at(330).type, 4);
    ASSERT_EQ(ifd0.at(330).count, 1u);
    ASSERT_TRUE(readTiffDirectory(bytes, ifd0.at(330).uintAt(0), sub, error)) << error;
    EXPECT_EQ(sub.at(254).uintAt(0), 0u);
    EXPECT_EQ(sub.at(256).uintAt(0), 64u);
    EXPECT_EQ(sub.at(262).uintAt(0), 32803u);

    // The strip is a baseline JPEG of the preview, top rows bright.
    const uint32_t off = ifd0.at(273).uintAt(0);
    const uint32_t len = ifd0.at(279).uintAt(0);
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data() + off, len);
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    // This has to be set between reading the header and starting the decompressor. It gives three
    // bytes per pixel, which the row buffer of 40 * 3 bytes relies on.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    EXPECT_EQ(cinfo.output_width, 40u);
    EXPECT_EQ(cinfo.output_height, 20u);
    std::vector<uint8_t> row(40 * 3);
    std::vector<int> rowMean;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&cinfo, &p, 1);
        int sum = 0;
        for (uint8_t v : row)
            sum += v;
        rowMean.push_back(sum / int(row.size()));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // The limits are wide because JPEG is lossy and 250 and 10 come back only roughly. Together
    // the two checks also show that the rows are not upside down.
    EXPECT_GT(rowMean.front(), 200);
    EXPECT_LT(rowMean.back(), 50);
}

TEST(DngFrameWriter, PreviewBufferRulesAndQualityClamp)
{
    Dir d;
    const CINEMADNG_HEADER h = smallHeader();
    const auto s = pattern(64, 32);
    std::vector<uint8_t> rgb(640 * 4 * 3, 7);
    struct Case {
        uint32_t width;
        uint64_t stride;
        uint64_t bytes;
        bool ok;
        bool hasPreview;
    };
    // A row is 640 x 3 = 1920 bytes and four rows are 7680, exactly the buffer. So a stride of
    // 1000 is shorter than a row, and one byte less than 7680 cannot hold the last row.
    const Case cases[] = {
        {0, 0, rgb.size(), true, false},       // no width: no preview, no error
        {640, 0, rgb.size(), true, true},      // stride 0 is width x 3
        {640, 1000, rgb.size(), false, false}, // stride below a row
        {640, 0, rgb.size() - 1, false, false},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(k);
        DngWriteRequest r = request(h, s);
        r.previewPixels = rgb.data();
        r.previewBytes = c.bytes;
        r.previewWidth = c.width;
        r.previewHeight = 4;
        r.previewStride = c.stride;
        const std::string path = d.file("p" + std::to_string(k++) + ".dng");
        const DngWriteStatus st = writeDngFrame(r, path);
        EXPECT_EQ(st.ok, c.ok) << st.error;
        EXPECT_EQ(fs::exists(path), c.ok);
        if (!c.ok) {
            EXPECT_EQ(st.error, "DNG preview buffer is invalid");
        }
        if (c.ok) {
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(readFileBytes(path, bytes));
            TiffFileDirectory ifd0;
            std::string error;
            ASSERT_TRUE(readTiffDirectory(bytes, 0, ifd0, error));
            EXPECT_EQ(ifd0.has(330), c.hasPreview);
        }
    }
    // Quality is clamped to the range 1 to 12, so 0 counts as 1 and 99 as 12.
    EXPECT_EQ(korvane::core::previewJpegQuality(0), korvane::core::previewJpegQuality(1));
    EXPECT_EQ(korvane::core::previewJpegQuality(99), korvane::core::previewJpegQuality(12));
}

namespace {

// One frame of a sequence written by one thread.
struct SequenceFrame {
    const char* what;
    uint32_t width;
    uint32_t height;
    uint16_t sampleLimit;    // sets the raw precision and the tile sizes
    uint32_t previewWidth;   // 0: no preview
    uint8_t previewShade;    // changes the preview's JPEG size
    bool compressed;
    const char* clipName;    // a header change
    uint16_t blackLevel;
    uint32_t bits;           // the raw image's BitsPerSample
};

// Runs on a worker thread and returns a value, so it reports through error and not through fatal
// test assertions, which need a void function. If the write fails the result is empty; on success
// error is left as it was, so the caller must pass it in empty.
std::vector<uint8_t> writeFrame(const SequenceFrame& f, const std::string& path, std::string& error)
{
    CINEMADNG_HEADER h = smallHeader(f.width, f.height);
    setText(h.szClipName, f.clipName);
    auto samples = pattern(f.width, f.height, f.sampleLimit);
    std::vector<uint8_t> rgb(size_t(f.previewWidth) * 24 * 3);
    // A ramp that wraps at 256. A larger shade makes it steeper, so that a preview of the same
    // dimensions compresses to another length: at i = 80 shade 3 gives 30 and shade 11 gives 110.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>((i * f.previewShade) >> 3);
    DngWriteRequest r = request(h, samples);
    r.compressRaw = f.compressed;
    r.blackLevel = f.blackLevel;
    if (f.previewWidth != 0) {
        r.previewPixels = rgb.data();
        r.previewBytes = rgb.size();
        r.previewWidth = f.previewWidth;
        r.previewHeight = 24;
    }
    std::vector<uint8_t> bytes;
    const DngWriteStatus st = writeDngFrame(r, path);
    if (!st.ok)
        error = st.error;
    else if (!readFileBytes(path, bytes))
        error = "cannot read " + path;
    return bytes;
}


// True if the range lies in the file and starts and ends with the JPEG markers. The length and
// bounds checks come first because the indexing after them relies on both; with a size of 0,
// offset + size - 2 would point before the range.
bool jpegAt(const std::vector<uint8_t>& file, uint64_t offset, uint64_t size)
{
    return size >= 4 && offset + size <= file.size() && file[offset] == 0xFF && file[offset + 1] == 0xD8 &&
           file[offset + size - 2] == 0xFF && file[offset + size - 1] == 0xD9;
}

// The fields patched per frame: the raw precision, the preview's strip and
// the raw data's offsets and sizes, which must describe the file as written.
void expectFrameLayout(const SequenceFrame& f, const std::vector<uint8_t>& file)
{
    TiffFileDirectory ifd0, raw;
    std::string error;
    ASSERT_TRUE(readTiffDirectory(file, 0, ifd0, error)) << error;
    // Zero means that no preview comes before the raw data, and then its start is not checked.
    uint64_t rawStart = 0;
    if (f.previewWidth != 0) {
        ASSERT_TRUE(readTiffDirectory(file, ifd0.at(330).uintAt(0), raw, error)) << error;
        const uint64_t offset = ifd0.at(273).uintAt(0);
        const uint64_t size = ifd0.at(279).uintAt(0);
        EXPECT_TRUE(jpegAt(file, offset, size)) << "preview strip " << offset << "+" << size;
        // The raw data starts at the next even offset after the preview: an end at 1001 gives
        // 1002, an end at 1000 stays.
        rawStart = (offset + size + 1) & ~uint64_t(1);
    } else {
        raw = ifd0;
    }
    EXPECT_EQ(raw.at(258).uintAt(0), f.bits);
    if (!f.compressed) {
        // Without compression each sample takes two bytes, so a 64 x 32 frame has 4096 bytes, and
        // the strip must run exactly to the end of the file.
        EXPECT_EQ(raw.at(279).uintAt(0), uint64_t(f.width) * f.height * 2);
        EXPECT_EQ(uint64_t(raw.at(273).uintAt(0)) + raw.at(279).uintAt(0), file.size());
        if (rawStart != 0)
            EXPECT_EQ(raw.at(273).uintAt(0), rawStart);
        return;
    }
    const uint32_t tiles = raw.at(324).count;
    ASSERT_EQ(raw.at(325).count, tiles);
    // Tiles are 256 x 256 and both directions round up: 520 x 260 gives 3 x 2 = 6.
    EXPECT_EQ(tiles, ((f.width + 255) / 256) * ((f.height + 255) / 256));
    uint64_t expected = raw.at(324).uintAt(0);
    if (rawStart != 0)
        EXPECT_EQ(expected, rawStart);
    // Tiles follow each other with at most one padding byte, so an offset or size left over from
    // an earlier frame breaks the chain at that tile.
    for (uint32_t t = 0; t < tiles; ++t) {
        const uint64_t offset = raw.at(324).uintAt(t);
        const uint64_t size = raw.at(325).uintAt(t);
        EXPECT_EQ(offset, expected) << "tile " << t;
        EXPECT_TRUE(jpegAt(file, offset, size)) << "tile " << t;
        expected = (offset + size + 1) & ~uint64_t(1);
    }
    // Rounding both sides accepts a file that ends right after an odd last tile as well as one
    // with a padding byte.
    EXPECT_EQ(expected, (file.size() + 1) & ~uint64_t(1));
}
} // namespace

// A writing thread keeps the directories of its last frame and patches them
// for the next one; every frame must still be byte for byte what a thread
// that never wrote before makes of it, whatever changed in between, and its
// precision, offsets and sizes must describe the file.
TEST(DngFrameWriter, FramesOfASequenceAreTheBytesOfAFreshWrite)
{
    Dir d;
    // In the bits column, limits 1500 and 2000 need only 11 bits but give 12, as the header's
    // depth is the lower bound. A limit of 60000 needs 16, and the uncompressed frames have 16
    // although their samples stay below 4096.
    const SequenceFrame frames[] = {
        {"first frame, 3 x 2 tiles with edge tiles", 520, 260, 4096, 0, 0, true, "A001", 0, 12},
        {"same header, higher precision", 520, 260, 60000, 0, 0, true, "A001", 0, 16},
        {"back to the header's precision", 520, 260, 1500, 0, 0, true, "A001", 0, 12},
        {"preview appears", 520, 260, 4096, 40, 3, true, "A001", 0, 12},
        {"preview of another JPEG size", 520, 260, 4096, 40, 11, true, "A001", 0, 12},
        {"preview of another width", 520, 260, 4096, 33, 11, true, "A001", 0, 12},
        {"preview gone again", 520, 260, 4096, 0, 0, true, "A001", 0, 12},
        {"another clip name", 520, 260, 4096, 0, 0, true, "B002_LONGER_NAME", 0, 12},
        {"another black level", 520, 260, 4096, 0, 0, true, "B002_LONGER_NAME", 80, 12},
        {"one tile", 64, 32, 4096, 0, 0, true, "B002_LONGER_NAME", 80, 12},
        {"uncompressed", 64, 32, 4096, 0, 0, false, "B002_LONGER_NAME", 80, 16},
        {"uncompressed with a preview", 64, 32, 4096, 40, 5, false, "B002_LONGER_NAME", 80, 16},
        {"compressed again", 520, 260, 2000, 40, 5, true, "A001", 0, 12},
    };
    const size_t n = std::size(frames);
    // Sized before the thread starts, so the writer fills existing elements and nothing moves; the
    // main thread reads them only after the join.
    std::vector<std::vector<uint8_t>> sequence(n);
    std::vector<std::string> errors(n);
    std::thread writer([&] {
        for (size_t i = 0; i < n; ++i)
            sequence[i] = writeFrame(frames[i], d.file("seq" + std::to_string(i) + ".dng"), errors[i]);
    });
    writer.join();
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(frames[i].what);
        ASSERT_EQ(errors[i], "");
        std::vector<uint8_t> fresh;
        std::string error;
        // A new thread per frame has no directories kept from an earlier write. The file name
        // differs from the sequence's, so equal bytes also mean that the output path leaves no
        // trace in the file.
        std::thread alone([&] { fresh = writeFrame(frames[i], d.file("fresh" + std::to_string(i) + ".dng"), error); });
        alone.join();
        ASSERT_EQ(error, "");
        ASSERT_FALSE(fresh.empty());
        EXPECT_TRUE(sequence[i] == fresh) << "sizes " << sequence[i].size() << " and " << fresh.size();
        expectFrameLayout(frames[i], sequence[i]);
    }
}

// The raw image's BitsPerSample follows its largest sample, wherever in the
// frame that lies (2046 samples: the last ones are not a whole group of
// sixteen).
TEST(DngFrameWriter, RawPrecisionFollowsTheLargestSampleWhereverItLies)
{
    Dir d;
    struct Case {
        const char* what;
        size_t at;
        uint16_t value;
        uint32_t bits;
    } cases[] = {
        {"all within the header's depth", 0, 100, 12},
        {"first sample", 0, 40000, 16},
        {"a sample inside", 1000, 5000, 13},
        {"last sample", 2045, 9000, 14},
        {"a sample among the last few", 2040, 65535, 16},
    };
    // 66 x 31 = 2046 = 127 x 16 + 14, so indices 2032 to 2045 form the incomplete group.
    const CINEMADNG_HEADER h = smallHeader(66, 31);
    // The rest of the pattern stays below 4096, so the one replaced sample decides: 5000 lies
    // between 4096 and 8191 and needs 13 bits, 9000 needs 14, 40000 and 65535 need 16.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto samples = pattern(66, 31);
        ASSERT_EQ(samples.size(), 2046u);
        samples[c.at] = c.value;
        const std::string path = d.file(std::string(c.what) + ".dng");
        const DngWriteStatus st = writeDngFrame(request(h, samples), path);
        ASSERT_TRUE(st.ok) << st.error;
        std::vector<uint8_t> file;
        ASSERT_TRUE(readFileBytes(path, file));
        TiffFileDirectory ifd0;
        std::string error;
        ASSERT_TRUE(readTiffDirectory(file, 0, ifd0, error)) << error;
        EXPECT_EQ(ifd0.at(258).uintAt(0), c.bits);

        // The caller's or of the samples gives the same file.
        DngWriteRequest hinted = request(h, samples);
        hinted.sampleBitsKnown = true;
        // The or of all samples has the same highest bit as the largest one, so it gives the same
        // precision although its value may be larger: 5000 | 4095 is 8191, still 13 bits.
        hinted.sampleBits = korvane::core::orOfSamples(samples.data(), samples.size());
        const std::string hintedPath = d.file(std::string(c.what) + " hinted.dng");
        ASSERT_TRUE(writeDngFrame(hinted, hintedPath).ok);
        std::vector<uint8_t> hintedFile;
        ASSERT_TRUE(readFileBytes(hintedPath, hintedFile));
        EXPECT_TRUE(hintedFile == file);
    }
}

namespace {

// Number of writes that may still succeed. It is global because the write hook is a plain function
// with no room for state of its own.
std::atomic<int> gWritesBeforeFailure{0};

ssize_t failingWrite(int fd, const void* data, size_t size)
{
    // fetch_sub returns the value before the subtraction: starting from 2, two writes pass and the
    // third fails. The counter then goes on below zero, so later writes fail too, as on a disk
    // that stays full.
    if (gWritesBeforeFailure.fetch_sub(1) <= 0) {
        // The expected message ends with the system's text for this error, so errno has to be set
        // as the real call would set it.
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, size);
}

} // namespace

TEST(DngFrameWriter, AFullDiskLeavesNoFileAndNamesTheCause)
{
    Dir d;
    const CINEMADNG_HEADER h = smallHeader(512, 512);
    const auto s = pattern(512, 512);
    // With 0 the first write fails, with 2 the failure comes after some data has reached the file;
    // in both cases the output file must be gone afterwards.
    for (int allowed : {0, 2}) {
        gWritesBeforeFailure = allowed;
        korvane::core::setDngOutputWriteCallForTesting(failingWrite);
        const std::string path = d.file("full" + std::to_string(allowed) + ".dng");
        const DngWriteStatus st = writeDngFrame(request(h, s), path);
        // The hook is reset before the checks because it outlives this test and would make the
        // writes of later ones fail.
        korvane::core::setDngOutputWriteCallForTesting(nullptr);
        EXPECT_FALSE(st.ok);
        EXPECT_EQ(st.error, "DNG file write failed: No space left on device");
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST(DngFrameWriter, ExiftoolReadsTheTagsAndFindsNoStructuralWarning)
{
    // Without exiftool the tag map is empty and the comparisons below would fail.
    if (!haveExiftool())
        GTEST_SKIP() << "exiftool is not installed";
    Dir d;
    CINEMADNG_HEADER h = smallHeader();
    setText(h.szUserComment, "take two");
    h.fExposureTime = 0.0004f;
    h.fFNumber = 4.0f;
    h.nISO = 800;
    h.nFocalLength = 35;
    const auto s = pattern(64, 32);
    std::vector<uint8_t> rgb(32 * 16 * 3, 90);
    // The camera tags must come out the same with and without a preview, though the layout of the
    // directories differs.
    for (bool preview : {false, true}) {
        SCOPED_TRACE(preview);
        DngWriteRequest r = request(h, s);
        if (preview) {
            r.previewPixels = rgb.data();
            r.previewBytes = rgb.size();
            r.previewWidth = 32;
            r.previewHeight = 16;
        }
        const std::string path = d.file(preview ? "xp.dng" : "x.dng");
        ASSERT_TRUE(writeDngFrame(r, path).ok);
        auto tags = exifTags(path);
        EXPECT_EQ(tags["Make"], "KORVANE");
        EXPECT_EQ(tags["Model"], "TORIX");
        EXPECT_EQ(tags["UniqueCameraModel"], "KORVANE TORIX");
        EXPECT_EQ(tags["ProfileName"], "Embedded");
        EXPECT_EQ(tags["ISO"], "800");
        EXPECT_EQ(tags["FNumber"], "4");
        EXPECT_EQ(tags["ExposureTime"], "0.0004");
        EXPECT_EQ(tags["FocalLength"], "35");
        EXPECT_EQ(tags["DateTimeOriginal"], "2025:09:17 00:00:00");
        // SerialNumber comes from szText1, LensMake from szText2 and Firmware from szText7.
        EXPECT_EQ(tags["SerialNumber"], "SN42");
        EXPECT_EQ(tags["LensMake"], "Prime 35");
        EXPECT_EQ(tags["UserComment"], "take two");
        EXPECT_EQ(tags["Firmware"], "FW1.2");
        EXPECT_EQ(tags["OriginalRawFileName"], "A001_C002.krvc");
        EXPECT_EQ(tags["AnalogBalance"], "1 1 1");
        EXPECT_EQ(tags["CFAPattern2"], "0 1 1 2");
        EXPECT_EQ(tags["BlackLevel"], "64");
        EXPECT_EQ(tags["WhiteLevel"], "4095");
        EXPECT_EQ(tags["CalibrationIlluminant1"], "17");
        EXPECT_EQ(tags["CalibrationIlluminant2"], "21");
        if (preview) {
            EXPECT_EQ(tags["PreviewApplicationName"], "KORVANE Ruro");
            EXPECT_EQ(tags["PreviewSettingsName"], "Ruro Render");
            EXPECT_EQ(tags["PreviewColorSpace"], "2");
        }
        auto validate = exifTags(path, {"-validate", "-warning"});
        // With -n the three numbers count errors, warnings and minor warnings, so all must be
        // zero. The warning text is shown if they are not.
        EXPECT_EQ(validate["Validate"], "0 0 0") << validate["Warning"];
    }
}
