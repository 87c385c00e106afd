// The AVX-512 forms of the Servo row kernels: eight or sixteen samples per
// step in 512-bit registers, the same double operations in the same order as
// the per-sample forms (built without contraction into fused multiply-adds).
// Chosen at run time when the processor has AVX-512F, VL, BW and DQ.

#include "core/correction/ServoKernelsWide.h"

#ifdef KORVANE_SERVO_WIDE

// Only the functions below are built for AVX-512; every header comes first.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512bw,avx512dq")
// The compiler's own AVX-512 header leaves "undefined" pass-through
// registers that its flow analysis reports as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace korvane::core::servokernels {

namespace {

constexpr int32_t kLanes = 8;

inline __m512d loadSamples(const uint16_t* p)
{
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(raw));
}

// Clamped to 0..whiteInt (not-a-number gives 0). Rounding is left to the
// conversion to integers: rounding commutes with a clamp to whole bounds.
inline __m512d clampToCodes(__m512d value, __m512d whiteInt)
{
    return _mm512_min_pd(_mm512_max_pd(value, _mm512_setzero_pd()), whiteInt);
}

// The constants of a row in registers.
struct Row {
    __m512d mu;
    __m512d one;
    __m512d white;
    __m512d whiteInt;
    __m512d whiteCode;
    __m512d protect;

    Row(const FpnRowCoefficients& k, const RowLimits& l)
        : mu(_mm512_setr_pd(k.mu[0], k.mu[1], k.mu[0], k.mu[1], k.mu[0], k.mu[1], k.mu[0], k.mu[1])),
          one(_mm512_set1_pd(1.0)), white(_mm512_set1_pd(l.white)), whiteInt(_mm512_set1_pd(l.whiteInt)),
          whiteCode(_mm512_set1_pd(l.whiteCode)), protect(_mm512_set1_pd(l.protect))
    {
    }
};

inline __m512d fpn(__m512d s, const Row& r, const FpnRowCoefficients& k, int32_t x)
{
    const __m512d t = _mm512_sub_pd(_mm512_sub_pd(s, r.mu), _mm512_loadu_pd(k.c0 + x));
    __m512d v = _mm512_mul_pd(t, _mm512_loadu_pd(k.c2 + x));
    v = _mm512_add_pd(v, _mm512_loadu_pd(k.c1 + x));
    v = _mm512_add_pd(v, r.one);
    v = _mm512_mul_pd(v, t);
    return _mm512_add_pd(v, r.mu);
}

} // namespace

void planeRowAvx512(const uint16_t* in, float* out, int32_t width, const FpnRowCoefficients& k, const RowLimits& l)
{
    const Row r(k, l);
    int32_t x = 0;
    for (; x + kLanes <= width; x += kLanes) {
        const __m512d s = loadSamples(in + x);
        const __mmask8 atWhite = _mm512_cmp_pd_mask(s, r.white, _CMP_GE_OQ);
        const __m512d v = _mm512_mask_blend_pd(atWhite, fpn(s, r, k, x), r.white);
        _mm256_storeu_ps(out + x, _mm512_cvtpd_ps(v));
    }
    planeRange(in, out, x, width, k, l);
}

// Eight samples as doubles: zero-extended into the mantissa of 2^52, less 2^52.
inline __m512d loadSamplesExact(const uint16_t* p, __m512i bias, __m512d biasValue)
{
    const __m512i wide = _mm512_cvtepu16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(wide, bias)), biasValue);
}

// Codes 0..65535 held as whole or fractional doubles, rounded to the nearest
// integer (halves to even, the default rounding mode) by adding 2^52, whose
// mantissa then holds the code; stored as eight 16-bit values.
inline void storeCodesExact(uint16_t* p, __m512d codes, __m512d biasValue)
{
    const __m512i bits = _mm512_castpd_si512(_mm512_add_pd(codes, biasValue));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_cvtepi64_epi16(bits));
}

