/*
 * Works out where each unit of a frame lies in the bit stream and in the image, so that decoding
 * needs no geometry of its own. setGeometry() has to succeed before buildTables(), which walks the
 * passes in stream order with one running bit position and fills all four tables from it. The
 * padding table serves a sequential walk, the block table direct access, and both refer to the
 * same unit list.
 */
#include "core/decode/KrvcFrameLayout.h"

#include <algorithm>

#include "core/decode/KrvcFormat.h"

namespace korvane::core {

namespace {

// Units come in interleaved pairs, eight columns per pair: j = 0, 1, 2, 3 start at columns 0, 1,
// 8, 9.
uint32_t unitColumn(uint32_t j) { return 8 * (j / 2) + (j % 2); }

} // namespace

bool KrvcFrameLayout::setGeometry(uint32_t width, uint32_t height)
{
    clear();
    if (width == 0 || height == 0 || width > krvc::kMaxDimension || height > krvc::kMaxDimension)
        return false;
    width_ = width;
    height_ = height;
    unitColumns_ = width / 4;
    // Only full bands count: a height below 8 is accepted but yields empty tables, and rows after
    // the last full band get no pass.
    bands_ = height / krvc::kRowsPerBand;
    rowBytes_ = krvc::rowBytes(width);
    frameBytes_ = krvc::frameBytes(width, height);
    if (unitColumns_ == 0 || rowBytes_ == 0 || frameBytes_ == 0) {
        clear();
        return false;
    }
    return true;
}

void KrvcFrameLayout::buildTables()
{
    passes_.clear();
    units_.clear();
    paddings_.clear();
    blocks_.clear();
    usedBits_ = 0;

    const uint32_t C = unitColumns_;
    const uint32_t R = bands_;
    uint32_t decodedPerPass = 0;
    for (uint32_t j = 0; j < C; ++j) {
        if (unitColumn(j) + 6 < width_)
            ++decodedPerPass;
    }
    const uint64_t passCount = 2ull * R;
    const uint64_t blocksPerPass = (uint64_t(decodedPerPass) + krvc::kUnitsPerBlock - 1) / krvc::kUnitsPerBlock;
    passes_.reserve(passCount);
    units_.reserve(passCount * decodedPerPass);
    paddings_.reserve(passCount * blocksPerPass);
    blocks_.reserve(passCount * blocksPerPass);

    uint64_t bit = 0;
    // With an odd number of bands the middle one pairs with itself and gets just its two top
    // passes: R = 5 gives 4 + 4 + 2 = 10 passes, which is 2 * R.
    const uint32_t pairs = (R + 1) / 2;
    for (uint32_t f = 0; f < pairs; ++f) {
        const uint32_t b = R - 1 - f;
        for (uint32_t kind = 0; kind < 4; ++kind) {
            const bool bottom = kind == 1 || kind == 3;
            if (bottom && !(b > f))
                continue;
            KrvcPassEntry pass;
            pass.bitOffset = bit;
            for (uint32_t r = 0; r < 4; ++r) {
                uint32_t row = 0;
                switch (kind) {
                case 0: row = 8 * f + 2 * r; break;     // top band, even rows, top-down
                case 1: row = 8 * b + 7 - 2 * r; break; // bottom band, odd rows, bottom-up
                case 2: row = 8 * f + 1 + 2 * r; break; // top band, odd rows, top-down
                default: row = 8 * b + 6 - 2 * r; break; // bottom band, even rows, bottom-up
                }
                // Fits in 32 bits, since both dimensions are at most 65535.
                pass.rowOffset[r] = row * width_;
            }
            const uint16_t passIndex = uint16_t(passes_.size());
            passes_.push_back(pass);

            for (uint32_t j0 = 0; j0 < C; j0 += krvc::kUnitsPerBlock) {
                const uint64_t blockBit = bit;
                const uint32_t blockFirst = uint32_t(units_.size());
                uint16_t inBlock = 0;
                const uint32_t jEnd = std::min(j0 + krvc::kUnitsPerBlock, C);
                for (uint32_t j = j0; j < jEnd; ++j) {
                    const uint32_t x = unitColumn(j);
                    // Skipping comes before the padding step, so a pass whose last unit is skipped
                    // also loses its closing padding. At width 12 the unit at column 8 would reach
                    // column 14, and the pass ends after two units, at 136 bits.
                    if (!(x + 6 < width_))
                        continue;
                    units_.push_back({passIndex, uint16_t(x)});
                    bit += krvc::kUnitBits;
                    ++inBlock;
                    // Fills the block up to 512 bits: 36 bits after seven units, or 240 after the
                    // four units that end a pass of width 4608. The entry stores the unit count
                    // including this unit, which is what the sequential walk compares with.
                    if ((j + 1) % krvc::kUnitsPerBlock == 0 || j == C - 1) {
                        const uint16_t pad = uint16_t(krvc::kBlockBits - krvc::kUnitBits * inBlock);
                        paddings_.push_back({uint32_t(units_.size()), pad});
                        bit += pad;
                    }
                }
                // A group can be skipped whole, as the last one at width 60, where its single unit
                // starts at column 56; it must not leave an empty block.
                if (inBlock > 0)
                    blocks_.push_back({blockBit, blockFirst, inBlock});
            }
        }
    }
    usedBits_ = bit;
}

void KrvcFrameLayout::clear()
{
    width_ = height_ = unitColumns_ = bands_ = 0;
    rowBytes_ = frameBytes_ = usedBits_ = 0;
    passes_.clear();
    // Clearing alone would keep the capacity. buildTables() relies on that to reuse memory,
    // whereas here the tables are meant to give it back.
    passes_.shrink_to_fit();
    units_.clear();
    units_.shrink_to_fit();
    paddings_.clear();
    paddings_.shrink_to_fit();
    blocks_.clear();
    blocks_.shrink_to_fit();
}

} // namespace korvane::core
