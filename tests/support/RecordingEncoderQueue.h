#pragma once
// Test double of the video encoder's frame queue: keeps every frame it takes
// and refuses frames while `refuse` is set.

#include "core/isp/EncoderFrameQueue.h"

#include <mutex>
#include <vector>

namespace korvane::test {

class RecordingEncoderQueue : public korvane::core::EncoderFrameQueue {
public:
    bool enqueueFrame(korvane::core::RGBFrame&& frame, const std::atomic<bool>* cancelFlag,
                      int64_t timeoutMs) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastTimeoutMs = timeoutMs;
        if (refuse || (cancelFlag && cancelFlag->load()))
            return false;
        frames.push_back(std::move(frame));
        return true;
    }

    std::mutex mutex;
    std::vector<korvane::core::RGBFrame> frames;
    bool refuse = false;
    int64_t lastTimeoutMs = 0;
};

} // namespace korvane::test
