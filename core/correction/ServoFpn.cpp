/*
 * Evaluates the FPN model either for one sample in double, straight from the channel coefficients,
 * or for a whole frame through the row kernels.
 */
#include "core/correction/ServoFpn.h"

#include "core/correction/ServoGeometry.h"
#include "core/correction/ServoKernels.h"

namespace korvane::core {

namespace {

// Quadratic around the channel mean, mu + x * (1 + c1 + c2 * x). With s 1100, mu 1000, c0 20, c1
// 0.5 and c2 0.01, x is 80 and the result 2.3 * 80 + 1000 = 1184.
inline double fpnValue(double s, double mu, double c0, double c1, double c2)
{
    const double x = s - mu - c0;
    return (x * c2 + c1 + 1.0) * x + mu;
}

} // namespace

double fpnCorrectedSample(const uint16_t* samples, int32_t width, int channel, int32_t r, int32_t j,
                          int32_t halfRows, const FpnChannelCoefficients* coefficients)
{
    const FpnChannelCoefficients& k = coefficients[channel];
    const bool top = r < halfRows;
    const double* c0 = top ? k.c0t : k.c0b;
    const double* c1 = top ? k.c1t : k.c1b;
    const double* c2 = top ? k.c2t : k.c2b;
    // For width 100, channel G2, r 2 and j 5 this is 100 * 5 + 10 + 1 = 511.
    const int64_t index = static_cast<int64_t>(width) * (2 * static_cast<int64_t>(r) + servoRowOffset(channel))
                          + 2 * static_cast<int64_t>(j) + servoColumnOffset(channel);
    return fpnValue(static_cast<double>(samples[index]), k.mu, c0[j], c1[j], c2[j]);
}

void evaluateFpnPlane(const uint16_t* samples, float* plane, int32_t height, int32_t width,
                      int32_t halfRows, const FpnChannelCoefficients* coefficients, double white)
{
    // Must outlive the loop, because the set only points into it.
    std::vector<double> storage;
    const FpnRowCoefficientSet set = buildFpnRowCoefficients(coefficients, width, storage);
    for (int32_t y = 0; y < height; ++y) {
        const int kind = ((y & 1) ? 2 : 0) + (y / 2 < halfRows ? 0 : 1);
        fpnRowToFloat(samples + static_cast<int64_t>(y) * width, plane + static_cast<int64_t>(y) * width, width,
                      set.kinds[kind], white);
    }
}

} // namespace korvane::core
