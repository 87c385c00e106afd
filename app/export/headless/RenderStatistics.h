#pragma once
// Colour statistics of a developed frame, written as a small JSON file for
// scripts that check the rendering.

#include <QString>

#include <cstdint>

namespace korvane::app {

struct RenderStatistics {
    int width = 0;
    int height = 0;
    double sum[3] = {0.0, 0.0, 0.0};
    float max[3] = {0.0f, 0.0f, 0.0f};
    uint64_t superWhite = 0;     // pixels with a channel above 1
    uint64_t clip[3] = {0, 0, 0}; // per channel at or above 0.99
    uint64_t brightMagenta = 0;
    uint64_t brightYellow = 0;
};

// Statistics of width x height RGBA float pixels (the alpha value is ignored).
RenderStatistics computeRenderStatistics(const float* rgba, int width, int height);

// Writes the statistics file (replacing an existing one). Means and ratios
// are divided by the pixel count (at least 1); a value that is not finite is
// written as null so that the file stays valid JSON.
bool writeRenderStatistics(const QString& path, const RenderStatistics& stats, QString* errorText);

} // namespace korvane::app
