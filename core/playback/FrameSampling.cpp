/*
 * Computes which frames are shown at raised speed and how many frames a reverse block decodes.
 * Count and index use the same clamped speed and the same floor, so the index of the last counted
 * sample lands on the end of the span.
 */
#include "core/playback/FrameSampling.h"

#include <algorithm>
#include <cmath>

namespace korvane::core {

namespace {
double clampedSpeed(double speed)
{
    // NaN reads as normal speed.
    if (!(speed >= 1.0))
        return 1.0;
    return std::min(speed, 16.0);
}
} // namespace

int64_t sampledFrameCount(int64_t length, double speed)
{
    const int64_t L = std::max<int64_t>(length, 1);
    const double s = clampedSpeed(speed);
    const int64_t c = std::max<int64_t>(static_cast<int64_t>(std::ceil(static_cast<double>(L) / s)), 1);
    const int64_t last = static_cast<int64_t>(std::floor(static_cast<double>(std::max<int64_t>(c - 1, 0)) * s));
    // Adds a sample when the regular steps miss the last frame: 10 frames at speed 4 step to 0, 4
    // and 8, so a fourth sample is clamped to 9.
    return std::min(last, L - 1) < L - 1 ? c + 1 : c;
}

int64_t sampledFrameIndex(int64_t start, int64_t length, int64_t k, double speed, bool reverse)
{
    const int64_t L = std::max<int64_t>(length, 1);
    const double s = clampedSpeed(speed);
    const int64_t offset = std::min(
        static_cast<int64_t>(std::floor(static_cast<double>(std::max<int64_t>(k, 0)) * s)), L - 1);
    return reverse ? start + L - 1 - offset : start + offset;
}

uint64_t reverseBlockSizeFor(double fps, uint64_t estimatedDecodeUs)
{
    const uint64_t period = static_cast<uint64_t>(std::floor(1000000.0 / std::max(fps, 1.0)));
    const uint64_t budget = std::clamp<uint64_t>(3 * period, 50000, 125000);
    // At 24 fps the budget is 124998 us, so an estimate of 20000 us gives 6 frames.
    const uint64_t blocks = budget / std::max<uint64_t>(estimatedDecodeUs, 1000);
    return std::clamp<uint64_t>(blocks, 2, 8);
}

} // namespace korvane::core
