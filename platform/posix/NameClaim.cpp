#include "platform/posix/NameClaim.h"

#include "platform/posix/OpenFileRegistry.h"

#include "platform/posix/ExclusiveFile.h"
#include "platform/posix/NoReplaceRename.h"
#include "platform/posix/OwnEntries.h"
#include "platform/posix/PendingFileNames.h"
#include "platform/posix/TemporaryPaths.h"
#include "common/PathTarget.h"

#include <cerrno>
#include <memory>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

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

// The content of this process's markers.
std::string ownMarkerContent()
{
    return claimMarkerContent(processOrigin(), static_cast<long>(::getpid()));
}

// Unlinks `name` of the held folder `folder` while it is what `fd` is open
// on (removeOwnFileAt: through a private folder where others can rename
// entries); true when it was.
bool unlinkIfSame(int fd, int folder, const char* name)
{
    const FileIdentity open = fileIdentityOfDescriptor(fd);
    const OpenFileNote held(open);
    return open.known && removeOwnFileAt(folder, name, open) == OwnRemoval::Removed;
}

// Makes the complete marker (content written and locked) under a temporary
// name of its own and links it into place, so that a marker is never seen
// unlocked or empty while its holder lives. The descriptor of the marker,
// or -1 with errno set (EEXIST when the name is taken).
int linkCompleteMarker(int folder, const std::string& marker)
{
    std::string staging;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        staging = temporaryPathBeside(marker);
        fd = createExclusiveFileAt(folder, staging, 0600);
        if (fd < 0 && errno != EEXIST)
            return -1;
    }
    if (fd < 0)
        return -1;
    // The marker names its maker, so that only a process that can judge the
    // holder ended (same boot) ever takes it over.
    const bool placed = writeWholeFile(fd, ownMarkerContent()) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
                        && ::linkat(folder, staging.c_str(), folder, marker.c_str(), 0) == 0;
    const int err = errno;
    unlinkIfSame(fd, folder, staging.c_str());
    if (!placed) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Whether the marker open on `fd` reads as this process's.
bool readsAsThisProcess(int fd)
{
    long pid = 0;
    return !processOrigin().empty() && readClaimOrigin(fd, pid) == processOrigin()
           && pid == static_cast<long>(::getpid());
}

// Whether the marker `name` of the held folder `folder` reads as this
// process's.
bool namesThisProcess(int folder, const char* name)
{
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool own = readsAsThisProcess(fd);
    ::close(fd);
    return own;
}

// Where a link cannot be made (exFAT, FAT): the marker is created
// exclusively under its own name and then written and locked. Until then
// another claim of the name sees it empty, which names no holder: it is
// taken over only once no live holder can still be about to write it
// (emptyMarkerAbandoned). A holder that stalled that long finds the name no
// longer reads as its own and fails. The descriptor, or -1 with errno set
// (EEXIST when the name was taken over).
int createMarkerInPlace(int folder, const std::string& marker)
{
    const int fd = createExclusiveFileAt(folder, marker, 0600);
    if (fd < 0)
        return -1;
    if (!writeWholeFile(fd, ownMarkerContent()) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        unlinkIfSame(fd, folder, marker.c_str());
        ::close(fd);
        errno = err;
        return -1;
    }
    if (!namesThisProcess(folder, marker.c_str())) {
        ::close(fd); // taken over: what stands there now is another's
        errno = EEXIST;
        return -1;
    }
    return fd;
}

// Whether the empty marker whose status is `st` was left by a holder that
// ended between its create and its write: made before this boot, or longer
// ago than a live holder takes for that step (a disk that stalls there as
// long makes its holder fail, as above).
bool emptyMarkerAbandoned(const struct stat& st)
{
    constexpr time_t kLongestWriteSeconds = 60;
    struct timespec now {};
    struct timespec sinceBoot {};
    if (st.st_size != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0
        || ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0)
        return false;
    const time_t made = st.st_mtim.tv_sec;
    const time_t boot = now.tv_sec - sinceBoot.tv_sec;
    // FAT keeps times to two seconds.
    return made + 2 < boot || now.tv_sec - made > kLongestWriteSeconds;
}

