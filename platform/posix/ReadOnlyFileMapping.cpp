/*
 * Maps a regular file whole and keeps its descriptor beside the view, because the current size is
 * asked of that descriptor later. Opening first drops any earlier mapping, and closing resets
 * every member, so closing twice or destroying a closed object does nothing.
 */
#include "platform/posix/ReadOnlyFileMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace korvane::platform {

ReadOnlyFileMapping::~ReadOnlyFileMapping() { close(); }

bool ReadOnlyFileMapping::open(const std::string& path)
{
    close();
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;

    struct stat st {};
    // A length of zero is refused here because mmap rejects it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) > std::numeric_limits<size_t>::max()) {
        ::close(fd);
        return false;
    }
    const size_t length = static_cast<size_t>(st.st_size);
    void* view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    // Members are set only once everything has succeeded, so a failed open leaves the object
    // closed.
    fd_ = fd;
    data_ = static_cast<const uint8_t*>(view);
    size_ = length;
    return true;
}

void ReadOnlyFileMapping::close()
{
    if (data_)
        ::munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    data_ = nullptr;
    size_ = 0;
}

uint64_t ReadOnlyFileMapping::currentFileSize() const
{
    if (fd_ < 0)
        return 0;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

} // namespace korvane::platform
