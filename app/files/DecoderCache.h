#pragma once
// The file list's cache of open decoders, keyed by list position: the
// policy of what stays open, hand-outs and releases. Knows nothing of the
// records it serves. GUI thread only; no locks.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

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

class DecoderCache {
public:
    using Entries = std::map<int, DecoderCacheEntry>;

    // Size and policy from KORVANE_DECODER_CACHE_SIZE (1..10) and
    // KORVANE_DECODER_CACHE_POLICY ("none", "lru", "currentonly", any case).
    void readSettingsFromEnvironment();

    // Whether a lookup asks the file system that the decoder's file is still
    // there (a caller that has just checked it off its thread does not).
    enum class FileCheck { Stat, AlreadyChecked };
    // The cached decoder of `index`, its use time renewed; empty on a miss.
    // A stale entry is dropped first (logged with `name`).
    std::shared_ptr<korvane::core::Decoder> lookup(int index, const std::string& name,
                                                   FileCheck check = FileCheck::Stat);
    // Caches an opened decoder for `index`, then applies the policy.
    void insert(int index, std::shared_ptr<korvane::core::Decoder> decoder, int currentIndex);
    // Applies the policy; `currentIndex` is never evicted by LRU_Limited.
    void evict(int currentIndex);
    void release(int index);
    // Drops `index` and moves the entries after it one position down.
    void removeIndex(int index);
    void clear() { entries_.clear(); }

    void setPolicy(DecoderCachePolicy policy, int currentIndex);
    // Clamped to 1..10.
    void setMaxCount(int n, int currentIndex);
    DecoderCachePolicy policy() const { return policy_; }
    int maxCount() const { return maxCount_; }
    const Entries& entries() const { return entries_; }

    // A KRVC decoder whose source went away or failed, or whose path is
    // gone; other decoders are never stale.
    static bool isStale(const DecoderCacheEntry& entry, FileCheck check = FileCheck::Stat);
    static uint64_t estimateMemoryMB(const std::shared_ptr<korvane::core::Decoder>& decoder);

private:
    Entries entries_;
    DecoderCachePolicy policy_ = DecoderCachePolicy::CurrentOnly;
    int32_t maxCount_ = 3;
};
