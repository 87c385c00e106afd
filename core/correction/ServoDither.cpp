/*
 * Generates pseudo-random dither tables and keeps one per length for the life of the process.
 * Lookup and build run under one mutex, so concurrent callers asking for a length share a single
 * table.
 */
#include "core/correction/ServoDither.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <unordered_map>

namespace korvane::core {

namespace {

std::mutex& ditherMutex()
{
    static std::mutex m;
    return m;
}

std::unordered_map<int32_t, std::shared_ptr<const ServoDitherTable>>& ditherCache()
{
    static std::unordered_map<int32_t, std::shared_ptr<const ServoDitherTable>> cache;
    return cache;
}

std::shared_ptr<const ServoDitherTable> buildTable(int32_t n)
{
    auto table = std::make_shared<ServoDitherTable>(static_cast<size_t>(n));
    // The fixed seed makes equal lengths give equal tables. Dropping 8 bits leaves 24, which a
    // float holds exactly, so u1 and u2 lie in [0, 1) and their sum minus 1 in [-1, 1): 0.25 and
    // 0.5 give -0.25.
    std::mt19937 gen(42);
    const float scale = 1.0f / 16777216.0f; // 2^-24
    for (int32_t i = 0; i < n; ++i) {
        const float u1 = static_cast<float>(gen() >> 8) * scale;
        const float u2 = static_cast<float>(gen() >> 8) * scale;
        (*table)[static_cast<size_t>(i)] = (u2 - 1.0f) + u1;
    }
    return table;
}

} // namespace

std::shared_ptr<const ServoDitherTable> servoDitherTable(int32_t n)
{
    if (n <= 0) {
        static const auto empty = std::make_shared<const ServoDitherTable>();
        return empty;
    }
    std::lock_guard<std::mutex> lock(ditherMutex());
    auto& cache = ditherCache();
    auto it = cache.find(n);
    if (it != cache.end()) {
        return it->second;
    }
    auto table = buildTable(n);
    cache.emplace(n, table);
    return table;
}

void fillServoDitherTable(int32_t n, float* out)
{
    if (!out || n <= 0) {
        return;
    }
    const auto table = servoDitherTable(n);
    std::copy(table->begin(), table->end(), out);
}

} // namespace korvane::core
