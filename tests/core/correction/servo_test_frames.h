#pragma once
// Small synthetic GRBG frames and identity FPN coefficients for the Servo
// tests.

#include "core/correction/FpnChannelCoefficients.h"

#include <cstdint>
#include <vector>

namespace servotest {

// A flat frame whose G1/R samples are raised by `delta` from channel row
// H/4 + 1 on and whose B/G2 samples are lowered by `delta` from H/4 - 1 on:
// the half-field offset the Servo removes.
inline std::vector<uint16_t> offsetFrame(int width, int height, int base, int delta)
{
    std::vector<uint16_t> f(static_cast<size_t>(width) * height, static_cast<uint16_t>(base));
    const int q = height / 4;
    for (int y = 0; y < height; ++y) {
        const int r = y / 2;
        const bool oddRow = y & 1;
        const bool corrected = oddRow ? r >= q - 1 : r >= q + 1;
        if (!corrected) {
            continue;
        }
        for (int x = 0; x < width; ++x) {
            f[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(base + (oddRow ? -delta : delta));
        }
    }
    return f;
}

// Per-channel coefficient arrays that leave every value unchanged (or, with
// an offset c0, subtract it).
struct Coefficients {
    std::vector<double> zeros;
    std::vector<double> c0;
    korvane::core::FpnChannelCoefficients views[4];

    explicit Coefficients(int width, double offset = 0.0, double mu = 32.0)
        : zeros(width / 2, 0.0), c0(width / 2, offset)
    {
        for (auto& v : views) {
            v.c0t = v.c0b = c0.data();
            v.c1t = v.c1b = v.c2t = v.c2b = zeros.data();
            v.mu = mu;
        }
    }
};

inline double channelMean(const std::vector<uint16_t>& f, int width, int rowOffset, int colOffset, int r0, int r1)
{
    double sum = 0;
    int n = 0;
    for (int r = r0; r < r1; ++r) {
        for (int x = colOffset; x < width; x += 2) {
            sum += f[static_cast<size_t>(2 * r + rowOffset) * width + x];
            ++n;
        }
    }
    return n ? sum / n : 0.0;
}

} // namespace servotest
