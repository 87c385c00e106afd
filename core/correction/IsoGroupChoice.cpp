/*
 * Finds the nearest group by a linear scan over the ISO distances.
 */
#include "core/correction/IsoGroupChoice.h"

#include "core/correction/CalibrationRawCorrector.h"

#include <cstdlib>

namespace korvane::core {

int nearestIsoGroup(int iso, const std::vector<int>& groups)
{
    static const std::vector<int> kAllGroups = {0, 1, 2, 3, 4};
    const std::vector<int>& candidates = groups.empty() ? kAllGroups : groups;
    int best = candidates.front();
    // The difference is taken in 64 bits so that an extreme int ISO cannot overflow.
    long long bestDistance = std::llabs(static_cast<long long>(iso) - isoForGroup(best));
    for (size_t i = 1; i < candidates.size(); ++i) {
        const long long distance = std::llabs(static_cast<long long>(iso) - isoForGroup(candidates[i]));
        // Strictly less, so an equally near later group does not replace the earlier one.
        if (distance < bestDistance) {
            best = candidates[i];
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace korvane::core
