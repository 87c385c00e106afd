/*
 * Estimates from a sparse set of samples how large a step the two green channels show across their
 * seam rows, and from that whether the correction may be bypassed. The columns are split into
 * segments; in each, lines are fitted to the FPN-corrected greens above and below each channel's
 * seam and extrapolated to it. The segments' steps, the share of bright samples and the share of
 * segments without a usable fit then add up to one score, which is compared with the bypass
 * threshold.
 */
#include "core/correction/ServoPrecheck.h"

#include "core/correction/ServoFpn.h"
#include "core/correction/ServoGeometry.h"
#include "common/EnvInt.h"

#include <algorithm>

namespace korvane::core {

int32_t servoPrecheckStride()
{
    const int value = app::envIntClamped("KORVANE_RAW_SERVO_PRECHECK_STRIDE", 4);
    // At least 1, since the stride advances the column loop and divides the position count.
    return static_cast<int32_t>(std::clamp(value, 1, 16));
}

ServoPrecheck runServoPrecheck(const uint16_t* samples, int32_t height, int32_t width,
                               int32_t halfRows, const FpnChannelCoefficients* coefficients,
                               double white, const ServoParams& params)
{
    const int32_t C = width / 2;
    const int32_t R = height / 2;
    const int32_t q = height / 4;
    const int32_t w = servoWindowRows(q, params.maxWindowRows);
    // Never below 1, because the score divides by P.
    const int32_t P = std::max(1, std::min({params.segments, C, kServoMaxSegments}));
    const int32_t stride = servoPrecheckStride();
    const double clip = white - params.clipMargin;
    const double bright = white * params.brightFraction;

    ServoPrecheck result;
    result.segments = P;
    result.steps.assign(P, 0.0);

    auto raw = [&](int64_t y, int64_t x) { return static_cast<double>(samples[y * width + x]); };
    auto fpn = [&](int channel, int32_t i, int32_t j) {
        return fpnCorrectedSample(samples, width, channel, i, j, halfRows, coefficients);
    };

    double total = 0.0;
    double brightCount = 0.0;
    int valid = 0;
    double maxScaledStep = 0.0;

    for (int32_t k = 0; k < P; ++k) {
        const int32_t j0 = servoSegmentBegin(k, C, P);
        const int32_t j1 = servoSegmentBegin(k + 1, C, P);
        // Stops before the last quad column, since column j + 1 is read too; the row test below
        // does the same for i + 1.
        const int32_t jEnd = std::min(C - 1, j1);
        // G1 above, G1 below, G2 above, G2 below.
        ServoLineFit fits[4];
        const int channels[2] = {ServoG1, ServoG2};
        for (int side = 0; side < 2; ++side) {
            const int channel = channels[side];
            const int32_t s = q + servoParity(channel);
            const double seam = s - 0.5;
            for (int32_t i = s - w; i < s + w; ++i) {
                if (i < 0 || i + 1 >= R) {
                    continue;
                }
                for (int32_t j = j0; j < jEnd; j += stride) {
                    total += 1.0;
                    const int64_t y = 2 * static_cast<int64_t>(i) + servoRowOffset(channel);
                    const int64_t x = 2 * static_cast<int64_t>(j) + servoColumnOffset(channel);
                    // Counted before the rejections below, so clipped and dark samples still weigh
                    // in the bright fraction.
                    if (raw(y, x) >= bright) {
                        brightCount += 1.0;
                    }
                    bool clipped = false;
                    // The 4x4 raw block at (2i, 2j) spans the quads whose eight greens are
                    // averaged below; one clipped sample of any colour drops the position.
                    for (int64_t by = 0; by < 4 && !clipped; ++by) {
                        for (int64_t bx = 0; bx < 4; ++bx) {
                            if (raw(2 * static_cast<int64_t>(i) + by, 2 * static_cast<int64_t>(j) + bx) >= clip) {
                                clipped = true;
                                break;
                            }
                        }
                    }
                    if (clipped) {
                        continue;
                    }
                    const double greens = fpn(ServoG1, i, j) + fpn(ServoG2, i, j) + fpn(ServoG1, i, j + 1)
                                          + fpn(ServoG2, i, j + 1) + fpn(ServoG1, i + 1, j)
                                          + fpn(ServoG2, i + 1, j) + fpn(ServoG1, i + 1, j + 1)
                                          + fpn(ServoG2, i + 1, j + 1);
                    if (!(greens * 0.125 - params.blackPedestal > params.minSignal)) {
                        continue;
                    }
                    const double v = fpn(channel, i, j);
                    // Rows s - 1 and s lie at -0.5 and +0.5, so the value at zero is the level
                    // midway between them.
                    fits[side * 2 + (i < s ? 0 : 1)].add(v, i - seam);
                }
            }
        }
        // Rounded up: 10 columns at stride 4 give 3 positions. A fit needs a fifth of the window's
        // w rows times these.
        const int64_t positions = (static_cast<int64_t>(j1 - j0) + stride - 1) / stride;
        const double minCount = static_cast<double>(w * positions) * 0.2;
        double a[4] = {};
        bool ok = true;
        for (int f = 0; f < 4 && ok; ++f) {
            ok = fits[f].valueAtZero(minCount, &a[f]);
        }
        if (ok) {
            // Half the difference of the two channels' steps, so a change common to both cancels:
            // steps of +3 and -1 give 2.
            const double step = ((a[1] - a[0]) - (a[3] - a[2])) * 0.5;
            result.steps[k] = step;
            // Steps against the expected sign count as 0 here, though steps[k] keeps them signed.
            maxScaledStep = std::max(maxScaledStep, std::max(step * params.expectedSign, 0.0));
            ++valid;
        }
    }

    // With nothing sampled the fraction is 1, the worst case.
    result.brightFraction = total > 0.0 ? brightCount / total : 1.0;
    result.maxScaledStep = maxScaledStep;
    // For example, 6 valid segments of 8, a bright fraction of 0.2 and a scaled step of 0.5 give
    // 0.025 + 0.05 + 0.5 = 0.575.
    result.score = (1.0 - static_cast<double>(valid) / P) * 0.1
                   + (result.brightFraction * 0.25 + maxScaledStep);
    result.bypass = valid >= 1 && result.score < params.bypassThreshold;
    return result;
}

} // namespace korvane::core
