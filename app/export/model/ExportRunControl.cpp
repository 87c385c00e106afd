/*
 * Implements the pause waits of an export run and the arithmetic behind its progress figures. Both
 * waits test holding(), so a cancel ends a pause just as a resume does. The arithmetic works in
 * integers and rounds down.
 */
#include "app/export/model/ExportRunControl.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace korvane::app {

void ExportRunControl::waitForResume(std::chrono::milliseconds slice) const
{
    if (!canWait())
        return;
    std::unique_lock<std::mutex> lock(*pauseMutex);
    pauseCondition->wait_for(lock, slice, [this] { return !holding(); });
}

std::chrono::steady_clock::duration ExportRunControl::waitWhilePaused(
    std::chrono::milliseconds poll) const
{
    using Clock = std::chrono::steady_clock;
    if (!holding())
        return Clock::duration::zero();
    const Clock::time_point start = Clock::now();
    if (canWait()) {
        std::unique_lock<std::mutex> lock(*pauseMutex);
        // This wait has no time limit, so whoever clears the pause flag or sets the cancel flag
        // must also notify the condition.
        pauseCondition->wait(lock, [this] { return !holding(); });
    } else {
        while (holding())
            std::this_thread::sleep_for(poll);
    }
    return Clock::now() - start;
}

int wholeSeconds(std::chrono::steady_clock::duration d)
{
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    return static_cast<int>(std::clamp<int64_t>(s, 0, std::numeric_limits<int>::max()));
}

int percentOf(uint64_t part, uint64_t whole)
{
    if (whole == 0)
        return 0;
    // The product is formed in 128 bits because part * 100 can exceed 64. Rounding down means 199
    // of 200 gives 99, so 100 appears only when part reaches whole.
    const unsigned __int128 p = static_cast<unsigned __int128>(part) * 100 / whole;
    return static_cast<int>(std::min<unsigned __int128>(p, 100));
}

int remainingSeconds(uint64_t done, uint64_t total, int elapsedSeconds)
{
    if (done == 0)
        return -1;
    // Also keeps total - done below from wrapping around, as both are unsigned.
    if (done >= total)
        return 0;
    const uint64_t elapsed = static_cast<uint64_t>(std::max(elapsedSeconds, 0));
    // With 25 of 100 done in 10 seconds, 75 * 10 / 25 gives 30 seconds left.
    const unsigned __int128 r = static_cast<unsigned __int128>(total - done) * elapsed / done;
    return static_cast<int>(std::min<unsigned __int128>(r, std::numeric_limits<int>::max()));
}

} // namespace korvane::app
