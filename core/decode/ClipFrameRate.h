#pragma once
// A clip's frame rate as the exact fraction it stands for (23.976 is
// 24000/1001): from its header, or from a decimal rate. Pure functions; any
// thread may call them.

#include <cstdint>
#include <optional>

#include "core/decode/CinemaDngHeader.h"

struct FrameRate {
    int32_t num = 24;
    int32_t den = 1;
    double value() const { return double(num) / double(den); }
    bool operator==(const FrameRate&) const = default;
};

// N x 1000/1001 for the rate within 0.01 of it (N one of 24, 30, 48, 60, 96,
// 120); none for any other rate.
std::optional<FrameRate> ntscFrameRate(double fps);

// The rate as a fraction: the NTSC fraction it stands for, else the nearest
// fraction with numerator and denominator up to 1000000 (24/1 for a rate that
// is not a finite number above 0).
FrameRate exactFrameRate(double fps);

// A clip's rate: the header's fFps when it is within 0.1 of nFps, else nFps;
// fFps when only it is set, 24/1 when neither is.
FrameRate clipFrameRate(const CINEMADNG_HEADER& header);
