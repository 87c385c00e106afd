/*
 * Spreads channel coefficients over frame columns and runs each row operation on the widest
 * instruction set available. The coefficient views are built once per frame and then passed to the
 * row functions, which look up the active tier on every call. The tier is process-wide state, so a
 * change made with selectKernelTier reaches all threads from their next row on.
 */
#include "core/correction/ServoKernels.h"

#include "core/correction/ServoGeometry.h"
#include "core/correction/ServoKernelsWide.h"

#include <atomic>

namespace korvane::core {

FpnRowCoefficientSet buildFpnRowCoefficients(const FpnChannelCoefficients* coefficients, int32_t width,
                                             std::vector<double>& storage)
{
    const size_t n = width > 0 ? static_cast<size_t>(width) : 0;
    // Twelve runs of n values, three per kind: with width 100, kind 2 starts at entry 600. Old
    // contents are not cleared, because the loops below overwrite every entry.
    storage.resize(12 * n);
    FpnRowCoefficientSet set;
    const int32_t columns = width / 2;
    for (int kind = 0; kind < 4; ++kind) {
        const bool odd = kind >= 2;
        const bool bottom = kind & 1;
        double* c0Out = storage.data() + (3 * kind) * n;
        double* c1Out = c0Out + n;
        double* c2Out = c1Out + n;
        FpnRowCoefficients& k = set.kinds[kind];
        // These pointers become invalid as soon as storage is resized or destroyed.
        k.c0 = c0Out;
        k.c1 = c1Out;
        k.c2 = c2Out;
        for (int parity = 0; parity < 2; ++parity) {
            // Even rows alternate G1 and R, odd rows B and G2, so the column parity picks the
            // channel and x = 2j + parity interleaves the two.
            const FpnChannelCoefficients& c =
                coefficients[odd ? (parity ? ServoG2 : ServoB) : (parity ? ServoR : ServoG1)];
            const double* c0 = bottom ? c.c0b : c.c0t;
            const double* c1 = bottom ? c.c1b : c.c1t;
            const double* c2 = bottom ? c.c2b : c.c2t;
            k.mu[parity] = c.mu;
            for (int32_t j = 0; j < columns; ++j) {
                const int32_t x = 2 * j + parity;
                c0Out[x] = c0[j];
                c1Out[x] = c1[j];
                c2Out[x] = c2[j];
            }
        }
        // An odd width leaves one column without a channel of its own.
        for (size_t x = 2 * static_cast<size_t>(columns); x < n; ++x) {
            c0Out[x] = c1Out[x] = c2Out[x] = 0.0;
        }
    }
    return set;
}

namespace servokernels {

namespace {

// -1 means that no tier was chosen and the best available one applies.
std::atomic<int>& chosenTier()
{
    static std::atomic<int> tier{-1};
    return tier;
}

// Tries the widest set first; the processor is queried once and the answer kept.
KernelTier bestAvailableTier()
{
    static const KernelTier best = kernelTierAvailable(KernelTier::Avx512) ? KernelTier::Avx512
                                   : kernelTierAvailable(KernelTier::Avx2) ? KernelTier::Avx2
                                                                           : KernelTier::Portable;
    return best;
}

} // namespace

// In a build without KORVANE_SERVO_WIDE both wide tiers reach the default branch and count as
// missing. AVX2 also needs FMA, and AVX-512 needs all four subsets.
bool kernelTierAvailable(KernelTier tier)
{
    switch (tier) {
    case KernelTier::Portable:
        return true;
#ifdef KORVANE_SERVO_WIDE
    case KernelTier::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case KernelTier::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")
               && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
#endif
    default:
        return false;
    }
}

KernelTier activeKernelTier()
{
    // Relaxed order is enough because the number stands alone and publishes no other data.
    const int chosen = chosenTier().load(std::memory_order_relaxed);
    return chosen < 0 ? bestAvailableTier() : static_cast<KernelTier>(chosen);
}

// The return value is the tier that was in use, even if it was picked automatically; passing it
// back later therefore pins that tier instead of restoring the automatic state.
KernelTier selectKernelTier(KernelTier tier)
{
    const KernelTier previous = activeKernelTier();
    // Asking for Avx512 on a processor that only has AVX2 with FMA selects Avx2.
    const KernelTier next = kernelTierAvailable(tier) ? tier : bestAvailableTier();
    chosenTier().store(static_cast<int>(next), std::memory_order_relaxed);
    return previous;
}

} // namespace servokernels

using servokernels::KernelTier;
using servokernels::RowLimits;

void fpnRowToFloat(const uint16_t* in, float* out, int32_t width, const FpnRowCoefficients& k, double white)
{
    // The second limit is the protection level in fpnServoQuantizeRow; no Servo correction happens
    // here, so white fills it.
    const RowLimits limits(white, white);
    switch (servokernels::activeKernelTier()) {
#ifdef KORVANE_SERVO_WIDE
    case KernelTier::Avx512:
        servokernels::planeRowAvx512(in, out, width, k, limits);
        return;
    case KernelTier::Avx2:
        servokernels::planeRowAvx2(in, out, width, k, limits);
        return;
#endif
    default:
        servokernels::planeRange(in, out, 0, width, k, limits);
    }
}

void fpnRowWithDither(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k, double white,
                      const float* dither)
{
    const RowLimits limits(white, white);
    switch (servokernels::activeKernelTier()) {
#ifdef KORVANE_SERVO_WIDE
    case KernelTier::Avx512:
        servokernels::ditheredRowAvx512(in, out, width, k, limits, dither);
        return;
    case KernelTier::Avx2:
        servokernels::ditheredRowAvx2(in, out, width, k, limits, dither);
        return;
#endif
    default:
        servokernels::ditheredRange(in, out, 0, width, k, limits, dither);
    }
}

void fpnServoQuantizeRow(const uint16_t* in, uint16_t* out, int32_t width, const FpnRowCoefficients& k,
                         double white, const float* dither, const ServoCorrectionRow* row, double protect)
{
    const RowLimits limits(white, protect);
    // A row whose values pointer is null counts as no correction. The wide kernels receive the
    // whole row, since they also use its float copy and largest magnitude, while the portable loop
    // needs only the doubles.
    const double* correction = row ? row->values : nullptr;
    switch (servokernels::activeKernelTier()) {
#ifdef KORVANE_SERVO_WIDE
    case KernelTier::Avx512:
        servokernels::servoRowAvx512(in, out, width, k, limits, dither, correction ? row : nullptr);
        return;
    case KernelTier::Avx2:
        servokernels::servoRowAvx2(in, out, width, k, limits, dither, correction ? row : nullptr);
        return;
#endif
    default:
        servokernels::servoRange(in, out, 0, width, k, limits, dither, correction);
    }
}

} // namespace korvane::core
