// The AVX2 forms of the Servo row kernels in 256-bit registers. The plane
// pass and the double forms of the output passes take four samples per step
// with the same double operations in the same order as the per-sample forms
// (built without contraction into fused multiply-adds); the float forms of
// the output passes take thirty-two, give the same codes within the proven
// error bound (ServoKernelsFloat.cpp) and leave the samples near a rounding
// edge to the per-sample form. Chosen at run time when the processor has
// AVX2 and FMA.

#include "core/correction/ServoKernelsWide.h"

#ifdef KORVANE_SERVO_WIDE

// Only the functions below are built for AVX2; every header comes first.
#pragma GCC push_options
#pragma GCC target("avx2,fma")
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

// The double forms of the output passes over the whole steps of a row;
// they return the first column left to the per-sample form.
int32_t ditheredRowExact(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                         const RowLimits& l, const float* dither)
{
    const Row r(k, l);
    int32_t x = 0;
    for (; x + kLanes <= width; x += kLanes) {
        const __m256d s = loadSamples(in + x);
        const __m256d code = quantize(_mm256_add_pd(fpn(s, r, k, x), loadDither(dither + (x >> 1))), r.whiteInt);
        storeCodes(out + x, _mm256_blendv_pd(code, r.whiteCode, _mm256_cmp_pd(s, r.white, _CMP_GE_OQ)));
    }
    return x;
}

int32_t servoRowExact(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                      const RowLimits& l, const float* dither, const double* correction)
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
    return x;
}

// The float form. The constants of a row in registers, and its arrays.
struct FloatRow {
    const float* coefficients; // c0, c1 and c2 of sixteen columns side by side
    // What the double form of the samples left to it reads: fetched when a
    // sample is left, used after the span.
    const double* exact[4];
    __m256 mu;
    __m256 edge;
    __m256 correctedFrom;
    __m256 correctedBelow;
    __m256 plainFrom;
    __m256 magnitude;   // clears the sign bit
    __m256i whiteFrom;
    __m256i whiteInt;   // sixteen-bit lanes
    __m256i steadyFrom; // sixteen-bit lanes: a step whose samples less steadyFrom
    __m256i steadyLast; // all lie at or below steadyLast (unsigned) is steady
    __m256i lowPairs;   // the dither of the first eight samples of sixteen ...
    __m256i highPairs;  // ... and of the second
    bool steadyPossible;

    // Steady samples: with a correction those of the pass (surely corrected,
    // no clamp); without one, every sample below white.
    FloatRow(const FpnRowCoefficients& k, const RowLimits& l, const FloatPass& p, const double* correction)
        : FloatRow(k, l, p, correction, correction ? p.steadyFrom : 0, correction ? p.steadyBelow : p.whiteFrom)
    {
    }

private:
    FloatRow(const FpnRowCoefficients& k, const RowLimits& l, const FloatPass& p, const double* correction,
             int32_t steadyFromSample, int32_t steadyBelowSample)
        : coefficients(k.narrow), exact{k.c0, k.c1, k.c2, correction ? correction : k.c0},
          mu(_mm256_setr_ps(k.muf[0], k.muf[1], k.muf[0], k.muf[1], k.muf[0], k.muf[1], k.muf[0], k.muf[1])),
          edge(_mm256_set1_ps(p.edge)), correctedFrom(_mm256_set1_ps(p.correctedFrom)),
          correctedBelow(_mm256_set1_ps(p.correctedBelow)), plainFrom(_mm256_set1_ps(p.plainFrom)),
          magnitude(_mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))), whiteFrom(_mm256_set1_epi32(p.whiteFrom)),
          whiteInt(_mm256_set1_epi16(static_cast<short>(static_cast<uint16_t>(l.whiteInt)))),
          steadyFrom(_mm256_set1_epi16(static_cast<short>(static_cast<uint16_t>(std::min(steadyFromSample, 65535))))),
          steadyLast(_mm256_set1_epi16(static_cast<short>(
              static_cast<uint16_t>(std::clamp(steadyBelowSample - steadyFromSample, 1, 65536) - 1)))),
          lowPairs(_mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)), highPairs(_mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7)),
          steadyPossible(steadyFromSample <= 65535 && steadyBelowSample > steadyFromSample)
    {
    }
};

constexpr int32_t kFloatLanes = 8;
constexpr int32_t kBlock = FpnRowCoefficients::kNarrowBlock;
static_assert(kBlock == 2 * kFloatLanes, "sixteen samples read one block of float coefficients");
constexpr int32_t kStep = 2 * kBlock;

// How far ahead of the float form the frame samples and the dither are
// fetched (as in the AVX-512 form: the prefetchers stop at every page).
constexpr int32_t kPrefetchSamples = 1024;

