#pragma once
// Frame rates and SMPTE time codes of exported frames: a clip's rate from
// its header, rates as the exact fractions they stand for (23.976 is
// 24000/1001), and a clip's start time code advanced to one of its frames.
// Pure functions; any thread may call them.

#include <array>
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

// The header's time code is given (one of its first four bytes is not 0).
bool hasTimeCode(const uint8_t (&timeCode)[8]);

// The time code `frames` frames after `start` (eight bytes: BCD frames,
// seconds, minutes and hours with their flag bits, then the binary groups),
// counted at `rate`: frames of a second up to the rounded rate; above 30 a
// second, one label for each pair of frames (the second one marked as SMPTE
// marks it: the seconds byte's top bit, the hours byte's at 50) and, above
// 60, for each group of frames that keeps the labels at 30 a second or
// fewer; drop-frame numbering at 30 labels a second when the start's
// drop-frame flag is set; a wrap at 24 hours. Other flags and the binary
// groups are kept.
std::array<uint8_t, 8> advanceTimeCode(const uint8_t (&start)[8], uint64_t frames, FrameRate rate);
