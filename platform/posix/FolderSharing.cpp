#include "platform/posix/FolderSharing.h"

#include "platform/posix/ExclusiveFile.h"
#include "platform/posix/OwnEntries.h"
#include "platform/posix/PrivateFolder.h"
#include "platform/posix/TemporaryPaths.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

bool onlyOwnerChangesEntries(const struct stat& st)
{
    const bool own = st.st_uid == ::geteuid();
    return (own && (st.st_mode & 022) == 0) || ((st.st_mode & S_ISVTX) && (own || st.st_uid == 0));
}

namespace {

// What a probe of mountShowsOneOwnerKeepingModes found.
struct OneOwnerProbe {
    bool modesKept = false;
    bool oneOwner = false;
};

// Whether the mode bits `mode`, set on the open probe `fd`, show as set.
bool showsModeSet(int fd, mode_t mode)
{
    struct stat st {};
    return ::fchmod(fd, mode) == 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 07777) == mode;
}

// Whether an owner root gives the open probe `fd` (status `st`) shows: where
// the mount forces one owner it does not (nor where it refuses any), and
// the probe is given back to root either way.
bool givenOwnerShows(int fd, const struct stat& st)
{
    constexpr uid_t kProbeOwner = 1; // any user but root
    struct stat given {};
    const bool shows = ::fchown(fd, kProbeOwner, static_cast<gid_t>(-1)) == 0 && ::fstat(fd, &given) == 0
                       && given.st_uid == kProbeOwner;
    (void)::fchown(fd, st.st_uid, static_cast<gid_t>(-1));
    return shows;
}

// Whether an entry from the held folder `folder` up to the top of its file
// system shows another owner than this user (at most 64 folders up).
bool anotherOwnerShowsAbove(int folder)
{
    struct stat st {};
    if (::fstat(folder, &st) != 0)
        return false;
    const dev_t device = st.st_dev;
    int fd = -1;
    bool other = st.st_uid != ::geteuid();
    for (int up = 0; up < 64 && !other; ++up) {
        const int parent = ::openat(fd < 0 ? folder : fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        fd = parent;
        struct stat above {};
        if (fd < 0 || ::fstat(fd, &above) != 0 || above.st_dev != device || above.st_ino == st.st_ino)
            break;
        other = above.st_uid != ::geteuid();
        st = above;
    }
    if (fd >= 0)
        ::close(fd);
    return other;
}

// The looks of mountShowsOneOwnerKeepingModes at the open probe `fd`
// (status `st`) in the held folder `folder`.
OneOwnerProbe probeOneOwner(int folder, int fd, const struct stat& st)
{
    OneOwnerProbe found;
    found.modesKept = (st.st_mode & 07777) == 0600 && showsModeSet(fd, 0640) && showsModeSet(fd, 0600);
    if (!found.modesKept)
        return found;
    if (st.st_uid != ::geteuid())
        found.oneOwner = true;
    else if (::geteuid() == 0)
        found.oneOwner = !givenOwnerShows(fd, st);
    else
        found.oneOwner = !anotherOwnerShowsAbove(folder);
    return found;
}

// Makes a probe file in the held folder `folder` (exclusively, mode 0600),
// reads what the mount shows of it into `st` and removes it again; `fixed`
// tells whether it shows another owner than this user, or mode bits open to
// others that cannot be closed. False when no probe can be made or read.
// `oneOwner`, when given, gets what mountShowsOneOwnerKeepingModes asks.
bool probeNewFile(int folder, struct stat& st, bool& fixed, OneOwnerProbe* oneOwner = nullptr)
{
    std::string name;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        assignTemporaryPathBeside("sharing-probe", name);
        fd = createExclusiveFileAt(folder, name, 0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // The descriptor is of the file just made, whatever becomes of its name.
    fixed = false;
    const bool read = ::fstat(fd, &st) == 0;
    if (read) {
        fixed = st.st_uid != ::geteuid();
        // A default access list may have opened it: closed again, unless the
        // mount keeps its own bits.
        if (!fixed && (st.st_mode & 077) != 0)
            fixed = ::fchmod(fd, 0600) != 0 || ::fstat(fd, &st) != 0 || (st.st_mode & 077) != 0;
        if (oneOwner)
            *oneOwner = probeOneOwner(folder, fd, st);
    }
    const FileIdentity probe = fileIdentityOfStatus(st);
    // Closed first: a FUSE mount keeps a removed file that is still open
    // under a hidden name of its own (.fuse_hidden...) until its release,
    // which the close queues ahead of the removal (a server that handles
    // requests on several threads may still take the removal first; the
    // hidden name then goes at the release).
    ::close(fd);
    // Where the mount keeps owner and modes, through a private folder that
    // need not ask this again; where it fixes them none can be private.
    if (fixed)
        (void)removeOwnFileCheckedAt(folder, name, probe);
    else
        (void)removeOwnFileThroughPrivateFolder(folder, name, probe, MountKeepsOwners::Yes);
    return read;
}

} // namespace

bool mountFixesOwnerOrMode(int folder)
{
    struct stat st {};
    bool fixed = false;
    return probeNewFile(folder, st, fixed) && fixed;
}

bool ownerOfNewFiles(int folder, uid_t& owner)
{
    struct stat st {};
    bool fixed = false;
    if (!probeNewFile(folder, st, fixed))
        return false;
    owner = st.st_uid;
    return true;
}

bool mountShowsOneOwnerKeepingModes(int folder)
{
    struct stat st {};
    bool fixed = false;
    OneOwnerProbe found;
    return probeNewFile(folder, st, fixed, &found) && found.modesKept && found.oneOwner;
}

bool madeByThisUser(const struct stat& st, int folder)
{
    return st.st_uid == ::geteuid() || mountFixesOwnerOrMode(folder);
}

FolderSharing judgeFolderSharing(int folder)
{
    struct stat st {};
    if (::fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode))
        return FolderSharing::Shared;
    if (onlyOwnerChangesEntries(st))
        return FolderSharing::OwnerOnly;
    return mountFixesOwnerOrMode(folder) ? FolderSharing::ModeFixed : FolderSharing::Shared;
}

} // namespace korvane::platform
