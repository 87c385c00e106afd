/*
 * Thin wrappers over POSIX calls: a create function hands the caller a descriptor it then owns, to
 * fill with writeWholeFile and release through closeFile.
 */
#include "platform/posix/ExclusiveFile.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace korvane::platform {

int createExclusiveFile(const std::string& path, unsigned mode)
{
    int fd;
    do {
        // The process umask can still clear bits of mode.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int createExclusiveFileAt(int folder, const std::string& name, unsigned mode, bool readToo)
{
    const int access = readToo ? O_RDWR : O_WRONLY;
    int fd;
    do {
        // A relative name is looked up from the descriptor, so the file lands in the held folder
        // even after that folder is renamed.
        fd = ::openat(folder, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int closeFile(int fd)
{
    // On Linux the descriptor is released even when close reports EINTR, so
    // it is never retried.
    return ::close(fd);
}

bool writeWholeFile(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero return sets no errno, which could still hold an older value.
            if (n == 0)
                errno = EIO;
            return false;
        }
        // With 10 bytes left and 4 taken, the next write starts at the fifth.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace korvane::platform
