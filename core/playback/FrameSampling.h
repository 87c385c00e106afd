#pragma once
// Which frames playback above normal speed decodes, and how long the
// backward blocks of reverse playback are.

#include <cstdint>

namespace korvane::core {

// Number of samples over a span of `length` frames at `speed` (1..16); the
// span's last frame is always one of them.
int64_t sampledFrameCount(int64_t length, double speed);

// Frame of sample k over the span [start, start + length); in reverse the
// span is walked from its last frame down.
int64_t sampledFrameIndex(int64_t start, int64_t length, int64_t k, double speed, bool reverse);

// Frames per reverse block: about three frame periods of decoding (50 to
// 125 ms), 2 to 8 frames.
uint64_t reverseBlockSizeFor(double fps, uint64_t estimatedDecodeUs);

} // namespace korvane::core
