/*
 * Filters and formats FFmpeg's messages and passes them to the program's log without their
 * trailing line breaks. The guard class raises a per-thread counter for its lifetime, and the
 * callback reads it to choose the level; as it is a count, guards can be nested.
 */
#include "app/export/video/ffmpeg/FFmpegLog.h"

#include "common/Logging.h"

#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace korvane::core {

namespace {

thread_local int tExpectedRefusals = 0;

} // namespace

ExpectedFFmpegRefusals::ExpectedFFmpegRefusals()
{
    ++tExpectedRefusals;
}

ExpectedFFmpegRefusals::~ExpectedFFmpegRefusals()
{
    --tExpectedRefusals;
}

void ffmpegLogCallback(void* context, int level, const char* format, va_list args)
{
    (void)context;
    // FFmpeg's levels grow with verbosity, so anything above AV_LOG_WARNING is less serious and
    // dropped.
    if (level > AV_LOG_WARNING || !format)
        return;
    char buf[1024];
    // Longer messages are cut to 1023 characters.
    const int n = std::vsnprintf(buf, sizeof(buf), format, args);
    if (n < 0)
        return;
    std::string msg(buf);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r'))
        msg.pop_back();
    const int logLevel = tExpectedRefusals > 0 ? LogLevel::Info
                         : level <= AV_LOG_ERROR ? LogLevel::Error
                                                 : LogLevel::Warn;
    logLibraryMessage(logLevel, "[FFmpeg] " + msg);
}

} // namespace korvane::core
