/*
 * Spreads per-channel coefficients over full frame columns, one row for each order, half and
 * channel, and hands out keys that tell tables apart.
 */
#include "core/correction/FpnCoefficientTableBuilder.h"

#include "core/correction/ServoGeometry.h"

#include <atomic>

namespace korvane::core {

std::shared_ptr<const FpnCoefficientTable> buildFpnCoefficientTable(
    const std::array<CalibrationRawCorrector::ChannelCalibration, 4>& channels, int32_t cropX, int32_t width)
{
    auto table = std::make_shared<FpnCoefficientTable>();
    for (int order = 0; order < 3; ++order) {
        for (int half = 0; half < 2; ++half) {
            for (int channel = 0; channel < 4; ++channel) {
                const CalibrationRawCorrector::ChannelCalibration& ch = channels[channel];
                const std::vector<double>* sources[3][2] = {{&ch.c0t, &ch.c0b}, {&ch.c1t, &ch.c1b}, {&ch.c2t, &ch.c2b}};
                const std::vector<double>& source = *sources[order][half];
                std::vector<double>& row = table->rows[FpnCoefficientTable::rowIndex(order, half, channel)];
                row.assign(static_cast<size_t>(width), 0.0);
                // Columns of the other parity stay 0.0. With cropX 10 and column offset 1, frame
                // column 5 takes source value 10 + 5 / 2 = 12.
                for (int32_t x = servoColumnOffset(channel); x < width; x += 2) {
                    row[static_cast<size_t>(x)] = source[static_cast<size_t>(cropX) + x / 2];
                }
            }
        }
    }
    return table;
}

uint64_t nextFpnTableKey()
{
    // Only uniqueness matters, not ordering with other memory, so relaxed increments suffice, also
    // across threads.
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

} // namespace korvane::core
