#pragma once
// Background probe of the video encoders the installed FFmpeg libraries offer.

namespace korvane::core {

// Starts the probe once per process on a detached thread; later calls do
// nothing.
void startEncoderSupportProbe();

} // namespace korvane::core
