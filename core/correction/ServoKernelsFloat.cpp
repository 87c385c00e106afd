// The float form of the Servo output pass: the float copies of the row
// coefficients and corrections, and the bound of the float form's error that
// decides which samples it may quantise. Reentrant.
//
// Why the float form gives the double form's codes. For a sample s below
// white (an integer, 0 <= s < S with S = min(|white|, 65536)) the exact model
// is V = (T c2 + c1 + 1) T + mu with T = s - mu - c0. The double form v_d and
// the float form v' (float copies of mu and the coefficients, subtractions,
// two fused multiply-adds and one add, each rounded once) both differ from V
// by at most the bound modelErrorBound() builds step by step from the
// largest magnitudes of the row (unit roundoff e = 2^-24 or 2^-53):
//   |t - T|              <= Et = e (S + 2 Mu + C0 + Tm),   Tm = S + Mu + C0
//   |u - (t c2 + c1)|    <= Eu = 2 e (Tt C2 + C1),         Tt = Tm + Et
//   |w - (u_exact + 1)|  <= Ew = Eu + e (W1 + Eu),         W1 = Tt C2 + C1 + 1
//   |v - V(t)|           <= Ew Tt + e (Mu + Tt (W1 + Ew)) + e (B + Ew Tt + e Mu),  B = Tt W1 + Mu
//   |V(t) - V(T)|        <= Et (2 C2 Tt + C1 + 1)
// (the double form rounds t c2 and the sum apart, the float form once: both
// are inside these terms). The plane value is v = float(v_d), |v - v_d| <=
// e |v_d|, so |v' - v| <= Ev and |v' - v_d| <= Ev with Ev the sum of the
// float and the double bound, the rounding to float and a floor for
// subnormal results, times 1.01 for the neglected second-order terms.
//
// The Servo correction max(min(v - c, white), 0) rounded to float is
// h(v - c) rounded, with h the clamp, which commutes with rounding because
// its bounds are numbers of both formats and rounding is monotone. h is
// 1-Lipschitz, so the float form's float(h(v' - float(c))) is within
// Ec = Ev + e Cr + 2^-52 |white| + 2.01 e |white| of the double form's value
// (Cr the largest |c| of the row). Whether v lies below `protect` is known
// when v' is more than Ev below or at least Ev above it; otherwise the
// sample is unsure.
//
// The sum A = float(d + value) is within E + e (whiteInt + 2) of the double
// form's sum d + value whenever -1 <= A <= whiteInt + 1, where rounding and
// clamping matter (outside, both forms clamp to the same code as long as the
// margin is below a quarter). |A - rint(A)| is exact in float. When it is
// below 0.5 - M, with M that error plus 2^-30 (more than a double's step near
// any code, so the double sum cannot round onto the half either), the double
// sum lies strictly inside the same rounding interval as A and both forms
// give the same code. Every other sample, and every sample of a row whose
// magnitudes are not finite or give M >= 1/16, takes the double form.

#include "core/correction/ServoKernelsWide.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane::core {

namespace {

double largestMagnitude(const double* values, int32_t width)
{
    double m = 0.0;
    for (int32_t x = 0; x < width; ++x) {
        const double a = std::fabs(values[x]);
        if (!(a <= m)) {
            m = std::isnan(a) ? std::numeric_limits<double>::infinity() : a;
        }
    }
    return m;
}

void narrowInto(const double* values, float* out, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        out[x] = static_cast<float>(values[x]);
    }
}

} // namespace

void narrowFpnRowCoefficients(FpnRowCoefficients& k, int32_t width, float* narrow)
{
    const size_t n = width > 0 ? static_cast<size_t>(width) : 0;
    narrowInto(k.c0, narrow, width);
    narrowInto(k.c1, narrow + n, width);
    narrowInto(k.c2, narrow + 2 * n, width);
    k.muf[0] = static_cast<float>(k.mu[0]);
    k.muf[1] = static_cast<float>(k.mu[1]);
    k.largest[0] = std::max(std::fabs(k.mu[0]), std::fabs(k.mu[1]));
    k.largest[1] = largestMagnitude(k.c0, width);
    k.largest[2] = largestMagnitude(k.c1, width);
    k.largest[3] = largestMagnitude(k.c2, width);
    const bool finite = std::isfinite(k.largest[0]) && std::isfinite(k.largest[1]) && std::isfinite(k.largest[2])
                        && std::isfinite(k.largest[3]);
    k.c0f = finite ? narrow : nullptr;
    k.c1f = finite ? narrow + n : nullptr;
    k.c2f = finite ? narrow + 2 * n : nullptr;
}

