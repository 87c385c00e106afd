#pragma once
// The two tables of the KRVC sample coding: Q maps a 10-bit range onto a
// 12-bit scale (piecewise linear through (0,0) (128,2148) (256,2772)
// (512,3428) (1024,4092), rounded half up) and E maps it back (the inverse,
// rounded half up, at most 1023). E[Q[i]] == i for every i.

#include <cstdint>

namespace korvane::core::krvc {

inline constexpr uint32_t kCompressionTableSize = 1024;
inline constexpr uint32_t kExpansionTableSize = 4096;

const uint16_t* compressionTable(); // Q, 1024 entries
const uint16_t* expansionTable();   // E, 4096 entries

} // namespace korvane::core::krvc