// Unlinks the marker `name` when what stands there reads as a marker of this
// process: where a linked name is shown as another file (a FUSE
// pass-through gives it its own inode number) the claim's descriptor no
// longer matches the name, but its content still tells whose it is. The
// name is compared with the file read right before the unlink.
void unlinkIfOwnContent(int folder, const char* name)
{
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    if (readsAsThisProcess(fd))
        unlinkIfSame(fd, folder, name);
    ::close(fd);
}

// Removes the marker of the claim whose descriptor is `fd`, by that
// descriptor or else by its content, never by its name alone.
void removeOwnMarker(int fd, int folder, const char* name)
{
    if (!unlinkIfSame(fd, folder, name))
        unlinkIfOwnContent(folder, name);
}

} // namespace

// An empty marker, left by a holder that ended between making it and
// writing it (where markers are made in place), is taken over once it is
// older than a live holder takes for that step or from an earlier boot.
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
    // An empty one is looked at again once locked: a holder that was still
    // to write and lock it has written it or fails its lock then.
    bool removed = false;
    long holder = 0;
    const bool ended = readClaimOrigin(fd, holder) == own && processEnded(holder);
    if ((ended || (::fstat(fd, &st) == 0 && emptyMarkerAbandoned(st))) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
        && (ended || (::fstat(fd, &st) == 0 && emptyMarkerAbandoned(st))))
        removed = unlinkIfSame(fd, folder, marker);
    ::close(fd);
    return removed;
}

ExitRemoval noteClaimForExit(int folder, const std::string& marker, int markerFd)
{
    const FileIdentity made = fileIdentityOfDescriptor(markerFd);
    const int held = made.known ? ::fcntl(folder, F_DUPFD_CLOEXEC, 3) : -1;
    if (held < 0)
        return {};
    auto folderCopy = std::make_shared<const common::HeldFolder>(held);
    // By the file made, else (a linked name shown as another file) by a
    // content that names this process, as release() does.
    return noteForExit(made.device, ExitOrder::Claim, [folderCopy, marker, made] {
        const OwnRemoval byFile = removeOwnFileAt(folderCopy->fd(), marker, made);
        if (byFile != OwnRemoval::NotOwn)
            return byFile;
        unlinkIfOwnContent(folderCopy->fd(), marker.c_str());
        struct stat st {};
        return ::fstatat(folderCopy->fd(), marker.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? OwnRemoval::Removed
                                                                                         : OwnRemoval::NotOwn;
    });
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
    int fd = -1;
    int err = EEXIST;
    // On a file system without hard links the marker is made in place
    // (createMarkerInPlace) from the first failed link on.
    bool linkable = true;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = linkable ? linkCompleteMarker(folder, marker) : createMarkerInPlace(folder, marker);
        if (fd < 0 && linkable && detail::noHardLinks(errno)) {
            linkable = false;
            fd = createMarkerInPlace(folder, marker);
        }
        if (fd >= 0)
            break;
        err = errno;
        if (err != EEXIST || !removeAbandonedClaim(folder, marker.c_str()))
            break;
    }
    if (fd < 0) {
        errno = err;
        return false;
    }
    const int held = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (held < 0) {
        err = errno;
        removeOwnMarker(fd, folder, marker.c_str());
        ::close(fd);
        errno = err;
        return false;
    }
    markerName_ = marker;
    folder_ = held;
    fd_ = fd;
    openNote_.note(fileIdentityOfDescriptor(fd_));
    exitNote_ = noteClaimForExit(folder_, markerName_, fd_);
    return true;
}

void NameClaim::release()
{
    if (fd_ < 0)
        return;
    const int saved = errno;
    exitNote_.forget();
    removeOwnMarker(fd_, folder_, markerName_.c_str());
    ::close(fd_);
    openNote_.clear();
    ::close(folder_);
    fd_ = -1;
    folder_ = -1;
    markerName_.clear();
    errno = saved;
}

} // namespace korvane::platform