// Eight samples in the float form (see ServoKernelsFloat.cpp for why its
// codes are the double form's): the deviation of the model from the sample
// with fused multiply-adds, less the correction where one applies, plus the
// dither, rounded in float; the code is the sample plus that whole number.
// Returns the codes before the clamps; the lanes of samples below white that
// lie too near a rounding edge, the protect level or a clamp of the
// correction are set in `left` (their code is replaced later). Samples at or
// above white keep their value, which the clamp to the white level's integer
// part turns into its code. `coefficients` points at the lanes' c0 in their
// block. A steady call (see FloatRow) has no sample at or above white.
template <bool Corrected, bool Steady>
[[gnu::always_inline]] inline __m256i floatCodes(const uint16_t* in, int32_t x, const FloatRow& r,
                                                 const float* coefficients, __m256 dither, const float* correction,
                                                 __m256& left)
{
    const __m256i samples = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)));
    const __m256 sample = _mm256_cvtepi32_ps(samples);
    const __m256 c0 = _mm256_loadu_ps(coefficients);
    const __m256 t = _mm256_sub_ps(_mm256_sub_ps(sample, r.mu), c0);
    const __m256 u = _mm256_fmadd_ps(t, _mm256_loadu_ps(coefficients + 2 * kBlock),
                                     _mm256_loadu_ps(coefficients + kBlock));
    __m256 deviation = _mm256_fmsub_ps(u, t, c0);
    if constexpr (Steady) {
        if constexpr (Corrected) {
            deviation = _mm256_sub_ps(deviation, _mm256_loadu_ps(correction + x));
        }
        const __m256 sum = _mm256_add_ps(deviation, dither);
        const __m256 rounded = _mm256_round_ps(sum, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        // The distance to the nearest integer, exact; not-a-number counts as near.
        const __m256 off = _mm256_and_ps(_mm256_sub_ps(sum, rounded), r.magnitude);
        left = _mm256_cmp_ps(off, r.edge, _CMP_NLT_UQ);
        return _mm256_add_epi32(samples, _mm256_cvttps_epi32(rounded));
    } else {
        const __m256 belowWhite = _mm256_castsi256_ps(_mm256_cmpgt_epi32(r.whiteFrom, samples));
        __m256 unsure = _mm256_setzero_ps();
        if constexpr (Corrected) {
            // The plane value decides: surely corrected without a clamp,
            // surely kept, or unsure; only lanes below white count.
            const __m256 v = _mm256_add_ps(sample, deviation);
            const __m256 corrected = _mm256_and_ps(
                belowWhite, _mm256_and_ps(_mm256_cmp_ps(v, r.correctedFrom, _CMP_GE_OQ),
                                          _mm256_cmp_ps(v, r.correctedBelow, _CMP_LT_OQ)));
            const __m256 kept = _mm256_cmp_ps(v, r.plainFrom, _CMP_GE_OQ);
            unsure = _mm256_andnot_ps(_mm256_or_ps(corrected, kept), belowWhite);
            deviation =
                _mm256_blendv_ps(deviation, _mm256_sub_ps(deviation, _mm256_loadu_ps(correction + x)), corrected);
        }
        const __m256 sum = _mm256_add_ps(deviation, dither);
        const __m256 rounded = _mm256_round_ps(sum, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256 off = _mm256_and_ps(_mm256_sub_ps(sum, rounded), r.magnitude);
        left = _mm256_or_ps(unsure, _mm256_and_ps(belowWhite, _mm256_cmp_ps(off, r.edge, _CMP_NLT_UQ)));
        const __m256i whole = _mm256_and_si256(_mm256_cvttps_epi32(rounded), _mm256_castps_si256(belowWhite));
        return _mm256_add_epi32(samples, whole);
    }
}

// The samples of the lanes set in `lanes` of the eight at x, left to the
// double form, to `pending`, with the lines the double form will read for
// them fetched.
inline void leave(const uint16_t* in, int32_t x, const FloatRow& r, __m256 lanes, PendingSamples& pending)
{
    const uint32_t mask = static_cast<uint32_t>(_mm256_movemask_ps(lanes));
    if (mask) {
        pending.add(x, in, mask);
        for (const double* a : r.exact) {
            _mm_prefetch(reinterpret_cast<const char*>(a + x), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(a + x + 4), _MM_HINT_T0);
        }
    }
}

// Sixteen samples of the float form, `Steady` as in floatCodes, the dither
// of their eight cells read once: their codes clamped to 0..65535 by the
// pack, then to the white level's integer part, and in `low` and `high` the
// lanes of the first and second eight left to the double form.
template <bool Corrected, bool Steady>
[[gnu::always_inline]] inline __m256i floatCodesOfBlock(const uint16_t* in, int32_t x, const FloatRow& r,
                                                        const float* dither, const float* correction, __m256& low,
                                                        __m256& high)
{
    const __m256 cells = _mm256_loadu_ps(dither + (x >> 1));
    const float* block = r.coefficients + 3 * x;
    const __m256i first =
        floatCodes<Corrected, Steady>(in, x, r, block, _mm256_permutevar8x32_ps(cells, r.lowPairs), correction, low);
    const __m256i second = floatCodes<Corrected, Steady>(in, x + kFloatLanes, r, block + kFloatLanes,
                                                         _mm256_permutevar8x32_ps(cells, r.highPairs), correction,
                                                         high);
    // The pack works within 128-bit halves: its 64-bit groups back in column order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xd8);
    return _mm256_min_epu16(packed, r.whiteInt);
}

// Thirty-two samples of the float form, one test for samples left to the
// double form.
template <bool Corrected, bool Steady>
[[gnu::always_inline]] inline void floatCodesOfStep(const uint16_t* in, uint16_t* out, int32_t x, const FloatRow& r,
                                                    const float* dither, const float* correction,
                                                    PendingSamples& pending)
{
    __m256 left0;
    __m256 left1;
    __m256 left2;
    __m256 left3;
    const __m256i first = floatCodesOfBlock<Corrected, Steady>(in, x, r, dither, correction, left0, left1);
    const __m256i second = floatCodesOfBlock<Corrected, Steady>(in, x + kBlock, r, dither, correction, left2, left3);
    const __m256 anyLeft = _mm256_or_ps(_mm256_or_ps(left0, left1), _mm256_or_ps(left2, left3));
    if (!_mm256_testz_ps(anyLeft, anyLeft)) {
        leave(in, x, r, left0, pending);
        leave(in, x + kFloatLanes, r, left1, pending);
        leave(in, x + 2 * kFloatLanes, r, left2, pending);
        leave(in, x + 3 * kFloatLanes, r, left3, pending);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + kBlock), second);
}

