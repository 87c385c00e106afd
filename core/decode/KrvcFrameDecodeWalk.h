#pragma once
// Internal to the KRVC frame decode: reading units and walking a frame's
// units in stream order, shared by the portable and the SIMD kernels. Each
// kernel supplies a Store with single(fields, pass, x) for a unit alone and
// pair(even, odd, pass, x) for an even unit at x (a multiple of 8) with the
// odd unit at x + 1 of the same pass.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/decode/KrvcFormat.h"
#include "core/decode/KrvcFrameDecode.h"
#include "core/decode/KrvcFrameLayout.h"

namespace korvane::core::krvc::walk {

inline constexpr uint64_t kNoFailure = std::numeric_limits<uint64_t>::max();

struct UnitFields {
    uint32_t max;
    uint32_t min;
    uint32_t codesLow;  // codes 0..7 (pass rows 0 and 1), code 0 in the top three of 24 bits
    uint32_t codesHigh; // codes 8..15 (pass rows 2 and 3)
};

static inline uint64_t loadBigEndian64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return __builtin_bswap64(v);
}

// n bits (n <= 32) at bit position pos, byte by byte; the caller has checked
// that they lie inside the data.
static inline uint32_t readBitsCareful(const uint8_t* data, uint64_t pos, unsigned n)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        const uint64_t k = pos + i;
        v = (v << 1) | ((data[k >> 3] >> (7 - (k & 7))) & 1u);
    }
    return v;
}

// Reads the unit at bit pos; false when its 68 bits pass the end of the data.
static inline bool readUnit(const uint8_t* data, uint64_t size, uint64_t pos, UnitFields& f)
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

// The twelve code bits of pass row r (four codes, the first in the top bits).
static inline uint32_t rowCodes(const UnitFields& f, int r)
{
    const uint32_t word = r < 2 ? f.codesLow : f.codesHigh;
    return (r % 2 == 0 ? word >> 12 : word) & 0xFFFu;
}

// Pairs each even unit with the odd unit that follows it in the same pass.
template <class Store>
class PairingWriter {
public:
    PairingWriter(const KrvcFrameLayout& layout, uint16_t* samples, Store& store)
        : passes_(layout.passes().data()), samples_(samples), store_(store)
    {
    }

    void put(const UnitFields& f, const KrvcUnitEntry& u)
    {
        if (pending_) {
            pending_ = false;
            if (u.pass == pendingUnit_.pass && u.x == pendingUnit_.x + 1u) {
                store_.pair(pendingFields_, f, passes_[u.pass], pendingUnit_.x, samples_);
                return;
            }
            store_.single(pendingFields_, passes_[pendingUnit_.pass], pendingUnit_.x, samples_);
        }
        if ((u.x & 7u) == 0) {
            pending_ = true;
            pendingFields_ = f;
            pendingUnit_ = u;
            return;
        }
        store_.single(f, passes_[u.pass], u.x, samples_);
    }

    void flush()
    {
        if (pending_)
            store_.single(pendingFields_, passes_[pendingUnit_.pass], pendingUnit_.x, samples_);
        pending_ = false;
    }

private:
    const KrvcPassEntry* passes_;
    uint16_t* samples_;
    Store& store_;
    bool pending_ = false;
    UnitFields pendingFields_{};
    KrvcUnitEntry pendingUnit_{};
};

template <class Store>
bool sequential(const KrvcFrameLayout& layout, const FrameDecodeJob& job, Store& store)
{
    const auto& units = layout.units();
    const auto& paddings = layout.paddings();
    PairingWriter<Store> writer(layout, job.samples, store);
    const uint64_t totalBits = job.size * 8;
    uint64_t pos = 0;
    size_t pad = 0;
    bool ok = true;
    for (size_t u = 0; u < units.size() && ok; ++u) {
        UnitFields f;
        if (!readUnit(job.data, job.size, pos, f)) {
            ok = false;
            break;
        }
        pos += kUnitBits;
        writer.put(f, units[u]);
        while (pad < paddings.size() && paddings[pad].unitsBefore == u + 1) {
            if (pos + paddings[pad].bits > totalBits) {
                ok = false;
                break;
            }
            pos += paddings[pad].bits;
            ++pad;
        }
    }
    writer.flush();
    return ok;
}

template <class Store>
uint64_t blocks(const KrvcFrameLayout& layout, const FrameDecodeJob& job, uint64_t first, uint64_t last,
                const std::atomic<uint64_t>* failedBlock, Store& store, uint32_t& sink)
{
    const KrvcUnitEntry* units = layout.units().data();
    const KrvcBlockEntry* blockTable = layout.blocks().data();
    PairingWriter<Store> writer(layout, job.samples, store);
    uint64_t result = kNoFailure;
    for (uint64_t b = first; b < last && result == kNoFailure; ++b) {
        if (failedBlock && failedBlock->load(std::memory_order_relaxed) != kNoFailure)
            break;
        const KrvcBlockEntry& block = blockTable[b];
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
            writer.put(f, units[block.firstUnit + i]);
        }
    }
    writer.flush();
    return result;
}

} // namespace korvane::core::krvc::walk
