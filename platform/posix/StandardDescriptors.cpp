/*
 * Records at start which standard descriptors were closed and which descriptors were already open,
 * then answers questions about them from those records. Closed ones are first put on /dev/null,
 * then the open ones are listed, so the placeholders are listed too. The atomics are stored last
 * with release and loaded with acquire, so a reader that sees the flag also sees the list.
 */
#include "platform/posix/StandardDescriptors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

std::atomic<unsigned> g_closedAtStart{0};

struct Inherited {
    int fd;
    dev_t device;
    ino_t inode;
};
// Written once before any thread starts, read only afterwards.
std::vector<Inherited> g_inherited;
std::atomic<bool> g_inheritedNoted{false};

void noteDescriptor(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        g_inherited.push_back({fd, st.st_dev, st.st_ino});
}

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
        // One bit for each descriptor: with 0 and 2 closed, the mask is 1 | 4 = 5.
        closed |= 1u << fd;
    }
    g_closedAtStart.store(closed, std::memory_order_release);
}

bool standardDescriptorClosedAtStart(int fd)
{
    return fd >= 0 && fd <= 2 && (g_closedAtStart.load(std::memory_order_acquire) & (1u << fd)) != 0;
}

void noteInheritedDescriptors()
{
    g_inherited.clear();
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            // "." and ".." give no digits and are skipped, as is the descriptor of this listing,
            // which closes below.
            if (end != entry->d_name && *end == '\0' && fd != own)
                noteDescriptor(static_cast<int>(fd));
        }
        ::closedir(dir);
    } else {
        for (int fd = 0; fd < 1024; ++fd)
            noteDescriptor(fd);
    }
    g_inheritedNoted.store(true, std::memory_order_release);
}

bool isInheritedDescriptor(int fd)
{
    // An empty list would otherwise deny even the standard descriptors.
    if (!g_inheritedNoted.load(std::memory_order_acquire))
        return fd >= 0 && fd <= 2;
    const auto it = std::find_if(g_inherited.begin(), g_inherited.end(),
                                 [fd](const Inherited& held) { return held.fd == fd; });
    struct stat st {};
    // A number can be closed and reused, so device and inode must still match what was noted.
    return it != g_inherited.end() && ::fstat(fd, &st) == 0 && st.st_dev == it->device && st.st_ino == it->inode;
}

std::string descriptorNotHandedReason(int fd)
{
    static const char* const names[] = {"standard input", "standard output", "standard error"};
    // Asked first, because a placeholder on /dev/null was noted as open and would pass the
    // inherited test. A true answer also keeps the index within 0-2.
    if (standardDescriptorClosedAtStart(fd))
        return std::string(names[fd]) + " was closed at start";
    if (!isInheritedDescriptor(fd))
        return "descriptor " + std::to_string(fd) + " was not handed to this run";
    return {};
}

} // namespace korvane::platform
