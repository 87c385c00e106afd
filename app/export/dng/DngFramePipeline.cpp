#include "app/export/dng/DngFramePipeline.h"

#include "app/export/dng/DngFrameWriter.h"
#include "core/correction/BadPixelCorrectionCpu.h"
#include "core/correction/RawPostProcessor.h"
#include "core/decode/SampleBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

std::shared_ptr<std::vector<uint16_t>> DngSampleBufferPool::take(size_t count)
{
    if (buffers_.empty() && initial_ != 0) {
        buffers_.reserve(initial_);
        for (size_t i = 0; i < initial_; ++i) {
            buffers_.push_back(korvane::core::makeSampleBuffer(count));
            ++allocations_;
        }
    }
    for (auto& buffer : buffers_) {
        if (buffer.use_count() != 1)
            continue;
        // The last holder may have let go on another thread: order its
        // reads of the buffer before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (buffer->capacity() < count)
            ++allocations_;
        buffer->resize(count);
        return buffer;
    }
    buffers_.push_back(korvane::core::makeSampleBuffer(count));
    ++allocations_;
    return buffers_.back();
}

std::string decodedDngFrameProblem(const korvane::core::RawFrame& frame)
{
    if (frame.width < 1 || frame.height < 1 || frame.stride < frame.width)
        return "Decoded RAW frame has invalid dimensions or stride";
    const uint64_t w = static_cast<uint64_t>(frame.width);
    const uint64_t h = static_cast<uint64_t>(frame.height);
    const uint64_t stride = static_cast<uint64_t>(frame.stride);
    // Both are below 2^62 as products of 31-bit values; kept as guards.
    if (w > std::numeric_limits<uint64_t>::max() / h ||
        stride > (std::numeric_limits<uint64_t>::max() - w) / std::max<uint64_t>(h - 1, 1))
        return "Decoded RAW frame geometry overflows buffer bounds";
    const uint64_t needed = stride * (h - 1) + w;
    if (frame.samples->size() < needed)
        return "Decoded RAW frame buffer is shorter than its geometry";
    return std::string();
}

DngFramePipeline::DngFramePipeline(DngExportSource& source, const DngExportContext& context, size_t writesInFlight)
    : source_(source), context_(context)
{
    // Packed samples held at once: the frames in the write window (the one
    // the export thread submits is one of them, and a write lets go of its
    // samples before it counts as done) and the requested ones, prepared or
    // being prepared. Every fresh buffer costs its first touch at the start
    // of the run, so there are no spare ones; should a run need more, take()
    // adds one. (The corrected planes grow on demand: how many a run holds
    // depends on whether the frames have row padding.)
    packedPool_.setInitialBuffers(writesInFlight + kMaxRequests);
    thread_ = std::thread([this] { threadLoop(); });
}

DngFramePipeline::~DngFramePipeline()
{
    stop();
}

void DngFramePipeline::request(uint64_t n)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (requested_ - taken_ >= kMaxRequests)
            std::terminate(); // the caller's contract: take() before asking for more
        slots_[requested_ % kMaxRequests].index = n;
        ++requested_;
    }
    changed_.notify_all();
}

PreparedDngFrame DngFramePipeline::take()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return prepared_ > taken_; });
    Slot& slot = slots_[taken_ % kMaxRequests];
    ++taken_;
    if (slot.failure) {
        std::exception_ptr failure = std::move(slot.failure);
        slot.failure = nullptr;
        std::rethrow_exception(failure);
    }
    return std::move(slot.frame);
}

void DngFramePipeline::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void DngFramePipeline::threadLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || (!halted_ && prepared_ < requested_); });
        if (stopping_)
            return;
        const uint64_t n = slots_[prepared_ % kMaxRequests].index;
        lock.unlock();
        PreparedDngFrame prepared;
        std::exception_ptr failure;
        try {
            prepare(n, prepared);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        halted_ = failure || !prepared.error.empty();
        Slot& slot = slots_[prepared_ % kMaxRequests];
        slot.frame = std::move(prepared);
        slot.failure = failure;
        ++prepared_;
        changed_.notify_all();
    }
}

void DngFramePipeline::prepare(uint64_t n, PreparedDngFrame& out)
{
    korvane::core::RawFrame& frame = out.frame;
    if (!source_.decodeNextFrame(frame) || !frame.samples || frame.samples->empty()) {
        out.error = "Decode failed before reaching target frame count";
        return;
    }
    frame.frameIndex = static_cast<int64_t>(n);
    if (context_.rawPostProcessor && !context_.rawPostProcessor->process(frame)) {
        out.error = "RAW correction failed: frame size or Bayer pattern does not match calibration";
        return;
    }
    out.error = decodedDngFrameProblem(frame);
    if (!out.error.empty())
        return;
    const auto& bp = context_.badPixelParams;
    bool ownPlane = false;
    if (bp.enabled && (bp.detectHot || bp.detectDead)) {
        // Corrected straight into a pooled buffer, which becomes the
        // frame's plane (the preview is developed from it).
        std::shared_ptr<std::vector<uint16_t>> corrected = correctedPool_.take(frame.samples->size());
        korvane::core::correctBadPixelsCpuInto(*frame.samples, frame.width, frame.height, frame.stride, bp,
                                               corrected->data(), corrected->size());
        frame.samples = std::move(corrected);
        ownPlane = true;
    }
    pack(out, ownPlane);
}

// The write task's samples: the corrected plane itself when it is one of
// ours and has no padding, otherwise one copy into a pooled buffer (the
// decoder's buffers go back to its ring as soon as the frame is done). The
// copy also ors the samples together while they are in the cache, which
// spares the writer its own pass over the frame.
void DngFramePipeline::pack(PreparedDngFrame& out, bool ownPlane)
{
    const korvane::core::RawFrame& frame = out.frame;
    const size_t w = static_cast<size_t>(frame.width);
    const size_t h = static_cast<size_t>(frame.height);
    const size_t stride = static_cast<size_t>(frame.stride);
    if (ownPlane && stride == w && frame.samples->size() == w * h) {
        out.packed = frame.samples;
        return;
    }
    out.packed = packedPool_.take(w * h);
    const uint16_t* src = frame.samples->data();
    uint16_t* dst = out.packed->data();
    uint16_t bits = 0;
    auto copy = [&](uint16_t* to, const uint16_t* from, size_t count) {
        std::memcpy(to, from, count * sizeof(uint16_t));
        bits |= korvane::core::orOfSamples(to, count);
    };
    if (stride == w) {
        constexpr size_t kChunk = size_t(1) << 15; // samples; well within the L2 cache
        const size_t total = w * h;
        for (size_t i = 0; i < total; i += kChunk)
            copy(dst + i, src + i, std::min(kChunk, total - i));
    } else {
        for (size_t y = 0; y < h; ++y)
            copy(dst + y * w, src + y * stride, w);
    }
    out.sampleBitsKnown = true;
    out.sampleBits = bits;
}
