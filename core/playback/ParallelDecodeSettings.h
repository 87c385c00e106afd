#pragma once
// Worker count, look-ahead and run length of the engine's parallel decode
// from KORVANE_DECODE_THREADS, KORVANE_DECODE_PREFETCH and
// KORVANE_DECODE_CHUNK.

#include <cstdint>

namespace korvane::core {

struct ParallelDecodeSettings {
    int threads = 1;        // parallel decode runs with 2 or more
    uint64_t prefetch = 32; // frames waiting in the map before workers stop claiming
    uint64_t chunk = 4;     // frames per claimed run
};

// multiFrameDng: the source is a DNG sequence, whose defaults are two
// workers, runs of one frame and a shorter look-ahead.
ParallelDecodeSettings parallelDecodeSettings(bool multiFrameDng, uint64_t queueMax);

// With the current KRVC decoder, parallel decode is considered only when
// KORVANE_REBUILT_ENABLE_PLAYER_PREFETCH holds a number above 0.
bool rebuiltPlayerPrefetchAllowed();

} // namespace korvane::core
