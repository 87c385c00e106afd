#pragma once
// Choice of the calibration ISO group for a frame ISO.

#include <vector>

namespace korvane::core {

// Index of the group whose ISO is nearest to `iso`, among `groups`
// (ascending indices); ties go to the lower index. Without groups the
// nearest of all five calibration ISOs is chosen.
int nearestIsoGroup(int iso, const std::vector<int>& groups);

} // namespace korvane::core
