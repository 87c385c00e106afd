#pragma once
// The per-clip block of adjustment, playback, framing and view settings.
// Nineteen 4-byte values, copied as one block between the window, the file
// instances, export items and the render-settings records.

#include <cstdint>

#include "core/playback/EffectiveFrameRate.h"

struct FileUiParams {
    float exposureCompensation = 0.0f;   // EV
    int32_t lightness = 0;
    int32_t whiteBalance = 6500;         // kelvin
    float tint = 0.0f;                   // CC units
    float contrast = 0.0f;               // 0 neutral
    float saturation = 0.0f;             // 0 neutral
    int32_t emsubFPS = 0;                // frame-rate choice, 0..6
    float fps = 0.0f;                    // frame-rate value, 0 = by emsubFPS
    float playbackSpeedFactor = 1.0f;    // 1..16
    int32_t playbackMode = 0;            // 0 single, 1 list loop, 2 loop clip
    int32_t playbackOrder = 0;           // 1 = reverse
    int32_t fitRule = 0;                 // 0 fit, 1 fill, 2 crop
    int32_t outputWidth = 0;             // 0 = source size
    int32_t outputHeight = 0;
    int32_t anamorphicDirection = 0;     // 0 off, 1 vertical, 2 horizontal
    float anamorphicSqueezeFactor = 1.0f; // 1.0..2.5
    float viewScale = 1.0f;              // preview zoom
    float viewOffsetX = 0.0f;            // preview pan
    float viewOffsetY = 0.0f;
};

static_assert(sizeof(FileUiParams) == 19 * 4, "FileUiParams is a block of nineteen 4-byte values");

namespace korvane::core {

// Export and display frame rate of a settings block.
inline float effectiveFrameRate(const FileUiParams& params)
{
    return effectiveFrameRate(params.emsubFPS, params.fps);
}

} // namespace korvane::core
