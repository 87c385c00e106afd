/*
 * Tests how TIFF directories are laid out in bytes and how values are encoded before they go in.
 * The directory tests fill a TiffIfd through the set...Tag helpers, write it into a buffer with
 * serialise, then compare bytes and the positions that valuePosition reports for that write. The
 * value tests cover rationals, shutter speed and CFA codes without a directory. Error cases
 * compare exact message texts through tiffErrorOf, so rewording a message breaks them.
 */
#include "krv_dng_writer/source/Lib/TiffIfd.h"
#include "krv_dng_writer/source/Lib/TiffTags.h"
#include "krv_dng_writer/source/Lib/TiffTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

// Returns the message of the exception f throws, or an empty string when it throws nothing, so a
// missing error shows up as a text mismatch.
template <typename F>
std::string tiffErrorOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

std::vector<uint8_t> serialise(TiffIfd& ifd, uint32_t offset, uint32_t size)
{
    // The 0xEE fill makes a byte that writeAt leaves untouched differ from the zeros expected in
    // padding and unused value bytes.
    std::vector<uint8_t> image(size, 0xEE);
    ifd.writeAt(image, offset, 0);
    return image;
}

} // namespace

TEST(TiffIfd, SingleShortEntryIsEighteenBytesWithInlineValue)
{
    TiffIfd ifd;
    setShortTag(ifd, 274, {6});
    EXPECT_EQ(ifd.sizeAt(8), 18u);
    const auto image = serialise(ifd, 0, 18);
    // Little-endian: one entry, tag 274 = 0x0112, type 3, count 1, then the value 6 at the start
    // of its four-byte field, and a zero next-directory offset.
    const std::vector<uint8_t> expected = {1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(image, expected);
    // The value field follows the 2-byte entry count and the entry's tag (2), type (2) and count
    // (4). A tag that is not present reports 0.
    EXPECT_EQ(ifd.valuePosition(274), 2u + 8u);
    EXPECT_EQ(ifd.valuePosition(999), 0u);
}

TEST(TiffIfd, EntriesSortedAndLongValuesEvenAligned)
{
    TiffIfd ifd;
    setByteTag(ifd, 50706, {1, 2, 3, 4, 5}); // 5 bytes: out of line
    setLongTag(ifd, 256, {640});              // inline
    setAsciiTag(ifd, 271, "Make");            // 5 bytes: out of line
    const uint32_t offset = 8;
    // Entry count, three 12-byte entries and the next-directory offset: 42 bytes. Written at 8,
    // "Make" starts at 50, its pad byte is at 55 and 50706's value starts at 56.
    const uint32_t dir = 2 + 12 * 3 + 4;
    // 271's value first (ascending tags), one pad byte, then 50706's.
    EXPECT_EQ(ifd.sizeAt(offset), dir + 5 + 1 + 5);
    const auto image = serialise(ifd, offset, offset + dir + 11);
    const auto sorted = ifd.sortedEntries();
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].tag, 256);
    EXPECT_EQ(sorted[1].tag, 271);
    EXPECT_EQ(sorted[2].tag, 50706);
    EXPECT_EQ(image[offset + 2], 0x00); // first entry: tag 256
    EXPECT_EQ(image[offset + 3], 0x01);
    const uint32_t makePos = offset + dir;
    EXPECT_EQ(ifd.valuePosition(271), makePos);
    // Reading up to the NUL works because the terminator is stored as the value's fifth byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[makePos])), "Make");
    EXPECT_EQ(image[makePos + 5], 0); // pad byte
    EXPECT_EQ(ifd.valuePosition(50706), makePos + 6);
    EXPECT_EQ(image[makePos + 6], 1);
    // The value field of an out-of-line entry holds the value's position.
    EXPECT_EQ(image[offset + 2 + 12 * 2 + 8], static_cast<uint8_t>(makePos + 6));

    // Starting on an odd offset moves the first value to the next even one.
    EXPECT_EQ(ifd.sizeAt(9), dir + 1 + 5 + 1 + 5);
    // Written at 9, the directory ends at 51, so "Make" moves to 52, a pad byte follows at 57 and
    // 50706's value lands on 58.
    TiffIfd odd = ifd;
    serialise(odd, 9, 9 + dir + 12);
    EXPECT_EQ(odd.valuePosition(271), 9 + dir + 1);
    EXPECT_EQ(odd.valuePosition(50706), 9 + dir + 7);
}

TEST(TiffIfd, SettingATagAgainReplacesIt)
{
    TiffIfd ifd;
    setShortTag(ifd, 274, {1});
    setLongTag(ifd, 34665, {0});
    setShortTag(ifd, 274, {8});
    setLongTag(ifd, 34665, {12345});
    ASSERT_EQ(ifd.entries().size(), 2u);
    // The stored value is the bare two bytes of the SHORT; filling up the four-byte field happens
    // when the directory is written.
    EXPECT_EQ(ifd.findEntry(274)->value, (std::vector<uint8_t>{8, 0}));
    EXPECT_EQ(ifd.findEntry(34665)->count, 1u);
    // 12345 is 0x3039, stored low byte first.
    EXPECT_EQ(ifd.findEntry(34665)->value, (std::vector<uint8_t>{0x39, 0x30, 0, 0}));
}

