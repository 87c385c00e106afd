#pragma once
// Translation of the clip header's codes into the raw parameters shared by
// the KRVC decoder adapters.

#include <cstdint>

namespace korvane::core::krvc {

// Header CFA phase to CfaPattern: 0 GRBG, 1 RGGB, 2 BGGR, 3 GBRG, other RGGB.
int32_t cfaPatternFromPhase(uint32_t phase);

// The stored bit depth when it lies in 8..16, else 10.
int32_t bitDepthFromHeader(uint32_t bitDepth);

// The white-balance gain of an inverse gain (neutral) value: 1/x capped at
// 64, or 1 when x is not above 1e-6 or 1/x is below 1e-6.
float gainFromNeutral(float neutral);

// Values of 5 and above are ISO values; 0..4 are the codes of 400, 640,
// 800, 1250 and 1600.
int32_t isoFromHeader(uint32_t iso);

} // namespace korvane::core::krvc
