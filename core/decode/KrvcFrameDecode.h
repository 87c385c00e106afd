#pragma once
// Decoding the units of one KRVC frame into a width x height sample buffer.

#include <atomic>
#include <cstdint>

#include "core/decode/KrvcFrameLayout.h"

namespace korvane::core::krvc {

// The compressed bytes of one frame and the buffer they decode into.
struct FrameDecodeJob {
    const uint8_t* data = nullptr;
    uint64_t size = 0;          // bytes at data
    uint16_t* samples = nullptr; // width * height samples, stride width
    bool skipWrites = false;    // block decode only: decode but store nothing (measurement aid)
};

// Which reconstruction to use: the fastest the processor supports, or the
// portable one (the same samples; tests compare the two).
enum class DecodeKernel { Best, Portable };

// Walks the frame's units in stream order with a running bit position,
// skipping the padding runs. False when a unit or a padding run would pass
// the end of the data; samples decoded before that are stored. Always
// stores (skipWrites is not looked at).
bool decodeFrameSequential(const KrvcFrameLayout& layout, const FrameDecodeJob& job,
                           DecodeKernel kernel = DecodeKernel::Best);

// Decodes blocks [first, last) of the block table, each from its own bit
// offset. Returns the index of the first block whose units run past the
// data, or UINT64_MAX when all fit. Stops early once *failedBlock (when
// given) drops below UINT64_MAX, which other threads may set.
uint64_t decodeBlocks(const KrvcFrameLayout& layout, const FrameDecodeJob& job, uint64_t first,
                      uint64_t last, const std::atomic<uint64_t>* failedBlock = nullptr,
                      DecodeKernel kernel = DecodeKernel::Best);

} // namespace korvane::core::krvc
