#pragma once
// Histogram, waveform and level counts of raw sensor codes (pure functions,
// any thread).

#include "core/isp/ScopeData.h"

#include <cstdint>

namespace korvane::core {

// Raw channel (RawScopeChannel) of the sample at (x, y) for a CFA pattern
// code of RawFrame; -1 for a frame without a pattern.
int rawScopeChannelAt(int cfaPattern, int x, int y);

// samples: rowStride codes per row. blackLevels may be null (all 0); its
// entries are the levels of R, G1, G2 and B in that order. One 2 x 2 quad
// is sampled per columnStep x columnStep block (the step rounded up to an
// even number, at least 2). A default record when an argument is out of
// range or the frame has no CFA pattern.
RawScopeData computeRawScopeData(const uint16_t* samples, int width, int height, int rowStride, int bitDepth,
                                 float whiteLevel, const float blackLevels[4], int cfaPattern, int columnStep);

} // namespace korvane::core
