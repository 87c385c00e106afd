/*
 * Fills the parallel decode settings from the environment, with defaults that depend on the source
 * and the queue size.
 */
#include "core/playback/ParallelDecodeSettings.h"

#include <algorithm>
#include <optional>

#include "common/EnvInt.h"

namespace korvane::core {

ParallelDecodeSettings parallelDecodeSettings(bool multiFrameDng, uint64_t queueMax)
{
    ParallelDecodeSettings s;

    const std::optional<long long> threads = app::envInteger("KORVANE_DECODE_THREADS");
    // A number that is set gets clamped, so 0 or less means one worker; for the two settings
    // below, such a number selects the default instead.
    if (!threads)
        s.threads = multiFrameDng ? 2 : 1;
    else
        s.threads = static_cast<int>(std::clamp<long long>(*threads, 1, 1024));

    const std::optional<long long> prefetch = app::envInteger("KORVANE_DECODE_PREFETCH");
    // With a queueMax of 8 the default is 32 frames, or 16 for a DNG sequence; small queues still
    // get 8.
    if (prefetch && *prefetch > 0)
        s.prefetch = static_cast<uint64_t>(std::min<long long>(*prefetch, 1024));
    else
        s.prefetch = std::max<uint64_t>(8, (multiFrameDng ? 2 : 4) * queueMax);

    const std::optional<long long> chunk = app::envInteger("KORVANE_DECODE_CHUNK");
    if (chunk && *chunk > 0)
        s.chunk = static_cast<uint64_t>(std::min<long long>(*chunk, 64));
    else
        s.chunk = multiFrameDng ? 1 : 4;
    return s;
}

bool rebuiltPlayerPrefetchAllowed()
{
    const std::optional<long long> v = app::envInteger("KORVANE_REBUILT_ENABLE_PLAYER_PREFETCH");
    return v && *v > 0;
}

} // namespace korvane::core