// Thirty-two samples; a step of steady ones (see FloatRow) takes none of the
// tests they need not.
template <bool Corrected>
[[gnu::always_inline]] inline void floatStep(const uint16_t* in, uint16_t* out, int32_t x, const FloatRow& r,
                                             const float* dither, const float* correction, PendingSamples& pending)
{
    _mm_prefetch(reinterpret_cast<const char*>(in + x + kPrefetchSamples), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(dither + (x >> 1) + kPrefetchSamples / 2), _MM_HINT_T0);
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x + kBlock));
    const __m256i above = _mm256_or_si256(_mm256_subs_epu16(_mm256_sub_epi16(first, r.steadyFrom), r.steadyLast),
                                          _mm256_subs_epu16(_mm256_sub_epi16(second, r.steadyFrom), r.steadyLast));
    if (r.steadyPossible && _mm256_testz_si256(above, above)) {
        floatCodesOfStep<Corrected, true>(in, out, x, r, dither, correction, pending);
    } else {
        floatCodesOfStep<Corrected, false>(in, out, x, r, dither, correction, pending);
    }
}

// The float form over the whole steps of [0, x1).
template <bool Corrected, typename Exact>
void floatRow(const uint16_t* in, uint16_t* out, int32_t x1, const FloatRow& r, const float* dither,
              const float* correction, Exact exact)
{
    floatSpans(out, 0, x1,
               [&](int32_t from, int32_t to, PendingSamples& pending) {
                   // Copies the stores of the codes cannot be taken to change:
                   // the constants stay in registers.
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
    int32_t x = 0;
    const FloatPass pass = floatPassFor(k, l, FloatSum::Model, nullptr);
    if (pass.usable) {
        x = width - width % kStep;
        floatRow<false>(in, out, x, FloatRow(k, l, pass, nullptr), dither, nullptr,
                        [&](int32_t column, uint16_t s) { return ditheredSample(k, column, s, l, dither); });
    } else {
        x = ditheredRowExact(in, out, width, k, l, dither);
    }
    ditheredRange(in, out, x, width, k, l, dither);
}

void servoRowAvx2(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k, const RowLimits& l,
                  const float* dither, const ServoCorrectionRow* correction)
{
    const double* values = correction ? correction->values : nullptr;
    int32_t x = 0;
    const FloatPass pass = floatPassFor(k, l, FloatSum::Plane, values ? correction : nullptr);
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
        x = servoRowExact(in, out, width, k, l, dither, values);
    }
    servoRange(in, out, x, width, k, l, dither, values);
}

} // namespace korvane::core::servokernels

#pragma GCC pop_options

#endif
