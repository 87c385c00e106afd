#pragma once
// The output file of one DNG write: exclusive creation, complete writes,
// commit to disk with a tested close, and removal unless the write succeeded.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace korvane::core {

class DngOutputFile {
public:
    // Creates path exclusively (fails when it exists), read and write for
    // the owner and the umask's choice for others. The path is not copied:
    // it must outlive the object.
    explicit DngOutputFile(const std::string& path);
    // Writes to the open file `fd` that the caller made and keeps: commit()
    // flushes it but leaves it open, and nothing is removed.
    explicit DngOutputFile(int fd);
    // Closes the descriptor and removes the file unless keep() was called.
    ~DngOutputFile();
    DngOutputFile(const DngOutputFile&) = delete;
    DngOutputFile& operator=(const DngOutputFile&) = delete;

    bool opened() const { return fd_ >= 0 || committed_; }
    // Writes all bytes; false with "DNG file write failed: <strerror>".
    [[nodiscard]] bool write(const void* data, size_t size, std::string& error);
    // fsync and close; false with "DNG write flush failed: <strerror>".
    [[nodiscard]] bool commit(std::string& error);
    void keep() { keep_ = true; }
    uint64_t bytesWritten() const { return written_; }
    // The system's error number of the failed create, write or flush; 0 when
    // none failed.
    int errorNumber() const { return errno_; }

private:
    const std::string& path_;
    int fd_ = -1;
    bool owned_ = true;
    bool committed_ = false;
    bool keep_ = false;
    uint64_t written_ = 0;
    int errno_ = 0;
};

// The call that moves bytes to the descriptor, write(2) by default. Tests
// replace it to inject failures such as ENOSPC; null restores write(2).
using DngWriteCall = ssize_t (*)(int fd, const void* data, size_t size);
void setDngOutputWriteCallForTesting(DngWriteCall call);

} // namespace korvane::core
