#include "common/BoundedWrite.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::common {

namespace {

using Clock = std::chrono::steady_clock;

// True once `fd` has room before `deadline`; a deadline that has passed
// still asks once without waiting.
bool waitForRoom(int fd, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
        if (n > 0)
            return true; // writable, or an error the write will report
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EAGAIN;
        return false;
    }
}

} // namespace

size_t writeWithin(int fd, std::string_view text, std::chrono::milliseconds wait)
{
    const Clock::time_point deadline = Clock::now() + wait;
    struct stat st {};
    const bool socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    const int flags = ::fcntl(fd, F_GETFL);
    // A regular file always has room; a blocking stream is asked first.
    const bool askFirst = !socket && flags >= 0 && !(flags & O_NONBLOCK) && !S_ISREG(st.st_mode);
    size_t written = 0;
    while (written < text.size()) {
        if (askFirst && !waitForRoom(fd, deadline))
            return written;
        const char* data = text.data() + written;
        const size_t left = text.size() - written;
        const ssize_t n = socket ? ::send(fd, data, left, MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : ::write(fd, data, askFirst ? std::min<size_t>(left, PIPE_BUF) : left);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitForRoom(fd, deadline))
                return written;
            continue;
        }
        if (n == 0)
            errno = EIO;
        return written;
    }
    return written;
}

int reopenWithoutBlocking(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
        return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int own;
    do {
        own = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (own < 0 && errno == EINTR);
    if (own < 0)
        return -1;
    // Only the same pipe or device will do.
    struct stat reopened {};
    if (::fstat(own, &reopened) != 0 || reopened.st_dev != st.st_dev || reopened.st_ino != st.st_ino
        || reopened.st_rdev != st.st_rdev) {
        ::close(own);
        return -1;
    }
    return own;
}

} // namespace korvane::common
