#pragma once
// One saved preset: a named set of adjustments with its key and times. Plain
// value record, any thread.

#include <cstdint>
#include <string>

#include "app/ui/presets/PresetSettings.h"

namespace korvane::app {

struct Preset {
    std::string id;          // unique key (a UUID text without braces)
    std::string name;        // display name, may be empty
    uint64_t createdAtMs = 0;  // milliseconds since the Unix epoch
    uint64_t modifiedAtMs = 0;
    PresetSettings settings;
};

// Newest modification first; equal times in byte-wise id order.
bool comparePresetsByRecency(const Preset& a, const Preset& b);

} // namespace korvane::app
