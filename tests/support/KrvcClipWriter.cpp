/*
 * Builds synthetic clips together with the samples a decoder is expected to return for them. The
 * constructor fixes where each unit of 16 samples sits in the image and in the bit stream;
 * frameFromUnits then packs units at those offsets and works out the expected samples through the
 * reference curve. randomFrame and frameFromImage only choose the units. writeClip puts the header
 * area, the frames and optional trailing bytes into a file.
 */
#include "support/KrvcClipWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace korvane::test {

namespace {

// Knots of the piecewise linear coding curve: (10-bit range, 12-bit scale).
constexpr double kRange[] = {0, 128, 256, 512, 1024};
constexpr double kScale[] = {0, 2148, 2772, 3428, 4092};

// Interpolates between knots; swapping the two tables gives the inverse. Range 200 lies in the
// segment from 128 to 256: 2148 + 72 * 624 / 128 = 2499.
double curve(const double* from, const double* to, double v)
{
    int s = 0;
    // Stops at the last segment, so a value past the final knot extends that line and reads no
    // further knot.
    while (s < 3 && v > from[s + 1])
        ++s;
    return to[s] + (v - from[s]) * (to[s + 1] - to[s]) / (from[s + 1] - from[s]);
}

// Writes the n low bits of value (n <= 32) most significant first at bit pos,
// a byte's worth at a time.
void putBits(std::vector<uint8_t>& bytes, uint64_t pos, uint32_t value, unsigned n)
{
    while (n > 0) {
        const unsigned used = unsigned(pos & 7);
        // Ten bits at pos 10 go as six into the rest of byte 1, then four into the top of byte 2.
        const unsigned take = std::min(n, 8 - used);
        const unsigned shift = 8 - used - take;
        const uint8_t mask = uint8_t(((1u << take) - 1u) << shift);
        const uint8_t bits = uint8_t(((value >> (n - take)) & ((1u << take) - 1u)) << shift);
        uint8_t& b = bytes[pos >> 3];
        // Bits outside the mask keep their value, since neighbouring fields share bytes.
        b = uint8_t((b & ~mask) | bits);
        pos += take;
        n -= take;
    }
}

} // namespace

uint16_t krvcReferenceQ(uint32_t range)
{
    return uint16_t(std::floor(curve(kRange, kScale, double(range)) + 0.5));
}

uint16_t krvcReferenceE(uint32_t scaled)
{
    // The curve maps 4092 to 1024, one more than 10 bits hold.
    if (scaled >= 4092)
        return 1023;
    return uint16_t(std::min(1023.0, std::floor(curve(kScale, kRange, double(scaled)) + 0.5)));
}

std::array<uint16_t, 8> krvcReferenceLevels(uint32_t max, uint32_t min)
{
    // The modulo keeps the range defined when max is below min: max 10 and min 20 give 1014.
    const uint32_t d = krvcReferenceQ((max - min + 1024u) % 1024u);
    // Rounds d / 7 to the nearest integer. For max 228 and min 100, d is 2148 and step 307, so
    // level 1 is 100 + 18 = 118. With max equal to min all eight levels are the same.
    uint32_t step = (d + 3) / 7;
    if (step == 0)
        step = 1;
    std::array<uint16_t, 8> levels{};
    levels[0] = uint16_t(min);
    for (uint32_t c = 1; c <= 6; ++c)
        levels[c] = uint16_t(min + krvcReferenceE(std::min(d, c * step)));
    levels[7] = uint16_t(max);
    return levels;
}

KrvcClipWriter::KrvcClipWriter(uint32_t width, uint32_t height) : width_(width), height_(height)
{
    header_.nWidth = width;
    header_.nHeight = height;
    header_.nActiveWidth = width;
    header_.nActiveHeight = height;

    // Passes: band pairs from the outside in; each pass's units in column
    // order; a unit whose last column is outside the image takes no bits.
    const uint32_t bands = height / 8;
    const uint32_t unitsPerPass = width / 4;
    uint64_t bit = 0;
    uint32_t pass = 0;
    for (uint32_t top = 0; top < (bands + 1) / 2; ++top) {
        // With an odd number of bands the middle one has top equal to bottom and gets two passes,
        // not four. For height 24 the first passes take rows 0 2 4 6, 23 21 19 17, 1 3 5 7 and 22
        // 20 18 16.
        const uint32_t bottom = bands - 1 - top;
        std::vector<std::array<uint32_t, 4>> passRows;
        passRows.push_back({8 * top, 8 * top + 2, 8 * top + 4, 8 * top + 6});
        if (bottom > top)
            passRows.push_back({8 * bottom + 7, 8 * bottom + 5, 8 * bottom + 3, 8 * bottom + 1});
        passRows.push_back({8 * top + 1, 8 * top + 3, 8 * top + 5, 8 * top + 7});
        if (bottom > top)
            passRows.push_back({8 * bottom + 6, 8 * bottom + 4, 8 * bottom + 2, 8 * bottom});
        for (const auto& rows : passRows) {
            uint32_t inBlock = 0;
            for (uint32_t j = 0; j < unitsPerPass; ++j) {
                if (j % 7 == 0)
                    inBlock = 0;
                // Two neighbouring units interleave over the same eight columns: j 4 takes 16 18
                // 20 22 and j 5 takes 17 19 21 23.
                const uint32_t x = 8 * (j / 2) + j % 2;
                if (x + 6 >= width)
                    continue;
                sites_.push_back({pass, j, x, rows});
                siteBits_.push_back(bit);
                bit += 68;
                ++inBlock;
                if ((j + 1) % 7 == 0 || j + 1 == unitsPerPass) {
                    // A 64-byte block holds up to seven units, 476 bits, which leaves 36 of
                    // padding; a last block of two units leaves 376.
                    padding_.emplace_back(bit, 512 - 68 * inBlock);
                    bit += 512 - 68 * inBlock;
                }
            }
            ++pass;
        }
    }
}

