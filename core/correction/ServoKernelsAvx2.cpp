// The AVX2 forms of the Servo row kernels: four samples per step in 256-bit
// registers, the same double operations in the same order as the per-sample
// forms (built without contraction into fused multiply-adds). Chosen at run
// time when the processor has AVX2.

#include "core/correction/ServoKernelsWide.h"

#ifdef KORVANE_SERVO_WIDE

// Only the functions below are built for AVX2; every header comes first.
#pragma GCC push_options
#pragma GCC target("avx2")
#include <immintrin.h>

namespace korvane::core::servokernels {

namespace {

constexpr int32_t kLanes = 4;

inline __m256d loadSamples(const uint16_t* p)
{
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(raw));
}

// dither[0], dither[0], dither[1], dither[1] as doubles.
inline __m256d loadDither(const float* d)
{
    const __m128 two = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)));
    return _mm256_cvtps_pd(_mm_unpacklo_ps(two, two));
}

inline __m256d quantize(__m256d value, __m256d whiteInt)
{
    __m256d r = _mm256_round_pd(value, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    r = _mm256_max_pd(r, _mm256_setzero_pd()); // not-a-number gives 0
    return _mm256_min_pd(r, whiteInt);
}

inline void storeCodes(uint16_t* p, __m256d codes)
{
    const __m128i ints = _mm256_cvttpd_epi32(codes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(ints, ints));
}

inline __m256d roundToFloat(__m256d v)
{
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
}

// The constants of a row in registers.
struct Row {
    __m256d mu;
    __m256d one;
    __m256d white;
    __m256d whiteInt;
    __m256d whiteCode;
    __m256d protect;

    Row(const FpnRowCoefficients& k, const RowLimits& l)
        : mu(_mm256_setr_pd(k.mu[0], k.mu[1], k.mu[0], k.mu[1])), one(_mm256_set1_pd(1.0)),
          white(_mm256_set1_pd(l.white)), whiteInt(_mm256_set1_pd(l.whiteInt)),
          whiteCode(_mm256_set1_pd(l.whiteCode)), protect(_mm256_set1_pd(l.protect))
    {
    }
};

inline __m256d fpn(__m256d s, const Row& r, const FpnRowCoefficients& k, int32_t x)
{
    const __m256d t = _mm256_sub_pd(_mm256_sub_pd(s, r.mu), _mm256_loadu_pd(k.c0 + x));
    __m256d v = _mm256_mul_pd(t, _mm256_loadu_pd(k.c2 + x));
    v = _mm256_add_pd(v, _mm256_loadu_pd(k.c1 + x));
    v = _mm256_add_pd(v, r.one);
    v = _mm256_mul_pd(v, t);
    return _mm256_add_pd(v, r.mu);
}

} // namespace

void planeRowAvx2(const uint16_t* in, float* out, int32_t width, const FpnRowCoefficients& k, const RowLimits& l)
{
    const Row r(k, l);
    int32_t x = 0;
    for (; x + kLanes <= width; x += kLanes) {
        const __m256d s = loadSamples(in + x);
        const __m256d v = _mm256_blendv_pd(fpn(s, r, k, x), r.white, _mm256_cmp_pd(s, r.white, _CMP_GE_OQ));
        _mm_storeu_ps(out + x, _mm256_cvtpd_ps(v));
    }
    planeRange(in, out, x, width, k, l);
}

void ditheredRowAvx2(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                     const RowLimits& l, const float* dither)
{
    const Row r(k, l);
    int32_t x = 0;
    for (; x + kLanes <= width; x += kLanes) {
        const __m256d s = loadSamples(in + x);
        const __m256d code = quantize(_mm256_add_pd(fpn(s, r, k, x), loadDither(dither + (x >> 1))), r.whiteInt);
        storeCodes(out + x, _mm256_blendv_pd(code, r.whiteCode, _mm256_cmp_pd(s, r.white, _CMP_GE_OQ)));
    }
    ditheredRange(in, out, x, width, k, l, dither);
}

void servoRowAvx2(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k, const RowLimits& l,
                  const float* dither, const double* correction)
{
    const Row r(k, l);
    int32_t x = 0;
    for (; x + kLanes <= width; x += kLanes) {
        const __m256d s = loadSamples(in + x);
        const __m256d atWhite = _mm256_cmp_pd(s, r.white, _CMP_GE_OQ);
        // The value the float plane would hold.
        __m256d v = roundToFloat(_mm256_blendv_pd(fpn(s, r, k, x), r.white, atWhite));
        if (correction) {
            __m256d corrected = _mm256_min_pd(r.white, _mm256_sub_pd(v, _mm256_loadu_pd(correction + x)));
            corrected = roundToFloat(_mm256_max_pd(_mm256_setzero_pd(), corrected));
            v = _mm256_blendv_pd(v, corrected, _mm256_cmp_pd(v, r.protect, _CMP_LT_OQ));
        }
        const __m256d code = quantize(_mm256_add_pd(loadDither(dither + (x >> 1)), v), r.whiteInt);
        storeCodes(out + x, _mm256_blendv_pd(code, r.whiteCode, atWhite));
    }
    servoRange(in, out, x, width, k, l, dither, correction);
}

} // namespace korvane::core::servokernels

#pragma GCC pop_options

#endif
