/*
 * Pure conversions that give a usable value for whatever the header holds, so callers need no
 * error path.
 */
#include "core/decode/KrvcHeaderParameters.h"

#include <algorithm>

#include "core/decode/RawFrame.h"

namespace korvane::core::krvc {

int32_t cfaPatternFromPhase(uint32_t phase)
{
    switch (phase) {
    case 0: return CfaGRBG;
    case 1: return CfaRGGB;
    case 2: return CfaBGGR;
    case 3: return CfaGBRG;
    default: return CfaRGGB;
    }
}

int32_t bitDepthFromHeader(uint32_t bitDepth)
{
    return (bitDepth >= 8 && bitDepth <= 16) ? int32_t(bitDepth) : 10;
}

float gainFromNeutral(float neutral)
{
    // Written as a negation so that NaN, for which > is false, also gives 1.
    if (!(neutral > 1e-6f))
        return 1.0f;
    const float gain = 1.0f / neutral;
    if (gain < 1e-6f)
        return 1.0f;
    return std::min(gain, 64.0f);
}

int32_t isoFromHeader(uint32_t iso)
{
    static constexpr int32_t kIsoOfCode[5] = {400, 640, 800, 1250, 1600};
    // Without the cap, values above INT32_MAX would turn negative in the cast.
    return iso >= 5 ? int32_t(std::min<uint32_t>(iso, INT32_MAX)) : kIsoOfCode[iso];
}

} // namespace korvane::core::krvc
