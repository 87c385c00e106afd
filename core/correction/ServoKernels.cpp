#include "core/correction/ServoKernels.h"

#include "core/correction/ServoGeometry.h"

#include <algorithm>
#include <cmath>

namespace korvane::core {

namespace {

inline double whiteCodeLimit(double white)
{
    return std::floor(std::min(white, 65535.0));
}

} // namespace

FpnRowCoefficientSet buildFpnRowCoefficients(const FpnChannelCoefficients* coefficients, int32_t width)
{
    FpnRowCoefficientSet set;
    const int32_t columns = width / 2;
    for (int kind = 0; kind < 4; ++kind) {
        const bool odd = kind >= 2;
        const bool bottom = kind & 1;
        FpnRowCoefficients& k = set.kinds[kind];
        k.mu.resize(width);
        k.c0.resize(width);
        k.c1.resize(width);
        k.c2.resize(width);
        for (int parity = 0; parity < 2; ++parity) {
            const FpnChannelCoefficients& c =
                coefficients[odd ? (parity ? ServoG2 : ServoB) : (parity ? ServoR : ServoG1)];
            const double* c0 = bottom ? c.c0b : c.c0t;
            const double* c1 = bottom ? c.c1b : c.c1t;
            const double* c2 = bottom ? c.c2b : c.c2t;
            for (int32_t j = 0; j < columns; ++j) {
                const int32_t x = 2 * j + parity;
                k.mu[x] = c.mu;
                k.c0[x] = c0[j];
                k.c1[x] = c1[j];
                k.c2[x] = c2[j];
            }
        }
    }
    return set;
}

void fpnRowToFloat(const uint16_t* __restrict in, float* __restrict out, int32_t width,
                   const FpnRowCoefficients& k, double white)
{
    const double* __restrict mu = k.mu.data();
    const double* __restrict c0 = k.c0.data();
    const double* __restrict c1 = k.c1.data();
    const double* __restrict c2 = k.c2.data();
    const float whiteF = static_cast<float>(white);
    for (int32_t x = 0; x < width; ++x) {
        const double s = in[x];
        const double t = s - mu[x] - c0[x];
        const float v = static_cast<float>((t * c2[x] + c1[x] + 1.0) * t + mu[x]);
        out[x] = s >= white ? whiteF : v;
    }
}

void fpnRowWithDither(const uint16_t* in, uint16_t* out, int32_t width,
                      const FpnRowCoefficients& k, double white, const float* __restrict dither)
{
    const double* __restrict mu = k.mu.data();
    const double* __restrict c0 = k.c0.data();
    const double* __restrict c1 = k.c1.data();
    const double* __restrict c2 = k.c2.data();
    const double whiteInt = whiteCodeLimit(white);
    const double whiteCode = quantizeToCode(white, whiteInt);
    for (int32_t x = 0; x < width; ++x) {
        const double s = in[x];
        const double t = s - mu[x] - c0[x];
        const double v = (t * c2[x] + c1[x] + 1.0) * t + mu[x];
        const double code = quantizeToCode(v + static_cast<double>(dither[x >> 1]), whiteInt);
        out[x] = static_cast<uint16_t>(s >= white ? whiteCode : code);
    }
}

void quantizeRow(const uint16_t* in, const float* __restrict plane, uint16_t* out,
                 int32_t width, double white, const float* __restrict dither)
{
    const double whiteInt = whiteCodeLimit(white);
    const double whiteCode = quantizeToCode(white, whiteInt);
    for (int32_t x = 0; x < width; ++x) {
        const double s = in[x];
        const double code =
            quantizeToCode(static_cast<double>(dither[x >> 1]) + static_cast<double>(plane[x]), whiteInt);
        out[x] = static_cast<uint16_t>(s >= white ? whiteCode : code);
    }
}

} // namespace korvane::core
