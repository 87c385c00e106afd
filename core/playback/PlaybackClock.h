#pragma once
// The media clock of playback: where playback stands in clip microseconds,
// from a base position, a start instant on the steady clock and a signed
// rate. Knows nothing of frames. Every operation is safe from any thread.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace korvane::core {

class PlaybackClock {
public:
    PlaybackClock() = default;
    PlaybackClock(const PlaybackClock&) = delete;
    PlaybackClock& operator=(const PlaybackClock&) = delete;

    int64_t positionUs() const;
    // Starts from positionUs when stopped; ignored while running.
    void start(int64_t positionUs);
    // Freezes the position; nothing when stopped.
    void pause();
    // Folds the time so far in with the old rate, then takes the new one.
    void setRate(double rate);
    // Moves the position; a running clock continues from there.
    void setPositionUs(int64_t positionUs);
    // Stopped at 0; the rate stays.
    void reset();
    double rate() const;
    bool isRunning() const;

private:
    using Clock = std::chrono::steady_clock;

    // Clip microseconds advanced since startTime_ at the current rate.
    int64_t advanceLocked(Clock::time_point now) const;

    mutable std::mutex mutex_;
    bool running_ = false;
    double rate_ = 1.0;
    int64_t basePositionUs_ = 0;
    Clock::time_point startTime_{};
};

} // namespace korvane::core
