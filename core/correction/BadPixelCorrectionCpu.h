#pragma once
// Hot and dead pixel correction of a 16-bit Bayer plane on the CPU. Any
// thread may call it; a frame is corrected in bands on the shared workers.

#include "core/correction/BadPixelCorrectionParams.h"

#include <cstdint>
#include <vector>

namespace korvane::core {

// Returns a corrected copy of samples (row-major, stride in samples). Each
// sample that stands out from its same-colour 3x3 median by more than the
// threshold allows, measured against the residuals of its 5x5 surroundings,
// becomes the rounded-up mean of the two same-colour neighbours along the
// smoothest of four directions. Unmet preconditions give an unchanged copy.
std::vector<uint16_t> correctBadPixelsCpu(const std::vector<uint16_t>& samples, int width, int height,
                                          int stride, const BadPixelCorrectionParams& params);

// The same result written into out: its first outCount samples (at most the
// input's length) become those of correctBadPixelsCpu. out must not overlap
// the input; when it is too short for the frame's last row it gets the
// unchanged copy.
void correctBadPixelsCpuInto(const std::vector<uint16_t>& samples, int width, int height, int stride,
                             const BadPixelCorrectionParams& params, uint16_t* out, size_t outCount);

} // namespace korvane::core
