#pragma once
// Inner loops of the Servo FPN evaluation and quantisation, laid out for
// straight passes over each frame row; reentrant, callable from any thread.

#include "core/correction/FpnChannelCoefficients.h"

#include <cstdint>
#include <vector>

namespace korvane::core {

// The coefficients of one kind of frame row (even or odd, top or bottom
// half) spread over the frame columns: entry x belongs to frame column x.
// The arrays belong to the set the view was built into.
struct FpnRowCoefficients {
    double mu[2] = {0.0, 0.0}; // the channel means of even and odd columns
    const double* c0 = nullptr;
    const double* c1 = nullptr;
    const double* c2 = nullptr;
    // Float copies of mu and the arrays for the float form of the model in
    // the wide kernels, with the largest magnitudes of mu, c0, c1 and c2 its
    // error bound is taken from. The arrays are interleaved so that the
    // float form reads one stream: block b (kNarrowBlock columns from
    // kNarrowBlock b) holds c0, c1 and c2 of its columns one after the
    // other; the columns after the last whole block have no copy. narrow is
    // null when no copies were made or a value is not finite: the kernels
    // then evaluate in double only.
    static constexpr int32_t kNarrowBlock = 16;
    float muf[2] = {0.0f, 0.0f};
    const float* narrow = nullptr;
    double largest[4] = {0.0, 0.0, 0.0, 0.0};
};

// Index: (odd row ? 2 : 0) + (bottom half ? 1 : 0).
struct FpnRowCoefficientSet {
    FpnRowCoefficients kinds[4];
};

// Spreads the channel coefficients over the frame columns into `storage`
// (12 x width values; its memory is reused when it already holds them) and
// returns the views into it. Throws std::bad_alloc when memory runs out.
FpnRowCoefficientSet buildFpnRowCoefficients(const FpnChannelCoefficients* coefficients, int32_t width,
                                             std::vector<double>& storage);

// Adds the float copies to every kind of `set` (12 x width values and a
// cache line in `storage`, reused like the double ones; each kind starts on
// a cache line). Throws std::bad_alloc when memory runs out.
void narrowFpnRowCoefficients(FpnRowCoefficientSet& set, int32_t width, std::vector<float>& storage);
// The same for one kind, into `narrow` (room for 3 x width floats).
void narrowFpnRowCoefficients(FpnRowCoefficients& k, int32_t width, float* narrow);

// The Servo correction of one kind of row, entry x for frame column x, with
// its float copy and largest magnitude for the float form of the output pass.
struct ServoCorrectionRow {
    const double* values = nullptr;
    const float* narrow = nullptr; // null: the output pass stays in double
    double largest = 0.0;          // the largest |values[x]|, infinity when one is not finite
};

// The first float of `p`'s buffer that starts a cache line (`p` plus at most
// 15 floats). The float form's loads are a cache line wide: from buffers
// that start on one, no load straddles two lines.
float* alignedToLine(float* p);

// The correction row over `width` values with its float copy written to
// `narrow` (room for `width` floats).
ServoCorrectionRow narrowServoCorrectionRow(const double* values, int32_t width, float* narrow);

// One frame row of FPN-corrected floats; white for samples at or above it.
void fpnRowToFloat(const uint16_t* in, float* out, int32_t width, const FpnRowCoefficients& k, double white);

// One frame row of FPN correction plus the dither of its cells, quantised.
void fpnRowWithDither(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                      double white, const float* dither);

// One frame row of the fused Servo output in a single pass: the FPN value
// rounded to float (as the float plane holds it), then, when `correction`
// is given, the Servo correction min(v - correction[x], white), max 0, in
// double and stored as float for values below `protect`, then dither and
// quantisation.
void fpnServoQuantizeRow(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                         double white, const float* dither, const ServoCorrectionRow* correction, double protect);

// The instruction sets the kernels above come in (AVX2 with FMA; AVX-512F,
// VL, BW and DQ). Every tier gives the same bits: the same double operations
// in the same order, lane by lane, or (the wide output passes) a float form
// whose error bound decides which samples it may code.
namespace servokernels {
enum class KernelTier : int { Portable = 0, Avx2 = 1, Avx512 = 2 };
bool kernelTierAvailable(KernelTier tier);
// The tier in use: the best one this processor has, unless a test or a
// benchmark chose another with selectKernelTier.
KernelTier activeKernelTier();
// Chooses the tier (a missing one falls back to the best available) and
// returns the previous choice.
KernelTier selectKernelTier(KernelTier tier);
} // namespace servokernels

// Rounded value clamped to 0..whiteInt (not-a-number gives 0); halves go to
// the even neighbour.
inline double quantizeToCode(double value, double whiteInt)
{
    constexpr double kShift = 6755399441055744.0; // 1.5 * 2^52
    double r = (value + kShift) - kShift;
    r = r > 0.0 ? r : 0.0;
    return r < whiteInt ? r : whiteInt;
}

} // namespace korvane::core
