/*
 * Works out how much of a frame the scopes sample and reads one environment switch, keeping no
 * state between calls.
 */
#include "core/isp/ScopeSampling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/Environment.h"

namespace korvane::core {

ScopeReadbackSize previewScopeReadbackSize(int videoWidth, int videoHeight)
{
    if (videoWidth <= 0 || videoHeight <= 0)
        return {};
    ScopeReadbackSize s;
    s.width = std::clamp(videoWidth / 4, 1, 1024);
    // The height follows the clamped width, so the cap keeps the aspect: 8192 x 4320 gives 1024 x
    // 540.
    s.height = std::max(1, static_cast<int>(std::lround(double(s.width) * videoHeight / videoWidth)));
    return s;
}

int rawScopeColumnStep(int width, int height)
{
    const int longer = std::max(std::max(width, height), 1);
    // 1500 gives 3, which the next line makes 4.
    int step = (longer + 511) / 512;
    step += step & 1;
    return std::max(2, step);
}

bool rawScopesRequested()
{
    const std::optional<std::string> text = app::envText("KORVANE_RAW_SCOPES");
    const char* value = text ? text->c_str() : nullptr;
    return value && value[0] != '\0' && value[0] != '0';
}

} // namespace korvane::core
