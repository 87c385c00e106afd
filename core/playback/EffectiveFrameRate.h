#pragma once
// The frame rate a clip is played and exported at: the stored rate when one
// is set, else the rate of the frame-rate choice code.

namespace korvane::core {

// 0 -> 24, 1 -> 25, 2 -> 30, 3 -> 50, 4 -> 60, 5 -> 100, 6 -> 120, else 24.
float frameRateForCode(int code);

// storedFps when it is above 0.001, else frameRateForCode(code).
float effectiveFrameRate(int code, float storedFps);

} // namespace korvane::core
