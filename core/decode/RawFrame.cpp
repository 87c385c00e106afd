/*
 * Names the CFA patterns and moves the development parameters between a RawFrame and a
 * RawParameterBlock. The two copy functions mirror each other field by field, so a new parameter
 * has to be added to both.
 */
#include "core/decode/RawFrame.h"

#include <cstddef>
#include <cstring>

namespace korvane::core {

// The sum is 56 bytes; padding or an added field stops the build here.
static_assert(sizeof(RawParameterBlock) == 4 * 4 + 4 + 4 * 4 + 4 * 5, "parameter block layout");

const char* cfaPatternName(int32_t pattern)
{
    switch (pattern) {
    case CfaRGGB: return "RGGB";
    case CfaBGGR: return "BGGR";
    case CfaGRBG: return "GRBG";
    case CfaGBRG: return "GBRG";
    default: return "UNKNOWN";
    }
}

RawParameterBlock RawFrame::parameterBlock() const
{
    RawParameterBlock b;
    std::memcpy(b.blackLevels, blackLevels, sizeof(blackLevels));
    b.whiteLevel = whiteLevel;
    std::memcpy(b.wbGains, wbGains, sizeof(wbGains));
    b.cfaPattern = cfaPattern;
    b.colourTemperature = colourTemperature;
    b.tint = tint;
    b.bitDepth = bitDepth;
    b.iso = iso;
    return b;
}

// Replaces all the parameters at once; sample buffers, dimensions, timestamp and correction data
// stay as they are.
void RawFrame::setParameterBlock(const RawParameterBlock& b)
{
    std::memcpy(blackLevels, b.blackLevels, sizeof(blackLevels));
    whiteLevel = b.whiteLevel;
    std::memcpy(wbGains, b.wbGains, sizeof(wbGains));
    cfaPattern = b.cfaPattern;
    colourTemperature = b.colourTemperature;
    tint = b.tint;
    bitDepth = b.bitDepth;
    iso = b.iso;
}

} // namespace korvane::core
