#pragma once
// Automatic Servo pre-check: a sparse measurement of the seam steps that
// decides whether a frame needs no half-field correction ("auto" mode).

#include "core/correction/FpnChannelCoefficients.h"
#include "core/correction/ServoTypes.h"

#include <cstdint>
#include <vector>

namespace korvane::core {

struct ServoPrecheck {
    bool bypass = false;
    int32_t segments = 0;
    double score = 0.0;
    double maxScaledStep = 0.0;
    double brightFraction = 0.0;
    std::vector<double> steps;
};

// Column stride of the pre-check from KORVANE_RAW_SERVO_PRECHECK_STRIDE
// (default 4, clamped to 1..16); read on every call.
int32_t servoPrecheckStride();

ServoPrecheck runServoPrecheck(const uint16_t* samples, int32_t height, int32_t width,
                               int32_t halfRows, const FpnChannelCoefficients* coefficients,
                               double white, const ServoParams& params);

} // namespace korvane::core
