/*
 * Adds up how far the presented counter moves between paints and, once a window has lasted long
 * enough, divides by the time really elapsed: 30 frames in 600 ms give 50 fps.
 */
#include "app/ui/view/FrameRateMeter.h"

namespace korvane::app::ui {

namespace {
constexpr qint64 kWindowMs = 500;
constexpr qint64 kLogIntervalMs = 1000;
} // namespace

FrameRateMeter::FrameRateMeter(std::shared_ptr<const PreviewClock> clock) : window_(clock), log_(clock) {}

FrameRateMeter::Result FrameRateMeter::onPaint(bool playing, uint64_t counter)
{
    Result out;
    if (!playing) {
        frames_ = 0;
        window_.invalidate();
        log_.invalidate();
        // Tracked while paused too, so frames presented meanwhile are not counted when playback
        // resumes.
        lastCounter_ = counter;
        return out;
    }
    // A lower counter means the engine started over: nothing to add.
    if (counter >= lastCounter_)
        frames_ += static_cast<int32_t>(counter - lastCounter_);
    lastCounter_ = counter;
    if (!window_.isValid()) {
        window_.start();
        log_.start();
    } else if (!log_.isValid()) {
        log_.start();
    }
    const qint64 elapsed = window_.elapsed();
    if (elapsed < kWindowMs)
        return out;
    out.windowDone = true;
    out.fps = frames_ * 1000.0 / static_cast<double>(elapsed);
    // Checked only when a window ends, so a log is due at the first window end after the interval.
    if (log_.elapsed() >= kLogIntervalMs) {
        out.logDue = true;
        log_.start();
    }
    frames_ = 0;
    window_.start();
    return out;
}

} // namespace korvane::app::ui
