/*
 * Sizes KRVC frames and moves long byte runs between two open streams through one reused buffer of
 * at most 8 MiB.
 */
#include "app/export/krvc/KrvcStreamCopy.h"

#include <algorithm>
#include <filesystem>
#include <istream>
#include <ostream>
#include <vector>

namespace korvane::app {

uint64_t krvcFrameBytes(uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0)
        return 0;
    // Both divisions round up, and widening first keeps the added 27 from wrapping near the 32-bit
    // limit. 1920 x 1080 gives 69 x 270 x 64 = 1192320 bytes.
    const uint64_t blocks = (static_cast<uint64_t>(width) + 27) / 28;
    const uint64_t rowGroups = (static_cast<uint64_t>(height) + 3) / 4;
    uint64_t product = 0;
    if (__builtin_mul_overflow(blocks, rowGroups, &product)
        || __builtin_mul_overflow(product, uint64_t{64}, &product))
        return 0;
    return product;
}

uint64_t copyChunkSize(uint64_t byteCount)
{
    constexpr uint64_t kSmall = 262144;
    constexpr uint64_t kLarge = 8388608;
    if (byteCount <= kSmall)
        return std::max<uint64_t>(byteCount, 1);
    if (byteCount >= kLarge)
        return kLarge;
    // 300000 ends at 524288; the early return for large counts keeps the doubling from passing 8
    // MiB.
    uint64_t size = kSmall;
    while (size < byteCount)
        size <<= 1;
    return size;
}

bool copyStreamBytes(std::istream& in, std::ostream& out, uint64_t byteCount, uint64_t& copied,
                     const CopyChunkCallback& onChunk)
{
    std::vector<char> buffer(static_cast<size_t>(copyChunkSize(byteCount)), 0);
    copied = 0;
    if (byteCount == 0)
        return true;
    while (copied < byteCount) {
        const uint64_t want = std::min<uint64_t>(buffer.size(), byteCount - copied);
        in.read(buffer.data(), static_cast<std::streamsize>(want));
        const std::streamsize got = in.gcount();
        // A short read still has its bytes written and counted; the next read then yields nothing
        // and ends the copy here.
        if (got <= 0)
            return false;
        out.write(buffer.data(), got);
        if (!out)
            return false;
        copied += static_cast<uint64_t>(got);
        // Stopping on the last chunk also gives false, although copied has reached byteCount.
        if (onChunk && !onChunk(copied, byteCount))
            return false;
    }
    return copied == byteCount;
}

} // namespace korvane::app
