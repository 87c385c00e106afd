#pragma once
// SMPTE time codes of exported frames: a clip's start time code advanced to
// one of its frames, counted at the clip's exact rate (ClipFrameRate.h).
// Pure functions; any thread may call them.

#include <array>
#include <cstdint>

#include "core/decode/ClipFrameRate.h"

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
