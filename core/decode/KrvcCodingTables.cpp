/*
 * Builds both coding tables from one list of knots, so that the two directions cannot drift apart.
 * Each builder finds the segment that holds its index and interpolates in integers, with range and
 * scale swapped for the inverse. The accessors build their table on the first call and return a
 * pointer that stays valid for the rest of the run.
 */
#include "core/decode/KrvcCodingTables.h"

#include <algorithm>
#include <array>

namespace korvane::core::krvc {

namespace {

struct Knot {
    int64_t range;
    int64_t scale;
};
constexpr Knot kKnots[] = {{0, 0}, {128, 2148}, {256, 2772}, {512, 3428}, {1024, 4092}};

// floor(y0 + (v - x0) * dy / dx + 1/2) in integers.
constexpr int64_t interpolateRounded(int64_t v, int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    // The division truncates, which equals floor only because the inputs here are never negative.
    // Range 1 on the first segment gives (2 * 2148 + 128) / 256 = 17, and scale 17 comes back as
    // (2 * 17 * 128 + 2148) / 4296 = 1.
    const int64_t dx = x1 - x0;
    const int64_t dy = y1 - y0;
    return (2 * (y0 * dx + (v - x0) * dy) + dx) / (2 * dx);
}

std::array<uint16_t, kCompressionTableSize> buildCompression()
{
    std::array<uint16_t, kCompressionTableSize> q{};
    for (int64_t i = 0; i < int64_t(kCompressionTableSize); ++i) {
        size_t s = 0;
        while (i > kKnots[s + 1].range)
            ++s;
        q[size_t(i)] = uint16_t(interpolateRounded(i, kKnots[s].range, kKnots[s].scale,
                                                   kKnots[s + 1].range, kKnots[s + 1].scale));
    }
    return q;
}

std::array<uint16_t, kExpansionTableSize> buildExpansion()
{
    std::array<uint16_t, kExpansionTableSize> e{};
    for (int64_t v = 0; v < int64_t(kExpansionTableSize); ++v) {
        // Scale 4092 would give 1024, one more than 10 bits hold, and 4093 to 4095 lie past the
        // last knot, where the search below would run off the array.
        if (v >= kKnots[4].scale) {
            e[size_t(v)] = 1023;
            continue;
        }
        size_t s = 0;
        while (v > kKnots[s + 1].scale)
            ++s;
        const int64_t r = interpolateRounded(v, kKnots[s].scale, kKnots[s].range,
                                             kKnots[s + 1].scale, kKnots[s + 1].range);
        e[size_t(v)] = uint16_t(std::min<int64_t>(1023, r));
    }
    return e;
}

} // namespace

const uint16_t* compressionTable()
{
    static const std::array<uint16_t, kCompressionTableSize> table = buildCompression();
    return table.data();
}

const uint16_t* expansionTable()
{
    static const std::array<uint16_t, kExpansionTableSize> table = buildExpansion();
    return table.data();
}

} // namespace korvane::core::krvc
