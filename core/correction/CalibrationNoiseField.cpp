/*
 * Builds a repeatable dither field from a fixed-seed generator, as the sum of two uniform passes
 * over the cells.
 */
#include "core/correction/CalibrationNoiseField.h"

#include <random>

namespace korvane::core {

std::vector<double> buildCalibrationNoiseField(int32_t channelWidth, int32_t channelHeight)
{
    const size_t n = channelWidth > 0 && channelHeight > 0
                         ? static_cast<size_t>(channelWidth) * static_cast<size_t>(channelHeight)
                         : 0;
    std::vector<double> values(n);
    std::mt19937 gen(42);
    // Uniform on [-0.5, 0.5) with 53 bits from two 32-bit outputs.
    auto uniform = [&gen]() {
        const uint32_t a = gen();
        const uint32_t b = gen();
        return (static_cast<double>(a >> 5) * 67108864.0 + static_cast<double>(b >> 6)) * (1.0 / 9007199254740992.0)
               - 0.5;
    };
    for (size_t k = 0; k < n; ++k) {
        values[k] = uniform();
    }
    // The second pass must stay separate: drawing both values of a cell together would take them
    // from other places in the sequence and change the field.
    for (size_t k = 0; k < n; ++k) {
        values[k] += uniform();
    }
    return values;
}

} // namespace korvane::core
