#pragma once
// Byte-level pieces of the clip trim: the fixed frame size of a KRVC clip and
// a chunked stream copy that reports after every chunk.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace korvane::app {

inline constexpr uint64_t kKrvcHeaderAreaBytes = 4096;

// Called after every chunk with (bytes copied so far, bytes to copy); false
// stops the copy.
using CopyChunkCallback = std::function<bool(uint64_t copied, uint64_t total)>;

// 64 bytes per 28 columns for every group of 4 rows; 0 when a side is 0 or
// the size does not fit in 64 bits.
uint64_t krvcFrameBytes(uint32_t width, uint32_t height);

// Buffer size for copying byteCount bytes: the count itself up to 256 KiB
// (at least 1), 8 MiB from 8 MiB on, the next power of two in between.
uint64_t copyChunkSize(uint64_t byteCount);

// Copies exactly byteCount bytes from the current positions; false on a short
// read, a write error or a callback that answered false.
[[nodiscard]] bool copyStreamBytes(std::istream& in, std::ostream& out, uint64_t byteCount, uint64_t& copied,
                     const CopyChunkCallback& onChunk);

} // namespace korvane::app