// Sixteen samples per step in double: the eight dither values of their
// cells are widened to double once.
inline void ditheredBlockExact(const uint16_t* in, uint16_t* out, int32_t x, const FpnRowCoefficients& k,
                               const Row& r, const float* dither)
{
    const __m512i lowPairs = _mm512_setr_epi64(0, 0, 1, 1, 2, 2, 3, 3);
    const __m512i highPairs = _mm512_setr_epi64(4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i bias = _mm512_set1_epi64(0x4330000000000000LL);
    const __m512d biasValue = _mm512_set1_pd(4503599627370496.0); // 2^52
    const __m512d s0 = loadSamplesExact(in + x, bias, biasValue);
    const __m512d s1 = loadSamplesExact(in + x + kLanes, bias, biasValue);
    const __mmask8 w0 = _mm512_cmp_pd_mask(s0, r.white, _CMP_GE_OQ);
    const __mmask8 w1 = _mm512_cmp_pd_mask(s1, r.white, _CMP_GE_OQ);
    const __m512d d = _mm512_cvtps_pd(_mm256_loadu_ps(dither + (x >> 1)));
    __m512d c0 = clampToCodes(_mm512_add_pd(fpn(s0, r, k, x), _mm512_permutexvar_pd(lowPairs, d)), r.whiteInt);
    __m512d c1 =
        clampToCodes(_mm512_add_pd(fpn(s1, r, k, x + kLanes), _mm512_permutexvar_pd(highPairs, d)), r.whiteInt);
    c0 = _mm512_mask_blend_pd(w0, c0, r.whiteCode);
    c1 = _mm512_mask_blend_pd(w1, c1, r.whiteCode);
    storeCodesExact(out + x, c0, biasValue);
    storeCodesExact(out + x + kLanes, c1, biasValue);
}

// Sixteen samples per step in double. The FPN value and the Servo
// correction are double operations as in the per-sample form; the dither is
// then added in float and rounded there. That is exact: both terms are
// floats, and the nearest integer of their float sum equals the nearest
// integer of their exact sum unless the float sum lies exactly on a half
// (rounding to float is monotone and every half below 2^23 is a float);
// beyond 2^23 both clamp to the same bound. A block with such a half takes
// the per-sample form.
inline void servoBlockExact(const uint16_t* in, uint16_t* out, int32_t x, const FpnRowCoefficients& k, const Row& r,
                            const RowLimits& l, const float* dither, const double* correction)
{
    const __m512 whiteIntF = _mm512_set1_ps(static_cast<float>(l.whiteInt));
    const __m512 whiteCodeF = _mm512_set1_ps(static_cast<float>(l.whiteCode));
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512i pairs = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i bias = _mm512_set1_epi64(0x4330000000000000LL);
    const __m512d biasValue = _mm512_set1_pd(4503599627370496.0); // 2^52
    const __m512d s0 = loadSamplesExact(in + x, bias, biasValue);
    const __m512d s1 = loadSamplesExact(in + x + kLanes, bias, biasValue);
    const __mmask8 w0 = _mm512_cmp_pd_mask(s0, r.white, _CMP_GE_OQ);
    const __mmask8 w1 = _mm512_cmp_pd_mask(s1, r.white, _CMP_GE_OQ);
    __m512d v0 = _mm512_mask_blend_pd(w0, fpn(s0, r, k, x), r.white);
    __m512d v1 = _mm512_mask_blend_pd(w1, fpn(s1, r, k, x + kLanes), r.white);
    __m256 f0 = _mm512_cvtpd_ps(v0);
    __m256 f1 = _mm512_cvtpd_ps(v1);
    if (correction) {
        v0 = _mm512_cvtps_pd(f0);
        v1 = _mm512_cvtps_pd(f1);
        __m512d c0 = _mm512_min_pd(r.white, _mm512_sub_pd(v0, _mm512_loadu_pd(correction + x)));
        __m512d c1 = _mm512_min_pd(r.white, _mm512_sub_pd(v1, _mm512_loadu_pd(correction + x + kLanes)));
        c0 = _mm512_max_pd(_mm512_setzero_pd(), c0);
        c1 = _mm512_max_pd(_mm512_setzero_pd(), c1);
        f0 = _mm256_mask_blend_ps(_mm512_cmp_pd_mask(v0, r.protect, _CMP_LT_OQ), f0, _mm512_cvtpd_ps(c0));
        f1 = _mm256_mask_blend_ps(_mm512_cmp_pd_mask(v1, r.protect, _CMP_LT_OQ), f1, _mm512_cvtpd_ps(c1));
    }
    const __m512 v = _mm512_insertf32x8(_mm512_castps256_ps512(f0), f1, 1);
    const __m512 d = _mm512_permutexvar_ps(pairs, _mm512_castps256_ps512(_mm256_loadu_ps(dither + (x >> 1))));
    const __m512 sum = _mm512_add_ps(d, v);
    const __m512 rounded = _mm512_roundscale_ps(sum, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __mmask16 onHalf = _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(sum, rounded)), half, _CMP_EQ_OQ);
    if (onHalf) {
        servoRange(in, out, x, x + 2 * kLanes, k, l, dither, correction);
        return;
    }
    __m512 code = _mm512_min_ps(_mm512_max_ps(rounded, _mm512_setzero_ps()), whiteIntF);
    code = _mm512_mask_blend_ps(static_cast<__mmask16>(w0 | (w1 << 8)), code, whiteCodeF);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(code)));
}

// The constants of the float form of a row in registers.
struct FloatRow {
    __m512 mu;
    __m512 one;
    __m512 white;
    __m512 whiteInt;
    __m512 whiteCode;
    __m512 edge;
    __m512 protectBelow;
    __m512 protectFrom;
    __m512i whiteFrom;
    __m512i pairs;

