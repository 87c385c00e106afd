#pragma once
// Inner loops of the Servo FPN evaluation and quantisation, laid out for
// straight passes over each frame row.

#include "core/correction/FpnChannelCoefficients.h"

#include <cstdint>
#include <vector>

namespace korvane::core {

// The coefficients of one kind of frame row (even or odd, top or bottom
// half) spread over the frame columns: entry x belongs to frame column x.
struct FpnRowCoefficients {
    std::vector<double> mu;
    std::vector<double> c0;
    std::vector<double> c1;
    std::vector<double> c2;
};

// Index: (odd row ? 2 : 0) + (bottom half ? 1 : 0).
struct FpnRowCoefficientSet {
    FpnRowCoefficients kinds[4];
};

FpnRowCoefficientSet buildFpnRowCoefficients(const FpnChannelCoefficients* coefficients, int32_t width);

// One frame row of FPN-corrected floats; white for samples at or above it.
void fpnRowToFloat(const uint16_t* in, float* out, int32_t width, const FpnRowCoefficients& k, double white);

// One frame row of FPN correction plus the dither of its cells, quantised.
void fpnRowWithDither(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                      double white, const float* dither);

// One frame row of the fused Servo output in a single pass: the FPN value
// rounded to float (as the float plane holds it), then, when `correction`
// is given, the Servo correction of correctPlaneRow, then dither and
// quantisation as quantizeRow.
void fpnServoQuantizeRow(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                         double white, const float* dither, const double* correction, double protect);

// The portable forms of the row kernels, and whether the wide forms that
// the kernels above use on this processor exist (both give identical
// results: the same double operations, lane by lane).
namespace servokernels {
void fpnRowToFloatPortable(const uint16_t* in, float* out, int32_t width, const FpnRowCoefficients& k, double white);
void fpnRowWithDitherPortable(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                              double white, const float* dither);
void fpnServoQuantizeRowPortable(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                                 double white, const float* dither, const double* correction, double protect);
bool wideKernelsAvailable();
} // namespace servokernels

// Rounded value clamped to 0..whiteInt (not-a-number gives 0); halves go to
// the even neighbour.
inline double quantizeToCode(double value, double whiteInt)
{
    constexpr double kShift = 6755399441055744.0; // 1.5 * 2^52
    double r = (value + kShift) - kShift;
    r = r > 0.0 ? r : 0.0;
    return r < whiteInt ? r : whiteInt;
}

} // namespace korvane::core
