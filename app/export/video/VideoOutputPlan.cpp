/*
 * Turns a frame range, a speed and a direction into the number of output frames and the source
 * frame behind each one.
 */
#include "app/export/video/VideoOutputPlan.h"

#include <algorithm>
#include <cmath>

namespace korvane::app {

VideoOutputPlan::VideoOutputPlan(uint64_t start, uint64_t frameCount, double s, bool rev)
    : startFrame(start), rangeFrames(std::max<uint64_t>(frameCount, 1)),
      speed(std::isfinite(s) ? std::clamp(s, 1.0, 16.0) : 1.0), reverse(rev)
{
}

uint64_t VideoOutputPlan::plannedFrames() const
{
    const double n = std::ceil(static_cast<double>(rangeFrames) / speed);
    return std::max<uint64_t>(static_cast<uint64_t>(n), 1);
}

uint64_t VideoOutputPlan::sourceFrame(uint64_t i) const
{
    // Ten frames from 100 at speed 4 give three outputs, 100, 104 and 108, or 109, 105 and 101
    // reversed; the min keeps the offset inside the range.
    const uint64_t off =
        std::min(static_cast<uint64_t>(std::floor(static_cast<double>(i) * speed)), rangeFrames - 1);
    return reverse ? startFrame + rangeFrames - 1 - off : startFrame + off;
}

} // namespace korvane::app
