#include "core/correction/ServoKernels.h"

#include "core/correction/ServoGeometry.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

namespace servokernels {

void fpnRowToFloatPortable(const uint16_t* __restrict in, float* __restrict out, int32_t width,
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

void fpnRowWithDitherPortable(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                              double white, const float* __restrict dither)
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

void fpnServoQuantizeRowPortable(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                                 double white, const float* __restrict dither, const double* __restrict correction,
                                 double protect)
{
    const double* __restrict mu = k.mu.data();
    const double* __restrict c0 = k.c0.data();
    const double* __restrict c1 = k.c1.data();
    const double* __restrict c2 = k.c2.data();
    const float whiteF = static_cast<float>(white);
    const double whiteInt = whiteCodeLimit(white);
    const double whiteCode = quantizeToCode(white, whiteInt);
    for (int32_t x = 0; x < width; ++x) {
        const double s = in[x];
        const double t = s - mu[x] - c0[x];
        float v = static_cast<float>((t * c2[x] + c1[x] + 1.0) * t + mu[x]);
        if (s >= white) {
            v = whiteF;
        }
        if (correction && static_cast<double>(v) < protect) {
            double corrected = std::min(static_cast<double>(v) - correction[x], white);
            corrected = std::max(corrected, 0.0);
            v = static_cast<float>(corrected);
        }
        const double code = quantizeToCode(static_cast<double>(dither[x >> 1]) + static_cast<double>(v), whiteInt);
        out[x] = static_cast<uint16_t>(s >= white ? whiteCode : code);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KORVANE_SERVO_WIDE 1

namespace {

// Four samples per step in 256-bit registers: the same double operations
// in the same order as the portable loops (no fused multiply-add).
__attribute__((target("avx2"))) inline __m256d load4Samples(const uint16_t* p)
{
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(raw));
}

// dither[j], dither[j], dither[j + 1], dither[j + 1] as doubles.
__attribute__((target("avx2"))) inline __m256d load2DitherPairs(const float* d)
{
    const __m128 two = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(d)));
    return _mm256_cvtps_pd(_mm_unpacklo_ps(two, two));
}

__attribute__((target("avx2"))) inline __m256d quantize4(__m256d value, __m256d whiteInt)
{
    const __m256d shift = _mm256_set1_pd(6755399441055744.0);
    __m256d r = _mm256_sub_pd(_mm256_add_pd(value, shift), shift);
    r = _mm256_max_pd(r, _mm256_setzero_pd()); // not-a-number gives 0
    return _mm256_min_pd(r, whiteInt);
}

__attribute__((target("avx2"))) inline void store4Codes(uint16_t* p, __m256d codes)
{
    const __m128i ints = _mm256_cvttpd_epi32(codes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(ints, ints));
}

__attribute__((target("avx2"))) inline __m256d fpn4(__m256d s, const FpnRowCoefficients& k, int32_t x)
{
    const __m256d mu = _mm256_loadu_pd(k.mu.data() + x);
    const __m256d t = _mm256_sub_pd(_mm256_sub_pd(s, mu), _mm256_loadu_pd(k.c0.data() + x));
    __m256d v = _mm256_mul_pd(t, _mm256_loadu_pd(k.c2.data() + x));
    v = _mm256_add_pd(v, _mm256_loadu_pd(k.c1.data() + x));
    v = _mm256_add_pd(v, _mm256_set1_pd(1.0));
    v = _mm256_mul_pd(v, t);
    return _mm256_add_pd(v, mu);
}

__attribute__((target("avx2"))) void fpnRowToFloatWide(const uint16_t* in, float* out, int32_t width,
                                                       const FpnRowCoefficients& k, double white)
{
    const __m256d w = _mm256_set1_pd(white);
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m256d s = load4Samples(in + x);
        const __m256d v = _mm256_blendv_pd(fpn4(s, k, x), w, _mm256_cmp_pd(s, w, _CMP_GE_OQ));
        _mm_storeu_ps(out + x, _mm256_cvtpd_ps(v));
    }
    if (x < width) {
        FpnRowCoefficients tail;
        tail.mu.assign(k.mu.begin() + x, k.mu.end());
        tail.c0.assign(k.c0.begin() + x, k.c0.end());
        tail.c1.assign(k.c1.begin() + x, k.c1.end());
        tail.c2.assign(k.c2.begin() + x, k.c2.end());
        fpnRowToFloatPortable(in + x, out + x, width - x, tail, white);
    }
}

__attribute__((target("avx2"))) void fpnRowWithDitherWide(const uint16_t* in, uint16_t* out, int32_t width,
                                                          const FpnRowCoefficients& k, double white,
                                                          const float* dither)
{
    const __m256d w = _mm256_set1_pd(white);
    const double whiteIntD = whiteCodeLimit(white);
    const __m256d whiteInt = _mm256_set1_pd(whiteIntD);
    const __m256d whiteCode = _mm256_set1_pd(quantizeToCode(white, whiteIntD));
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m256d s = load4Samples(in + x);
        const __m256d code = quantize4(_mm256_add_pd(fpn4(s, k, x), load2DitherPairs(dither + (x >> 1))), whiteInt);
        store4Codes(out + x, _mm256_blendv_pd(code, whiteCode, _mm256_cmp_pd(s, w, _CMP_GE_OQ)));
    }
    for (; x < width; ++x) {
        const double s = in[x];
        const double t = s - k.mu[x] - k.c0[x];
        const double v = (t * k.c2[x] + k.c1[x] + 1.0) * t + k.mu[x];
        const double code = quantizeToCode(v + static_cast<double>(dither[x >> 1]), whiteIntD);
        out[x] = static_cast<uint16_t>(s >= white ? quantizeToCode(white, whiteIntD) : code);
    }
}

