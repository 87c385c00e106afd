#include "platform/posix/FolderSharing.h"

#include "platform/posix/ExclusiveFile.h"
#include "platform/posix/OwnEntries.h"
#include "platform/posix/PrivateFolder.h"
#include "platform/posix/TemporaryPaths.h"

#include <cerrno>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

bool onlyOwnerChangesEntries(const struct stat& st)
{
    const bool own = st.st_uid == ::geteuid();
    return (own && (st.st_mode & 022) == 0) || ((st.st_mode & S_ISVTX) && (own || st.st_uid == 0));
}

namespace {

// Makes a probe file in the held folder `folder` (exclusively, mode 0600),
// reads what the mount shows of it into `st` and removes it again; `fixed`
// tells whether it shows another owner than this user, or mode bits open to
// others that cannot be closed. False when no probe can be made or read.
bool probeNewFile(int folder, struct stat& st, bool& fixed)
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
