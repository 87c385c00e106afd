#pragma once
// Histogram and waveform of a developed RGB image (pure functions, any
// thread).

#include "core/isp/ScopeData.h"

#include <cstdint>

namespace korvane::core {

// 8-bit bin of a developed value: non-finite and negative values land in 0,
// 1.0 and above in 255, others in floor(v x 256).
int scopeBin(float value);

// rgba: 4 floats per pixel (alpha ignored), rowStride in floats (at least
// 4 x width). Pixel x feeds column x x columns / width. A default record
// when an argument is out of range.
ScopeData computeScopeData(const float* rgba, int width, int height, int rowStride, int columns);

// The same for 8-bit pixels (4 bytes each, alpha ignored), rowStride in bytes;
// the byte is the bin.
ScopeData computeScopeData(const uint8_t* rgba, int width, int height, int rowStride, int columns);

} // namespace korvane::core
