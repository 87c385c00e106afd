#pragma once
// Builds the per-frame-column FPN coefficient table of one ISO group.

#include "core/correction/CalibrationRawCorrector.h"
#include "core/correction/ServoFrameCorrection.h"

#include <array>
#include <cstdint>
#include <memory>

namespace korvane::core {

// Table for a frame `width` samples wide lying at channel column cropX of
// the calibration. The arrays must hold at least cropX + width/2 values.
std::shared_ptr<const FpnCoefficientTable> buildFpnCoefficientTable(
    const std::array<CalibrationRawCorrector::ChannelCalibration, 4>& channels, int32_t cropX, int32_t width);

// A key no other table of this process carries: the GPU pass re-uploads the
// coefficients whenever the key changes.
uint64_t nextFpnTableKey();

} // namespace korvane::core
