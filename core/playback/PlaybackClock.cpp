/*
 * Keeps a position as a base plus the steady-clock time since a start instant, multiplied by the
 * rate. Reading the position changes nothing; the operations that stop the clock or change its
 * rate first fold the elapsed part into the base. One mutex guards all four fields, so a reader
 * cannot see a new base with an old start instant.
 */
#include "core/playback/PlaybackClock.h"

namespace korvane::core {

// The caller must hold mutex_ and have checked running_, since startTime_ is stale while the clock
// is stopped.
int64_t PlaybackClock::advanceLocked(Clock::time_point now) const
{
    // Whole microseconds first, then the rate, truncating both times.
    const int64_t elapsedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - startTime_).count();
    const int64_t elapsedUs = elapsedNs / 1000;
    return static_cast<int64_t>(static_cast<double>(elapsedUs) * rate_);
}

int64_t PlaybackClock::positionUs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_)
        return basePositionUs_;
    return basePositionUs_ + advanceLocked(Clock::now());
}

void PlaybackClock::start(int64_t positionUs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_)
        return;
    basePositionUs_ = positionUs;
    startTime_ = Clock::now();
    running_ = true;
}

void PlaybackClock::pause()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_)
        return;
    basePositionUs_ += advanceLocked(Clock::now());
    running_ = false;
}

void PlaybackClock::setRate(double rate)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) {
        // One instant serves both the fold and the new start, so no time is lost or counted twice
        // between them.
        const Clock::time_point now = Clock::now();
        basePositionUs_ += advanceLocked(now);
        startTime_ = now;
    }
    rate_ = rate;
}

void PlaybackClock::setPositionUs(int64_t positionUs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    basePositionUs_ = positionUs;
    // Without a new start instant, the time before the move would be added to the new position.
    if (running_)
        startTime_ = Clock::now();
}

void PlaybackClock::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    basePositionUs_ = 0;
}

double PlaybackClock::rate() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rate_;
}

bool PlaybackClock::isRunning() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

} // namespace korvane::core
