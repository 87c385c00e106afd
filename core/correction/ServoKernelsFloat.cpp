// The float form of the Servo output passes: the float copies of the row
// coefficients and corrections, and the bounds of the float form's error
// that decide which samples it may quantise. Reentrant.
//
// Why the float form gives the double form's codes. For a sample s below
// white (an integer, 0 <= s < S with S = min(|white|, 65536)) the exact
// model is V = (T c2 + c1 + 1) T + mu with T = s - mu - c0, that is
// V = s + D with the deviation D = (T c2 + c1) T - c0. The float form keeps
// the sample out of its float arithmetic: from float copies of mu and the
// coefficients it evaluates t = (s - mu) - c0, u = t c2 + c1 and
// D' = u t - c0 (two fused multiply-adds), and it adds the dither (and
// subtracts the correction) to D', a number of the size of the coefficients'
// effect rather than of the sample, so its roundings are small. Its code is
// s + k with k the nearest integer of the float sum y, and the sample goes
// to the double form when |y - k| (exact in float) is not below 0.5 - M.
// With unit roundoff e = 2^-24 and the largest magnitudes Mu, C0, C1, C2 of
// the row, the errors, step by step (deviationBound()):
//   |t - T|          <= Et = e (S + 2 Mu + C0 + Tm),   Tm = S + Mu + C0, Tt = Tm + Et
//   |u - (t c2 + c1)| <= Eu = 2 e P,                    P = Tt C2 + C1
//   |D' - D|         <= Eu Tt + e C0 + e ((P + Eu) Tt + C0) + Et (2 C2 Tt + C1) = ED
// with |D| <= Dm = P Tt + C0 (D(t) - D(T) = (t - T)(c2 (t + T) + c1)). The
// double form's model value v_d is within dB of V (modelErrorBound() with the
// double roundoff), so |V| and |v_d| are at most X = S + Dm + dB.
//
// M bounds |(s + y) - A| with A the sum the double form rounds, so that
// |y - k| < 0.5 - M puts A strictly inside the rounding interval of s + k and
// both forms give the same code before the same clamps (to 0 and to the
// white level's integer part, done on the integers). Per pass:
// - FPN plus dither: A = double(v_d + d); y = float(D' + d), so
//   M = ED + e (Dm + ED + 1) + dB + 2^-53 (X + 1).
// - Servo output, no correction: A = double(d + float(v_d)), which adds
//   e X for the plane value's rounding.
// - Servo output with correction c (largest |c| = Cr): the plane value
//   v = float(v_d) is estimated by v' = float(s + D'), within
//   Ev = ED + dB + e X + e (S + Dm + ED) of it. v' below protect - Ev means v
//   is below protect and corrected; at least protect + Ev, that it is kept.
//   The double form clamps w = double(v - c) to 0..white before rounding it
//   to float; v' >= Cr + Ev + Ew and v' < white - Cr - Ev - Ew
//   (Ew = 2^-53 (X + Cr)) make the clamp idle. Surely corrected samples have
//   y = float(float(D' - c) + d) and A = double(d + float(w)):
//   M = ED + e Cr + 2 e (Dm + ED + Cr + 1) + dB + e X + Ew + e |white|
//       + 2^-53 (|white| + 1),
//   which also covers the kept ones. Every other sample is unsure. As
//   |D'| <= Dm + ED, a sample s with s - Dm - ED >= Cr + Ev + Ew and
//   s + Dm + ED below the float under white - Cr - Ev - Ew and under
//   protect - Ev is surely corrected without a clamp whatever its column;
//   the kernels take steps of such samples without the other tests.
// Each M is taken 1.01 times for the neglected second-order terms, plus a
// floor for subnormal results. Rows whose magnitudes are not finite or give
// M >= 1/16 take the double form whole; below that |y| stays far below 2^22,
// so every half is a float and y - k is exact.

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

float* alignedToLine(float* p)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    return p + (64 - address % 64) % 64 / sizeof(float);
}

void narrowFpnRowCoefficients(FpnRowCoefficients& k, int32_t width, float* narrow)
{
    constexpr int32_t block = FpnRowCoefficients::kNarrowBlock;
    const double* rows[3] = {k.c0, k.c1, k.c2};
    float* out = narrow;
    for (int32_t x = 0; x + block <= width; x += block) {
        for (const double* row : rows) {
            narrowInto(row + x, out, block);
            out += block;
        }
    }
    k.muf[0] = static_cast<float>(k.mu[0]);
    k.muf[1] = static_cast<float>(k.mu[1]);
    k.largest[0] = std::max(std::fabs(k.mu[0]), std::fabs(k.mu[1]));
    k.largest[1] = largestMagnitude(k.c0, width);
    k.largest[2] = largestMagnitude(k.c1, width);
    k.largest[3] = largestMagnitude(k.c2, width);
    const bool finite = std::isfinite(k.largest[0]) && std::isfinite(k.largest[1]) && std::isfinite(k.largest[2])
                        && std::isfinite(k.largest[3]);
    k.narrow = finite ? narrow : nullptr;
}

