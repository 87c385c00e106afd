#pragma once
// Constants and frame sizes of the KRVC clip format.
//
// A clip is a 4096-byte header area (the 600-byte CINEMADNG_HEADER image at
// offset 0) followed by frames of frameBytes each. A frame is a sequence of
// passes (four rows of one parity within a band of eight rows); a pass is a
// sequence of 64-byte blocks, each holding up to seven 68-bit units of 16
// samples of one CFA colour (10-bit max, 10-bit min, sixteen 3-bit codes).

#include <cstdint>

namespace korvane::core::krvc {

inline constexpr uint64_t kHeaderAreaBytes = 4096;
inline constexpr uint64_t kHeaderImageBytes = 600;
inline constexpr uint32_t kSampleBits = 10;
inline constexpr uint32_t kCodeBits = 3;
inline constexpr uint32_t kMaxCode = 7;
inline constexpr uint32_t kSamplesPerUnit = 16;
inline constexpr uint32_t kUnitBits = 2 * kSampleBits + kSamplesPerUnit * kCodeBits; // 68
inline constexpr uint32_t kUnitsPerBlock = 7;
inline constexpr uint32_t kBlockBytes = 64;
inline constexpr uint32_t kBlockBits = kBlockBytes * 8; // 512
inline constexpr uint32_t kRowsPerBand = 8;
inline constexpr uint32_t kRowsPerPass = 4;
// Widths and heights are carried in 16 bits by the readers.
inline constexpr uint32_t kMaxDimension = 65535;

// Bytes of one pass: 64 for every started 28 columns.
constexpr uint64_t rowBytes(uint32_t width) { return 64ull * ((uint64_t(width) + 27) / 28); }

// Bytes of one frame: one pass for every started four rows.
constexpr uint64_t frameBytes(uint32_t width, uint32_t height)
{
    return rowBytes(width) * ((uint64_t(height) + 3) / 4);
}

static_assert(kUnitBits == 68);
static_assert(rowBytes(4608) == 10560 && frameBytes(4608, 3072) == 8110080);

} // namespace korvane::core::krvc
