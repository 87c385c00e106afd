#pragma once
// The current KRVC reader: opens a clip, reads its header, derives the
// per-geometry tables and decodes frames into a ring of sample buffers that
// consumers may keep without copies. Frame bytes come straight from a memory
// map, from a background read, or from a stream read.
//
// One thread at a time drives a decoder; setPrefetchDepth may be called
// from any thread. No exception leaves it: failures are results (the caller
// reports them).
//
// A mapped clip that another process truncates while a frame is being
// decoded raises SIGBUS; the file size is checked before each frame's read,
// which only narrows that window. The stream path (KORVANE_MMAP=0 or
// KORVANE_REBUILT_ALLOW_MMAP=0) has no such limit.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/decode/KrvcBackgroundReader.h"
#include "core/decode/CinemaDngHeader.h"
#include "core/decode/KrvcFrameDecode.h"
#include "core/decode/KrvcFrameLayout.h"
#include "core/decode/MappedFileReader.h"

namespace korvane::core {

class KrvcRebuiltDecoder {
public:
    // Results of decodeFrame.
    static constexpr int kDecoded = 0;
    static constexpr int kEnd = 1;    // nothing open, or at/after the range end
    static constexpr int kFailed = 2; // read or decode failed, or the ring is exhausted

    using SampleBuffer = std::vector<uint16_t>;

    struct RingStats {
        uint64_t slotCount = 0;
        uint64_t growthLimit = 0;
        uint64_t initialSlots = 0;
        uint64_t highWaterSlots = 0;
        uint64_t initialAllocations = 0;
        uint64_t growthAllocations = 0;
        uint64_t detachAllocations = 0;
    };

    KrvcRebuiltDecoder();
    ~KrvcRebuiltDecoder();
    KrvcRebuiltDecoder(const KrvcRebuiltDecoder&) = delete;
    KrvcRebuiltDecoder& operator=(const KrvcRebuiltDecoder&) = delete;

    // Opens the clip and positions at frame 0. False (decoder reset) for a
    // missing, linked or non-regular file, an unreadable header, a width or
    // height of 0 or above 65535, a file shorter than the header area, or
    // memory that runs out for the tables or the ring. A clip with 0 frames
    // opens.
    [[nodiscard]] bool open(const std::string& path);

    // Decodes the current frame into a ring slot and advances.
    int decodeFrame();

    // The buffer the last successful decodeFrame filled (shared, not copied).
    std::shared_ptr<SampleBuffer> currentBuffer() const;

    const CINEMADNG_HEADER& header() const { return header_; }
    uint64_t frameCount() const { return frameCount_; }

    // Next frame := start; frames are delivered up to start + count (the whole
    // clip when count is 0 or reaches past it). False when nothing is open or
    // start is not below the frame count.
    [[nodiscard]] bool seek(uint64_t start, uint64_t count);

    // The most ring slots the decoder may grow to, clamped to 1..256.
    void setPrefetchDepth(uint64_t n);

    // Reads frames [start, start + count) through a separate stream so that
    // the file cache holds them; returns the frames read. Nothing for a
    // mapped clip.
    uint64_t warmUpReads(uint64_t start, uint64_t count);

    // State for callers that measure or test the decoder.
    bool isOpen() const { return open_; }
    bool isMapped() const { return reader_.isMapped(); }
    uint32_t width() const { return layout_.width(); }
    uint32_t height() const { return layout_.height(); }
    uint64_t frameBytes() const { return layout_.frameBytes(); }
    uint64_t blockCount() const { return layout_.blocks().size(); }
    uint64_t currentFrame() const { return currentFrame_; }
    int threadCount() const { return threadCount_; }
    RingStats ringStats() const;

private:
    struct WorkerJob {
        krvc::FrameDecodeJob frame;
        uint64_t blockCount = 0;
        uint64_t batch = 1;
    };

    void reset();
    bool openFile(const std::string& path);
    bool readFrameBytes(uint64_t n);
    bool decodeInto(SampleBuffer& buffer);

    // Buffer ring.
    static size_t initialRingSlotsFromEnvironment();
    void createRing(size_t slotCount, size_t samplesPerSlot, bool setGrowthLimit);
    bool chooseSlot();
    void detachCurrentSlot();
    void logRingInitialised() const;

    // Intra-frame workers.
    bool decodeParallel(const krvc::FrameDecodeJob& job);
    void ensureWorkers();
    void stopWorkers();
    void workerLoop();
    void runClaimLoop(const WorkerJob& job);

    // Background read and warm-up.
    void kickPrefetch(uint64_t n);
    bool takePrefetchResult();
    void abandonPrefetch();

    std::string path_;
    std::string backgroundPath_;
    MappedFileReader reader_;
    CINEMADNG_HEADER header_;
    KrvcFrameLayout layout_;
    bool open_ = false;

    uint64_t frameCount_ = 0;
    uint64_t rangeEnd_ = 0;
    uint64_t currentFrame_ = 0;

    const uint8_t* frameData_ = nullptr;
    uint64_t frameDataSize_ = 0;
    std::vector<uint8_t> frameBuffer_;

    // Buffer ring.
    std::vector<std::shared_ptr<SampleBuffer>> ring_;
    std::atomic<uint64_t> growthLimit_{256};
    uint64_t initialSlots_ = 0;
    uint64_t highWaterSlots_ = 0;
    uint64_t initialAllocations_ = 0;
    uint64_t growthAllocations_ = 0;
    uint64_t detachAllocations_ = 0;
    size_t currentSlot_ = 0;
    size_t lastSlot_ = 0;
    bool hasDecoded_ = false;

    // Background read.
    KrvcBackgroundReader prefetch_;
    int64_t prefetchFrame_ = -1;
    bool prefetchOk_ = false;
    std::vector<uint8_t> prefetchBuffer_;

    // Intra-frame workers.
    std::vector<std::thread> workers_;
    std::mutex workMutex_;
    std::condition_variable workPosted_;
    std::condition_variable workDone_;
    bool stop_ = false;
    bool jobActive_ = false;
    uint64_t jobGeneration_ = 0;
    WorkerJob job_;
    uint64_t pending_ = 0;
    std::atomic<uint64_t> nextBlock_{0};
    std::atomic<uint64_t> firstFailed_{UINT64_MAX};
    std::atomic<uint64_t> workerCount_{0};
    int threadCount_ = 1;
    uint64_t chunkBatch_ = 8;
    bool skipWrites_ = false;
};

} // namespace korvane::core
