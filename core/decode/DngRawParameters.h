#pragma once
// Raw parameters of DNG input: the Bayer pattern of the CFA's top-left cells
// and white-balance gains from the camera neutral.

#include <vector>

namespace korvane::core {

// colours: the top-left 2x2 CFA cells row by row (0 red, 1 green, 2 blue).
// RGGB, BGGR, GRBG or GBRG; any other arrangement logs a warning and gives
// CfaUnknown.
int detectCfaPattern(const int colours[4]);

// 1/x capped at 64; 1 when x is not above 1e-6.
float dngGainFromNeutral(float x);

// Gains (green, red, blue, green) from the camera neutral (at least three
// entries) times the analog balance (1.0 where missing or not above 0).
void dngGainsFromNeutral(const std::vector<double>& neutral, const std::vector<double>& analogBalance,
                         float gains[4]);

} // namespace korvane::core
