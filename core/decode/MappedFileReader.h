#pragma once
// Read-only access to one clip file: a memory map when allowed and possible,
// else a binary stream.

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/posix/ReadOnlyFileMapping.h"

namespace korvane::core {

class MappedFileReader {
public:
    MappedFileReader() = default;
    MappedFileReader(const MappedFileReader&) = delete;
    MappedFileReader& operator=(const MappedFileReader&) = delete;

    // Maps the file when allowMap is true and KORVANE_MMAP (read once per
    // process) does not forbid it; falls back to the stream.
    [[nodiscard]] bool open(const std::string& path, bool allowMap);

    // Copies size bytes at offset; false for a null destination or a range
    // past the file size taken at open.
    [[nodiscard]] bool readAt(uint64_t offset, uint64_t size, void* destination);

    // The mapped bytes of the range, or null when not mapped or outside the
    // file.
    const uint8_t* mappedPointer(uint64_t offset, uint64_t size) const;

    // Whether the range still lies inside the mapped file as it is now. A
    // mapped file that another process shortened would fault on access.
    bool mappedRangeStillPresent(uint64_t offset, uint64_t size) const;

    uint64_t size() const { return size_; }
    bool isMapped() const { return map_.isOpen(); }
    bool isOpen() const { return map_.isOpen() || stream_.is_open(); }
    void close();

    // KORVANE_MMAP as read once per process: false when it is a number that
    // clamps to 0.
    static bool mappingAllowedByEnvironment();

private:
    std::ifstream stream_;
    uint64_t size_ = 0;
    platform::ReadOnlyFileMapping map_;
};

} // namespace korvane::core
