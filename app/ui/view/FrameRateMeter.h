#pragma once
// The frame rate the preview actually presents, measured from the engine's
// presented counter in windows of at least 500 ms while playback runs.
// GUI thread.

#include "app/ui/view/PreviewClock.h"

#include <cstdint>

namespace korvane::app::ui {

class FrameRateMeter {
public:
    struct Result {
        bool windowDone = false; // fps holds a finished window's rate
        double fps = 0.0;
        bool logDue = false; // a second passed since the last logged rate
    };

    explicit FrameRateMeter(std::shared_ptr<const PreviewClock> clock);

    // At the end of every paint. playing: an engine exists and plays;
    // counter: its presented counter (0 without an engine).
    Result onPaint(bool playing, uint64_t counter);

private:
    PreviewTimer window_;
    PreviewTimer log_;
    int32_t frames_ = 0;
    uint64_t lastCounter_ = 0;
};

} // namespace korvane::app::ui
