// The AVX-512 forms of the Servo row kernels: eight to thirty-two samples
// per step in 512-bit registers. The plane pass and the double forms of the
// output passes use the same double operations in the same order as the
// per-sample forms (built without contraction into fused multiply-adds); the
// float forms of the output passes give the same codes within a proven error
// bound and leave the samples near a rounding edge to the per-sample form.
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

// How far ahead of the float form the frame samples and the dither are
// fetched: the frame rows follow each other, and the hardware prefetchers
// stop at every page while the pass does too much work per line for the
// out-of-order window to hide the memory latency. Two kilobytes of each,
// with the coefficients in one stream, measured faster than four kilobytes
// or one.
constexpr int32_t kPrefetchSamples = 1024;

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

namespace {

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

// The constants of the float form of a row in registers, and its arrays
// (held here so that the stores of the codes do not make them be read again).
struct FloatRow {
    const float* coefficients; // c0, c1 and c2 of sixteen columns side by side
    // What the double form of the samples left to it reads: fetched when a
    // sample is left, used after the span.
    const double* exact[4];
    __m512 mu;
    __m512 edge;
    __m512 correctedFrom;
    __m512 correctedBelow;
    __m512 plainFrom;
    __m512i whiteFrom;
    __m512i whiteInt;    // sixteen-bit lanes
    __m512i steadyFrom;  // sixteen-bit lanes: a step whose samples less steadyFrom
    __m512i steadyRange; // all lie below steadyRange (unsigned) is steady
    __m512i lowPairs;    // the dither of the first sixteen samples of a step ...
    __m512i highPairs;   // ... and of the second
    __m512i packOrder;   // the 64-bit groups of two packed blocks in column order

    FloatRow(const FpnRowCoefficients& k, const RowLimits& l, const FloatPass& p, const double* correction)
        : coefficients(k.narrow), exact{k.c0, k.c1, k.c2, correction ? correction : k.c0},
          mu(_mm512_setr_ps(k.muf[0], k.muf[1], k.muf[0], k.muf[1], k.muf[0], k.muf[1], k.muf[0], k.muf[1],
                            k.muf[0], k.muf[1], k.muf[0], k.muf[1], k.muf[0], k.muf[1], k.muf[0], k.muf[1])),
          edge(_mm512_set1_ps(p.edge)), correctedFrom(_mm512_set1_ps(p.correctedFrom)),
          correctedBelow(_mm512_set1_ps(p.correctedBelow)), plainFrom(_mm512_set1_ps(p.plainFrom)),
          whiteFrom(_mm512_set1_epi32(p.whiteFrom)),
          whiteInt(_mm512_set1_epi16(static_cast<short>(static_cast<uint16_t>(l.whiteInt)))),
          steadyFrom(_mm512_set1_epi16(static_cast<short>(static_cast<uint16_t>(std::min(p.steadyFrom, 65535))))),
          steadyRange(_mm512_set1_epi16(static_cast<short>(static_cast<uint16_t>(
              p.steadyFrom > 65535 ? 0 : std::clamp(p.steadyBelow - p.steadyFrom, 0, 65535))))),
          lowPairs(_mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7)),
          highPairs(_mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15)),
          packOrder(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7))
    {
    }
};