    FloatRow(const FpnRowCoefficients& k, const RowLimits& l, const FloatPass& p)
        : mu(_mm512_setr_ps(k.muf[0], k.muf[1], k.muf[0], k.muf[1], k.muf[0], k.muf[1], k.muf[0], k.muf[1], k.muf[0],
                            k.muf[1], k.muf[0], k.muf[1], k.muf[0], k.muf[1], k.muf[0], k.muf[1])),
          one(_mm512_set1_ps(1.0f)), white(_mm512_set1_ps(l.whiteF)),
          whiteInt(_mm512_set1_ps(static_cast<float>(l.whiteInt))),
          whiteCode(_mm512_set1_ps(static_cast<float>(l.whiteCode))), edge(_mm512_set1_ps(p.edge)),
          protectBelow(_mm512_set1_ps(p.protectBelow)), protectFrom(_mm512_set1_ps(p.protectFrom)),
          whiteFrom(_mm512_set1_epi32(p.whiteFrom)),
          pairs(_mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7))
    {
    }
};

// Sixteen samples in the float form (see ServoKernelsFloat.cpp for why its
// codes are the double form's): the model with fused multiply-adds, the
// correction when one is given, dither and rounding, all in float. Stores
// the codes and returns true, or stores nothing and returns false when a
// sample below white is too near a rounding edge or the protect level.
inline bool floatBlock(const uint16_t* in, uint16_t* out, int32_t x, const FpnRowCoefficients& k, const FloatRow& r,
                       const float* dither, const float* correction)
{
    const __m512i samples = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x)));
    const __mmask16 atWhite = _mm512_cmpge_epi32_mask(samples, r.whiteFrom);
    const __m512 t =
        _mm512_sub_ps(_mm512_sub_ps(_mm512_cvtepi32_ps(samples), r.mu), _mm512_loadu_ps(k.c0f + x));
    const __m512 u = _mm512_fmadd_ps(t, _mm512_loadu_ps(k.c2f + x), _mm512_loadu_ps(k.c1f + x));
    __m512 v = _mm512_fmadd_ps(_mm512_add_ps(u, r.one), t, r.mu);
    __mmask16 unsure = 0;
    if (correction) {
        const __mmask16 below = _mm512_cmp_ps_mask(v, r.protectBelow, _CMP_LT_OQ);
        unsure = static_cast<__mmask16>(~(below | _mm512_cmp_ps_mask(v, r.protectFrom, _CMP_GE_OQ)));
        const __m512 c = _mm512_min_ps(_mm512_sub_ps(v, _mm512_loadu_ps(correction + x)), r.white);
        v = _mm512_mask_blend_ps(below, v, _mm512_max_ps(c, _mm512_setzero_ps()));
    }
    const __m512 d = _mm512_permutexvar_ps(r.pairs, _mm512_castps256_ps512(_mm256_loadu_ps(dither + (x >> 1))));
    const __m512 sum = _mm512_add_ps(d, v);
    const __m512 rounded = _mm512_roundscale_ps(sum, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // Not-a-number counts as near.
    unsure |= _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(sum, rounded)), r.edge, _CMP_NLT_UQ);
    if (static_cast<__mmask16>(unsure & ~atWhite)) {
        return false;
    }
    __m512 code = _mm512_min_ps(_mm512_max_ps(rounded, _mm512_setzero_ps()), r.whiteInt);
    code = _mm512_mask_blend_ps(atWhite, code, r.whiteCode);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(code)));
    return true;
}

void ditheredRowAvx512(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                       const RowLimits& l, const float* dither)
{
    const Row r(k, l);
    const FloatPass pass = floatPassFor(k, l, nullptr);
    const FloatRow f(k, l, pass);
    int32_t x = 0;
    for (; x + 2 * kLanes <= width; x += 2 * kLanes) {
        if (!pass.usable || !floatBlock(in, out, x, k, f, dither, nullptr)) {
            ditheredBlockExact(in, out, x, k, r, dither);
        }
    }
    ditheredRange(in, out, x, width, k, l, dither);
}

void servoRowAvx512(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                    const RowLimits& l, const float* dither, const ServoCorrectionRow* correction)
{
    const Row r(k, l);
    const FloatPass pass = floatPassFor(k, l, correction);
    const FloatRow f(k, l, pass);
    const double* values = correction ? correction->values : nullptr;
    const float* narrow = correction ? correction->narrow : nullptr;
    int32_t x = 0;
    for (; x + 2 * kLanes <= width; x += 2 * kLanes) {
        if (!pass.usable || !floatBlock(in, out, x, k, f, dither, narrow)) {
            servoBlockExact(in, out, x, k, r, l, dither, values);
        }
    }
    servoRange(in, out, x, width, k, l, dither, values);
}

} // namespace korvane::core::servokernels

#pragma GCC diagnostic pop
#pragma GCC pop_options

#endif
