/*
 * Turns C++ values into little-endian TIFF value bytes and stores them in a TiffIfd. The setters
 * share one path: check that the count fits 32 bits, serialise the values, and pass both to
 * setEntry, which compares the byte length with the count and replaces an entry of the same tag.
 * The remaining functions prepare values for them, such as rationals from doubles and the colour
 * codes of a CFA pattern.
 */
#include "krv_dng_writer/source/Lib/TiffTags.h"

#include "common/ToStdString.h"
#include "krv_dng_writer/source/Lib/TiffTypes.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr uint64_t kMaxCount = std::numeric_limits<uint32_t>::max();

// Rounds x to the nearest integer and returns its low 32 bits, 0 for values
// that llround cannot represent.
uint32_t lowBitsOfRounded(double x)
{
    // 9.2e18 lies just under 2^63, the end of the long long range.
    if (!std::isfinite(x) || std::fabs(x) >= 9.2e18)
        return 0;
    // Going through uint64_t keeps the two's complement: -1.5 rounds to -2 and gives 0xFFFFFFFE,
    // which the callers cast back to -2.
    return static_cast<uint32_t>(static_cast<uint64_t>(std::llround(x)));
}

} // namespace

void checkTiffCount(uint64_t count, const char* name)
{
    if (count > kMaxCount)
        throw std::runtime_error(std::string(name) + " exceeds 32-bit TIFF limit");
}

void setAsciiTag(TiffIfd& ifd, uint16_t tag, const std::string& text)
{
    // The count includes the terminating zero: "abc" is stored with count 4, an empty text with
    // count 1.
    checkTiffCount(static_cast<uint64_t>(text.size()) + 1, "ASCII count");
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    // Taken before the move, as bytes could already be emptied when a count argument is evaluated
    // in the same call.
    const auto count = static_cast<uint32_t>(bytes.size());
    ifd.setEntry(tag, TiffTypeAscii, count, std::move(bytes));
}

void setByteTag(TiffIfd& ifd, uint16_t tag, const std::vector<uint8_t>& bytes)
{
    checkTiffCount(bytes.size(), "BYTE count");
    ifd.setEntry(tag, TiffTypeByte, static_cast<uint32_t>(bytes.size()), bytes);
}

void setShortTag(TiffIfd& ifd, uint16_t tag, const std::vector<uint16_t>& values)
{
    checkTiffCount(values.size(), "SHORT count");
    std::vector<uint8_t> bytes;
    bytes.reserve(values.size() * 2);
    for (uint16_t v : values)
        appendLe16(bytes, v);
    ifd.setEntry(tag, TiffTypeShort, static_cast<uint32_t>(values.size()), std::move(bytes));
}

void setLongTag(TiffIfd& ifd, uint16_t tag, const std::vector<uint32_t>& values)
{
    checkTiffCount(values.size(), "LONG count");
    std::vector<uint8_t> bytes;
    bytes.reserve(values.size() * 4);
    for (uint32_t v : values)
        appendLe32(bytes, v);
    ifd.setEntry(tag, TiffTypeLong, static_cast<uint32_t>(values.size()), std::move(bytes));
}

void setRationalTag(TiffIfd& ifd, uint16_t tag, const std::vector<UnsignedRational>& values)
{
    // The pairs are checked before setEntry runs, so a bad one leaves the existing tag untouched.
    for (const UnsignedRational& r : values)
        if (r.denominator == 0)
            throw std::runtime_error("TIFF RATIONAL requires a positive denominator");
    checkTiffCount(values.size(), "RATIONAL count");
    std::vector<uint8_t> bytes;
    bytes.reserve(values.size() * 8);
    for (const UnsignedRational& r : values) {
        appendLe32(bytes, r.numerator);
        appendLe32(bytes, r.denominator);
    }
    // The count is in pairs, not integers: two rationals give count 2 and 16 bytes.
    ifd.setEntry(tag, TiffTypeRational, static_cast<uint32_t>(values.size()), std::move(bytes));
}

void setSignedRationalTag(TiffIfd& ifd, uint16_t tag, const std::vector<SignedRational>& values)
{
    // The sign has to sit in the numerator.
    for (const SignedRational& r : values)
        if (r.denominator <= 0)
            throw std::runtime_error("TIFF SRATIONAL requires positive denominator");
    checkTiffCount(values.size(), "SRATIONAL count");
    std::vector<uint8_t> bytes;
    bytes.reserve(values.size() * 8);
    for (const SignedRational& r : values) {
        appendLe32(bytes, static_cast<uint32_t>(r.numerator));
        appendLe32(bytes, static_cast<uint32_t>(r.denominator));
    }
    ifd.setEntry(tag, TiffTypeSignedRational, static_cast<uint32_t>(values.size()), std::move(bytes));
}

