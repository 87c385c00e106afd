#include "platform/posix/RegularFileReader.h"

#include "common/PathTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvane::platform {

RegularFileReader::~RegularFileReader() { close(); }

namespace {

// O_NONBLOCK lets the open of a FIFO without a writer return; the kind is
// then read from the descriptor.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

int openRetrying(int folder, const char* name, int flags)
{
    int fd;
    do {
        fd = ::openat(folder, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Walks `path` and opens what it names in the folder the walk holds; -1
// with `status` (and for CannotOpen `error`) set when it may not or cannot
// be opened.
int openWalked(const std::string& path, RegularFileReader::Status& status, int& error)
{
    using Status = RegularFileReader::Status;
    const common::PathTarget target = common::resolvePathTarget(path);
    if (target.foreignLink) {
        status = Status::ForeignLink;
        return -1;
    }
    if (target.error != 0 || !target.exists) {
        status = Status::CannotOpen;
        error = target.error != 0 ? target.error : ENOENT;
        return -1;
    }
    if (S_ISDIR(target.status.st_mode)) {
        status = Status::Directory;
        return -1;
    }
    // The walk left no link in the name but a descriptor's entry (/dev/stdin,
    // /proc/self/fd/N), which leads to what the descriptor is open on.
    const int noFollow = target.descriptorEntry >= 0 ? 0 : O_NOFOLLOW;
    const int fd = openRetrying(target.targetFolder.fd(), target.targetName.c_str(), kOpenFlags | noFollow);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_dev != target.status.st_dev || st.st_ino != target.status.st_ino)) {
        // Not what the walk found: something was swapped in meanwhile.
        ::close(fd);
        status = Status::CannotOpen;
        return -1;
    }
    if (fd < 0) {
        status = Status::CannotOpen;
        error = errno;
    }
    return fd;
}

} // namespace

RegularFileReader::Status RegularFileReader::open(const std::string& path, Links links)
{
    close();
    error_ = 0;
    if (path.empty()) {
        error_ = ENOENT;
        return Status::CannotOpen;
    }
    Status refused = Status::CannotOpen;
    const bool walked = links == Links::OwnOnly;
    const int fd = walked ? openWalked(path, refused, error_) : openRetrying(AT_FDCWD, path.c_str(), kOpenFlags);
    if (fd < 0 && !walked) {
        if (errno == EISDIR)
            return Status::Directory;
        error_ = errno;
        return Status::CannotOpen;
    }
    if (fd < 0)
        return refused;

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error_ = errno;
        ::close(fd);
        return Status::CannotOpen;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? Status::Directory : Status::NotRegular;
    }
    // Reads of a regular file never wait; the flag is cleared all the same,
    // so that the descriptor behaves as a plain open would.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return Status::Opened;
}

void RegularFileReader::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

bool RegularFileReader::readExactly(void* buffer, uint64_t count)
{
    if (fd_ < 0)
        return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const size_t chunk = count > (uint64_t(1) << 30) ? size_t(1) << 30 : static_cast<size_t>(count);
        const ssize_t n = ::read(fd_, out, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        count -= static_cast<uint64_t>(n);
    }
    return true;
}

} // namespace korvane::platform
