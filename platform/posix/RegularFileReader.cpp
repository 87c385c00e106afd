#include "platform/posix/RegularFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvane::platform {

RegularFileReader::~RegularFileReader() { close(); }

RegularFileReader::Status RegularFileReader::open(const std::string& path)
{
    close();
    if (path.empty())
        return Status::CannotOpen;
    // O_NONBLOCK lets the open of a FIFO without a writer return; the kind
    // is then read from the descriptor.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == EISDIR ? Status::Directory : Status::CannotOpen;

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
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
