#pragma once
// Decoder of raw DEFLATE streams (no zlib or gzip wrapper) for the entries of
// the calibration archive. Every failure throws std::runtime_error.

#include <cstdint>
#include <vector>

namespace korvane::core {

inline constexpr uint64_t kInflateOutputLimit = 512ull * 1024ull * 1024ull;

// Decodes size bytes at data. expectedSize 0 means "not known"; otherwise the
// output must have exactly that length. The output never grows beyond
// outputLimit bytes.
std::vector<uint8_t> inflateEntry(const uint8_t* data, uint64_t size, uint64_t expectedSize,
                                  uint64_t outputLimit = kInflateOutputLimit);

} // namespace korvane::core