void narrowFpnRowCoefficients(FpnRowCoefficientSet& set, int32_t width, std::vector<float>& storage)
{
    const size_t n = width > 0 ? static_cast<size_t>(width) : 0;
    storage.resize(12 * n);
    for (int kind = 0; kind < 4; ++kind) {
        narrowFpnRowCoefficients(set.kinds[kind], width, storage.data() + 3 * kind * n);
    }
}

ServoCorrectionRow narrowServoCorrectionRow(const double* values, int32_t width, float* narrow)
{
    narrowInto(values, narrow, width);
    return ServoCorrectionRow{values, narrow, largestMagnitude(values, width)};
}

namespace servokernels {

namespace {

constexpr double kFloatRoundoff = 0x1p-24;
constexpr double kDoubleRoundoff = 0x1p-53;

// The bound on |evaluated - exact| of the model with unit roundoff e for
// samples 0 <= s < S; mu, c0, c1, c2 at most Mu, C0, C1, C2 in magnitude.
double modelErrorBound(double e, double S, double Mu, double C0, double C1, double C2)
{
    const double Tm = S + Mu + C0;
    const double Et = e * (S + 2.0 * Mu + C0 + Tm);
    const double Tt = Tm + Et;
    const double W1 = Tt * C2 + C1 + 1.0;
    const double B = Tt * W1 + Mu;
    const double Eu = 2.0 * e * (Tt * C2 + C1);
    const double Ew = Eu + e * (W1 + Eu);
    const double evaluation = Ew * Tt + e * (Mu + Tt * (W1 + Ew)) + e * (B + Ew * Tt + e * Mu);
    return evaluation + Et * (2.0 * C2 * Tt + C1 + 1.0);
}

// The largest float at most x, and the smallest at least x.
float floatAtMost(double x)
{
    float f = static_cast<float>(x);
    return static_cast<double>(f) > x ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}

float floatAtLeast(double x)
{
    float f = static_cast<float>(x);
    return static_cast<double>(f) < x ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

} // namespace

FloatPass floatPassFor(const FpnRowCoefficients& k, const RowLimits& l, const ServoCorrectionRow* correction)
{
    FloatPass pass;
    const bool corrected = correction && correction->values;
    if (!k.c0f || !std::isfinite(l.white) || (corrected && (!correction->narrow || !std::isfinite(l.protect)))) {
        return pass;
    }
    const double S = std::min(std::fabs(l.white), 65536.0);
    const double Mu = k.largest[0];
    const double C0 = k.largest[1];
    const double C1 = k.largest[2];
    const double C2 = k.largest[3];
    const double doubleBound = modelErrorBound(kDoubleRoundoff, S, Mu, C0, C1, C2);
    const double B = (S + Mu + C0) * ((S + Mu + C0) * C2 + C1 + 1.0) + Mu;
    const double valueBound = 1.01
                                  * (modelErrorBound(kFloatRoundoff, S, Mu, C0, C1, C2) + doubleBound
                                     + kFloatRoundoff * (B + doubleBound))
                              + 0x1p-90;
    double error = valueBound;
    if (corrected) {
        const double Cr = correction->largest;
        if (!std::isfinite(Cr)) {
            return pass;
        }
        const double W = std::fabs(l.white);
        error = valueBound + 1.01 * kFloatRoundoff * Cr + 0x1p-52 * W + 2.01 * kFloatRoundoff * W + 0x1p-90;
    }
    const double margin = error + kFloatRoundoff * (l.whiteInt + 2.0) + 0x1p-30;
    if (!(margin < 1.0 / 16.0)) {
        return pass;
    }
    pass.usable = true;
    pass.edge = floatAtMost(0.5 - margin);
    pass.protectBelow = corrected ? floatAtMost(l.protect - valueBound) : 0.0f;
    pass.protectFrom = corrected ? floatAtLeast(l.protect + valueBound) : 0.0f;
    pass.whiteFrom = static_cast<int32_t>(std::clamp(std::ceil(l.white), 0.0, 65536.0));
    return pass;
}

} // namespace servokernels

} // namespace korvane::core
