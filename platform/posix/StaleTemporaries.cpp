#include "platform/posix/StaleTemporaries.h"

#include "platform/posix/FolderSharing.h"
#include "platform/posix/NameClaim.h"
#include "platform/posix/OwnEntries.h"
#include "platform/posix/PendingFileNames.h"
#include "platform/posix/PrivateFolder.h"
#include "platform/posix/TemporaryPaths.h"
#include "platform/posix/UnfinishedFolderMark.h"

#include "common/PathTarget.h"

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

// Whether the folder held at `fd` is a private folder a run made
// (PrivateFolder: closed to others, with its mark) that holds nothing but
// its mark and the one entry a private folder gives what it takes in (or
// not even that). A folder of this user's that someone else gave the
// naming has no mark; nor has an older version's private folder, which
// stays too.
bool isLeftPrivateFolder(int fd)
{
    if (!isMarkedPrivateFolder(fd))
        return false;
    DIR* dir = listFolder(fd);
    if (!dir)
        return false;
    bool onlyEntry = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && name != PrivateFolder::kEntry && name != PrivateFolder::kMark) {
            onlyEntry = false;
            break;
        }
    }
    ::closedir(dir);
    return onlyEntry;
}

// Empties the private folder held at `fd` that a removal or a commit
// through a private folder (PrivateFolder) left as its process ended (the
// caller has seen it is one): its entry goes while it is a regular file of
// this user's (another's, put back there by an exchange, or a folder keeps
// it), then the mark, so that a clean-up cut short leaves a folder the next
// one takes. True when it is empty now.
bool clearLeftPrivateFolder(int fd)
{
    const FolderLeft left = clearFolder(fd, [](std::string_view entry, const struct stat& st) {
        return entry == PrivateFolder::kEntry && st.st_uid == ::geteuid();
    });
    if (left.others > 1 || left.failed != 0)
        return false; // something besides the mark is left: the mark stays with it
    const FolderLeft mark = clearFolder(fd, [](std::string_view entry, const struct stat& st) {
        return entry == PrivateFolder::kMark && st.st_uid == ::geteuid();
    });
    return mark.others == 0 && mark.failed == 0;
}

// Removes the empty folder `name` of `parentFd` while it is still the
// folder `identity` names (a folder that is not empty stays all the same).
bool removeEmptiedFolder(int parentFd, const char* name, const FileIdentity& identity)
{
    return judgeEntry(parentFd, name, identity) == OwnRemoval::Removed && ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

// Removes from the held folder `fd` the private folders that processes of
// this origin left there as they ended.
void removeLeftPrivateFoldersIn(int fd, std::string_view own)
{
    DIR* dir = listFolder(fd);
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        TemporaryNameParts parts;
        if (!parseTemporaryFileName(entry->d_name, parts) || parts.origin != own || !processEnded(parts.pid))
            continue;
        const common::HeldFolder left(::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (left.valid() && isLeftPrivateFolder(left.fd()) && clearLeftPrivateFolder(left.fd()))
            (void)removeEmptiedFolder(fd, entry->d_name, fileIdentityOfDescriptor(left.fd()));
    }
    ::closedir(dir);
}

// Removes the temporary folder `name` of the folder open at `parentFd`,
// judged by what it is, held open, and emptied through that descriptor:
// - a private folder an ended process left (closed to others, with its
//   mark) goes with its entry and its mark;
// - a folder that carries the mark of an unfinished output
//   (UnfinishedFolderMark.h) loses the private folders ended processes left
//   in it and the regular files the sweep accepts (by name, or as ended
//   temporaries of such names), then the mark, then goes itself, once
//   nothing else is left in it (the sweep's keepsFolder asked first);
// - anything else stays as it is: a finished folder someone gave the
//   temporary naming has no mark.
// True when the folder is gone.
bool removeTemporaryFolder(int parentFd, const char* name, OwnerCheck& owners, const StaleSweep& sweep)
{
    const common::HeldFolder held(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!held.valid() || ::fstat(held.fd(), &st) != 0 || !owners.mayBeOwn(st))
        return false;
    const int fd = held.fd();
    const FileIdentity identity = fileIdentityOfStatus(st);
    if (isLeftPrivateFolder(fd))
        return clearLeftPrivateFolder(fd) && removeEmptiedFolder(parentFd, name, identity);
    if (!carriesUnfinishedMark(fd))
        return false;
    if (sweep.keepsFolder && sweep.keepsFolder(parentFd, fd, name))
        return false;
    const std::string_view own = processOrigin();
    removeLeftPrivateFoldersIn(fd, own);
    const auto accepts = sweep.acceptsFolderEntry;
    const FolderLeft left = clearFolder(fd, [&](std::string_view entry, const struct stat& file) {
        return entry != kUnfinishedMarkName && owners.mayBeOwn(file)
               && (accepts(entry) || (!own.empty() && isLeftTemporaryOf(entry, own, accepts)));
    });
    if (left.failed != 0 || left.others > (carriesUnfinishedMark(fd) ? 1 : 0))
        return false; // the mark stays with what else is left
    // The mark last: a sweep cut short leaves a folder the next one takes.
    (void)clearFolder(fd, [&](std::string_view entry, const struct stat& file) {
        return entry == kUnfinishedMarkName && owners.mayBeOwn(file);
    });
    return removeEmptiedFolder(parentFd, name, identity);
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
                     && removeTemporaryFolder(folder, entry->d_name, owners, sweep))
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