__attribute__((target("avx2"))) void fpnServoQuantizeRowWide(const uint16_t* in, uint16_t* out, int32_t width,
                                                             const FpnRowCoefficients& k, double white,
                                                             const float* dither, const double* correction,
                                                             double protect)
{
    const __m256d w = _mm256_set1_pd(white);
    const __m256d p = _mm256_set1_pd(protect);
    const double whiteIntD = whiteCodeLimit(white);
    const __m256d whiteInt = _mm256_set1_pd(whiteIntD);
    const __m256d whiteCode = _mm256_set1_pd(quantizeToCode(white, whiteIntD));
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m256d s = load4Samples(in + x);
        const __m256d atWhite = _mm256_cmp_pd(s, w, _CMP_GE_OQ);
        // The value the float plane would hold.
        __m256d v = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_blendv_pd(fpn4(s, k, x), w, atWhite)));
        if (correction) {
            __m256d corrected = _mm256_min_pd(w, _mm256_sub_pd(v, _mm256_loadu_pd(correction + x)));
            corrected = _mm256_max_pd(_mm256_setzero_pd(), corrected);
            corrected = _mm256_cvtps_pd(_mm256_cvtpd_ps(corrected));
            v = _mm256_blendv_pd(v, corrected, _mm256_cmp_pd(v, p, _CMP_LT_OQ));
        }
        const __m256d code = quantize4(_mm256_add_pd(load2DitherPairs(dither + (x >> 1)), v), whiteInt);
        store4Codes(out + x, _mm256_blendv_pd(code, whiteCode, atWhite));
    }
    if (x < width) {
        FpnRowCoefficients tail;
        tail.mu.assign(k.mu.begin() + x, k.mu.end());
        tail.c0.assign(k.c0.begin() + x, k.c0.end());
        tail.c1.assign(k.c1.begin() + x, k.c1.end());
        tail.c2.assign(k.c2.begin() + x, k.c2.end());
        fpnServoQuantizeRowPortable(in + x, out + x, width - x, tail, white, dither + (x >> 1),
                                    correction ? correction + x : nullptr, protect);
    }
}

} // namespace
#endif

bool wideKernelsAvailable()
{
#ifdef KORVANE_SERVO_WIDE
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

} // namespace servokernels

void fpnRowToFloat(const uint16_t* in, float* out, int32_t width, const FpnRowCoefficients& k, double white)
{
#ifdef KORVANE_SERVO_WIDE
    if (servokernels::wideKernelsAvailable()) {
        servokernels::fpnRowToFloatWide(in, out, width, k, white);
        return;
    }
#endif
    servokernels::fpnRowToFloatPortable(in, out, width, k, white);
}

void fpnRowWithDither(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k, double white,
                      const float* dither)
{
#ifdef KORVANE_SERVO_WIDE
    if (servokernels::wideKernelsAvailable()) {
        servokernels::fpnRowWithDitherWide(in, out, width, k, white, dither);
        return;
    }
#endif
    servokernels::fpnRowWithDitherPortable(in, out, width, k, white, dither);
}

void fpnServoQuantizeRow(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                         double white, const float* dither, const double* correction, double protect)
{
#ifdef KORVANE_SERVO_WIDE
    if (servokernels::wideKernelsAvailable()) {
        servokernels::fpnServoQuantizeRowWide(in, out, width, k, white, dither, correction, protect);
        return;
    }
#endif
    servokernels::fpnServoQuantizeRowPortable(in, out, width, k, white, dither, correction, protect);
}

} // namespace korvane::core
