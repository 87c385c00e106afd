/*
 * Maps a calibration group index to its ISO, with 0 for others.
 */
#include "core/correction/CalibrationRawCorrector.h"

namespace korvane::core {

int isoForGroup(int group)
{
    static const int kIso[] = {400, 640, 800, 1250, 1600};
    return group >= 0 && group < 5 ? kIso[group] : 0;
}

} // namespace korvane::core
