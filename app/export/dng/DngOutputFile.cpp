/*
 * Puts the bytes of one DNG on disk through a descriptor that is either created here or borrowed
 * from the caller. The expected order is construct, write as often as needed, commit, then keep()
 * once the result is accepted. An owned file that never reaches keep() is unlinked by the
 * destructor, even after a successful commit.
 */
#include "app/export/dng/DngOutputFile.h"

#include "platform/posix/FlushToDisk.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace korvane::core {

namespace {

// Atomic because writers on several threads may load it while it is being set.
std::atomic<DngWriteCall> gWriteCall{nullptr};

std::string errnoText(int err)
{
    return std::strerror(err);
}

} // namespace

void setDngOutputWriteCallForTesting(DngWriteCall call)
{
    gWriteCall.store(call);
}

DngOutputFile::DngOutputFile(const std::string& path) : path_(path)
{
    do {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        errno_ = errno;
}

namespace {
// path_ is a reference, so the descriptor constructor needs a string that outlives the object; a
// temporary would dangle.
const std::string kNoPath;
}

DngOutputFile::DngOutputFile(int fd) : path_(kNoPath), fd_(fd), owned_(false), keep_(true)
{
    if (fd_ < 0)
        errno_ = EBADF;
}

DngOutputFile::~DngOutputFile()
{
    if (!owned_)
        return;
    // False when the exclusive open failed, so a file that already existed under this path is not
    // unlinked.
    const bool created = fd_ >= 0 || committed_;
    if (fd_ >= 0)
        ::close(fd_);
    if (created && !keep_)
        ::unlink(path_.c_str());
}

bool DngOutputFile::write(const void* data, size_t size, std::string& error)
{
    if (fd_ < 0) {
        error = "DNG file write failed: " + errnoText(EBADF);
        return false;
    }
    const DngWriteCall call = gWriteCall.load();
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // Each call moves at most 1 GiB; 2.5 GiB takes at least three calls. Short writes are
        // continued from where they stopped.
        const size_t chunk = size < (size_t(1) << 30) ? size : (size_t(1) << 30);
        const ssize_t n = call ? call(fd_, p, chunk) : ::write(fd_, p, chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            errno_ = errno;
            error = "DNG file write failed: " + errnoText(errno_);
            return false;
        }
        // No progress without an error would otherwise repeat this loop forever.
        if (n == 0) {
            errno_ = EIO;
            error = "DNG file write failed: " + errnoText(EIO);
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        written_ += static_cast<uint64_t>(n);
    }
    return true;
}

bool DngOutputFile::commit(std::string& error)
{
    if (fd_ < 0) {
        error = "DNG write flush failed: " + errnoText(EBADF);
        return false;
    }
    const int syncErr = korvane::platform::flushToDisk(fd_);
    const int closeRc = owned_ ? ::close(fd_) : 0;
    const int closeErr = closeRc != 0 ? errno : 0;
    // Cleared whatever close() returned, so the destructor cannot close a reused descriptor
    // number; committed_ still lets it remove the file.
    fd_ = -1;
    committed_ = true;
    if (syncErr != 0 || (closeErr != 0 && closeErr != EINTR)) {
        errno_ = syncErr != 0 ? syncErr : closeErr;
        error = "DNG write flush failed: " + errnoText(errno_);
        return false;
    }
    return true;
}

} // namespace korvane::core
