#pragma once
// The counters one export run keeps across its items (shared by the run loop
// and its outcome accounting).

#include <chrono>
#include <cstdint>

#include "app/export/run/ExportManager.h"

namespace korvane::app {

struct ExportManager::RunCounters {
    uint64_t framesAccounted = 0;
    uint64_t totalFrames = 0;
    // Moved forward by every pause between items, so paused time is not counted.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    int elapsedSeconds() const
    {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
    }
};

// True when target names the source file itself (the same path, or the same
// file under another name); such a target is never removed.
bool exportTargetIsSource(const std::string& target, const std::string& source);

} // namespace korvane::app
