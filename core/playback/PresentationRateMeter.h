#pragma once
// Measures how many frames per second playback actually presents; the
// presenting thread notes frames, any thread may read the rate or reset it.

#include <cstdint>
#include <mutex>

namespace korvane::core {

class PresentationRateMeter {
public:
    // Frames are counted over windows of at least this length.
    static constexpr int64_t kWindowNs = 500000000;

    // Forgets the measurement (playback started, paused or changed clip).
    void reset();
    // One new frame reached the screen at nowNs (steady clock).
    void notePresented(int64_t nowNs);
    // Frames per second over the last finished window; 0 before one has
    // finished. When no window has finished for two window lengths
    // (presentation stalled), the rate of the open window so far, counting
    // at least the overdue frame: a stall reads slow, never 0.
    double fps(int64_t nowNs) const;

private:
    mutable std::mutex mutex_;
    bool started_ = false;
    int64_t windowStartNs_ = 0;
    int64_t framesInWindow_ = 0;
    double lastFps_ = 0.0;
};

} // namespace korvane::core