void setDoubleTag(TiffIfd& ifd, uint16_t tag, const std::vector<double>& values)
{
    checkTiffCount(values.size(), "DOUBLE count");
    std::vector<uint8_t> bytes;
    bytes.reserve(values.size() * 8);
    for (double v : values)
        appendLe64(bytes, std::bit_cast<uint64_t>(v));
    ifd.setEntry(tag, TiffTypeDouble, static_cast<uint32_t>(values.size()), std::move(bytes));
}

// Without a value the directory stays as it is; an entry already under the tag is not removed.
void setRationalTagIfPresent(TiffIfd& ifd, uint16_t tag, const std::optional<UnsignedRational>& value)
{
    if (value)
        setRationalTag(ifd, tag, {*value});
}

// The fraction is not reduced: 0.008 at scale 1000000 becomes 8000/1000000.
UnsignedRational toUnsignedRational(double x, uint32_t scale)
{
    // NaN fails the first test, infinity and huge values the second, so
    // llround only sees values it can represent.
    if (!(x >= 0.0))
        throw std::runtime_error("unsigned rational value must be non-negative");
    const double scaled = static_cast<double>(scale) * x;
    // From 4294967295.5 on, rounding would reach 2^32. The negated test also catches the NaN of
    // scale 0 times infinity.
    if (!(scaled < 4294967295.5))
        throw std::runtime_error("unsigned rational numerator exceeds 32-bit limit");
    const long long n = std::llround(scaled);
    if (n > static_cast<long long>(kMaxCount))
        throw std::runtime_error("unsigned rational numerator exceeds 32-bit limit");
    return {static_cast<uint32_t>(n), scale};
}

// NaN and infinity become 0/scale; -0.5 at scale 100 gives -50/100.
SignedRational toSignedRational(double x, int32_t scale)
{
    if (scale <= 0)
        throw std::runtime_error("rational scale must be positive");
    return {static_cast<int32_t>(lowBitsOfRounded(static_cast<double>(scale) * x)), scale};
}

// Keeps six decimals per element, in the given order: 0.4124 becomes 412400/1000000.
std::array<SignedRational, 9> toRationalMatrix(const std::array<double, 9>& m)
{
    std::array<SignedRational, 9> out;
    for (size_t i = 0; i < 9; ++i)
        out[i] = {static_cast<int32_t>(lowBitsOfRounded(m[i] * 1000000.0)), 1000000};
    return out;
}

SignedRational apexShutterSpeed(const UnsignedRational& exposureTime)
{
    // A zero on either side would leave the logarithm without a finite value.
    if (exposureTime.numerator == 0 || exposureTime.denominator == 0)
        throw std::runtime_error("exposure time must be positive");
    // APEX time value, log2(1/t): 1/250 s gives 7.965784, stored as 7965784/1000000; exposures
    // longer than a second come out negative.
    const double value = std::log2(static_cast<double>(exposureTime.denominator) /
                                   static_cast<double>(exposureTime.numerator));
    return {static_cast<int32_t>(lowBitsOfRounded(value * 1000000.0)), 1000000};
}

// Written without reducing: 10/1000 stays 10/1000.
std::string rationalText(const UnsignedRational& r)
{
    return korvane::app::toStdString(static_cast<int32_t>(r.numerator)) + "/" +
           korvane::app::toStdString(static_cast<int32_t>(r.denominator));
}

std::array<uint8_t, 4> encodeCfaPattern(const std::string& order)
{
    std::string upper = order;
    // Accepts lower case too. The unsigned char cast is needed because toupper is undefined for
    // negative char values.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The codes give the 2x2 pattern row by row, with 0 for red, 1 for green and 2 for blue.
    if (upper == "RGGB")
        return {0, 1, 1, 2};
    if (upper == "BGGR")
        return {2, 1, 1, 0};
    if (upper == "GRBG")
        return {1, 0, 2, 1};
    if (upper == "GBRG")
        return {1, 2, 0, 1};
    throw std::runtime_error("unsupported CFA pattern");
}
