#pragma once
// How the window reaches the process-wide encoder-support probe: start it,
// ask whether it has finished, and ask whether a format's encoder is there.
// Tests hold the probe back by replacing the functions before a window is
// made. GUI thread only.

#include <functional>

struct ExportFormatInfo;

namespace korvane::app::ui {

struct EncoderProbeAccess {
    std::function<void()> start;
    std::function<bool()> finished;
    std::function<bool(const ExportFormatInfo&)> formatAvailable;
};

// The probe the window uses; starts out as the real one.
EncoderProbeAccess& encoderProbeAccess();
// The real probe's functions.
EncoderProbeAccess realEncoderProbeAccess();

} // namespace korvane::app::ui
