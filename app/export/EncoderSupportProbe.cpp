#include "app/export/EncoderSupportProbe.h"

#include <mutex>

namespace korvane::core {

namespace {
std::mutex g_probeMutex;
bool g_probeStarted = false;
} // namespace

// Placeholder until the video export lands: marks the probe as started and
// probes nothing.
void startEncoderSupportProbe()
{
    std::lock_guard<std::mutex> lock(g_probeMutex);
    if (g_probeStarted)
        return;
    g_probeStarted = true;
}

} // namespace korvane::core
