// Background frame reads and warm-up reads of KrvcRebuiltDecoder. Both read
// through a stream of their own and run only when the clip is not mapped;
// the background reads go through one reader thread that keeps its stream.

#include "core/decode/KrvcRebuiltDecoder.h"

#include <chrono>
#include <fstream>

#include "common/EnvInt.h"
#include "core/decode/KrvcFormat.h"

namespace korvane::core {

namespace {

// Background reads are off unless the variable is set to 1 or more.
bool prefetchEnabled() { return korvane::app::envIntClamped("KORVANE_REBUILT_PREFETCH", 0) >= 1; }

bool readRange(std::ifstream& in, uint64_t offset, uint64_t size, uint8_t* destination)
{
    // A read that ran into the end of the file leaves failbit set, and seekg would then fail.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!in)
        return false;
    in.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(size));
    // A short read counts as a failure, so a partly filled buffer is not taken for a frame.
    return static_cast<uint64_t>(in.gcount()) == size;
}

} // namespace

bool KrvcRebuiltDecoder::takePrefetchResult()
{
    prefetchOk_ = prefetch_.take();
    return prefetchOk_;
}

// decodeFrame calls this for the following frame once the current one is read. It is only an
// optimisation: when it returns without starting a read, readFrameBytes reads the frame itself.
void KrvcRebuiltDecoder::kickPrefetch(uint64_t n)
{
    const uint64_t bytes = layout_.frameBytes();
    if (reader_.isMapped() || !prefetchEnabled() || !open_ || n >= frameCount_ || bytes == 0)
        return;
    if (prefetch_.pending()) {
        if (!prefetch_.ready())
            return; // at most one read runs
        // A finished read that nobody used is collected here, which frees the reader and the
        // buffer for frame n.
        if (!takePrefetchResult())
            prefetchFrame_ = -1;
    }
    const uint64_t offset = krvc::kHeaderAreaBytes + n * bytes;
    // Subtracting from the file size avoids the overflow that offset + bytes could have.
    if (offset > reader_.size() || bytes > reader_.size() - offset)
        return;
    try {
        // Resizing can move the storage the reader writes to, so it has to come after the pending
        // check above. The size may be short because readFrameBytes swaps this buffer with
        // frameBuffer_.
        if (prefetchBuffer_.size() < bytes)
            prefetchBuffer_.resize(bytes);
        prefetchFrame_ = int64_t(n);
        prefetchOk_ = false;
        prefetch_.start(backgroundPath_, offset, bytes, prefetchBuffer_.data());
    } catch (...) {
        // With no frame recorded, readFrameBytes will not match a read that did not start.
        prefetchFrame_ = -1;
    }
}

// Used by seek and reset; reset needs it before it frees prefetchBuffer_, the destination of the
// read.
void KrvcRebuiltDecoder::abandonPrefetch()
{
    if (prefetch_.pending())
        takePrefetchResult();
    prefetchFrame_ = -1;
    prefetchOk_ = false;
}

uint64_t KrvcRebuiltDecoder::warmUpReads(uint64_t start, uint64_t count)
{
    const uint64_t bytes = layout_.frameBytes();
    if (!open_ || count == 0 || bytes == 0 || reader_.isMapped())
        return 0;
    if (start >= frameCount_)
        return 0;
    // Comparing with the frames left avoids overflow in start + count: of 100 frames, start 90 and
    // count 20 end at 100.
    const uint64_t end = count < frameCount_ - start ? start + count : frameCount_;
    try {
        std::ifstream in(backgroundPath_, std::ios::binary);
        if (!in.is_open())
            return 0;
        std::vector<uint8_t> scratch(bytes);
        uint64_t done = 0;
        for (uint64_t f = start; f < end; ++f) {
            const uint64_t offset = krvc::kHeaderAreaBytes + f * bytes;
            if (offset > reader_.size() || bytes > reader_.size() - offset)
                break;
            if (!readRange(in, offset, bytes, scratch.data()))
                break;
            // The volatile accesses must be kept by the compiler; front and back exist because
            // bytes is not 0.
            volatile uint8_t touch = scratch.front();
            touch = scratch.back();
            (void)touch;
            ++done;
        }
        return done;
    } catch (...) {
        return 0;
    }
}

} // namespace korvane::core
