#pragma once
// One decoded raw frame and the parameters needed to develop it. A value
// record: copies share the sample buffers.

#include <cstdint>
#include <memory>
#include <vector>

namespace korvane::core {

struct ServoFrameCorrection;

// CFA layout of the top-left 2x2 cell of a frame.
enum CfaPattern : int32_t {
    CfaRGGB = 0,
    CfaBGGR = 1,
    CfaGRBG = 2,
    CfaGBRG = 3,
    CfaUnknown = 4,
};

const char* cfaPatternName(int32_t pattern);

// The raw parameter block, laid out exactly as the fields of RawFrame from
// blackLevels to iso, so decoders and the ISP copy it as one unit.
struct RawParameterBlock {
    float blackLevels[4] = {32.0f, 32.0f, 32.0f, 32.0f};
    float whiteLevel = 1023.0f;
    float wbGains[4] = {1.0f, 2.784088373184204f, 1.9632865190505981f, 1.0f};
    int32_t cfaPattern = CfaUnknown;
    int32_t colourTemperature = 6500;
    float tint = 0.0f;
    int32_t bitDepth = 10;
    int32_t iso = 0;
};

struct RawFrame {
    std::shared_ptr<std::vector<uint16_t>> samples;
    std::shared_ptr<std::vector<uint16_t>> sourceSamples;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int64_t timestampUs = 0;
    int64_t frameIndex = 0;

    // Raw parameter block (channel order of the four-entry arrays: green of
    // the red rows, red, blue, green of the blue rows).
    float blackLevels[4] = {32.0f, 32.0f, 32.0f, 32.0f};
    float whiteLevel = 1023.0f;
    float wbGains[4] = {1.0f, 2.784088373184204f, 1.9632865190505981f, 1.0f};
    int32_t cfaPattern = CfaUnknown;
    int32_t colourTemperature = 6500;
    float tint = 0.0f;
    int32_t bitDepth = 10;
    int32_t iso = 0;

    // Owned by the playback engine.
    std::shared_ptr<const ServoFrameCorrection> servoCorrection;
    std::shared_ptr<std::vector<uint16_t>> cpuCorrectedSamples;
    uint64_t correctionGeneration = 0;

    RawParameterBlock parameterBlock() const;
    void setParameterBlock(const RawParameterBlock& block);
};

} // namespace korvane::core
