#pragma once
// The user adjustments of one developed image.

#include <cstdint>

namespace korvane::core {

struct ISPParams {
    float exposure = 0.0f;   // EV; linear light is multiplied by 2^exposure
    float lightness = 0.0f;  // -100 .. 100
    float contrast = 0.0f;   // -100 .. 100
    float saturation = 0.0f; // -100 .. 100
    float gamma = 2.2f;      // display exponent; near 2.2 selects the sRGB curve
    float tint = 0.0f;       // green-magenta, the unit of RawFrame::tint
    int32_t kelvin = 6500;   // white-balance colour temperature
    bool reservedFlag = false;
    uint64_t reserved = 0;
};

static_assert(sizeof(ISPParams) == 40, "ISPParams is a 40-byte record");

} // namespace korvane::core
