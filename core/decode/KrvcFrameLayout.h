#pragma once
// Where every unit of a KRVC frame lies, for one geometry.
//
// Passes come in the order: for each band pair f (top band f, bottom band
// b = R - 1 - f), top band even rows top-down, bottom band odd rows
// bottom-up, top band odd rows top-down, bottom band even rows bottom-up;
// the bottom-band passes only while b > f. Within a pass unit j covers
// columns x, x+2, x+4, x+6 (x = 8 * (j / 2) + j % 2) of its four rows.
//
// A unit whose last column lies outside the image takes no bits and no
// padding: the next pass then starts right after the pass's last decoded
// unit. For widths that are multiples of 8 (and every width with
// W mod 8 not in 4..6 and W mod 28 not in 1..3) pass p starts at byte
// p * rowBytes as usual.

#include <cstdint>
#include <vector>

namespace korvane::core {

struct KrvcPassEntry {
    uint64_t bitOffset = 0;     // first bit of the pass from the start of the frame
    uint32_t rowOffset[4] = {}; // row * width of the pass's rows, in pass order
};

struct KrvcUnitEntry {
    uint16_t pass = 0; // index into the pass table
    uint16_t x = 0;    // first column
};

struct KrvcPaddingEntry {
    uint32_t unitsBefore = 0; // units that precede the padding run
    uint16_t bits = 0;
};

struct KrvcBlockEntry {
    uint64_t bitOffset = 0; // first unit's bit from the start of the frame
    uint32_t firstUnit = 0; // index into the unit table
    uint16_t unitCount = 0; // 1..7
};

class KrvcFrameLayout {
public:
    // Sets the numbers of a geometry (no tables). False for a width or height
    // of 0 or above 65535, and when the frame would hold no unit column.
    bool setGeometry(uint32_t width, uint32_t height);

    // Builds the pass, unit, padding and block tables of the geometry set
    // last. Throws std::bad_alloc when memory runs out.
    void buildTables();

    void clear();

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t unitColumns() const { return unitColumns_; } // C = width / 4
    uint32_t bands() const { return bands_; }             // R = height / 8
    uint64_t rowBytes() const { return rowBytes_; }
    uint64_t frameBytes() const { return frameBytes_; }
    // Bits the walk gives to units and padding (never more than frameBytes * 8).
    uint64_t usedBits() const { return usedBits_; }

    const std::vector<KrvcPassEntry>& passes() const { return passes_; }
    const std::vector<KrvcUnitEntry>& units() const { return units_; }
    const std::vector<KrvcPaddingEntry>& paddings() const { return paddings_; }
    const std::vector<KrvcBlockEntry>& blocks() const { return blocks_; }

private:
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t unitColumns_ = 0;
    uint32_t bands_ = 0;
    uint64_t rowBytes_ = 0;
    uint64_t frameBytes_ = 0;
    uint64_t usedBits_ = 0;
    std::vector<KrvcPassEntry> passes_;
    std::vector<KrvcUnitEntry> units_;
    std::vector<KrvcPaddingEntry> paddings_;
    std::vector<KrvcBlockEntry> blocks_;
};

} // namespace korvane::core
