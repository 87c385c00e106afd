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
        ForeignLink, // a link of another user is on the way (Links::OwnOnly)
    };

    // Which links on the way an input may be read through.
    enum class Links {
        Any,     // every link, as the system's open follows them
        // Only links of the user or root, as for the outputs a user names:
        // the path is walked once, a step at a time, and the file is opened
        // in the folder the walk holds. A raw input named inside a folder
        // others can write is read only as it was checked.
        OwnOnly,
    };

    RegularFileReader() = default;
    ~RegularFileReader();
    RegularFileReader(const RegularFileReader&) = delete;
    RegularFileReader& operator=(const RegularFileReader&) = delete;

    // Opens path read-only (links followed as `links` says) and checks what
    // it names on the opened descriptor, so that nothing can be swapped in
    // between.
    [[nodiscard]] Status open(const std::string& path, Links links = Links::Any);
    void close();

    // The file's size when it was opened.
    uint64_t size() const { return size_; }
    // The system's error that made the last open CannotOpen (ENOENT, ELOOP,
    // EACCES, ...); 0 after any other result, or when what was opened was
    // not what the walk had found.
    int error() const { return error_; }
    // Reads exactly `count` bytes from the current position; false on an
    // error or an early end of the file.
    [[nodiscard]] bool readExactly(void* buffer, uint64_t count);

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    int error_ = 0;
};

} // namespace korvane::platform
