#include "platform/posix/NameClaim.h"

#include "platform/posix/ExclusiveFile.h"
#include "platform/posix/OwnEntries.h"
#include "platform/posix/PendingFileNames.h"
#include "platform/posix/TemporaryPaths.h"

#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

// Whether `name` in the held folder `folder` (not followed) is what `fd` is
// open on.
bool sameFileAt(int fd, int folder, const char* name)
{
    struct stat a {};
    struct stat b {};
    return ::fstat(fd, &a) == 0 && ::fstatat(folder, name, &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev
           && a.st_ino == b.st_ino;
}

// The origin a claim marker's content names, with its holder's id in
// `pid`; empty when it is not a marker's content (or not a regular file).
std::string readClaimOrigin(int fd, long& pid)
{
    pid = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 128)
        return {};
    char content[129];
    ssize_t n;
    do {
        n = ::pread(fd, content, sizeof(content), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return {};
    return std::string(parseClaimMarkerContent(std::string_view(content, static_cast<size_t>(n)), pid));
}

bool writeWhole(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

// The kernel's locks are trustworthy only among processes of one boot, so
// both the process the marker names and its lock are asked: a FUSE mount
// may keep a lock to the name it was taken under (the holder links its
// marker into place from another name), so that a live holder's lock looks
// free here; a holder's id taken by a later process only keeps the name
// taken longer.
bool removeAbandonedClaim(int folder, const char* marker)
{
    const std::string_view own = processOrigin();
    struct stat st {};
    if (own.empty() || ::fstatat(folder, marker, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int fd = ::openat(folder, marker, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    long holder = 0;
    if (readClaimOrigin(fd, holder) == own && processEnded(holder) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
        && sameFileAt(fd, folder, marker))
        removed = ::unlinkat(folder, marker, 0) == 0;
    ::close(fd);
    return removed;
}

NameClaim::~NameClaim()
{
    release();
}

bool NameClaim::claim(const std::string& folder, const std::string& name)
{
    const int fd = holdFolder(folder);
    if (fd < 0)
        return false;
    const bool held = claimIn(fd, name);
    const int err = errno;
    ::close(fd);
    errno = err;
    return held;
}

bool NameClaim::claimIn(int folder, const std::string& name)
{
    release();
    const std::string marker = claimMarkerName(name);
    // The marker is made complete (written and locked) under a name of its
    // own and then linked into place, so that a marker is never seen
    // unlocked or empty while its holder lives.
    std::string staging;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        staging = temporaryPathBeside(marker);
        fd = createExclusiveFileAt(folder, staging, 0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    auto dropStaging = [&] {
        if (sameFileAt(fd, folder, staging.c_str()))
            ::unlinkat(folder, staging.c_str(), 0);
    };
    // The marker names its maker, so that only a process that can judge the
    // holder ended (same boot) ever takes it over.
    if (!writeWhole(fd, claimMarkerContent(processOrigin(), static_cast<long>(::getpid())))
        || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        dropStaging();
        ::close(fd);
        errno = err;
        return false;
    }
    int err = EEXIST;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::linkat(folder, staging.c_str(), folder, marker.c_str(), 0) == 0) {
            dropStaging();
            const int held = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
            if (held < 0) {
                err = errno;
                ::unlinkat(folder, marker.c_str(), 0);
                break;
            }
            markerName_ = marker;
            folder_ = held;
            fd_ = fd;
            return true;
        }
        err = errno;
        if (err != EEXIST || !removeAbandonedClaim(folder, marker.c_str()))
            break;
    }
    dropStaging();
    ::close(fd);
    errno = err;
    return false;
}

void NameClaim::release()
{
    if (fd_ < 0)
        return;
    const int saved = errno;
    if (sameFileAt(fd_, folder_, markerName_.c_str()))
        ::unlinkat(folder_, markerName_.c_str(), 0);
    ::close(fd_);
    ::close(folder_);
    fd_ = -1;
    folder_ = -1;
    markerName_.clear();
    errno = saved;
}

} // namespace korvane::platform
