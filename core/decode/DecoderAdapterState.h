#pragma once
// What every decoder adapter knows of the clip it has open: path, geometry,
// length, rate, position, raw parameters and the last error. Owned by one
// adapter; the adapter's thread rules apply.

#include <cstdint>
#include <string>

#include "core/decode/RawFrame.h"

namespace korvane::core {

struct DecoderAdapterState {
    std::string path;
    int32_t width = 0;
    int32_t height = 0;
    int64_t frameCount = 0;
    int64_t currentIndex = 0; // the next frame decodeNextFrame() delivers
    double fps = 24.0;
    RawParameterBlock params;
    int32_t lastError = 0;    // DecoderError value; 0 none
};

} // namespace korvane::core
