#pragma once
// Writes KRVC clips for tests and benchmarks. The program itself holds no
// encoder: this one exists so that tests know, sample by sample, what a
// decoder must deliver.
//
// The writer works from the format's definition on its own (its own Q and E
// and level formula, its own walk of the passes), so that a fault in the
// decoder's tables or walk shows up as a difference.
//
//   KrvcClipWriter w(64, 32);
//   KrvcFrame f = w.randomFrame(7);          // or frameFromUnits / frameFromImage
//   w.writeClip(path, {f, w.randomFrame(8)});
//   ... decode, compare with f.expected ...

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/decode/CinemaDngHeader.h"

namespace korvane::test {

// Reference coding, straight from the definition.
uint16_t krvcReferenceQ(uint32_t range);   // 0..1023
uint16_t krvcReferenceE(uint32_t scaled);  // 0..4095
// The sample values of codes 0..7 for a unit with these fields; nothing is
// clamped (max < min can give values above 1023).
std::array<uint16_t, 8> krvcReferenceLevels(uint32_t max, uint32_t min);

// One unit's fields.
struct KrvcUnit {
    uint16_t max = 0;
    uint16_t min = 0;
    std::array<uint8_t, 16> codes{}; // 0..7, sample i on pass row i / 4, column x + 2 * (i % 4)
};

// Where a decoded unit lies in the image.
struct KrvcUnitSite {
    uint32_t pass = 0;              // pass number in stream order
    uint32_t index = 0;             // unit j within the pass
    uint32_t x = 0;                 // first column
    std::array<uint32_t, 4> rows{}; // the pass's rows in pass order
};

// One frame's bytes and the samples a decoder must make of them (width x
// height, stride width; 0 where no decoded unit writes).
struct KrvcFrame {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> expected;
};

class KrvcClipWriter {
public:
    // The header is the default header with this width and height.
    KrvcClipWriter(uint32_t width, uint32_t height);

    // Free to change (also to hostile values): it is written as it is, while
    // the frames keep the geometry given to the constructor.
    CINEMADNG_HEADER& header() { return header_; }
    const CINEMADNG_HEADER& header() const { return header_; }

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint64_t rowBytes() const;
    uint64_t frameBytes() const;

    // The decoded units of a frame in stream order.
    const std::vector<KrvcUnitSite>& sites() const { return sites_; }

    // A frame whose every unit is given by unitAt.
    KrvcFrame frameFromUnits(const std::function<KrvcUnit(const KrvcUnitSite&)>& unitAt) const;

    // Random fields and codes; about one unit in eight has max < min.
    KrvcFrame randomFrame(uint32_t seed) const;

    // The image (width x height, 10-bit values; larger ones are cut to 1023)
    // quantised unit by unit: max and min of the unit's samples and, per
    // sample, the code of the nearest level. expected holds what the
    // decoder gives back.
    KrvcFrame frameFromImage(const std::vector<uint16_t>& image) const;

    // The 4096-byte header area with the header image at offset 0.
    std::vector<uint8_t> headerArea() const;

    // Header area, then the frames in order (all of them `repeat` times),
    // then trailingBytes bytes of a partial frame.
    bool writeClip(const std::string& path, const std::vector<KrvcFrame>& frames,
                   uint64_t trailingBytes = 0, uint32_t repeat = 1) const;

private:
    uint32_t width_;
    uint32_t height_;
    CINEMADNG_HEADER header_;
    std::vector<KrvcUnitSite> sites_;
    // Bit position of each site's unit, and the padding runs (position, bits).
    std::vector<uint64_t> siteBits_;
    std::vector<std::pair<uint64_t, uint32_t>> padding_;
};

} // namespace korvane::test
