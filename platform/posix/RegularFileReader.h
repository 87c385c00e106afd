#pragma once
// Reads a file named by the user only when it is a regular file: a FIFO, a
// device or a socket given as an input is refused at once instead of blocking
// the reader (a FIFO without a writer) or reading without end (a device).
// Any thread; one object is used by one thread at a time.

#include <cstdint>
#include <string>

namespace korvane::platform {

class RegularFileReader {
public:
    enum class Status {
        Opened,
        CannotOpen,  // missing, no permission, ...
        Directory,
        NotRegular,  // FIFO, device, socket
    };

    RegularFileReader() = default;
    ~RegularFileReader();
    RegularFileReader(const RegularFileReader&) = delete;
    RegularFileReader& operator=(const RegularFileReader&) = delete;

    // Opens path read-only (a link is followed) and checks what it names on
    // the opened descriptor, so that nothing can be swapped in between.
    [[nodiscard]] Status open(const std::string& path);
    void close();

    // The file's size when it was opened.
    uint64_t size() const { return size_; }
    // Reads exactly `count` bytes from the current position; false on an
    // error or an early end of the file.
    [[nodiscard]] bool readExactly(void* buffer, uint64_t count);

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

} // namespace korvane::platform
