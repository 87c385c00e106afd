/*
 * Picks a kernel for a frame decode and supplies the portable one. The walk templates read the
 * units and hand them, alone or as even and odd neighbours, to a store that turns codes into
 * levels and writes the samples. decodeFrameSequential() follows the bit stream from its start,
 * while decodeBlocks() uses the block table's offsets and can therefore take any range of blocks
 * on its own.
 */
#include "core/decode/KrvcFrameDecode.h"

#include "core/decode/KrvcFrameDecodeWalk.h"
#include "core/decode/KrvcLevelTable.h"

namespace korvane::core::krvc {

#if defined(__x86_64__) || defined(__i386__)
// The SSSE3 kernel (KrvcFrameDecodeSsse3.cpp).
bool decodeFrameSequentialSsse3(const KrvcFrameLayout& layout, const FrameDecodeJob& job);
uint64_t decodeBlocksSsse3(const KrvcFrameLayout& layout, const FrameDecodeJob& job, uint64_t first, uint64_t last,
                           const std::atomic<uint64_t>* failedBlock, uint32_t& sink);
#endif

namespace {

// Keeps the decode of the skip-writes mode from being optimised away.
std::atomic<uint32_t> g_skipWritesSink{0};

struct PortableStore {
    const uint16_t* levels = levelTable();

    void single(const walk::UnitFields& f, const KrvcPassEntry& pass, uint32_t x, uint16_t* samples) const
    {
        uint16_t lut[8];
        unitLevels(f.max, f.min, lut);
        for (int r = 0; r < 4; ++r) {
            uint16_t* row = samples + pass.rowOffset[r] + x;
            const uint32_t codes = walk::rowCodes(f, r);
            // The first code sits in the top three bits: the word 101 010 111 000 writes lut[5],
            // lut[2], lut[7] and lut[0] to columns x, x + 2, x + 4 and x + 6. The columns between
            // belong to the odd neighbour.
            row[0] = lut[(codes >> 9) & 7];
            row[2] = lut[(codes >> 6) & 7];
            row[4] = lut[(codes >> 3) & 7];
            row[6] = lut[codes & 7];
        }
    }

    void pair(const walk::UnitFields& even, const walk::UnitFields& odd, const KrvcPassEntry& pass, uint32_t x,
              uint16_t* samples) const
    {
        single(even, pass, x, samples);
        single(odd, pass, x + 1, samples);
    }
};

bool useSimd(DecodeKernel kernel)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool available = __builtin_cpu_supports("ssse3");
    return kernel == DecodeKernel::Best && available;
#else
    (void)kernel;
    return false;
#endif
}

} // namespace

bool decodeFrameSequential(const KrvcFrameLayout& layout, const FrameDecodeJob& job, DecodeKernel kernel)
{
#if defined(__x86_64__) || defined(__i386__)
    if (useSimd(kernel))
        return decodeFrameSequentialSsse3(layout, job);
#endif
    PortableStore store;
    return walk::sequential(layout, job, store);
}

// A range may end between an even unit and its odd partner: block 0 of a wide pass ends with the
// unit at column 24, and the one at column 25 opens block 1. Each half is then stored by single(),
// so the samples do not depend on how the blocks are divided.
uint64_t decodeBlocks(const KrvcFrameLayout& layout, const FrameDecodeJob& job, uint64_t first, uint64_t last,
                      const std::atomic<uint64_t>* failedBlock, DecodeKernel kernel)
{
    uint32_t sink = 0;
    uint64_t result = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (useSimd(kernel)) {
        result = decodeBlocksSsse3(layout, job, first, last, failedBlock, sink);
    } else
#endif
    {
        PortableStore store;
        result = walk::blocks(layout, job, first, last, failedBlock, store, sink);
    }
    // Calls on different threads may get here together, hence the atomic; relaxed order is enough
    // because no other data depends on this value.
    if (job.skipWrites)
        g_skipWritesSink.fetch_xor(sink, std::memory_order_relaxed);
    return result;
}

} // namespace korvane::core::krvc
