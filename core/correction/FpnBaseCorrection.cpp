/*
 * Walks the four interleaved channels of a frame and replaces each sample by its calibrated value,
 * picking coefficients by sensor half and column.
 */
#include "core/correction/FpnBaseCorrection.h"

#include "core/correction/ServoGeometry.h"

namespace korvane::core {

void applyFpnBaseCorrection(const FpnBaseFrame& frame, const FpnChannelCoefficients* coefficients,
                            int32_t cropY, int32_t half, int32_t whiteLevel, const std::vector<double>& noise)
{
    const int32_t chW = frame.width / 2;
    const int32_t chH = frame.height / 2;
    const double white = whiteLevel;
    for (int channel = 0; channel < 4; ++channel) {
        const FpnChannelCoefficients& k = coefficients[channel];
        for (int32_t i = 0; i < chH; ++i) {
            // The half is judged in calibration rows: with cropY 10 and half 12, channel rows 0
            // and 1 use the top set, row 2 the bottom one.
            const bool top = static_cast<int64_t>(cropY) + i < half;
            const double* c0 = top ? k.c0t : k.c0b;
            const double* c1 = top ? k.c1t : k.c1b;
            const double* c2 = top ? k.c2t : k.c2b;
            const double* n = noise.data() + static_cast<size_t>(i) * chW;
            uint16_t* row = frame.samples
                            + static_cast<int64_t>(2 * static_cast<int64_t>(i) + servoRowOffset(channel)) * frame.stride
                            + servoColumnOffset(channel);
            for (int32_t j = 0; j < chW; ++j) {
                // Neighbours of one channel lie two samples apart. The result stays within
                // 0..white, so the cast back loses nothing.
                uint16_t& s = row[2 * static_cast<int64_t>(j)];
                s = static_cast<uint16_t>(fpnBaseValue(s, k.mu, c0[j], c1[j], c2[j], n[j], white));
            }
        }
    }
}

} // namespace korvane::core
