#pragma once
// White balance: the ratios that move the as-shot red and blue gains to the
// user's colour temperature and tint, and the packing of gains, black levels
// and CFA pattern into the raster-ordered values the ISP shader reads.

#include "core/decode/RawFrame.h"
#include "core/isp/ISPParams.h"

namespace korvane::core {

// The empirical red and blue model values for a temperature and tint.
float whiteBalanceModelRed(int kelvin, float tint);
float whiteBalanceModelBlue(int kelvin, float tint);

// adjR, adjB = model(user) / model(as shot); 1 where the ratio is undefined.
void whiteBalanceAdjust(int kelvin, float tint, int shotKelvin, float shotTint, float& adjR,
                        float& adjB);

// Shader pattern index of a CFA pattern: 0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR. An
// unknown pattern is developed as RGGB.
int shaderBayerPattern(int32_t cfaPattern);

// Values by raster position of the 2x2 cell (top-left, top-right,
// bottom-left, bottom-right) from channel order (G1, R, B, G2).
void channelsToRaster(int32_t cfaPattern, const float channels[4], float raster[4]);

struct PackedWhiteBalance {
    float gains[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float blackLevels[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int pattern = 0;
    float adjR = 1.0f;
    float adjB = 1.0f;
};

PackedWhiteBalance packWhiteBalance(const ISPParams& params, const RawParameterBlock& frame);

} // namespace korvane::core
