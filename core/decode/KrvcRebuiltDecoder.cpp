#include "core/decode/KrvcRebuiltDecoder.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <new>

#include "common/EnvInt.h"
#include "common/ThreadPolicy.h"
#include "core/decode/KrvcFormat.h"
#include "platform/posix/FileStatus.h"

namespace korvane::core {

static_assert(std::endian::native == std::endian::little,
              "the clip header is read as a little-endian byte image");

namespace {

constexpr uint32_t kPlaceholderSize = 16;

// Blocks a decode thread claims at a time: about 32 claims per thread and
// frame, at least 8 and at most 1024. Claims of 8 blocks on a 4608x3072
// frame (126720 blocks) kept the threads waiting for the claim counter and
// for the cache lines where neighbouring claims meet: five threads took as
// long as one.
uint64_t defaultClaimBatch(uint64_t blocks, int threads)
{
    const uint64_t perThread = 32 * static_cast<uint64_t>(std::max(threads, 1));
    return std::clamp<uint64_t>(blocks / perThread, 8, 1024);
}

// Offset of frame n, or false when its bytes do not lie inside total.
bool frameRange(uint64_t n, uint64_t frameBytes, uint64_t total, uint64_t& offset)
{
    if (frameBytes == 0 || total < krvc::kHeaderAreaBytes)
        return false;
    const uint64_t room = total - krvc::kHeaderAreaBytes;
    if (n >= room / frameBytes)
        return false;
    offset = krvc::kHeaderAreaBytes + n * frameBytes;
    return true;
}

} // namespace

KrvcRebuiltDecoder::KrvcRebuiltDecoder()
{
    // A placeholder geometry until a clip is opened.
    try {
        if (layout_.setGeometry(kPlaceholderSize, kPlaceholderSize))
            layout_.buildTables();
        createRing(initialRingSlotsFromEnvironment(), size_t(kPlaceholderSize) * kPlaceholderSize, false);
    } catch (...) {
        layout_.clear();
        ring_.clear();
    }
}

KrvcRebuiltDecoder::~KrvcRebuiltDecoder() { reset(); }

void KrvcRebuiltDecoder::reset()
{
    stopWorkers();
    abandonPrefetch();
    prefetch_.closeFile();
    prefetchBuffer_.clear();
    prefetchBuffer_.shrink_to_fit();
    prefetchFrame_ = -1;
    prefetchOk_ = false;
    path_.clear();
    backgroundPath_.clear();
    reader_.close();
    header_ = CINEMADNG_HEADER();
    layout_.clear();
    open_ = false;
    frameCount_ = 0;
    rangeEnd_ = 0;
    currentFrame_ = 0;
    frameData_ = nullptr;
    frameDataSize_ = 0;
    frameBuffer_.clear();
    frameBuffer_.shrink_to_fit();
    ring_.clear();
    ring_.shrink_to_fit();
    initialSlots_ = highWaterSlots_ = initialAllocations_ = 0;
    growthAllocations_ = detachAllocations_ = 0;
    currentSlot_ = lastSlot_ = 0;
    threadCount_ = 1;
}

bool KrvcRebuiltDecoder::open(const std::string& path)
{
    reset();
    bool ok = false;
    try {
        ok = openFile(path);
    } catch (...) {
        // Out of memory for the tables or the ring, or any other failure.
        ok = false;
    }
    if (!ok)
        reset();
    return ok;
}

bool KrvcRebuiltDecoder::openFile(const std::string& path)
{
    if (platform::fileKindNoFollow(path) != platform::FileKind::Regular)
        return false;
    path_ = path;
    backgroundPath_ = path;
    frameData_ = nullptr;

    const bool allowMap = korvane::app::envIntClamped("KORVANE_REBUILT_ALLOW_MMAP", 1) != 0;
    if (!reader_.open(path, allowMap))
        return false;

    uint8_t image[krvc::kHeaderImageBytes];
    if (!reader_.readAt(0, sizeof(image), image))
        return false;
    static_assert(sizeof(CINEMADNG_HEADER) == sizeof(image));
    std::memcpy(static_cast<void*>(&header_), image, sizeof(image));

    // Width and height are carried in 16 bits; larger values would let a
    // frame claim a geometry its buffer does not hold.
    if (!layout_.setGeometry(header_.nWidth, header_.nHeight))
        return false;

    const uint64_t size = reader_.size();
    if (size < krvc::kHeaderAreaBytes || layout_.frameBytes() == 0)
        return false;
    frameCount_ = (size - krvc::kHeaderAreaBytes) / layout_.frameBytes();
    rangeEnd_ = frameCount_;
    currentFrame_ = 0;

    // Tables and buffers are sized from the header: only build them once the
    // file shows that it holds a frame of that size.
    if (frameCount_ > 0) {
        layout_.buildTables();
        if (layout_.usedBits() > layout_.frameBytes() * 8)
            return false;
        createRing(initialRingSlotsFromEnvironment(), size_t(layout_.width()) * layout_.height(), true);
    }

    threadCount_ = rebuiltDecodeThreadCount(getRunMode(), layout_.blocks().size());
    const int batch = korvane::app::envIntClamped("KORVANE_REBUILT_DECODE_CHUNK_BATCH", 0);
    chunkBatch_ = batch >= 1 ? uint64_t(clampInt(batch, 1, 1024)) : defaultClaimBatch(layout_.blocks().size(), threadCount_);
    skipWrites_ = korvane::app::envIntClamped("KORVANE_REBUILT_DECODE_SKIP_WRITES", 0) != 0;
    if (korvane::app::envIntClamped("KORVANE_REBUILT_PERF_INTERVAL", 0) > 0)
        logRingInitialised();

    open_ = true;
    return true;
}

bool KrvcRebuiltDecoder::readFrameBytes(uint64_t n)
{
    frameData_ = nullptr;
    frameDataSize_ = 0;
    const uint64_t bytes = layout_.frameBytes();
    uint64_t offset = 0;
    if (!reader_.isOpen() || n >= frameCount_ || !frameRange(n, bytes, reader_.size(), offset))
        return false;

    // A background read of this frame that has already finished.
    if (prefetch_.pending() && prefetchFrame_ == int64_t(n) && prefetch_.ready()) {
        const bool ok = takePrefetchResult();
        prefetchFrame_ = -1;
        if (ok && prefetchBuffer_.size() >= bytes) {
            frameBuffer_.swap(prefetchBuffer_);
            frameData_ = frameBuffer_.data();
            frameDataSize_ = bytes;
            return true;
        }
    }

    if (reader_.isMapped()) {
        // The map faults on pages past the end of a file shortened since
        // open; ask the file's size before touching the frame.
        if (!reader_.mappedRangeStillPresent(offset, bytes))
            return false;
        frameData_ = reader_.mappedPointer(offset, bytes);
        frameDataSize_ = frameData_ ? bytes : 0;
        return frameData_ != nullptr;
    }

    if (frameBuffer_.size() < bytes)
        frameBuffer_.resize(bytes);
    if (!reader_.readAt(offset, bytes, frameBuffer_.data()))
        return false;
    frameData_ = frameBuffer_.data();
    frameDataSize_ = bytes;
    return true;
}

int KrvcRebuiltDecoder::decodeFrame()
{
    try {
        if (!open_ || currentFrame_ >= rangeEnd_)
            return kEnd;
        if (!chooseSlot())
            return kFailed;
        if (!readFrameBytes(currentFrame_))
            return kFailed;
        kickPrefetch(currentFrame_ + 1);
        if (!frameData_)
            return kFailed;
        detachCurrentSlot();
        if (!decodeInto(*ring_[currentSlot_]))
            return kFailed;
        lastSlot_ = currentSlot_;
        ++currentFrame_;
        currentSlot_ = (currentSlot_ + 1) % ring_.size();
        return kDecoded;
    } catch (...) {
        return kFailed;
    }
}

bool KrvcRebuiltDecoder::decodeInto(SampleBuffer& buffer)
{
    if (buffer.size() < size_t(layout_.width()) * layout_.height())
        return false;
    krvc::FrameDecodeJob job;
    job.data = frameData_;
    job.size = frameDataSize_;
    job.samples = buffer.data();
    job.skipWrites = skipWrites_;
    if (threadCount_ >= 2 && layout_.blocks().size() >= 64)
        return decodeParallel(job);
    return krvc::decodeFrameSequential(layout_, job);
}

std::shared_ptr<KrvcRebuiltDecoder::SampleBuffer> KrvcRebuiltDecoder::currentBuffer() const
{
    if (ring_.empty() || lastSlot_ >= ring_.size())
        return {};
    return ring_[lastSlot_];
}

bool KrvcRebuiltDecoder::seek(uint64_t start, uint64_t count)
{
    if (!open_ || start >= frameCount_)
        return false;
    currentFrame_ = start;
    rangeEnd_ = (count != 0 && count < frameCount_ - start) ? start + count : frameCount_;
    abandonPrefetch();
    return true;
}

} // namespace korvane::core
