#include "common/BoundedWrite.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

// The bytes written to `fd` that its reader has not taken yet (a pipe's, a
// terminal's or a socket's), -1 when unknown.
long queuedBytes(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    int queued = 0;
    if (S_ISFIFO(st.st_mode))
        return ::ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
    if (S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode))
        return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : -1;
    return -1;
}

bool hasRoomNow(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

// The process's writers to blocking descriptors take turns from the
// question to the write: two that both heard of room for one piece would
// fill it between them, and the second write would block. (stdout and
// stderr are often one pipe, written by the log, the C library's streams and
// the results.) Made once and never freed: streams write at exit.
std::mutex& blockingWriteTurn()
{
    static std::mutex* turn = new std::mutex;
    return *turn;
}

// One piece of at most PIPE_BUF bytes to a blocking `fd`, written only while
// poll says it has room: a pipe with room takes that much whole, at once.
// -1 with EAGAIN when the room was gone by the writer's turn.
ssize_t writePieceWhileRoom(int fd, const char* data, size_t size)
{
    std::lock_guard<std::mutex> turn(blockingWriteTurn());
    if (!hasRoomNow(fd)) {
        errno = EAGAIN;
        return -1;
    }
    return ::write(fd, data, std::min<size_t>(size, PIPE_BUF));
}

// One piece of at most PIPE_BUF bytes to a blocking pipe, refused with
// EAGAIN where it would block (the system's write without waiting, which
// leaves the description's flags alone: other processes share them); as
// writePieceWhileRoom where the system has no such write.
ssize_t writePipePieceWithoutWaiting(int fd, const char* data, size_t size)
{
    iovec piece{const_cast<char*>(data), std::min<size_t>(size, PIPE_BUF)};
    const ssize_t n = ::pwritev2(fd, &piece, 1, -1, RWF_NOWAIT);
    if (n >= 0 || (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS))
        return n;
    return writePieceWhileRoom(fd, data, size);
}

// The terminal a descriptor is open on (its device number), 0 when it is
// none.
dev_t terminalDevice(int fd)
{
    unsigned int device = 0;
    return ::ioctl(fd, TIOCGDEV, &device) == 0 ? static_cast<dev_t>(device) : 0;
}

int openWithoutBlocking(const char* path)
{
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

size_t writeWithin(int fd, std::string_view text, std::chrono::milliseconds wait, WriteStart start)
{
    const Clock::time_point deadline = Clock::now() + wait;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    const bool socket = known && S_ISSOCK(st.st_mode);
    const bool pipe = known && S_ISFIFO(st.st_mode);
    const int flags = ::fcntl(fd, F_GETFL);
    const bool blocking = flags >= 0 && !(flags & O_NONBLOCK);
    // A regular file always has room; a pipe and a blocking stream are
    // asked first.
    const bool askFirst = !socket && (pipe || (blocking && !S_ISREG(st.st_mode)));
    bool ask = askFirst && start == WriteStart::WhenRoom;
    size_t written = 0;
    while (written < text.size()) {
        if (ask && !waitForRoom(fd, deadline))
            return written;
        ask = askFirst;
        const char* data = text.data() + written;
        const size_t left = text.size() - written;
        const ssize_t n = socket               ? ::send(fd, data, left, MSG_DONTWAIT | MSG_NOSIGNAL)
                          : blocking && pipe   ? writePipePieceWithoutWaiting(fd, data, left)
                          : blocking && askFirst ? writePieceWhileRoom(fd, data, left)
                                                 : ::write(fd, data, left);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitForRoom(fd, deadline))
                return written;
            ask = false;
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
    const int own = openWithoutBlocking(self.c_str());
    if (own >= 0) {
        // Only the same pipe or device will do.
        struct stat reopened {};
        if (::fstat(own, &reopened) == 0 && reopened.st_dev == st.st_dev && reopened.st_ino == st.st_ino
            && reopened.st_rdev == st.st_rdev)
            return own;
        ::close(own);
        return -1;
    }
    // Another user's terminal (a run started as another user on it) opens
    // as the controlling terminal, whoever owns its node.
    const dev_t terminal = S_ISCHR(st.st_mode) ? terminalDevice(fd) : 0;
    if (terminal == 0)
        return -1;
    const int controlling = openWithoutBlocking("/dev/tty");
    if (controlling >= 0 && terminalDevice(controlling) == terminal)
        return controlling;
    if (controlling >= 0)
        ::close(controlling);
    return -1;
}

std::chrono::milliseconds StallWatch::waitFor(int fd, std::chrono::milliseconds wait) const
{
    const int saved = errno;
    const bool moved = !stalled_ || hasRoomNow(fd) || (queued_ >= 0 && queuedBytes(fd) != queued_);
    errno = saved;
    return moved ? wait : std::chrono::milliseconds(0);
}

void StallWatch::gaveUp(int fd)
{
    const int saved = errno;
    stalled_ = true;
    queued_ = queuedBytes(fd);
    errno = saved;
}

} // namespace korvane::common
