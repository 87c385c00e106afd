/*
 * Turns the user's and the as-shot temperature and tint into red and blue ratios, then folds
 * these, the black levels and the white level into four gains by raster position. packWhiteBalance
 * drives the rest: it applies the ratios in channel order and only then reorders, so that gain i
 * and black level i belong to the same cell position in its last loop. Nothing is kept between
 * calls.
 */
#include "core/isp/WhiteBalance.h"

#include <algorithm>
#include <cmath>

namespace korvane::core {

namespace {

float modelK(int kelvin)
{
    // The floor of 0.1 (100 K) keeps the logarithm and the divisions by k finite for a zero or
    // negative temperature.
    return std::max(static_cast<float>(kelvin) / 1000.0f, 0.1f);
}

float safeRatio(float num, float den)
{
    if (std::isfinite(num) && std::isfinite(den) && std::fabs(den) > 1e-6f)
        return num / den;
    // A ratio of 1 leaves the as-shot gain unchanged.
    return 1.0f;
}

} // namespace

float whiteBalanceModelRed(int kelvin, float tint)
{
    const float k = modelK(kelvin);
    const float L = std::log10(k);
    return (1.3713002f * L - 0.5074629f / k + 3.8542333f) * (1.045f - 0.0364f * tint);
}

float whiteBalanceModelBlue(int kelvin, float tint)
{
    const float k = modelK(kelvin);
    const float L = std::log10(k);
    return (1.0388244f / k + 0.7584725f * L + 0.06816728f) * (1.05f - 0.0219f * tint);
}

void whiteBalanceAdjust(int kelvin, float tint, int shotKelvin, float shotTint, float& adjR,
                        float& adjB)
{
    adjR = safeRatio(whiteBalanceModelRed(kelvin, tint), whiteBalanceModelRed(shotKelvin, shotTint));
    adjB = safeRatio(whiteBalanceModelBlue(kelvin, tint),
                     whiteBalanceModelBlue(shotKelvin, shotTint));
}

int shaderBayerPattern(int32_t cfaPattern)
{
    switch (cfaPattern) {
    case CfaBGGR: return 3;
    case CfaGRBG: return 1;
    case CfaGBRG: return 2;
    default: return 0; // RGGB, and unknown patterns developed as RGGB
    }
}

void channelsToRaster(int32_t cfaPattern, const float c[4], float r[4])
{
    // c = (G1, R, B, G2): the green of the red rows, red, blue, the green of
    // the blue rows.
    float a = c[0], b = c[1], cc = c[2], d = c[3];
    switch (cfaPattern) {
    case CfaGRBG: r[0] = a; r[1] = b; r[2] = cc; r[3] = d; break;
    case CfaBGGR: r[0] = cc; r[1] = d; r[2] = a; r[3] = b; break;
    case CfaGBRG: r[0] = d; r[1] = cc; r[2] = b; r[3] = a; break;
    default: // RGGB; an unknown pattern is the RGGB the shader is told
        r[0] = b; r[1] = a; r[2] = d; r[3] = cc; break;
    }
}

PackedWhiteBalance packWhiteBalance(const ISPParams& p, const RawParameterBlock& f)
{
    PackedWhiteBalance out;
    whiteBalanceAdjust(p.kelvin, p.tint, f.colourTemperature, f.tint, out.adjR, out.adjB);
    out.pattern = shaderBayerPattern(f.cfaPattern);
    channelsToRaster(f.cfaPattern, f.blackLevels, out.blackLevels);
    // Channels 1 and 2 are red and blue; both greens keep their as-shot gains.
    const float gains[4] = {f.wbGains[0], f.wbGains[1] * out.adjR, f.wbGains[2] * out.adjB,
                            f.wbGains[3]};
    channelsToRaster(f.cfaPattern, gains, out.gains);
    for (int i = 0; i < 4; ++i) {
        float w = f.whiteLevel;
        const float z = out.blackLevels[i];
        if (w <= z)
            w = z + 1.0f;
        // Widens the range above black to the full white level: w = 1023, z = 64 and a gain of 2
        // give 2 x 1023 / 959 = 2.13.
        float g = out.gains[i] * w / (w - z);
        // Tested before the clamp, which would pass NaN through and turn an infinite gain into 64.
        if (!std::isfinite(g))
            g = 0.001f;
        out.gains[i] = std::clamp(g, 0.001f, 64.0f);
    }
    return out;
}

} // namespace korvane::core
