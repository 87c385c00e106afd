#pragma once
// Per-sample forms of the Servo row kernels and the wide (AVX2, AVX-512)
// row loops built on them; internal to the kernels, reentrant. The wide
// loops handle whole blocks of samples and finish a row's remainder with
// the per-sample forms, so every tier gives the same bits.

#include "core/correction/ServoKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace korvane::core::servokernels {

// The constants of one row pass.
struct RowLimits {
    double white = 0.0;
    float whiteF = 0.0f;
    double whiteInt = 0.0;  // the integer part of the white level, 0..65535
    double whiteCode = 0.0; // what a sample at or above white becomes
    double protect = 0.0;   // values at or above it keep their value in the Servo correction

    RowLimits(double w, double p)
        : white(w), whiteF(static_cast<float>(w)), whiteInt(std::floor(std::clamp(w, 0.0, 65535.0))),
          whiteCode(quantizeToCode(w, whiteInt)), protect(p)
    {
    }
};

// What the float form of a row pass may decide (see ServoKernelsFloat.cpp).
// Its code for a sample below white is the sample plus the nearest integer
// of a float sum; the sample takes the double form's code instead when the
// sum lies within `edge` of a half or, with a correction, when the float
// estimate of its plane value is neither in [correctedFrom, correctedBelow)
// (surely corrected, no clamp) nor at least `plainFrom` (surely kept). Not
// usable: the whole row takes the double form.
// With a correction, a sample s with steadyFrom <= s < steadyBelow is below
// white and surely corrected without a clamp, whatever its column: steps of
// such samples need no test but the rounding edge's (none is steady without
// a correction).
struct FloatPass {
    bool usable = false;
    float edge = 0.0f;
    float correctedFrom = 0.0f;
    float correctedBelow = 0.0f;
    float plainFrom = 0.0f;
    int32_t whiteFrom = 0; // samples at or above it are at or above white
    int32_t steadyFrom = 0;
    int32_t steadyBelow = 0;
};

// What the double form adds the dither to: the model's value itself (the
// FPN-plus-dither pass) or the float plane value, corrected where a
// correction is given (the Servo output).
enum class FloatSum { Model, Plane };

FloatPass floatPassFor(const FpnRowCoefficients& k, const RowLimits& l, FloatSum sum,
                       const ServoCorrectionRow* correction);

// The FPN model of sample value s at frame column x.
inline double fpnValue(const FpnRowCoefficients& k, int32_t x, double s)
{
    const double mu = k.mu[x & 1];
    const double t = s - mu - k.c0[x];
    return (t * k.c2[x] + k.c1[x] + 1.0) * t + mu;
}

inline float planeSample(const FpnRowCoefficients& k, int32_t x, uint16_t in, const RowLimits& l)
{
    const double s = in;
    return s >= l.white ? l.whiteF : static_cast<float>(fpnValue(k, x, s));
}

inline uint16_t ditheredSample(const FpnRowCoefficients& k, int32_t x, uint16_t in, const RowLimits& l,
                               const float* dither)
{
    const double s = in;
    if (s >= l.white) {
        return static_cast<uint16_t>(l.whiteCode);
    }
    return static_cast<uint16_t>(quantizeToCode(fpnValue(k, x, s) + static_cast<double>(dither[x >> 1]), l.whiteInt));
}

inline uint16_t servoSample(const FpnRowCoefficients& k, int32_t x, uint16_t in, const RowLimits& l,
                            const float* dither, const double* correction)
{
    const double s = in;
    if (s >= l.white) {
        return static_cast<uint16_t>(l.whiteCode);
    }
    float v = static_cast<float>(fpnValue(k, x, s));
    if (correction && static_cast<double>(v) < l.protect) {
        double corrected = std::min(static_cast<double>(v) - correction[x], l.white);
        corrected = std::max(corrected, 0.0);
        v = static_cast<float>(corrected);
    }
    return static_cast<uint16_t>(
        quantizeToCode(static_cast<double>(dither[x >> 1]) + static_cast<double>(v), l.whiteInt));
}

// The portable loops over the columns [x0, width).
inline void planeRange(const uint16_t* in, float* out, int32_t x0, int32_t width, const FpnRowCoefficients& k,
                       const RowLimits& l)
{
    for (int32_t x = x0; x < width; ++x) {
        out[x] = planeSample(k, x, in[x], l);
    }
}

inline void ditheredRange(const uint16_t* in, uint16_t* out, int32_t x0, int32_t width,
                          const FpnRowCoefficients& k, const RowLimits& l, const float* dither)
{
    for (int32_t x = x0; x < width; ++x) {
        out[x] = ditheredSample(k, x, in[x], l, dither);
    }
}

inline void servoRange(const uint16_t* in, uint16_t* out, int32_t x0, int32_t width, const FpnRowCoefficients& k,
                       const RowLimits& l, const float* dither, const double* correction)
{
    for (int32_t x = x0; x < width; ++x) {
        out[x] = servoSample(k, x, in[x], l, dither, correction);
    }
}

// Samples the float form of a wide output pass left to the per-sample
// double form: column within the span and sample value, in the order met.
// Holds one span of a row.
struct PendingSamples {
    static constexpr int32_t kSpan = 2048;
    uint32_t entries[kSpan];
    int32_t count = 0;
    int32_t span = 0; // the first column of the span

    // The samples in[x + lane] of the lanes set in `lanes` (bit 0: lane 0).
    // Read before the step at x stores its codes, so that a row corrected in
    // place still gives the input samples.
    void add(int32_t x, const uint16_t* in, uint32_t lanes)
    {
        for (uint32_t m = lanes; m; m &= m - 1) {
            const int lane = std::countr_zero(m);
            entries[count++] = static_cast<uint32_t>(x - span + lane) << 16 | in[x + lane];
        }
    }
};

// The float form over [x0, x1), span by span: `steps(from, to, pending)`
// codes the columns [from, to) and notes the samples it leaves; each of them
// then gets the code `exact(x, sample)`.
template <typename Steps, typename Exact>
void floatSpans(uint16_t* out, int32_t x0, int32_t x1, Steps steps, Exact exact)
{
    PendingSamples pending;
    for (int32_t span = x0; span < x1; span += PendingSamples::kSpan) {
        const int32_t end = std::min(x1, span + PendingSamples::kSpan);
        pending.count = 0;
        pending.span = span;
        steps(span, end, pending);
        for (int32_t i = 0; i < pending.count; ++i) {
            const int32_t x = span + static_cast<int32_t>(pending.entries[i] >> 16);
            out[x] = exact(x, static_cast<uint16_t>(pending.entries[i] & 0xffffu));
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KORVANE_SERVO_WIDE 1
void planeRowAvx2(const uint16_t* in, float* out, int32_t width, const FpnRowCoefficients& k, const RowLimits& l);
void ditheredRowAvx2(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                     const RowLimits& l, const float* dither);
void servoRowAvx2(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k, const RowLimits& l,
                  const float* dither, const ServoCorrectionRow* correction);
void planeRowAvx512(const uint16_t* in, float* out, int32_t width, const FpnRowCoefficients& k, const RowLimits& l);
void ditheredRowAvx512(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                       const RowLimits& l, const float* dither);
void servoRowAvx512(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                    const RowLimits& l, const float* dither, const ServoCorrectionRow* correction);
#endif

} // namespace korvane::core::servokernels
