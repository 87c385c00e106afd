/*
 * Gives random access to one file through a memory map or, failing that, a binary stream. open
 * picks the backend and fixes the size against which readAt checks its ranges. Mapped reads also
 * compare the range with the file's present size before touching memory. The stream has a single
 * shared position that each read moves, so stream reads must not overlap.
 */
#include "core/decode/MappedFileReader.h"

#include <cstring>
#include <ios>
#include <limits>

#include "common/EnvInt.h"

namespace korvane::core {

namespace {

bool rangeInside(uint64_t offset, uint64_t size, uint64_t total)
{
    // Subtracting avoids the overflow of offset + size: offset 10 with size UINT64_MAX - 5 would
    // wrap to 4 and seem to fit in 100 bytes.
    return offset <= total && size <= total - offset;
}

} // namespace

bool MappedFileReader::mappingAllowedByEnvironment()
{
    // The static keeps the first answer, so later changes to the environment have no effect.
    static const bool allowed = korvane::app::envIntClamped("KORVANE_MMAP", 1) != 0;
    return allowed;
}

bool MappedFileReader::open(const std::string& path, bool allowMap)
{
    close();
    if (allowMap && mappingAllowedByEnvironment() && map_.open(path)) {
        size_ = map_.size();
        return true;
    }

    // Opened at the end so that tellg gives the file size.
    stream_.open(path, std::ios::binary | std::ios::in | std::ios::ate);
    if (!stream_.is_open())
        return false;
    const std::streamoff end = stream_.tellg();
    if (end < 0) {
        close();
        return false;
    }
    size_ = static_cast<uint64_t>(end);
    stream_.seekg(0, std::ios::beg);
    return true;
}

bool MappedFileReader::readAt(uint64_t offset, uint64_t size, void* destination)
{
    if (!destination || !rangeInside(offset, size, size_))
        return false;
    if (size == 0)
        return true;
    if (map_.isOpen()) {
        if (!mappedRangeStillPresent(offset, size))
            return false;
        std::memcpy(destination, map_.data() + offset, static_cast<size_t>(size));
        return true;
    }
    if (!stream_.is_open() ||
        size > static_cast<uint64_t>(std::numeric_limits<std::streamsize>::max()) ||
        offset > static_cast<uint64_t>(std::numeric_limits<std::streamoff>::max()))
        return false;
    // An earlier read that hit the end leaves error flags set, and with them the seek would fail.
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!stream_)
        return false;
    stream_.read(static_cast<char*>(destination), static_cast<std::streamsize>(size));
    // A short read returns false, though the destination may already be partly overwritten.
    return static_cast<uint64_t>(stream_.gcount()) == size;
}

// The pointer is good only until close or the next open. It is checked against the mapped size
// alone, so mappedRangeStillPresent must be asked separately whether the file has shrunk.
const uint8_t* MappedFileReader::mappedPointer(uint64_t offset, uint64_t size) const
{
    if (!map_.isOpen() || !rangeInside(offset, size, map_.size()))
        return nullptr;
    return map_.data() + offset;
}

bool MappedFileReader::mappedRangeStillPresent(uint64_t offset, uint64_t size) const
{
    return map_.isOpen() && rangeInside(offset, size, map_.size()) &&
           rangeInside(offset, size, map_.currentFileSize());
}

void MappedFileReader::close()
{
    map_.close();
    if (stream_.is_open())
        stream_.close();
    stream_.clear();
    size_ = 0;
}

} // namespace korvane::core
