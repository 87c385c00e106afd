// The decoder cache: settings, look-up and hand-out, what stays cached, and
// releasing entries.
#include "app/files/DecoderCache.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include <sys/stat.h>

#include "common/EnvInt.h"
#include "common/Environment.h"
#include "common/Logging.h"
#include "core/decode/Decoder.h"
#include "core/decode/KrvcDecoderBase.h"

namespace {

// Whole seconds, so entries used within the same second have equal ages and evict has to break the
// tie.
int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Values that do not parse, are out of range or are unknown leave the present setting as it is; a
// size of 0 or 11 is ignored and not clamped as in setMaxCount. Nothing is evicted here.
void DecoderCache::readSettingsFromEnvironment()
{
    if (const std::optional<long long> size = korvane::app::envInteger("KORVANE_DECODER_CACHE_SIZE")) {
        if (*size >= 1 && *size <= 10) {
            maxCount_ = static_cast<int32_t>(*size);
            LogStream(LogLevel::Info) << "[FileManager] Decoder cache size set to " << maxCount_
                                      << " (from env)";
        }
    }
    if (const std::optional<std::string> policy = korvane::app::envText("KORVANE_DECODER_CACHE_POLICY")) {
        std::string p(*policy);
        // tolower is undefined for negative values, which a plain char may hold, hence the cast.
        for (char& c : p)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (p == "none") {
            policy_ = DecoderCachePolicy::None;
            LogStream(LogLevel::Info) << "[FileManager] Decoder cache policy: None";
        } else if (p == "lru") {
            policy_ = DecoderCachePolicy::LRU_Limited;
            LogStream(LogLevel::Info) << "[FileManager] Decoder cache policy: LRU_Limited";
        } else if (p == "currentonly") {
            policy_ = DecoderCachePolicy::CurrentOnly;
            LogStream(LogLevel::Info) << "[FileManager] Decoder cache policy: CurrentOnly";
        }
    }
}

// Brings the cache in line with the policy. Removing an entry drops only the cache's reference, so
// a decoder that lookup handed out lives on while its user holds it. A negative currentIndex means
// there is no current clip, and CurrentOnly then empties the cache.
void DecoderCache::evict(int currentIndex)
{
    switch (policy_) {
    case DecoderCachePolicy::None:
        if (!entries_.empty()) {
            LogStream(LogLevel::Info) << "[FileManager] Policy=None, clearing all decoders";
            entries_.clear();
        }
        break;
    case DecoderCachePolicy::CurrentOnly: {
        Entries kept;
        if (currentIndex >= 0) {
            const auto it = entries_.find(currentIndex);
            if (it != entries_.end())
                kept.emplace(it->first, it->second);
        }
        // kept is a subset of the entries, so equal sizes mean there is nothing to evict.
        if (kept.size() != entries_.size()) {
            LogStream(LogLevel::Info) << "[FileManager] Policy=CurrentOnly, evicted "
                                      << (entries_.size() - kept.size()) << " decoders";
            entries_ = std::move(kept);
        }
        break;
    }
    case DecoderCachePolicy::LRU_Limited:
        // Removes the least recently used entry until the limit holds, passing over the current
        // one. With a limit of 2, last uses of 100, 90 and 110 for indexes 0, 1 and 2, and index 1
        // current, index 0 goes.
        while (static_cast<int>(entries_.size()) > maxCount_) {
            auto victim = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->first == currentIndex)
                    continue;
                // Key order breaks ties: the first of equal ages goes.
                if (victim == entries_.end() || it->second.lastUsed < victim->second.lastUsed)
                    victim = it;
            }
            // Only the current entry is left; erasing end() would be undefined.
            if (victim == entries_.end())
                break;
            LogStream(LogLevel::Info) << "[FileManager] LRU eviction: removing decoder for index "
                                      << victim->first;
            entries_.erase(victim);
        }
        break;
    }
}

void DecoderCache::release(int index)
{
    const auto it = entries_.find(index);
    if (it == entries_.end())
        return;
    LogStream(LogLevel::Info) << "[FileManager] Releasing decoder for index " << index;
    entries_.erase(it);
}

