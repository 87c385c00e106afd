#pragma once
// Which source frames a video export shows: playback speed samples the range
// (speed clamped to 1..16), reverse order counts the same offsets back from
// the range's last frame.

#include <cstdint>

namespace korvane::app {

struct VideoOutputPlan {
    uint64_t startFrame = 0;
    uint64_t rangeFrames = 1; // at least 1
    double speed = 1.0;       // 1..16
    bool reverse = false;

    VideoOutputPlan(uint64_t startFrame, uint64_t frameCount, double speed, bool reverse);

    // max(ceil(rangeFrames / speed), 1).
    uint64_t plannedFrames() const;
    // The source frame of output frame i (0 <= i < plannedFrames()).
    uint64_t sourceFrame(uint64_t i) const;
};

} // namespace korvane::app
