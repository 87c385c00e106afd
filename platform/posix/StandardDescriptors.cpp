#include "platform/posix/StandardDescriptors.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

std::atomic<unsigned> g_closedAtStart{0};

} // namespace

void holdClosedStandardDescriptors()
{
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is taken, and the lower ones are open by
        // now: the new descriptor is `fd` itself.
        const int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
        closed |= 1u << fd;
    }
    g_closedAtStart.store(closed, std::memory_order_release);
}

bool standardDescriptorClosedAtStart(int fd)
{
    return fd >= 0 && fd <= 2 && (g_closedAtStart.load(std::memory_order_acquire) & (1u << fd)) != 0;
}

} // namespace korvane::platform
