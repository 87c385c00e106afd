/*
 * Builds the level table on first use from the compression and expansion tables, then hands out a
 * pointer to that one copy.
 */
#include "core/decode/KrvcLevelTable.h"

#include <algorithm>
#include <vector>

#include "core/decode/KrvcCodingTables.h"

namespace korvane::core::krvc {

namespace {

std::vector<uint16_t> buildLevels()
{
    const uint16_t* q = compressionTable();
    const uint16_t* e = expansionTable();
    std::vector<uint16_t> t(size_t(kCompressionTableSize) * kLevelEntryWidth, 0);
    for (uint32_t i = 0; i < kCompressionTableSize; ++i) {
        uint16_t* entry = t.data() + size_t(i) * kLevelEntryWidth;
        const uint32_t d = q[i];
        // Rounds d / 7 to the nearest integer: d = 11 gives 14 / 7 = 2, d = 100 gives 103 / 7 =
        // 14.
        uint32_t step = (d + 3) / 7;
        if (step == 0)
            step = 1;
        entry[0] = uint16_t(d);
        entry[1] = uint16_t(step);
        entry[2] = 0;
        // Rounding up can carry k * step past d, so it is capped: d = 11 looks up 2, 4, 6, 8, 10,
        // 11, 11.
        for (uint32_t k = 1; k <= 7; ++k)
            entry[2 + k] = e[std::min(d, k * step)];
    }
    return t;
}

} // namespace

const uint16_t* levelTable()
{
    // Initialisation of a local static is thread-safe, so concurrent first calls build it once.
    static const std::vector<uint16_t> table = buildLevels();
    return table.data();
}

} // namespace korvane::core::krvc
