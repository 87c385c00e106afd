#pragma once
// The controls an export run hands its exporters (cancel flag, pause flag
// and the condition that wakes a paused exporter) and the progress
// arithmetic they share. Read from the export thread; the flags are set from
// any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korvane::app {

struct ExportRunControl {
    const std::atomic<bool>* cancelFlag = nullptr;
    const std::atomic<bool>* pauseFlag = nullptr;
    std::mutex* pauseMutex = nullptr;
    std::condition_variable* pauseCondition = nullptr;

    bool cancelRequested() const { return cancelFlag && cancelFlag->load(); }
    bool pauseRequested() const { return pauseFlag && pauseFlag->load(); }
    // Paused and not cancelled.
    bool holding() const { return pauseRequested() && !cancelRequested(); }
    // Whether a paused exporter can sleep until it is woken.
    bool canWait() const { return pauseMutex && pauseCondition; }

    // Sleeps on the condition until the run is resumed or cancelled, or at
    // most `slice`; returns at once without a condition.
    void waitForResume(std::chrono::milliseconds slice) const;
    // Blocks while holding(): on the condition, else polling every `poll`.
    // Returns the time spent paused.
    std::chrono::steady_clock::duration waitWhilePaused(
        std::chrono::milliseconds poll = std::chrono::milliseconds(20)) const;
};

// Whole seconds of a duration, 0 for negative ones, at most INT_MAX.
int wholeSeconds(std::chrono::steady_clock::duration d);
// part * 100 / whole, at most 100; 0 for an empty whole.
int percentOf(uint64_t part, uint64_t whole);
// Seconds left at the pace so far: -1 before the first unit is done, 0 once
// all are, at most INT_MAX.
int remainingSeconds(uint64_t done, uint64_t total, int elapsedSeconds);

} // namespace korvane::app
