#pragma once
// FPN evaluation used by the Servo routines: the calibrated value of one
// sample, and a whole frame evaluated into a float plane.

#include "core/correction/FpnChannelCoefficients.h"

#include <cstdint>

namespace korvane::core {

// The FPN-corrected value of the sample of `channel` at channel row r,
// channel column j (top coefficients when r < halfRows).
double fpnCorrectedSample(const uint16_t* samples, int32_t width, int channel, int32_t r, int32_t j,
                          int32_t halfRows, const FpnChannelCoefficients* coefficients);

// Writes the FPN-corrected frame into `plane` (same layout as the frame);
// samples at or above `white` are written as `white`.
void evaluateFpnPlane(const uint16_t* samples, float* plane, int32_t height, int32_t width,
                      int32_t halfRows, const FpnChannelCoefficients* coefficients, double white);

} // namespace korvane::core
