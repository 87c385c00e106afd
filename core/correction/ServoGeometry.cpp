/*
 * Derives the fit window and reference distances from the frame height, and solves the line fits.
 */
#include "core/correction/ServoGeometry.h"

#include <algorithm>
#include <cmath>

namespace korvane::core {

int32_t servoWindowRows(int32_t middleRow, int32_t maxWindowRows)
{
    const int64_t q = middleRow;
    const int64_t m = maxWindowRows;
    // Adding 384, half of 768, rounds to nearest: q 384 and m 32 give 16.
    const int64_t scaled = (q * m + 384) / 768;
    const int64_t quarter = std::max<int64_t>(2, q / 4);
    return static_cast<int32_t>(std::max<int64_t>(2, std::min({m, scaled, quarter})));
}

ServoGeometry buildServoGeometry(int32_t channelRows, int32_t maxWindowRows)
{
    ServoGeometry g;
    g.channelRows = channelRows;
    g.middleRow = channelRows / 2;
    g.windowRows = servoWindowRows(g.middleRow, maxWindowRows);
    const int64_t q = g.middleRow;
    const int64_t w = g.windowRows;
    static const int64_t kFractions[] = {48, 80, 128, 192, 288};
    for (int64_t k : kFractions) {
        // Clamped to 2w..q - w. The values never decrease, so comparing with the last one removes
        // all duplicates: q 768 and w 32 give 64, 80, 128, 192, 288.
        const int64_t v = std::min(std::max(2 * w, (k * q + 384) / 768), q - w);
        if (v > w && (g.referenceOffsets.empty() || g.referenceOffsets.back() != v)) {
            g.referenceOffsets.push_back(static_cast<int32_t>(v));
        }
    }
    return g;
}

bool ServoLineFit::valueAtZero(double minCount, double* value) const
{
    // Zero when all t are equal. Points (1, 3) and (2, 5) give det 1 and value 40 - 39 = 1.
    const double det = n * sumTT - sumT * sumT;
    if (n < minCount || std::fabs(det) < 1e-9) {
        return false;
    }
    *value = (sumV * sumTT - sumVT * sumT) / det;
    return true;
}

} // namespace korvane::core
