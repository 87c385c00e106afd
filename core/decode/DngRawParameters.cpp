/*
 * Derives white-balance gains and the Bayer pattern code from values read out of a DNG.
 * dngGainsFromNeutral corrects each neutral component by its analog balance and lets
 * dngGainFromNeutral invert it.
 */
#include "core/decode/DngRawParameters.h"

#include <algorithm>

#include "common/Logging.h"
#include "core/decode/RawFrame.h"

namespace korvane::core {

int detectCfaPattern(const int c[4])
{
    struct Known {
        int colours[4];
        int pattern;
    };
    static constexpr Known kKnown[] = {
        {{0, 1, 1, 2}, CfaRGGB},
        {{2, 1, 1, 0}, CfaBGGR},
        {{1, 0, 2, 1}, CfaGRBG},
        {{1, 2, 0, 1}, CfaGBRG},
    };
    for (const Known& k : kKnown) {
        if (std::equal(c, c + 4, k.colours))
            return k.pattern;
    }
    LogStream(LogLevel::Warn) << "DngDecoderAdapter: unrecognized CFA pattern [" << c[0] << "," << c[1] << ";"
                              << c[2] << "," << c[3] << "]";
    return CfaUnknown;
}

float dngGainFromNeutral(float x)
{
    // The negated comparison also sends NaN to gain 1, which x <= 1e-6f would let through.
    if (!(x > 1e-6f))
        return 1.0f;
    // A neutral of 0.5 gives gain 2; below 1/64 (0.015625) the cap of 64 applies.
    return std::min(1.0f / x, 64.0f);
}

void dngGainsFromNeutral(const std::vector<double>& neutral, const std::vector<double>& analogBalance,
                         float gains[4])
{
    float x[3];
    for (size_t c = 0; c < 3; ++c) {
        double balance = c < analogBalance.size() ? analogBalance[c] : 1.0;
        if (!(balance > 0.0))
            balance = 1.0;
        x[c] = float(neutral[c] * balance);
    }
    // The neutral is ordered red, green, blue, so green x[1] fills both outer slots.
    gains[0] = dngGainFromNeutral(x[1]);
    gains[1] = dngGainFromNeutral(x[0]);
    gains[2] = dngGainFromNeutral(x[2]);
    gains[3] = dngGainFromNeutral(x[1]);
}

} // namespace korvane::core
