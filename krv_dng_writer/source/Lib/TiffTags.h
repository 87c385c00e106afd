#pragma once
// Tag setters that encode values into little-endian TIFF entries with the
// 32-bit count limit, and the value encoders for rationals, matrices and CFA
// patterns.

#include "krv_dng_writer/source/Lib/TiffIfd.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct UnsignedRational {
    uint32_t numerator = 0;
    uint32_t denominator = 1;
    bool operator==(const UnsignedRational&) const = default;
};

struct SignedRational {
    int32_t numerator = 0;
    int32_t denominator = 1;
    bool operator==(const SignedRational&) const = default;
};

// Throws "<name> exceeds 32-bit TIFF limit" when count is above 4294967295.
void checkTiffCount(uint64_t count, const char* name);

void setAsciiTag(TiffIfd& ifd, uint16_t tag, const std::string& text);
void setByteTag(TiffIfd& ifd, uint16_t tag, const std::vector<uint8_t>& bytes);
void setShortTag(TiffIfd& ifd, uint16_t tag, const std::vector<uint16_t>& values);
void setLongTag(TiffIfd& ifd, uint16_t tag, const std::vector<uint32_t>& values);
void setRationalTag(TiffIfd& ifd, uint16_t tag, const std::vector<UnsignedRational>& values);
void setSignedRationalTag(TiffIfd& ifd, uint16_t tag, const std::vector<SignedRational>& values);
void setDoubleTag(TiffIfd& ifd, uint16_t tag, const std::vector<double>& values);
void setRationalTagIfPresent(TiffIfd& ifd, uint16_t tag, const std::optional<UnsignedRational>& value);

// (llround(scale * x), scale); x must be non-negative and the numerator must
// fit in 32 bits.
UnsignedRational toUnsignedRational(double x, uint32_t scale);
// (low 32 bits of llround(scale * x), scale); scale must be positive.
SignedRational toSignedRational(double x, int32_t scale);
// Nine values at scale 1000000, row-major.
std::array<SignedRational, 9> toRationalMatrix(const std::array<double, 9>& m);
// APEX shutter speed log2(1 / exposure time) at scale 1000000.
SignedRational apexShutterSpeed(const UnsignedRational& exposureTime);
// "numerator/denominator", both read as signed 32-bit numbers.
std::string rationalText(const UnsignedRational& r);
// "RGGB", "BGGR", "GRBG" or "GBRG" (any case) as four colour codes (0 red,
// 1 green, 2 blue); throws "unsupported CFA pattern" otherwise.
std::array<uint8_t, 4> encodeCfaPattern(const std::string& order);
