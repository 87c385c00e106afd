/*
 * Turns the raw values of the prewarm switches into an on/off decision and a frame count.
 */
#include "app/ui/mainwindow/FilePrewarmSettings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/Logging.h"

namespace korvane::app::ui {

bool filePrewarmPolicy(const char* value)
{
    const bool enabled = value && std::strcmp(value, "1") == 0;
    LogStream(LogLevel::Info) << "[Prewarm] enabled=" << (enabled ? 1 : 0)
                              << " reason=" << (enabled ? "explicit-opt-in" : "default-off")
                              << " opt_in=KORVANE_FILE_PREWARM=1";
    return enabled;
}

int prewarmFramesPerRequest(const char* value)
{
    constexpr long kDefault = 2;
    long frames = kDefault;
    if (value && *value) {
        char* end = nullptr;
        const long parsed = std::strtol(value, &end, 10);
        // With no digits strtol leaves end at value, so "abc" keeps 2, while "8x" parses as 8.
        if (end != value)
            frames = std::clamp(parsed, 0L, 1024L);
    }
    // Here 8 becomes 4, and "-3", already raised to 0, becomes 1.
    return static_cast<int>(std::clamp(frames, 1L, 4L));
}

} // namespace korvane::app::ui
