#pragma once
// Decouples GPU rendering from video encoding: developed frames are pushed
// into a bounded queue and one worker thread feeds them to an FFmpegEncoder.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/export/video/ffmpeg/FFmpegEncoder.h"
#include "app/export/model/EncoderSettings.h"
#include "core/isp/EncoderFrameQueue.h"
#include "core/isp/RGBFrame.h"

namespace korvane::core {

// The members a run drives are virtual so that tests can stand in for the
// encoder (stalled writes, refused frames, failures).
class EncoderWorker : public EncoderFrameQueue {
public:
    EncoderWorker();
    ~EncoderWorker() override;
    EncoderWorker(const EncoderWorker&) = delete;
    EncoderWorker& operator=(const EncoderWorker&) = delete;

    // Opens a new encoder and starts the worker thread; false when already
    // running or when the encoder does not open (errorText() tells why).
    virtual bool start(const EncoderSettings& settings, size_t capacity);
    // Bounded push: waits while the queue is full, without limit for
    // kNoTimeout, else until the time-out passes or the cancel flag rises
    // (checked every 100 ms). The frame is moved only when true is returned.
    bool enqueueFrame(RGBFrame&& frame, const std::atomic<bool>* cancelFlag,
                      int64_t timeoutMs) override;
    virtual void pause();
    virtual void resume();
    // Ends the run: with drain every queued frame is encoded and the file
    // finished; without, the queue is discarded and the file abandoned.
    // False only when the encoder's close failed. Never call it from the
    // worker thread.
    virtual bool stop(bool drain);

    virtual int64_t queuedCount() const { return queued_.load(); }
    // Frames inside encodeFrame right now (0 or 1).
    virtual int64_t inflightCount() const { return inflight_.load(); }
    // Frames the encoder accepted.
    virtual int64_t encodedCount() const { return encoded_.load(); }
    // Packets written to the file.
    virtual int64_t writtenCount() const;
    virtual std::string errorText() const;
    virtual std::string failureText() const;
    virtual bool hasFailed() const { return failed_.load(); }
    FFmpegEncoder* encoder() const { return encoder_.get(); }
    // Name of the opened encoder; empty without one.
    virtual std::string encoderName() const;
    // The frame layout code and sample alignment the encoder takes best;
    // 2 (NV12) and false without an encoder.
    virtual int preferredInputLayout() const;
    virtual bool usesMsbAlignedSamples() const;

private:
    void threadMain();
    void setFailure(const std::string& text);

    std::unique_ptr<FFmpegEncoder> encoder_;
    std::deque<RGBFrame> queue_;
    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> accepting_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> queued_{0};
    std::atomic<int64_t> inflight_{0};
    std::atomic<int64_t> encoded_{0};
    std::atomic<int64_t> written_{0};
    std::atomic<int64_t> queueFullWaits_{0};
    std::atomic<int64_t> queueFullWaitMs_{0};
    std::atomic<size_t> maxQueue_{0};
    std::atomic<bool> closeOk_{true};
    std::atomic<bool> drainOnStop_{true};
    mutable std::mutex errorMutex_;
    std::string failureText_;
    std::string openErrorText_;
    size_t capacity_ = 256;
};

} // namespace korvane::core
