#include "core/decode/KrvcFrameDecode.h"

#include <cstring>
#include <limits>

#include "core/decode/KrvcFormat.h"
#include "core/decode/KrvcLevelTable.h"

namespace korvane::core::krvc {

namespace {

constexpr uint64_t kNoFailure = std::numeric_limits<uint64_t>::max();

// Keeps the decode of the skip-writes mode from being optimised away.
std::atomic<uint32_t> g_skipWritesSink{0};

inline uint64_t loadBigEndian64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return __builtin_bswap64(v);
}

// n bits (n <= 32) at bit position pos, reading byte by byte; the caller has
// checked that they lie inside the data.
inline uint32_t readBitsCareful(const uint8_t* data, uint64_t pos, unsigned n)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        const uint64_t k = pos + i;
        v = (v << 1) | ((data[k >> 3] >> (7 - (k & 7))) & 1u);
    }
    return v;
}

struct UnitFields {
    uint32_t max;
    uint32_t min;
    uint32_t codesLow;  // codes 0..7, code 0 in the top three of 24 bits
    uint32_t codesHigh; // codes 8..15
};

// Reads the unit at bit pos; false when its 68 bits pass the end of the data.
inline bool readUnit(const uint8_t* data, uint64_t size, uint64_t pos, UnitFields& f)
{
    if (pos + kUnitBits > size * 8)
        return false;
    const uint64_t byte = pos >> 3;
    const unsigned shift = unsigned(pos & 7);
    if (byte + 13 <= size) {
        // Bits 0..43 of the unit lie in the first word (shift <= 7), bits
        // 44..67 in the word that starts five bytes later.
        const uint64_t w0 = loadBigEndian64(data + byte) << shift;
        f.max = uint32_t(w0 >> 54);
        f.min = uint32_t(w0 >> 44) & 0x3FFu;
        f.codesLow = uint32_t(w0 >> 20) & 0xFFFFFFu;
        const uint64_t w1 = loadBigEndian64(data + byte + 5);
        f.codesHigh = uint32_t(w1 >> (36 - shift)) & 0xFFFFFFu;
        return true;
    }
    f.max = readBitsCareful(data, pos, 10);
    f.min = readBitsCareful(data, pos + 10, 10);
    f.codesLow = readBitsCareful(data, pos + 20, 24);
    f.codesHigh = readBitsCareful(data, pos + 44, 24);
    return true;
}

inline void storeUnit(const UnitFields& f, const uint16_t* levels, const KrvcPassEntry& pass,
                      uint32_t x, uint16_t* samples)
{
    const uint16_t* offsets = levels + kLevelEntryWidth * ((f.max - f.min) & 1023u) + 2;
    uint16_t lut[8];
    for (int k = 0; k < 7; ++k)
        lut[k] = uint16_t(f.min + offsets[k]);
    lut[7] = uint16_t(f.max);

    uint16_t* r0 = samples + pass.rowOffset[0] + x;
    uint16_t* r1 = samples + pass.rowOffset[1] + x;
    uint16_t* r2 = samples + pass.rowOffset[2] + x;
    uint16_t* r3 = samples + pass.rowOffset[3] + x;
    const uint32_t lo = f.codesLow;
    const uint32_t hi = f.codesHigh;
    r0[0] = lut[(lo >> 21) & 7];
    r0[2] = lut[(lo >> 18) & 7];
    r0[4] = lut[(lo >> 15) & 7];
    r0[6] = lut[(lo >> 12) & 7];
    r1[0] = lut[(lo >> 9) & 7];
    r1[2] = lut[(lo >> 6) & 7];
    r1[4] = lut[(lo >> 3) & 7];
    r1[6] = lut[lo & 7];
    r2[0] = lut[(hi >> 21) & 7];
    r2[2] = lut[(hi >> 18) & 7];
    r2[4] = lut[(hi >> 15) & 7];
    r2[6] = lut[(hi >> 12) & 7];
    r3[0] = lut[(hi >> 9) & 7];
    r3[2] = lut[(hi >> 6) & 7];
    r3[4] = lut[(hi >> 3) & 7];
    r3[6] = lut[hi & 7];
}

} // namespace

bool decodeFrameSequential(const KrvcFrameLayout& layout, const FrameDecodeJob& job)
{
    const uint16_t* levels = levelTable();
    const auto& passes = layout.passes();
    const auto& units = layout.units();
    const auto& paddings = layout.paddings();
    const uint64_t totalBits = job.size * 8;
    uint64_t pos = 0;
    size_t pad = 0;
    for (size_t u = 0; u < units.size(); ++u) {
        UnitFields f;
        if (!readUnit(job.data, job.size, pos, f))
            return false;
        pos += kUnitBits;
        storeUnit(f, levels, passes[units[u].pass], units[u].x, job.samples);
        while (pad < paddings.size() && paddings[pad].unitsBefore == u + 1) {
            if (pos + paddings[pad].bits > totalBits)
                return false;
            pos += paddings[pad].bits;
            ++pad;
        }
    }
    return true;
}

uint64_t decodeBlocks(const KrvcFrameLayout& layout, const FrameDecodeJob& job, uint64_t first,
                      uint64_t last, const std::atomic<uint64_t>* failedBlock)
{
    const uint16_t* levels = levelTable();
    const KrvcPassEntry* passes = layout.passes().data();
    const KrvcUnitEntry* units = layout.units().data();
    const KrvcBlockEntry* blocks = layout.blocks().data();
    uint64_t result = kNoFailure;
    uint32_t sink = 0;
    for (uint64_t b = first; b < last && result == kNoFailure; ++b) {
        if (failedBlock && failedBlock->load(std::memory_order_relaxed) != kNoFailure)
            break;
        const KrvcBlockEntry& block = blocks[b];
        uint64_t pos = block.bitOffset;
        for (uint32_t i = 0; i < block.unitCount; ++i, pos += kUnitBits) {
            UnitFields f;
            if (!readUnit(job.data, job.size, pos, f)) {
                result = b;
                break;
            }
            if (job.skipWrites) {
                sink ^= f.max ^ (f.min << 10) ^ f.codesLow ^ f.codesHigh;
                continue;
            }
            const KrvcUnitEntry& unit = units[block.firstUnit + i];
            storeUnit(f, levels, passes[unit.pass], unit.x, job.samples);
        }
    }
    if (job.skipWrites)
        g_skipWritesSink.fetch_xor(sink, std::memory_order_relaxed);
    return result;
}

} // namespace korvane::core::krvc
