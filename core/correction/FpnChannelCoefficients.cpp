/*
 * Guards the coefficient views: a null list, or one null pointer among its 24 arrays, makes the
 * whole set incomplete.
 */
#include "core/correction/FpnChannelCoefficients.h"

namespace korvane::core {

bool fpnCoefficientsComplete(const FpnChannelCoefficients* coefficients)
{
    if (!coefficients) {
        return false;
    }
    for (int c = 0; c < 4; ++c) {
        const FpnChannelCoefficients& k = coefficients[c];
        if (!k.c0t || !k.c0b || !k.c1t || !k.c1b || !k.c2t || !k.c2b) {
            return false;
        }
    }
    return true;
}

} // namespace korvane::core
