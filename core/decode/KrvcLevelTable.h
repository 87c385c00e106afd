#pragma once
// The level table of the KRVC decoder: for every range index
// i = (max - min) mod 1024 one entry of ten values
//   d = Q[i], step = max(1, (d + 3) / 7), 0, E[min(d, k * step)] for k = 1..7.
// Entry k + 2 is what code k adds to min (codes 1..6); code 0 gives min and
// code 7 gives max. Nothing is clamped: a unit with max < min can give
// values above 1023.

#include <cstdint>

namespace korvane::core::krvc {

inline constexpr uint32_t kLevelEntryWidth = 10;

// 1024 entries of kLevelEntryWidth values, built once per process.
const uint16_t* levelTable();

// The eight sample values of a unit for codes 0..7.
inline void unitLevels(uint32_t max, uint32_t min, uint16_t out[8])
{
    const uint16_t* e = levelTable() + kLevelEntryWidth * ((max - min) & 1023u) + 2;
    for (int k = 0; k < 7; ++k)
        out[k] = uint16_t(min + e[k]);
    out[7] = uint16_t(max);
}

} // namespace korvane::core::krvc