TEST(TiffIfd, ValueEncodingAndErrors)
{
    TiffIfd ifd;
    setAsciiTag(ifd, 305, "");
    // An ASCII count includes the terminating NUL, so even an empty string has one byte.
    EXPECT_EQ(ifd.findEntry(305)->count, 1u);
    EXPECT_EQ(ifd.findEntry(305)->value, std::vector<uint8_t>{0});
    setRationalTag(ifd, 282, {{72, 1}});
    EXPECT_EQ(ifd.findEntry(282)->value, (std::vector<uint8_t>{72, 0, 0, 0, 1, 0, 0, 0}));
    setSignedRationalTag(ifd, 50730, {{-1, 2}});
    EXPECT_EQ(ifd.findEntry(50730)->value, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}));
    setDoubleTag(ifd, 51041, {1.0});
    EXPECT_EQ(ifd.findEntry(51041)->value, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));

    EXPECT_EQ(tiffErrorOf([&] { setRationalTag(ifd, 282, {{1, 0}}); }),
              "TIFF RATIONAL requires a positive denominator");
    EXPECT_EQ(tiffErrorOf([&] { setSignedRationalTag(ifd, 50730, {{1, -1}}); }),
              "TIFF SRATIONAL requires positive denominator");
    EXPECT_EQ(tiffErrorOf([&] { ifd.setEntry(1, TiffTypeShort, 2, {1, 2, 3}); }),
              "wrong value byte count for TIFF tag");
    // Four bytes are the right length for one value of type 11, so it is the type that is refused,
    // not the byte count.
    EXPECT_EQ(tiffErrorOf([&] { ifd.setEntry(1, 11, 1, {1, 2, 3, 4}); }), "unsupported TIFF field type");
    EXPECT_EQ(tiffErrorOf([] { tiffTypeSize(6); }), "unsupported TIFF field type");
    EXPECT_EQ(tiffErrorOf([] { checkTiffCount(uint64_t{1} << 32, "LONG count"); }),
              "LONG count exceeds 32-bit TIFF limit");
    EXPECT_NO_THROW(checkTiffCount(4294967295u, "LONG count"));

    // The four tags set above need 2 + 12 * 4 + 4 = 54 bytes before any out-of-line value, so ten
    // cannot hold them.
    std::vector<uint8_t> tooSmall(10);
    EXPECT_THROW(ifd.writeAt(tooSmall, 0, 0), std::runtime_error);
}

TEST(TiffValues, RationalsAndApex)
{
    EXPECT_EQ(toUnsignedRational(0.0004, 1000000), (UnsignedRational{400, 1000000}));
    // The numerator is the value times the scale, here exactly the largest 32-bit number;
    // 4294.9673 below would give 4294967300 and is refused.
    EXPECT_EQ(toUnsignedRational(4294.967295, 1000000), (UnsignedRational{4294967295u, 1000000}));
    EXPECT_EQ(tiffErrorOf([] { toUnsignedRational(-0.5, 1000000); }),
              "unsigned rational value must be non-negative");
    // NaN compares false with everything, so a bare "value < 0" check would let it through.
    EXPECT_EQ(tiffErrorOf([] { toUnsignedRational(std::nan(""), 1000000); }),
              "unsigned rational value must be non-negative");
    EXPECT_EQ(tiffErrorOf([] { toUnsignedRational(4294.9673, 1000000); }),
              "unsigned rational numerator exceeds 32-bit limit");
    EXPECT_EQ(tiffErrorOf([] { toUnsignedRational(INFINITY, 1); }),
              "unsigned rational numerator exceeds 32-bit limit");
    EXPECT_EQ(tiffErrorOf([] { toSignedRational(1.0, 0); }), "rational scale must be positive");

    const auto m = toRationalMatrix({1.1406, -0.4021, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(m[0], (SignedRational{1140600, 1000000}));
    EXPECT_EQ(m[1], (SignedRational{-402100, 1000000}));

    // 1/2500 s is log2(2500) = 11.287712 stops.
    EXPECT_EQ(apexShutterSpeed({400, 1000000}), (SignedRational{11287712, 1000000}));
    // A zero exposure time has no finite logarithm, so it must be refused before the conversion.
    EXPECT_EQ(tiffErrorOf([] { apexShutterSpeed({0, 1000000}); }), "exposure time must be positive");

    EXPECT_EQ(rationalText({24000, 1001}), "24000/1001");
    EXPECT_EQ(rationalText({4294967295u, 1}), "-1/1");
}

TEST(TiffValues, CfaPatternCodes)
{
    // Red is 0, green 1 and blue 2, in the order of the letters; lower case gives the same codes.
    EXPECT_EQ(encodeCfaPattern("RGGB"), (std::array<uint8_t, 4>{0, 1, 1, 2}));
    EXPECT_EQ(encodeCfaPattern("rggb"), (std::array<uint8_t, 4>{0, 1, 1, 2}));
    EXPECT_EQ(encodeCfaPattern("BGGR"), (std::array<uint8_t, 4>{2, 1, 1, 0}));
    EXPECT_EQ(encodeCfaPattern("GRBG"), (std::array<uint8_t, 4>{1, 0, 2, 1}));
    EXPECT_EQ(encodeCfaPattern("GBRG"), (std::array<uint8_t, 4>{1, 2, 0, 1}));
    // RGBG has four valid letters and is still refused: the arrangement counts, not just the
    // length and the letters.
    for (const char* bad : {"RGB", "RGBG", "RGGBX", ""})
        EXPECT_EQ(tiffErrorOf([&] { encodeCfaPattern(bad); }), "unsupported CFA pattern") << bad;
}
