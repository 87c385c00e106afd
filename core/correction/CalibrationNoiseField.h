#pragma once
// The fixed dither field of the base FPN correction: a triangular value on
// (-1, 1) per Bayer cell, the same for every frame of one geometry.

#include <cstdint>
#include <vector>

namespace korvane::core {

// channelWidth x channelHeight values, row-major by channel row.
std::vector<double> buildCalibrationNoiseField(int32_t channelWidth, int32_t channelHeight);

} // namespace korvane::core
