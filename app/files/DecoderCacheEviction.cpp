// The decoder cache's policies: what stays cached, and releasing entries.
#include "app/files/FileInstanceManager.h"

#include <algorithm>

#include "common/Logging.h"

// Applies the active policy to decoderCache. Erasing an entry gives up the cache's share of the
// decoder, so a caller that still holds the shared_ptr can go on using it.
void FileInstanceManager::evictDecoders()
{
    switch (cachePolicy) {
    case DecoderCachePolicy::None:
        if (!decoderCache.empty()) {
            LogStream(LogLevel::Info) << "[FileManager] Policy=None, clearing all decoders";
            decoderCache.clear();
        }
        break;
    // With currentIndex negative, or the current file not cached, kept stays empty and the whole
    // cache is dropped.
    case DecoderCachePolicy::CurrentOnly: {
        std::map<int, DecoderCacheEntry> kept;
        if (currentIndex >= 0) {
            const auto it = decoderCache.find(currentIndex);
            if (it != decoderCache.end())
                kept.emplace(it->first, it->second);
        }
        // kept is a subset of decoderCache, so equal sizes mean equal contents and the map is left
        // alone.
        if (kept.size() != decoderCache.size()) {
            LogStream(LogLevel::Info) << "[FileManager] Policy=CurrentOnly, evicted "
                                      << (decoderCache.size() - kept.size()) << " decoders";
            decoderCache = std::move(kept);
        }
        break;
    }
    case DecoderCachePolicy::LRU_Limited:
        // One entry goes per pass. With a limit of 2, current index 1 and use times 0:50, 1:40,
        // 3:45, index 1 is skipped although it is oldest, and 3 goes.
        while (static_cast<int>(decoderCache.size()) > maxCachedDecoders) {
            auto victim = decoderCache.end();
            for (auto it = decoderCache.begin(); it != decoderCache.end(); ++it) {
                if (it->first == currentIndex)
                    continue;
                // Key order breaks ties: the first of equal ages goes.
                if (victim == decoderCache.end() || it->second.lastUsed < victim->second.lastUsed)
                    victim = it;
            }
            // No victim means that at most the current file's entry is left; erasing end() would
            // be undefined behaviour.
            if (victim == decoderCache.end())
                break;
            LogStream(LogLevel::Info) << "[FileManager] LRU eviction: removing decoder for index "
                                      << victim->first;
            decoderCache.erase(victim);
        }
        break;
    }
}

void FileInstanceManager::releaseDecoder(int index)
{
    const auto it = decoderCache.find(index);
    if (it == decoderCache.end())
        return;
    LogStream(LogLevel::Info) << "[FileManager] Releasing decoder for index " << index;
    decoderCache.erase(it);
}

// An empty path or one that findFile does not know leaves the cache untouched.
void FileInstanceManager::releaseDecoderForPath(const std::string& path)
{
    if (path.empty())
        return;
    int index = -1;
    if (findFile(path, index))
        releaseDecoder(index);
}

void FileInstanceManager::setDecoderCachePolicy(DecoderCachePolicy policy)
{
    if (policy == cachePolicy)
        return;
    LogStream(LogLevel::Info) << "[FileManager] Changing decoder cache policy from "
                              << static_cast<int>(cachePolicy) << " to "
                              << static_cast<int>(policy);
    // Must be set before evictDecoders(), which switches on it.
    cachePolicy = policy;
    if (policy == DecoderCachePolicy::None)
        decoderCache.clear();
    else
        evictDecoders();
}

void FileInstanceManager::setMaxCachedDecoders(int n)
{
    // 0 becomes 1 and 25 becomes 10, so the LRU limit set here leaves room for the current file.
    n = std::clamp(n, 1, 10);
    if (n == maxCachedDecoders)
        return;
    LogStream(LogLevel::Info) << "[FileManager] Max cached decoders: " << maxCachedDecoders
                              << " -> " << n;
    maxCachedDecoders = n;
    evictDecoders();
}
