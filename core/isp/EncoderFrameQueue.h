#pragma once
// What the GL ISP processor needs of the video encoder's worker: a bounded
// queue that developed frames are pushed into.

#include "core/isp/RGBFrame.h"

#include <atomic>
#include <cstdint>
#include <limits>

namespace korvane::core {

class EncoderFrameQueue {
public:
    static constexpr int64_t kNoTimeout = std::numeric_limits<int64_t>::max();

    virtual ~EncoderFrameQueue() = default;
    // Moves the frame into the queue, waiting while it is full: without limit
    // for kNoTimeout, otherwise until timeoutMs has passed or the cancel flag
    // is set. Returns false (and leaves the frame untouched) when the frame
    // was not taken.
    virtual bool enqueueFrame(RGBFrame&& frame, const std::atomic<bool>* cancelFlag,
                              int64_t timeoutMs) = 0;
};

} // namespace korvane::core
