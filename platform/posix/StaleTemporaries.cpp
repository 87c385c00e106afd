#include "platform/posix/StaleTemporaries.h"

#include "platform/posix/FolderSharing.h"
#include "platform/posix/NameClaim.h"
#include "platform/posix/OwnEntries.h"
#include "platform/posix/PendingFileNames.h"
#include "platform/posix/PrivateFolder.h"
#include "platform/posix/TemporaryPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

// Whether an entry of the held folder can be this user's by its owner: it
// is this user's, or the mount gives every file the one owner it shows (an
// exFAT card with uid=, a CIFS share, bindfs --force-user): there the owner
// tells nothing, and the other checks are all there is. The mount is asked
// once, and only for an entry of another owner.
class OwnerCheck {
public:
    explicit OwnerCheck(int folder) : folder_(folder) {}
    bool mayBeOwn(const struct stat& st)
    {
        if (st.st_uid == ::geteuid())
            return true;
        if (!asked_) {
            asked_ = true;
            uid_t owner = 0;
            if (ownerOfNewFiles(folder_, owner) && owner != ::geteuid()) {
                mountOwner_ = owner;
                fixed_ = true;
            }
        }
        return fixed_ && st.st_uid == mountOwner_;
    }

private:
    int folder_;
    bool asked_ = false;
    bool fixed_ = false;
    uid_t mountOwner_ = 0;
};

// A temporary's name in a run's temporary folder: of this origin, made by
// this process or one that has ended, and of a name the sweep accepts.
bool isLeftTemporaryOf(std::string_view name, std::string_view own, bool (*accepts)(std::string_view))
{
    TemporaryNameParts parts;
    return parseTemporaryFileName(name, parts) && parts.origin == own && accepts(parts.finalName)
           && (parts.pid == static_cast<long>(::getpid()) || processEnded(parts.pid));
}

// Whether the folder held at `fd` is this user's and holds nothing but the
// one entry a private folder gives what it takes in (or nothing at all).
bool looksLikePrivateFolder(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())
        return false;
    DIR* dir = listFolder(fd);
    if (!dir)
        return false;
    bool onlyEntry = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && name != PrivateFolder::kEntry) {
            onlyEntry = false;
            break;
        }
    }
    ::closedir(dir);
    return onlyEntry;
}

// Removes the folder `name` of `parentFd` when it is what a removal or a
// commit through a private folder (PrivateFolder) left as its process
// ended: this user's, holding at most its entry, which goes while it is a
// regular file of this user's (another's, put back there by an exchange,
// or a folder keeps it). The caller has judged the name an ended
// process's. True when the folder is gone.
bool removeLeftPrivateFolder(int parentFd, const char* name)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool privateFolder = looksLikePrivateFolder(fd);
    if (privateFolder)
        (void)clearFolder(fd, [](std::string_view entry, const struct stat& st) {
            return entry == PrivateFolder::kEntry && st.st_uid == ::geteuid();
        });
    ::close(fd);
    return privateFolder && ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

// Removes from the held folder `fd` the private folders that processes of
// this origin left there as they ended (removeLeftPrivateFolder).
void removeLeftPrivateFoldersIn(int fd, std::string_view own)
{
    DIR* dir = listFolder(fd);
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        TemporaryNameParts parts;
        struct stat st {};
        if (parseTemporaryFileName(entry->d_name, parts) && parts.origin == own && processEnded(parts.pid)
            && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            (void)removeLeftPrivateFolder(fd, entry->d_name);
    }
    ::closedir(dir);
}

// Removes the temporary folder `name` in the folder open at `parentFd`: the
// private folders that ended processes left in it, the regular files in it
// that the sweep accepts (by name, or as ended temporaries of such names),
// then the folder when nothing else is left. A private folder left here
// itself goes with its entry. The folder is opened without following a
// link, and everything is removed relative to it. True when the folder is
// gone.
bool removeTemporaryFolder(int parentFd, const char* name, const StaleSweep& sweep)
{
    if (removeLeftPrivateFolder(parentFd, name))
        return true;
    OwnerCheck owners(parentFd);
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string_view own = processOrigin();
    removeLeftPrivateFoldersIn(fd, own);
    const auto accepts = sweep.acceptsFolderEntry;
    (void)clearFolder(fd, [&](std::string_view entry, const struct stat& st) {
        return owners.mayBeOwn(st) && (accepts(entry) || (!own.empty() && isLeftTemporaryOf(entry, own, accepts)));
    });
    ::close(fd);
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

} // namespace

int removeStaleTemporariesIn(int folder, const StaleSweep& sweep)
{
    const std::string_view own = processOrigin();
    if (own.empty())
        return 0; // nothing can be judged ended
    DIR* dir = listFolder(folder);
    if (!dir)
        return 0;
    int removed = 0;
    OwnerCheck owners(folder);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() < 2 || name[0] != '.')
            continue;
        TemporaryNameParts parts;
        if (parseTemporaryFileName(name, parts)) {
            if (parts.origin != own || (sweep.acceptsFinalName && !sweep.acceptsFinalName(parts.finalName))
                || !processEnded(parts.pid))
                continue;
            struct stat st {};
            if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !owners.mayBeOwn(st))
                continue;
            if (S_ISREG(st.st_mode)
                && removeOwnFileAt(folder, entry->d_name, fileIdentityOfStatus(st)) == OwnRemoval::Removed)
                ++removed;
            else if (S_ISDIR(st.st_mode) && sweep.acceptsFolderEntry
                     && !(sweep.keepsFolder && sweep.keepsFolder(folder, entry->d_name))
                     && removeTemporaryFolder(folder, entry->d_name, sweep))
                ++removed;
        } else if (sweep.claims && isClaimMarkerName(name)) {
            struct stat st {};
            if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && owners.mayBeOwn(st)
                && removeAbandonedClaim(folder, entry->d_name))
                ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

int removeStaleTemporaries(const std::string& folder, const StaleSweep& sweep)
{
    const int fd = holdFolder(folder);
    if (fd < 0)
        return 0;
    const int removed = removeStaleTemporariesIn(fd, sweep);
    ::close(fd);
    return removed;
}

} // namespace korvane::platform
