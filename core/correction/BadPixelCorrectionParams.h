#pragma once
// Hot and dead pixel correction settings, shared by the CPU routine, the GPU
// pass and everything that configures them.

#include <algorithm>
#include <cstdint>

namespace korvane::core {

inline constexpr int32_t kBadPixelThresholdMin = 20;
inline constexpr int32_t kBadPixelThresholdMax = 200;

// Holds whatever its producer set; the threshold is clamped where it is used.
struct BadPixelCorrectionParams {
    bool enabled = false;
    bool detectHot = true;
    bool detectDead = true;
    int32_t threshold = 100; // 20..200, lower corrects more samples
};

inline int32_t clampedBadPixelThreshold(int32_t threshold)
{
    return std::clamp(threshold, kBadPixelThresholdMin, kBadPixelThresholdMax);
}

} // namespace korvane::core