// Keeps the keys in step with the clip list after a removal: with 0, 1 and 3 cached, removing 1
// leaves 0 and 2. Releasing the entry first frees its key, so a shifted one cannot collide with
// it.
void DecoderCache::removeIndex(int index)
{
    release(index);
    Entries renumbered;
    for (auto& [key, entry] : entries_)
        renumbered.emplace(key > index ? key - 1 : key, std::move(entry));
    entries_ = std::move(renumbered);
}

void DecoderCache::setPolicy(DecoderCachePolicy policy, int currentIndex)
{
    if (policy == policy_)
        return;
    LogStream(LogLevel::Info) << "[FileManager] Changing decoder cache policy from "
                              << static_cast<int>(policy_) << " to "
                              << static_cast<int>(policy);
    // Stored before the call below, because evict acts on policy_.
    policy_ = policy;
    if (policy == DecoderCachePolicy::None)
        entries_.clear();
    else
        evict(currentIndex);
}

void DecoderCache::setMaxCount(int n, int currentIndex)
{
    n = std::clamp(n, 1, 10);
    if (n == maxCount_)
        return;
    LogStream(LogLevel::Info) << "[FileManager] Max cached decoders: " << maxCount_
                              << " -> " << n;
    maxCount_ = n;
    evict(currentIndex);
}

// Returns null both for a missing entry and for a stale one, which is also erased. A hit renews
// lastUsed, the value that eviction compares.
std::shared_ptr<korvane::core::Decoder> DecoderCache::lookup(int index, const std::string& name,
                                                             FileCheck check)
{
    const auto cached = entries_.find(index);
    if (cached == entries_.end())
        return nullptr;
    if (isStale(cached->second, check)) {
        LogStream(LogLevel::Warn) << "[FileManager] Dropping stale cached decoder for index "
                                  << index << ": " << name;
        entries_.erase(cached);
        return nullptr;
    }
    cached->second.lastUsed = nowSeconds();
    return cached->second.decoder;
}

// Replaces an entry already held for the index. The closing evict may remove the new entry at
// once, as it does under None, or under CurrentOnly when index is not the current one, so callers
// must keep their own reference.
void DecoderCache::insert(int index, std::shared_ptr<korvane::core::Decoder> decoder,
                          int currentIndex)
{
    DecoderCacheEntry entry;
    // Has to come before the move, which leaves the pointer null and would make the estimate 0.
    entry.estimatedMemoryMB = estimateMemoryMB(decoder);
    entry.decoder = std::move(decoder);
    entry.lastUsed = nowSeconds();
    const uint64_t estimate = entry.estimatedMemoryMB;
    entries_[index] = std::move(entry);
    LogStream(LogLevel::Info) << "[FileManager] Cached decoder for index " << index << " (est. "
                              << estimate << " MB)";
    evict(currentIndex);
}

// Decoders of other types are never stale. The checks that need no file access come first, and
// stat is skipped when the caller has already checked the file.
bool DecoderCache::isStale(const DecoderCacheEntry& entry, FileCheck check)
{
    const auto krvc = std::dynamic_pointer_cast<korvane::core::KrvcDecoderBase>(entry.decoder);
    if (!krvc)
        return false;
    const int error = krvc->lastError();
    if (error == korvane::core::DecoderError::SourceUnavailable
        || error == korvane::core::DecoderError::DecodeFailed)
        return true;
    const std::string& path = krvc->filePath();
    if (path.empty())
        return true;
    if (check == FileCheck::AlreadyChecked)
        return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0;
}

uint64_t DecoderCache::estimateMemoryMB(const std::shared_ptr<korvane::core::Decoder>& decoder)
{
    if (!decoder)
        return 0;
    const double w = std::max(0, decoder->width());
    const double h = std::max(0, decoder->height());
    // The product is truncated before the fixed 100 is added: 1920x1080 gives 20.7, so 120.
    // Negative sizes count as 0 and give 100.
    return static_cast<uint64_t>(w * h / 1000000.0 * 2.0 * 5.0) + 100;
}