// Sixteen samples in the float form (see ServoKernelsFloat.cpp for why its
// codes are the double form's): the deviation of the model from the sample
// with fused multiply-adds, less the correction where one applies, plus the
// dither, rounded in float; the code is the sample plus that whole number.
// Returns the codes before the clamps; samples below white that lie too near
// a rounding edge, the protect level or a clamp of the correction are marked
// in `left` (their code is replaced later). Samples at or above white keep
// their value, which the clamp to the white level's integer part turns into
// its code. Always inlined: called, it reads the row constants from memory.
template <bool Corrected, bool Steady>
[[gnu::always_inline]] inline __m512i floatCodes(const uint16_t* in, int32_t x, const FloatRow& r, __m512 dither,
                                                 const float* correction, __mmask16& left)
{
    const __m512i samples = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x)));
    const __mmask16 belowWhite =
        Steady ? static_cast<__mmask16>(0xffff) : _mm512_cmplt_epi32_mask(samples, r.whiteFrom);
    const __m512 sample = _mm512_cvtepi32_ps(samples);
    const float* block = r.coefficients + 3 * x;
    const __m512 c0 = _mm512_loadu_ps(block);
    const __m512 t = _mm512_sub_ps(_mm512_sub_ps(sample, r.mu), c0);
    const __m512 u = _mm512_fmadd_ps(t, _mm512_loadu_ps(block + 32), _mm512_loadu_ps(block + 16));
    __m512 deviation = _mm512_fmsub_ps(u, t, c0);
    __mmask16 unsure = 0;
    if constexpr (Corrected && Steady) {
        deviation = _mm512_sub_ps(deviation, _mm512_loadu_ps(correction + x));
    } else if constexpr (Corrected) {
        // The plane value decides: surely corrected without a clamp, surely
        // kept, or unsure. Masked compares keep the tests to lanes below white.
        const __m512 v = _mm512_add_ps(sample, deviation);
        const __mmask16 corrected = _mm512_mask_cmp_ps_mask(
            _mm512_mask_cmp_ps_mask(belowWhite, v, r.correctedFrom, _CMP_GE_OQ), v, r.correctedBelow, _CMP_LT_OQ);
        const __mmask16 kept = _mm512_mask_cmp_ps_mask(belowWhite, v, r.plainFrom, _CMP_GE_OQ);
        unsure = _kandn_mask16(_kor_mask16(corrected, kept), belowWhite);
        deviation = _mm512_mask_sub_ps(deviation, corrected, deviation, _mm512_loadu_ps(correction + x));
    }
    const __m512 sum = _mm512_add_ps(deviation, dither);
    // Its distance to the nearest integer, exact; not-a-number counts as near.
    const __m512 off = _mm512_reduce_ps(sum, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    left = _kor_mask16(unsure, _mm512_mask_cmp_ps_mask(belowWhite, _mm512_abs_ps(off), r.edge, _CMP_NLT_UQ));
    const __m512i whole = _mm512_cvt_roundps_epi32(sum, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    return _mm512_mask_add_epi32(samples, belowWhite, samples, whole);
}

// The samples of `lanes` of the sixteen at x, left to the double form, to
// `pending`, with the lines the double form will read for them fetched.
inline void leave(const uint16_t* in, int32_t x, const FloatRow& r, __mmask16 lanes, PendingSamples& pending)
{
    if (lanes) {
        pending.add(x, in, lanes);
        for (const double* a : r.exact) {
            _mm_prefetch(reinterpret_cast<const char*>(a + x), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(a + x + kLanes), _MM_HINT_T0);
        }
    }
}

// Thirty-two samples, the dither of their sixteen cells read once, one test
// for samples left to the double form; the codes clamped to 0..65535 by the
// pack, then to the white level's integer part.
// With a correction, a steady step (see FloatPass) skips the white, clamp
// and protect tests.
template <bool Corrected>
[[gnu::always_inline]] inline void floatStep(const uint16_t* in, uint16_t* out, int32_t x, const FloatRow& r,
                                             const float* dither, const float* correction, PendingSamples& pending)
{
    _mm_prefetch(reinterpret_cast<const char*>(in + x + kPrefetchSamples), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(dither + (x >> 1) + kPrefetchSamples / 2), _MM_HINT_T0);
    const __m512 cells = _mm512_loadu_ps(dither + (x >> 1));
    __mmask16 lowLeft;
    __mmask16 highLeft;
    const __m512 lowDither = _mm512_permutexvar_ps(r.lowPairs, cells);
    const __m512 highDither = _mm512_permutexvar_ps(r.highPairs, cells);
    __m512i low;
    __m512i high;
    // Only a correction has tests enough to be worth the check.
    const auto steady = [&] {
        const __m512i raw = _mm512_loadu_si512(in + x);
        return _mm512_cmpge_epu16_mask(_mm512_sub_epi16(raw, r.steadyFrom), r.steadyRange) == 0;
    };
    if (Corrected && steady()) {
        low = floatCodes<Corrected, true>(in, x, r, lowDither, correction, lowLeft);
        high = floatCodes<Corrected, true>(in, x + 2 * kLanes, r, highDither, correction, highLeft);
    } else {
        low = floatCodes<Corrected, false>(in, x, r, lowDither, correction, lowLeft);
        high = floatCodes<Corrected, false>(in, x + 2 * kLanes, r, highDither, correction, highLeft);
    }
    if (!_kortestz_mask16_u8(lowLeft, highLeft)) {
        leave(in, x, r, lowLeft, pending);
        leave(in, x + 2 * kLanes, r, highLeft, pending);
    }
    const __m512i codes = _mm512_permutexvar_epi64(r.packOrder, _mm512_packus_epi32(low, high));
    _mm512_storeu_si512(out + x, _mm512_min_epu16(codes, r.whiteInt));
}

constexpr int32_t kStep = 4 * kLanes;

// The float form over the whole steps of [0, x1).
template <bool Corrected, typename Exact>
void floatRow(const uint16_t* in, uint16_t* out, int32_t x1, const FloatRow& r, const float* dither,
              const float* correction, Exact exact)
{
    floatSpans(out, 0, x1,
               [&](int32_t from, int32_t to, PendingSamples& pending) {
                   // Copies the stores of the codes cannot be taken to change:
                   // the pointers stay in registers.
                   const FloatRow row = r;
                   const uint16_t* const samples = in;
                   uint16_t* const codes = out;
                   const float* const cells = dither;
                   const float* const rows = correction;
                   for (int32_t x = from; x < to; x += kStep) {
                       floatStep<Corrected>(samples, codes, x, row, cells, rows, pending);
                   }
               },
               exact);
}

} // namespace

