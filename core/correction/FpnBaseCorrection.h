#pragma once
// The base FPN correction of a GRBG frame in place, per channel row, with a
// fixed dither field and no Servo. Serves frames the fused routine cannot
// take (padded rows, sizes not a multiple of 4) and its failures.

#include "core/correction/FpnChannelCoefficients.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace korvane::core {

struct FpnBaseFrame {
    uint16_t* samples = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
};

// `coefficients` are the four channel views already advanced by the crop
// column; channel row i uses the top set when cropY + i < half. `noise`
// holds (width/2) x (height/2) values. whiteLevel is 1..65535.
void applyFpnBaseCorrection(const FpnBaseFrame& frame, const FpnChannelCoefficients* coefficients,
                            int32_t cropY, int32_t half, int32_t whiteLevel, const std::vector<double>& noise);

// The calibrated value of one sample: the white level at or above it, else
// the model plus dither rounded half away from zero and clamped.
inline double fpnBaseValue(double v, double mu, double c0, double c1, double c2, double n, double white)
{
    if (v >= white) {
        return white;
    }
    const double x = v - mu - c0;
    const double y = c2 * x * x + c1 * x + x + mu + n;
    double r = std::round(y);
    r = r > 0.0 ? r : 0.0;
    return r < white ? r : white;
}

} // namespace korvane::core
