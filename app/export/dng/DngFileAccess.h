#pragma once
// A finished DNG file opened for the fix-ups: positioned reads and writes
// on a descriptor, without a stdio stream (and its buffers) per file. One
// object is used by one thread.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "app/export/disk/DiskFullText.h"
#include "platform/posix/FlushToDisk.h"

class DngFileAccess {
public:
    // flags: O_RDONLY or O_RDWR.
    DngFileAccess(const std::string& path, int flags)
    {
        do {
            fd_ = ::open(path.c_str(), flags | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0)
            error_ = errno;
    }
    // The open file `fd` of the caller, which keeps it open; close() only
    // lets it go.
    struct Borrowed {};
    DngFileAccess(int fd, Borrowed) : fd_(fd), owned_(false) {}
    ~DngFileAccess()
    {
        if (fd_ >= 0 && owned_)
            ::close(fd_);
    }
    DngFileAccess(const DngFileAccess&) = delete;
    DngFileAccess& operator=(const DngFileAccess&) = delete;

    bool opened() const { return fd_ >= 0; }
    // The file's size; -1 when it cannot be found.
    int64_t size() const
    {
        const int64_t end = fd_ >= 0 ? static_cast<int64_t>(::lseek(fd_, 0, SEEK_END)) : -1;
        if (end < 0 && fd_ >= 0)
            error_ = errno;
        return end;
    }
    // The system's error of the last size, read or write that failed; 0
    // while none failed or when a read stopped at the end of the file.
    int lastError() const { return error_; }

    // All `count` bytes at `offset`, or false.
    bool readAt(uint64_t offset, uint8_t* out, size_t count) const { return whole(::pread, out, offset, count); }
    bool writeAt(uint64_t offset, const uint8_t* data, size_t count) const
    {
        return whole(::pwrite, data, offset, count);
    }

    // Flushes what was written to the disk; false when it fails (a file
    // system that cannot flush is no failure).
    bool sync() const { return korvane::platform::flushToDisk(fd_) == 0; }

    // Closes the descriptor; false when the close reports an error.
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || !owned_ || ::close(fd) == 0 || errno == EINTR;
    }

private:
    // Repeats a positioned transfer until all `count` bytes are moved; false
    // on an error or at the end of the file.
    template <typename Transfer, typename Bytes>
    bool whole(Transfer transfer, Bytes* bytes, uint64_t offset, size_t count) const
    {
        while (count > 0) {
            const ssize_t n = transfer(fd_, bytes, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : 0;
                return false;
            }
            bytes += n;
            offset += static_cast<uint64_t>(n);
            count -= static_cast<size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    bool owned_ = true;
    mutable int error_ = 0;
};

// For a fix-up that failed with `error`: adds the system's cause when a
// transfer of `file` failed (a file system that went away, a full disk);
// returns false.
inline bool failedWithTransferCause(const DngFileAccess& file, std::string& error)
{
    if (file.lastError() != 0)
        error = korvane::app::withSystemCause(error, file.lastError());
    return false;
}
