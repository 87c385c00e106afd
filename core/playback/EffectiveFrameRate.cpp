/*
 * Maps choice codes to whole rates and lets a stored fractional rate override them.
 */
#include "core/playback/EffectiveFrameRate.h"

#include <cmath>

namespace korvane::core {

float frameRateForCode(int code)
{
    static constexpr float kRates[] = {24.0f, 25.0f, 30.0f, 50.0f, 60.0f, 100.0f, 120.0f};
    if (code < 0 || code >= static_cast<int>(sizeof(kRates) / sizeof(kRates[0])))
        return 24.0f;
    return kRates[code];
}

float effectiveFrameRate(int code, float storedFps)
{
    if (storedFps > 0.001f)
        return storedFps;
    return frameRateForCode(code);
}

float storedRateForChoice(int code, float recordedFps)
{
    // The negated comparison and isfinite() turn NaN, infinities, zero and negative rates into
    // "nothing stored".
    if (!std::isfinite(recordedFps) || !(recordedFps > 0.001f))
        return 0.0f;
    const float chosen = frameRateForCode(code);
    // 29.97 under code 2 rounds to 30 and is kept; under code 0 it gives 0.
    if (std::round(recordedFps) != chosen || std::fabs(recordedFps - chosen) <= 0.001f)
        return 0.0f;
    return recordedFps;
}

} // namespace korvane::core
