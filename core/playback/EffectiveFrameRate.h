#pragma once
// The frame rate a clip is played and exported at: the stored rate when one
// is set, else the rate of the frame-rate choice code.

namespace korvane::core {

// 0 -> 24, 1 -> 25, 2 -> 30, 3 -> 50, 4 -> 60, 5 -> 100, 6 -> 120, else 24.
float frameRateForCode(int code);

// storedFps when it is above 0.001, else frameRateForCode(code).
float effectiveFrameRate(int code, float storedFps);

// The stored rate that has a clip recorded at `recordedFps` written at its
// own exact rate under choice `code`: the recorded rate when the choice is
// the whole rate it rounds to and the two differ (23.976 under 24, 29.97
// under 30); else 0, the choice's own rate.
float storedRateForChoice(int code, float recordedFps);

} // namespace korvane::core
