#include "core/correction/ServoFpn.h"

#include "core/correction/ServoGeometry.h"

namespace korvane::core {

namespace {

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
    const int64_t index = static_cast<int64_t>(width) * (2 * static_cast<int64_t>(r) + servoRowOffset(channel))
                          + 2 * static_cast<int64_t>(j) + servoColumnOffset(channel);
    return fpnValue(static_cast<double>(samples[index]), k.mu, c0[j], c1[j], c2[j]);
}

void evaluateFpnPlane(const uint16_t* samples, float* plane, int32_t height, int32_t width,
                      int32_t halfRows, const FpnChannelCoefficients* coefficients, double white)
{
    const int32_t columns = width / 2;
    const float whiteF = static_cast<float>(white);
    for (int32_t y = 0; y < height; ++y) {
        const int32_t r = y / 2;
        const bool top = r < halfRows;
        const int odd = y & 1;
        const FpnChannelCoefficients& ka = coefficients[odd ? ServoB : ServoG1];
        const FpnChannelCoefficients& kb = coefficients[odd ? ServoG2 : ServoR];
        const double* a0 = top ? ka.c0t : ka.c0b;
        const double* a1 = top ? ka.c1t : ka.c1b;
        const double* a2 = top ? ka.c2t : ka.c2b;
        const double* b0 = top ? kb.c0t : kb.c0b;
        const double* b1 = top ? kb.c1t : kb.c1b;
        const double* b2 = top ? kb.c2t : kb.c2b;
        const double muA = ka.mu;
        const double muB = kb.mu;
        const uint16_t* in = samples + static_cast<int64_t>(y) * width;
        float* out = plane + static_cast<int64_t>(y) * width;
        for (int32_t j = 0; j < columns; ++j) {
            const double sa = in[2 * j];
            const double sb = in[2 * j + 1];
            out[2 * j] = sa >= white ? whiteF : static_cast<float>(fpnValue(sa, muA, a0[j], a1[j], a2[j]));
            out[2 * j + 1] =
                sb >= white ? whiteF : static_cast<float>(fpnValue(sb, muB, b0[j], b1[j], b2[j]));
        }
    }
}

} // namespace korvane::core
