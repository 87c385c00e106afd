#pragma once
// A whole file mapped read-only into memory.
//
// The mapping shares the file's pages with the page cache. Another process
// may still shorten the file while it is mapped; touching a mapped page past
// the new end raises SIGBUS. Callers that read at random therefore ask
// currentFileSize() before each range they touch. That narrows the window but
// cannot close it: a file cut while a range is being read still faults.

#include <cstdint>
#include <string>

namespace korvane::platform {

class ReadOnlyFileMapping {
public:
    ReadOnlyFileMapping() = default;
    ~ReadOnlyFileMapping();
    ReadOnlyFileMapping(const ReadOnlyFileMapping&) = delete;
    ReadOnlyFileMapping& operator=(const ReadOnlyFileMapping&) = delete;

    // Maps the whole regular file at path. An empty file is not mapped.
    [[nodiscard]] bool open(const std::string& path);
    void close();

    bool isOpen() const { return data_ != nullptr; }
    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }

    // The size of the file behind the mapping as it is now (it may have
    // changed since open); 0 when it cannot be asked.
    uint64_t currentFileSize() const;

private:
    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
};

} // namespace korvane::platform
