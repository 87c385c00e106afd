#pragma once
// Prepares the frames of one DNG sequence export up to two frames ahead of
// the export loop, on a thread of its own: decode, raw correction, geometry
// test, bad-pixel correction and the packed samples. Created, driven and
// destroyed by the export thread; only the preparation runs elsewhere.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/export/dng/DngExportSource.h"
#include "app/export/dng/DngExportTypes.h"
#include "core/decode/RawFrame.h"

// Sample buffers that go back to the pool when the last holder outside it
// lets go, so a run in its steady state allocates none. Taken on one
// thread; released anywhere.
class DngSampleBufferPool {
public:
    // Makes the first take() allocate `count` buffers at once: the most a
    // run holds, so that none is added in the middle of the run.
    void setInitialBuffers(size_t count) { initial_ = count; }
    // A buffer of `count` samples that nobody else holds (contents undefined).
    std::shared_ptr<std::vector<uint16_t>> take(size_t count);
    size_t allocations() const { return allocations_; }

private:
    std::vector<std::shared_ptr<std::vector<uint16_t>>> buffers_;
    size_t allocations_ = 0;
    size_t initial_ = 0;
};

// One frame as the export loop takes it over.
struct PreparedDngFrame {
    korvane::core::RawFrame frame; // after raw and bad-pixel correction
    // width x height samples without row padding; the write task's data.
    std::shared_ptr<std::vector<uint16_t>> packed;
    // The packed samples or-ed together, when the packing made that.
    bool sampleBitsKnown = false;
    uint16_t sampleBits = 0;
    std::string error; // why the frame cannot be written; empty when it can
};

// Why a decoded frame cannot be written; empty when it can.
std::string decodedDngFrameProblem(const korvane::core::RawFrame& frame);

class DngFramePipeline {
public:
    // The most frames requested and not yet taken.
    static constexpr size_t kMaxRequests = 2;

    // writesInFlight: the most frames whose samples the write window holds.
    DngFramePipeline(DngExportSource& source, const DngExportContext& context, size_t writesInFlight);
    ~DngFramePipeline();
    DngFramePipeline(const DngFramePipeline&) = delete;
    DngFramePipeline& operator=(const DngFramePipeline&) = delete;

    // Asks for the preparation of the source's next frame, which gets the
    // absolute index n, after the frames asked for before it. At most
    // kMaxRequests frames may be asked for and not taken yet. Once a frame
    // could not be prepared (an error text or an exception), the frames
    // asked for after it are not prepared: the source is not read past it,
    // and the caller ends its run instead of taking them.
    void request(uint64_t n);
    // Waits for the oldest requested frame. An exception of the source or
    // the raw correction comes out here, on the export thread.
    PreparedDngFrame take();
    // Waits for a preparation in progress and ends the thread; the source
    // is not touched afterwards.
    void stop();

private:
    // One requested frame, under the mutex.
    struct Slot {
        uint64_t index = 0;
        PreparedDngFrame frame;
        std::exception_ptr failure;
    };

    void threadLoop();
    void prepare(uint64_t n, PreparedDngFrame& out);
    void pack(PreparedDngFrame& out, bool ownPlane);

    DngExportSource& source_;
    const DngExportContext& context_;
    DngSampleBufferPool packedPool_;
    DngSampleBufferPool correctedPool_;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Requests, preparations and takes so far; slot k % kMaxRequests holds
    // request k.
    uint64_t requested_ = 0;
    uint64_t prepared_ = 0;
    uint64_t taken_ = 0;
    bool halted_ = false; // a frame could not be prepared
    bool stopping_ = false;
    Slot slots_[kMaxRequests];
    std::thread thread_;
};
