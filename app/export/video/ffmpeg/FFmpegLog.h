#pragma once
// FFmpeg's messages into the program's log. FFmpeg's own default prints
// them to stderr, where a reader that stopped reading would hold the thread
// that printed them (an encoder probe, and everything waiting for it), so
// the callback is put in place as FFmpeg is loaded, before any of its
// functions runs. Any thread.

#include <cstdarg>

namespace korvane::core {

// FFmpeg's log callback: errors and warnings go to the program's log.
void ffmpegLogCallback(void* context, int level, const char* format, va_list args);

// While one lives, the FFmpeg errors and warnings of the thread that made it
// are logged at info: an encoder probe expects most encoders to refuse
// (no such device, no driver), and says so itself.
class ExpectedFFmpegRefusals {
public:
    ExpectedFFmpegRefusals();
    ~ExpectedFFmpegRefusals();
    ExpectedFFmpegRefusals(const ExpectedFFmpegRefusals&) = delete;
    ExpectedFFmpegRefusals& operator=(const ExpectedFFmpegRefusals&) = delete;
};

} // namespace korvane::core
