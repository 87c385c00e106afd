#pragma once
// The file list's cache of open decoders: policy and entry.

#include <cstdint>
#include <memory>

namespace korvane::core {
class Decoder;
}

enum class DecoderCachePolicy : int {
    None = 0,        // nothing stays cached
    CurrentOnly = 1, // only the current file's decoder stays
    LRU_Limited = 2, // at most maxCachedDecoders, least recently used go first
};

struct DecoderCacheEntry {
    std::shared_ptr<korvane::core::Decoder> decoder;
    int64_t lastUsed = 0;         // seconds since the Unix epoch of the last hand-out
    uint64_t estimatedMemoryMB = 0;
};
