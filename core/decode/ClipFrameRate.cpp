/*
 * Turns frame rates into fractions in two stages: the NTSC rates are tried first, and a
 * continued-fraction search handles what they do not match. clipFrameRate chooses the header field
 * to use and rounds fFps to three decimals before passing it on, so that float noise does not end
 * up in the fraction.
 */
#include "core/decode/ClipFrameRate.h"

#include <algorithm>
#include <cmath>

namespace {

// The nearest fraction to x (above 0) whose terms are at most `limit`: the
// last continued-fraction convergent within the limit, or the semiconvergent
// after it when that one is closer.
FrameRate nearestFraction(double x, int64_t limit)
{
    // The recurrence starts from 0/1 and 1/0. For 12.5 the whole parts are 12 and 2, which give
    // 12/1 and then (2 * 12 + 1) / (2 * 1 + 0) = 25/2.
    int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double rest = x;
    for (int step = 0; step < 64; ++step) {
        const double whole = std::floor(rest);
        // This also keeps the cast and the products below within int64_t.
        if (whole > double(limit))
            break;
        const int64_t a = static_cast<int64_t>(whole);
        const int64_t p2 = a * p1 + p0;
        const int64_t q2 = a * q1 + q0;
        if (p2 > limit || q2 > limit) {
            // The largest semiconvergent inside the limit.
            int64_t k = q1 != 0 ? (limit - q0) / q1 : a;
            if (p1 != 0)
                k = std::min(k, (limit - p0) / p1);
            // With k below half of a, the semiconvergent cannot beat the last convergent. For pi
            // and a limit of 50, after 22/7, a is 15 and k is 2, so 22/7 stays.
            if (k > 0 && 2 * k >= a) {
                const int64_t ps = k * p1 + p0;
                const int64_t qs = k * q1 + q0;
                if (q1 == 0 || std::fabs(double(ps) / double(qs) - x) < std::fabs(double(p1) / double(q1) - x))
                    return {static_cast<int32_t>(ps), static_cast<int32_t>(qs)};
            }
            break;
        }
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        const double frac = rest - whole;
        if (frac < 1e-12)
            break;
        rest = 1.0 / frac;
    }
    if (q1 == 0 || p1 == 0)
        return {static_cast<int32_t>(std::min<double>(std::round(x), double(limit))), 1};
    return {static_cast<int32_t>(p1), static_cast<int32_t>(q1)};
}

} // namespace

std::optional<FrameRate> ntscFrameRate(double fps)
{
    for (int32_t n : {24, 30, 48, 60, 96, 120}) {
        // A plain 24 is about 0.024 away from 24000/1001 and does not match, while 23.98 does.
        const FrameRate r{n * 1000, 1001};
        if (std::fabs(fps - r.value()) <= 0.01)
            return r;
    }
    return std::nullopt;
}

FrameRate exactFrameRate(double fps)
{
    if (!std::isfinite(fps) || !(fps > 0.0))
        return {24, 1};
    if (const std::optional<FrameRate> ntsc = ntscFrameRate(fps))
        return *ntsc;
    return nearestFraction(fps, 1000000);
}

FrameRate clipFrameRate(const CINEMADNG_HEADER& header)
{
    const double exact = static_cast<double>(header.fFps);
    const bool exactSet = std::isfinite(exact) && exact > 0.0 && exact <= 65535.0;
    // The float stands for a decimal rate (29.97, not 29.9699993).
    const double decimal = std::round(exact * 1000.0) / 1000.0;
    if (header.nFps > 0) {
        if (exactSet && std::fabs(exact - double(header.nFps)) <= 0.1)
            return exactFrameRate(decimal);
        return {header.nFps, 1};
    }
    // An fFps below 0.0005 rounds to a decimal of 0, which ends as 24/1.
    return exactSet && decimal > 0.0 ? exactFrameRate(decimal) : FrameRate{};
}
