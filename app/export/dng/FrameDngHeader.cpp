/*
 * Assembles a header in layers: a copy of the clip's header or defaults, then the matrices and
 * geometry over either, then the frame's levels, CFA and ISO if there was no clip header. The
 * order matters, since the later layers overwrite what the copy brought in.
 */
#include "app/export/dng/FrameDngHeader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const float kFrameColorMatrix1[9] = {1.1406f, -0.4021f, -0.2340f, -0.4314f, 1.4039f,
                                     0.0146f, -0.0438f, 0.2047f, 0.5703f};
const float kFrameColorMatrix2[9] = {0.4913f, -0.1234f, -0.0612f, -0.5351f, 1.3726f,
                                     0.1738f, -0.1453f, 0.2115f, 0.5534f};

namespace {

// Text beyond 31 characters is cut; the last byte stays zero, so the field is always terminated.
void setText(char (&field)[32], const char* text)
{
    std::memset(field, 0, sizeof(field));
    std::strncpy(field, text, sizeof(field) - 1);
}

// The two sides number the patterns differently; 2 and any unknown value become 0.
uint8_t headerCfaCode(int32_t frameCfa)
{
    switch (frameCfa) {
    case 0: return 1; // RGGB
    case 1: return 2; // BGGR
    case 3: return 3; // GBRG
    default: return 0; // GRBG
    }
}

// A gain of 2.0 gives a neutral of 0.5; zero, negative and NaN gains give 1.
float reciprocalOrOne(float gain)
{
    return gain > 0.0f ? 1.0f / gain : 1.0f;
}

// Clamp in double precision first, so NaN and huge values stay defined.
uint32_t clampedLevel(float value, double high)
{
    const double v = static_cast<double>(value);
    // Written as a negation because every comparison with NaN is false, so NaN also ends up as 0.
    // Fractions are dropped: 1023.7 becomes 1023.
    if (!(v > 0.0))
        return 0;
    return static_cast<uint32_t>(std::min(v, high));
}

} // namespace

CINEMADNG_HEADER buildFrameDngHeader(const korvane::core::RawFrame& frame,
                                     const CINEMADNG_HEADER* clipHeader)
{
    CINEMADNG_HEADER h;
    if (clipHeader) {
        h = *clipHeader;
    } else {
        h.fFNumber = 0.0f;
        h.fReservedD = 0.0f;
        h.fExposureTime = 0.0f;
        h.fNeutralR = reciprocalOrOne(frame.wbGains[1]);
        h.fNeutralG = 1.0f;
        h.fNeutralB = reciprocalOrOne(frame.wbGains[2]);
        setText(h.szMake, "KORVANE");
        setText(h.szModel, "TORIX");
        setText(h.szUniqueModel, "KORVANE TORIX");
    }
    std::copy(std::begin(kFrameColorMatrix1), std::end(kFrameColorMatrix1), h.colorMatrix1);
    std::copy(std::begin(kFrameColorMatrix2), std::end(kFrameColorMatrix2), h.colorMatrix2);

    // A negative size becomes 0; a plain cast would wrap it to a huge width.
    const uint32_t width = frame.width > 0 ? static_cast<uint32_t>(frame.width) : 0u;
    const uint32_t height = frame.height > 0 ? static_cast<uint32_t>(frame.height) : 0u;
    h.nWidth = width;
    h.nActiveWidth = width;
    h.nHeight = height;
    h.nActiveHeight = height;

    if (!clipHeader) {
        h.nBitDepth = static_cast<uint8_t>(std::clamp(frame.bitDepth, 8, 16));
        h.nWhiteLevel = static_cast<uint16_t>(clampedLevel(frame.whiteLevel, 65535.0));
        // Limited to 8 bits by saturation: 64.9 becomes 64, and 512 becomes 255 where a bare cast
        // would wrap to 0.
        h.nBlackLevel = static_cast<uint8_t>(std::min<uint32_t>(clampedLevel(frame.blackLevels[0], 65535.0), 255u));
        h.nCfaPhase = headerCfaCode(frame.cfaPattern);
        h.nISO = frame.iso > 0 ? static_cast<uint32_t>(frame.iso) : 0u;
    }
    return h;
}
