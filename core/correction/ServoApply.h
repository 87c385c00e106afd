#pragma once
// The fused FPN and Servo correction of a 16-bit frame: FPN into a float
// plane, optional pre-check, solve, row application and dithered
// quantisation back to 16 bits.

#include "core/correction/FpnChannelCoefficients.h"
#include "core/correction/ServoTypes.h"

#include <cstdint>

namespace korvane::core {

// 0 done, -1 rejected, -2 out of memory. The destination (which may be the
// source) is written only on success.
int32_t applyServoCorrection(const uint16_t* source, uint16_t* destination, int32_t height,
                             int32_t width, int32_t halfRows, const FpnChannelCoefficients* coefficients,
                             double white, const ServoParams* params, ServoStats* stats,
                             ServoScratch* scratch, ServoTimings* timings);
int32_t applyServoCorrection(const uint16_t* source, uint16_t* destination, int32_t height,
                             int32_t width, int32_t halfRows, const FpnChannelCoefficients* coefficients,
                             double white, const ServoParams* params, ServoStats* stats);

} // namespace korvane::core