// Seven units of four samples cover 28 columns per block, so width 64 needs three blocks, 192
// bytes.
uint64_t KrvcClipWriter::rowBytes() const { return 64ull * ((uint64_t(width_) + 27) / 28); }

uint64_t KrvcClipWriter::frameBytes() const { return rowBytes() * ((uint64_t(height_) + 3) / 4); }

KrvcFrame KrvcClipWriter::frameFromUnits(const std::function<KrvcUnit(const KrvcUnitSite&)>& unitAt) const
{
    KrvcFrame frame;
    // Padding and the unused end carry no information: fill them with ones
    // so that a decoder reading them shows it.
    frame.bytes.assign(frameBytes(), 0xFF);
    frame.expected.assign(size_t(width_) * height_, 0);
    for (size_t s = 0; s < sites_.size(); ++s) {
        const KrvcUnitSite& site = sites_[s];
        const KrvcUnit unit = unitAt(site);
        uint64_t pos = siteBits_[s];
        // The same masks are applied for the levels below, so the expected samples follow from the
        // bits stored even if a unit holds larger values.
        putBits(frame.bytes, pos, unit.max & 0x3FFu, 10);
        putBits(frame.bytes, pos + 10, unit.min & 0x3FFu, 10);
        for (int i = 0; i < 16; ++i)
            putBits(frame.bytes, pos + 20 + 3 * i, unit.codes[i] & 7u, 3);
        const auto levels = krvcReferenceLevels(unit.max & 0x3FFu, unit.min & 0x3FFu);
        for (int i = 0; i < 16; ++i) {
            // Codes run along a row first: code 6 belongs to rows[1], column x + 4.
            const size_t at = size_t(site.rows[i / 4]) * width_ + site.x + 2 * (i % 4);
            frame.expected[at] = levels[unit.codes[i] & 7u];
        }
    }
    return frame;
}

KrvcFrame KrvcClipWriter::randomFrame(uint32_t seed) const
{
    std::mt19937 rng(seed);
    return frameFromUnits([&](const KrvcUnitSite&) {
        KrvcUnit u;
        uint32_t a = rng() % 1024;
        uint32_t b = rng() % 1024;
        const bool malformed = rng() % 8 == 0;
        // Swaps so that max is at least min, or, for about one unit in eight, at most min, which
        // exercises the wrapped range.
        if ((a < b) != malformed)
            std::swap(a, b);
        u.max = uint16_t(a);
        u.min = uint16_t(b);
        for (auto& c : u.codes)
            c = uint8_t(rng() % 8);
        return u;
    });
}

KrvcFrame KrvcClipWriter::frameFromImage(const std::vector<uint16_t>& image) const
{
    auto at = [&](const KrvcUnitSite& site, int i) -> uint32_t {
        const size_t pos = size_t(site.rows[i / 4]) * width_ + site.x + 2 * (i % 4);
        // Samples beyond the end of a short image count as 0, larger ones are clipped to 10 bits.
        return pos < image.size() ? std::min<uint32_t>(image[pos], 1023) : 0;
    };
    return frameFromUnits([&](const KrvcUnitSite& site) {
        KrvcUnit u;
        uint32_t lo = 1023;
        uint32_t hi = 0;
        for (int i = 0; i < 16; ++i) {
            lo = std::min(lo, at(site, i));
            hi = std::max(hi, at(site, i));
        }
        u.max = uint16_t(hi);
        u.min = uint16_t(lo);
        const auto levels = krvcReferenceLevels(hi, lo);
        for (int i = 0; i < 16; ++i) {
            const int v = int(at(site, i));
            int best = 0;
            for (int c = 1; c < 8; ++c) {
                // The strict comparison keeps the lowest code on a tie, so a flat unit gets code 0
                // throughout. The coding is lossy: expected holds the nearest levels, not the
                // image.
                if (std::abs(int(levels[c]) - v) < std::abs(int(levels[best]) - v))
                    best = c;
            }
            u.codes[i] = uint8_t(best);
        }
        return u;
    });
}

std::vector<uint8_t> KrvcClipWriter::headerArea() const
{
    std::vector<uint8_t> area(4096, 0);
    // The raw copy below depends on the struct's layout, so a change of its size must stop the
    // build.
    static_assert(sizeof(CINEMADNG_HEADER) == 600);
    std::memcpy(area.data(), static_cast<const void*>(&header_), sizeof(CINEMADNG_HEADER));
    return area;
}

bool KrvcClipWriter::writeClip(const std::string& path, const std::vector<KrvcFrame>& frames,
                               uint64_t trailingBytes, uint32_t repeat) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    const auto area = headerArea();
    out.write(reinterpret_cast<const char*>(area.data()), std::streamsize(area.size()));
    // Repeating the frames makes a long clip without holding it in memory; repeat 0 writes none.
    for (uint32_t r = 0; r < repeat; ++r) {
        for (const KrvcFrame& f : frames)
            out.write(reinterpret_cast<const char*>(f.bytes.data()), std::streamsize(f.bytes.size()));
    }
    const std::vector<uint8_t> tail(trailingBytes, 0x5A);
    out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
    // Flushing first lets a write error still held in the buffer, such as a full disk, show in the
    // result.
    return bool(out.flush());
}

} // namespace korvane::test
