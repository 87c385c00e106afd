#pragma once
// Millisecond timing of the preview (frame-rate windows, scope throttles,
// navigator motion) on a clock that tests can replace. GUI thread.

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace korvane::app::ui {

// Monotonic milliseconds.
using PreviewClock = std::function<qint64()>;

// The steady clock of the process.
PreviewClock steadyPreviewClock();

// QElapsedTimer's start/invalidate/elapsed on a shared PreviewClock.
class PreviewTimer {
public:
    explicit PreviewTimer(std::shared_ptr<const PreviewClock> clock) : clock_(std::move(clock)) {}
    void start() { started_ = (*clock_)(); }
    void invalidate() { started_.reset(); }
    bool isValid() const { return started_.has_value(); }
    // Milliseconds since start; 0 while not started.
    qint64 elapsed() const { return started_ ? (*clock_)() - *started_ : 0; }

private:
    std::shared_ptr<const PreviewClock> clock_;
    std::optional<qint64> started_;
};

} // namespace korvane::app::ui