void ditheredRowAvx512(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                       const RowLimits& l, const float* dither)
{
    const FloatPass pass = floatPassFor(k, l, FloatSum::Model, nullptr);
    int32_t x = 0;
    if (pass.usable) {
        x = width - width % kStep;
        floatRow<false>(in, out, x, FloatRow(k, l, pass, nullptr), dither, nullptr,
                        [&](int32_t column, uint16_t s) { return ditheredSample(k, column, s, l, dither); });
    } else {
        const Row r(k, l);
        for (; x + 2 * kLanes <= width; x += 2 * kLanes) {
            ditheredBlockExact(in, out, x, k, r, dither);
        }
    }
    ditheredRange(in, out, x, width, k, l, dither);
}

void servoRowAvx512(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                    const RowLimits& l, const float* dither, const ServoCorrectionRow* correction)
{
    const double* values = correction ? correction->values : nullptr;
    const FloatPass pass = floatPassFor(k, l, FloatSum::Plane, values ? correction : nullptr);
    int32_t x = 0;
    if (pass.usable) {
        x = width - width % kStep;
        const FloatRow r(k, l, pass, values);
        const auto exact = [&](int32_t column, uint16_t s) { return servoSample(k, column, s, l, dither, values); };
        if (values) {
            floatRow<true>(in, out, x, r, dither, correction->narrow, exact);
        } else {
            floatRow<false>(in, out, x, r, dither, nullptr, exact);
        }
    } else {
        const Row r(k, l);
        for (; x + 2 * kLanes <= width; x += 2 * kLanes) {
            servoBlockExact(in, out, x, k, r, l, dither, values);
        }
    }
    servoRange(in, out, x, width, k, l, dither, values);
}

} // namespace korvane::core::servokernels

#pragma GCC diagnostic pop
#pragma GCC pop_options

#endif
