#include "core/playback/PresentationRateMeter.h"

#include <algorithm>

namespace korvane::core {

void PresentationRateMeter::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;
    windowStartNs_ = 0;
    framesInWindow_ = 0;
    lastFps_ = 0.0;
}

void PresentationRateMeter::notePresented(int64_t nowNs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || nowNs < windowStartNs_) {
        // The first frame opens the window; the frames after it are timed.
        started_ = true;
        windowStartNs_ = nowNs;
        framesInWindow_ = 0;
        return;
    }
    ++framesInWindow_;
    const int64_t elapsed = nowNs - windowStartNs_;
    if (elapsed < kWindowNs)
        return;
    lastFps_ = static_cast<double>(framesInWindow_) * 1e9 / static_cast<double>(elapsed);
    windowStartNs_ = nowNs;
    framesInWindow_ = 0;
}

double PresentationRateMeter::fps(int64_t nowNs) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_)
        return 0.0;
    const int64_t elapsed = nowNs - windowStartNs_;
    // A stall: the rate so far, counting the frame that is overdue, so that
    // the slowest presentation never reads as no measurement (0).
    if (elapsed >= 2 * kWindowNs)
        return static_cast<double>(std::max<int64_t>(framesInWindow_, 1)) * 1e9 / static_cast<double>(elapsed);
    return lastFps_;
}

} // namespace korvane::core