void narrowFpnRowCoefficients(FpnRowCoefficientSet& set, int32_t width, std::vector<float>& storage)
{
    // Each kind's copies start on a cache line, so that no load of a block
    // straddles two lines.
    constexpr size_t line = 64 / sizeof(float);
    const size_t n = width > 0 ? static_cast<size_t>(width) : 0;
    const size_t stride = (3 * n + line - 1) / line * line;
    storage.resize(4 * stride + line - 1);
    float* first = alignedToLine(storage.data());
    for (int kind = 0; kind < 4; ++kind) {
        narrowFpnRowCoefficients(set.kinds[kind], width, first + kind * stride);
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

// Bounds of the float form's deviation D' for samples 0 <= s < S, as the
// file comment builds them.
struct DeviationBound {
    double largest = 0.0; // Dm, bounds |D|
    double error = 0.0;   // ED, bounds |D' - D|
};

DeviationBound deviationBound(double S, double Mu, double C0, double C1, double C2)
{
    const double e = kFloatRoundoff;
    const double Tm = S + Mu + C0;
    const double Et = e * (S + 2.0 * Mu + C0 + Tm);
    const double Tt = Tm + Et;
    const double P = Tt * C2 + C1;
    const double Eu = 2.0 * e * P;
    DeviationBound b;
    b.largest = P * Tt + C0;
    b.error = Eu * Tt + e * C0 + e * ((P + Eu) * Tt + C0) + Et * (2.0 * C2 * Tt + C1);
    return b;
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

FloatPass floatPassFor(const FpnRowCoefficients& k, const RowLimits& l, FloatSum sum,
                       const ServoCorrectionRow* correction)
{
    FloatPass pass;
    const bool corrected = sum == FloatSum::Plane && correction && correction->values;
    if (!k.narrow || !std::isfinite(l.white) || (corrected && (!correction->narrow || !std::isfinite(l.protect)))) {
        return pass;
    }
    const double Cr = corrected ? correction->largest : 0.0;
    if (!std::isfinite(Cr)) {
        return pass;
    }
    constexpr double e = kFloatRoundoff;
    constexpr double ed = kDoubleRoundoff;
    constexpr double floor = 0x1p-120; // subnormal results of the float steps
    const double S = std::min(std::fabs(l.white), 65536.0);
    const double W = std::fabs(l.white);
    const double Mu = k.largest[0];
    const double C0 = k.largest[1];
    const double C1 = k.largest[2];
    const double C2 = k.largest[3];
    const double dB = modelErrorBound(ed, S, Mu, C0, C1, C2);
    const DeviationBound D = deviationBound(S, Mu, C0, C1, C2);
    const double X = S + D.largest + dB;
    double margin = 0.0;
    if (sum == FloatSum::Model) {
        margin = D.error + e * (D.largest + D.error + 1.0) + dB + ed * (X + 1.0);
    } else if (!corrected) {
        margin = D.error + e * (D.largest + D.error + 1.0) + dB + e * X + ed * (X + 1.0);
    } else {
        margin = D.error + e * Cr + 2.0 * e * (D.largest + D.error + Cr + 1.0) + dB + e * X + ed * (X + Cr) + e * W
                 + ed * (W + 1.0);
    }
    margin = 1.01 * margin + floor;
    if (!(margin < 1.0 / 16.0)) {
        return pass;
    }
    pass.usable = true;
    pass.edge = floatAtMost(0.5 - margin);
    pass.whiteFrom = static_cast<int32_t>(std::clamp(std::ceil(l.white), 0.0, 65536.0));
    if (corrected) {
        const double Ev = 1.01 * (D.error + dB + e * X + e * (S + D.largest + D.error)) + floor;
        const double Ew = 1.01 * ed * (X + Cr);
        pass.correctedFrom = floatAtLeast(Cr + Ev + Ew);
        pass.correctedBelow = floatAtMost(std::min(l.protect - Ev, l.white - Cr - Ev - Ew));
        pass.plainFrom = floatAtLeast(l.protect + Ev);
        // |D'| <= Dd: from s - Dd >= correctedFrom and s + Dd at most the
        // float below correctedBelow, the rounded estimate s + D' of the
        // plane value lies in [correctedFrom, correctedBelow).
        const double Dd = D.largest + 1.01 * D.error + floor;
        const double below =
            std::nextafter(pass.correctedBelow, -std::numeric_limits<float>::infinity()) - Dd;
        pass.steadyFrom = static_cast<int32_t>(std::clamp(std::ceil(pass.correctedFrom + Dd), 0.0, 65536.0));
        pass.steadyBelow =
            std::min(pass.whiteFrom, static_cast<int32_t>(std::clamp(std::floor(below) + 1.0, 0.0, 65536.0)));
    }
    return pass;
}

} // namespace servokernels

} // namespace korvane::core
