#pragma once
// Residual seam step that a set of correction rows already produces, fitted
// exactly like the seam statistics but on the modelled correction field.

#include "core/correction/ServoGeometry.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvane::core {

// The correction of channel row r for a channel of parity p, as applied:
// rows q (p = +1) and q - 1 (p = -1) are moved to the other side of the
// middle row; inside the band [q - w - 1, q + w + 1) rows at or below q get
// rowValue(r, j), all others 0. Multiplied by the parity.
template <typename RowValue>
double servoFieldValue(int p, int32_t r, int32_t j, int32_t q, int32_t w, const RowValue& rowValue)
{
    if (p > 0 && r == q) {
        r = q - 1;
    } else if (p < 0 && r == q - 1) {
        r = q;
    }
    if (r < q || r < q - w - 1 || r >= q + w + 1) {
        return 0.0;
    }
    return p * rowValue(r, j);
}

// Seam step of the modelled field of parity p at seam row d over [j0, j1).
template <typename RowValue>
bool servoFieldSeamStep(const std::vector<uint8_t>& mask, int32_t R, int32_t C, int32_t q, int32_t w,
                        int p, int32_t d, int32_t j0, int32_t j1, const RowValue& rowValue,
                        double* step)
{
    if (d - w < 0 || d + w > R || j0 < 0 || j1 > C || j0 >= j1) {
        return false;
    }
    const double seam = d - 0.5;
    const double minCount = static_cast<double>(static_cast<int64_t>(j1 - j0) * w) * 0.25;
    ServoLineFit above;
    ServoLineFit below;
    for (int32_t i = d - w; i < d + w; ++i) {
        const uint8_t* m = mask.data() + static_cast<size_t>(i) * C;
        const double t = i - seam;
        ServoLineFit& fit = i < d ? above : below;
        for (int32_t j = j0; j < j1; ++j) {
            if (m[j]) {
                fit.add(servoFieldValue(p, i, j, q, w, rowValue), t);
            }
        }
    }
    double a = 0.0;
    double b = 0.0;
    if (!above.valueAtZero(minCount, &a) || !below.valueAtZero(minCount, &b)) {
        return false;
    }
    *step = b - a;
    return true;
}

// (step of the +1 field at q + 1 - step of the -1 field at q - 1) / 2, or 0
// when either fit fails.
template <typename RowValue>
double servoResidualPairStep(const std::vector<uint8_t>& mask, int32_t R, int32_t C, int32_t q,
                             int32_t w, int32_t j0, int32_t j1, const RowValue& rowValue)
{
    double plus = 0.0;
    double minus = 0.0;
    if (!servoFieldSeamStep(mask, R, C, q, w, +1, q + 1, j0, j1, rowValue, &plus)
        || !servoFieldSeamStep(mask, R, C, q, w, -1, q - 1, j0, j1, rowValue, &minus)) {
        return 0.0;
    }
    return (plus - minus) / 2.0;
}

} // namespace korvane::core
