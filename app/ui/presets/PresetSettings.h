#pragma once
// The value part of a preset (image adjustments, output framing, desqueeze),
// its validation before saving, and the conversions to and from a clip's or
// queue item's settings block. Plain functions, any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "app/files/FileUiParams.h"

namespace korvane::app {

struct PresetSettings {
    float exposureCompensation = 0.0f; // EV, -5..12
    int32_t lightness = 0;             // -100..100
    int32_t wb = 6500;                 // kelvin, 2000..11000
    float tint = 0.0f;                 // CC, -16..16
    float contrast = 0.0f;             // -100..100
    float saturation = 0.0f;           // -100..100
    uint32_t fitRule = 0;              // 0 fit, 1 fill, 2 crop
    int32_t outputWidth = 0;           // 0 with height 0 = the source size
    int32_t outputHeight = 0;
    uint32_t anamorphicDirection = 0;  // 0 off, 1 vertical, 2 horizontal
    float anamorphicSqueezeFactor = 1.0f; // 1.0..2.5

    bool operator==(const PresetSettings&) const = default;
};

// Neither an infinity nor a NaN.
bool isFiniteFloat(float value);

// One message per violated rule, in a fixed order; empty when valid.
std::vector<std::string> validatePresetSettings(const PresetSettings& settings);

// Defaults, with `wb` and `tint` taken when they are within their ranges.
PresetSettings defaultPresetSettings(int wb, float tint);

// The eleven preset values of a settings block, copied unvalidated.
PresetSettings presetSettingsFromAdjustments(const FileUiParams& params);

// `base` with the eleven preset values overwritten; playback, frame rate and
// view fields stay.
FileUiParams applyPresetSettings(const PresetSettings& settings, const FileUiParams& base);

} // namespace korvane::app
