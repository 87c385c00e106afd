/*
 * Turns a stored picture size into its displayed one by stretching one side with the clamped
 * factor; the size is rounded to even pixels while the ratio keeps the exact product.
 */
#include "app/export/model/Desqueeze.h"

#include <climits>
#include <cmath>

namespace {

int stretchedSide(int side, double factor)
{
    const double v = std::round(static_cast<double>(side) * factor);
    // Converting a double outside the int range is undefined, so large values saturate before the
    // cast.
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(v);
}

int evenAtLeastTwo(int side)
{
    side &= ~1;
    return side < 2 ? 2 : side;
}

} // namespace

double clampDesqueezeFactor(double factor)
{
    // Must come first: NaN fails both comparisons below and would be returned unchanged. Infinity
    // also becomes 1.0, not 2.5.
    if (!std::isfinite(factor))
        return 1.0; // a factor from a damaged settings file
    if (factor > 2.5)
        return 2.5;
    if (factor < 1.0)
        return 1.0;
    return factor;
}

std::pair<int, int> desqueezedOutputSize(int width, int height, int direction, double factor)
{
    if (width <= 0 || height <= 0)
        return {0, 0};
    const double f = clampDesqueezeFactor(factor);
    int w = width;
    int h = height;
    if (direction == 2)
        w = stretchedSide(width, f);
    else if (direction == 1)
        h = stretchedSide(height, f);
    // 1440 x 1080 with direction 2 and factor 1.33: 1915.2 rounds to 1915, then drops to 1914.
    return {evenAtLeastTwo(w), evenAtLeastTwo(h)};
}

double desqueezedAspectRatio(int width, int height, int direction, double factor)
{
    if (width <= 0 || height <= 0)
        return 1.0;
    const double f = clampDesqueezeFactor(factor);
    double num = width;
    double den = height;
    if (direction == 2)
        num *= f;
    else if (direction == 1)
        den *= f;
    if (!(den > 0.0))
        return 1.0;
    return num / den;
}
