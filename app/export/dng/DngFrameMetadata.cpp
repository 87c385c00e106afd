/*
 * Derives tag values for a DNG frame from its clip header, working on the arguments alone with no
 * state kept between calls. Missing or out-of-range header values lead to a default or an empty
 * optional. The white level has to be known before the black level, which is capped by it.
 */
#include "app/export/dng/DngFrameMetadata.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane::core {

const std::array<float, 9> kFallbackColorMatrix1 = {1.1406f, -0.4021f, -0.2340f, -0.4314f, 1.4039f,
                                                    0.0146f, -0.0438f, 0.2047f, 0.5703f};
const std::array<float, 9> kFallbackColorMatrix2 = {0.4913f, -0.1234f, -0.0612f, -0.5351f, 1.3726f,
                                                    0.1738f, -0.1453f, 0.2115f, 0.5534f};

uint32_t dngWhiteLevel(const CINEMADNG_HEADER& header)
{
    if (header.nWhiteLevel != 0)
        return header.nWhiteLevel;
    if (header.nBitDepth >= 16)
        return 65535;
    // The return above keeps the shift below 16: 10 bits give 1023, 12 bits give 4095.
    return (1u << header.nBitDepth) - 1u;
}

uint32_t dngBlackLevel(const CINEMADNG_HEADER& header, uint16_t blackOverride, uint32_t white)
{
    // Zero means no override, so an override cannot force a black level of zero when the header
    // has another.
    const uint32_t black = blackOverride != 0 ? blackOverride : header.nBlackLevel;
    return std::min(black, white);
}

std::optional<std::array<double, 3>> dngCameraNeutral(float red, float green, float blue)
{
    const std::array<double, 3> v = {red, green, blue};
    for (double x : v)
        if (!std::isfinite(x) || !(x > 0.0))
            return std::nullopt;
    const double largest = std::max({v[0], v[1], v[2]});
    std::array<double, 3> out{};
    // An input of 1, 2, 1.6 becomes 0.5, 1, 0.8.
    for (int i = 0; i < 3; ++i)
        out[i] = std::round(v[i] / largest * 1000000.0) / 1000000.0;
    // Rounding can turn a positive entry into zero, for instance one a ten-millionth of the
    // largest, so the entries are tested again.
    if (!(out[0] > 0.0 && out[1] > 0.0 && out[2] > 0.0))
        return std::nullopt;
    return out;
}

bool usableColorMatrix(const float (&m)[9])
{
    bool significant = false;
    for (float x : m) {
        if (!std::isfinite(x))
            return false;
        if (std::fabs(x) > 1e-6f)
            significant = true;
    }
    return significant;
}

std::string headerText(const char* field, size_t size)
{
    // strnlen stops at size, so a field filled to its last byte without a zero is read no further.
    std::string s(field, strnlen(field, size));
    for (char& c : s)
        if (static_cast<unsigned char>(c) > 127)
            c = '?';
    return s;
}

std::string dngUniqueCameraModel(const CINEMADNG_HEADER& header)
{
    const std::string unique = headerText(header.szUniqueModel, sizeof(header.szUniqueModel));
    if (!unique.empty())
        return unique;
    const std::string make = headerText(header.szMake, sizeof(header.szMake));
    const std::string model = headerText(header.szModel, sizeof(header.szModel));
    if (!make.empty())
        return make + " " + (model.empty() ? std::string("Unknown") : model);
    return model.empty() ? std::string("Unknown") : model;
}

uint32_t dngOrientation(const CINEMADNG_HEADER& header)
{
    return header.nOrientation >= 1 && header.nOrientation <= 8 ? header.nOrientation : 1u;
}

std::array<uint8_t, 4> dngCfaColors(uint8_t cfaPhase)
{
    switch (cfaPhase & 3u) {
    case 0: return {1, 0, 2, 1};
    case 1: return {0, 1, 1, 2};
    case 2: return {2, 1, 1, 0};
    default: return {1, 2, 0, 1};
    }
}

} // namespace korvane::core
