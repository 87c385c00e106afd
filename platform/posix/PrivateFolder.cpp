#include "platform/posix/PrivateFolder.h"

#include "platform/posix/ExclusiveFile.h"
#include "platform/posix/FolderSharing.h"
#include "platform/posix/NoReplaceRename.h"
#include "platform/posix/OpenFileRegistry.h"
#include "platform/posix/PendingFileNames.h"
#include "platform/posix/TemporaryPaths.h"

#include "common/Logging.h"

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

PrivateFolder::PrivateFolder(int parent, const std::string& beside, MountKeepsOwners owners)
    : parent_(parent), owners_(owners)
{
    name_.reserve(kMaxNameBytes + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        pickName(beside);
        if (::mkdirat(parent_, name_.c_str(), 0700) == 0) {
            holdMade();
            return;
        }
        if (errno != EEXIST)
            return;
    }
}

void PrivateFolder::pickName(const std::string& beside)
{
    // Of the temporary naming, with a number nobody can guess: a name
    // planted in advance never stands in its way.
    unsigned long long n = 0;
    if (::getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n))
        n = nextTemporaryNumber() ^ (static_cast<unsigned long long>(::getpid()) << 40);
    name_.clear();
    appendTemporaryFileName(name_, beside, processOrigin(), static_cast<long>(::getpid()), n);
}

void PrivateFolder::holdMade()
{
    fd_ = ::openat(parent_, name_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        const int err = errno;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        removeMadeByName();
        errno = err;
        return;
    }
    identity_ = fileIdentityOfStatus(st);
    const bool own = st.st_uid == ::geteuid();
    // A default access list of the folder may have opened it to others:
    // closed again through the descriptor (the mask too).
    bool closedToOthers = own && (st.st_mode & 077) == 0;
    if (own && !closedToOthers) {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
        closedToOthers = ::chmod(self, 0700) == 0 && ::fstat(fd_, &st) == 0 && (st.st_mode & 077) == 0;
    }
    if (closedToOthers) {
        if (mark())
            return;
        // No mark, no folder: a leftover without one would stay for good.
        const int err = errno;
        removeMade();
        ::close(fd_);
        fd_ = -1;
        errno = err == ESTALE ? EIO : err;
        return;
    }
    // Not the folder just made (someone put another in its place: ESTALE),
    // or the mount keeps it open to others (EPERM). Only the folder made
    // goes again: one of this user's, or any on a mount that fixes the
    // owner.
    ownerFixed_ = !own && owners_ == MountKeepsOwners::Unknown && madeByThisUser(st, parent_);
    if (own || ownerFixed_)
        removeMade();
    ::close(fd_);
    fd_ = -1;
    errno = own ? EPERM : ESTALE;
}

bool PrivateFolder::mark()
{
    const int fd = createExclusiveFileAt(fd_, kMark, 0600);
    if (fd < 0)
        return false;
    mark_ = fileIdentityOfDescriptor(fd);
    const int err = errno;
    ::close(fd);
    if (mark_.known)
        return true;
    (void)::unlinkat(fd_, kMark, 0); // in the folder closed to others: the one just made
    errno = err;
    return false;
}

void PrivateFolder::removeMark()
{
    if (mark_.known && judgeEntry(fd_, kMark, mark_) == OwnRemoval::Removed)
        (void)::unlinkat(fd_, kMark, 0);
    mark_ = {};
}

void PrivateFolder::keep()
{
    kept_ = true;
    if (fd_ >= 0)
        removeMark();
}

void PrivateFolder::removeMade()
{
    if (judgeEntry(parent_, name_, identity_) == OwnRemoval::Removed)
        ::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR); // only while empty
}

void PrivateFolder::removeMadeByName()
{
    // Not held: only an empty folder of this user's under the name goes.
    struct stat st {};
    if (::fstatat(parent_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::geteuid())
        ::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
}

namespace {

constexpr long kFuseMagic = 0x65735546;

// "NAME.returned-N", NAME cut (on a character boundary) so that it fits a
// file name: a name no run gives its files, so no clean-up takes it.
std::string nameBeside(const std::string& name, int n)
{
    const std::string suffix = ".returned-" + std::to_string(n);
    size_t keep = std::min(name.size(), kMaxNameBytes - suffix.size());
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return name.substr(0, keep) + suffix;
}

// The path of the held folder `fd` as the system names it, for a log line.
std::string folderPathOf(int fd)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(link);
}

// Whether this process holds the file `identity` names open, on a FUSE
// mount: such a mount keeps a removed file that is still open under a
// hidden name of its own (.fuse_hidden...) in the folder it was removed
// from until its release, which would keep a private folder from going.
// Only the folder's own mount and the record of the files the run holds
// open (OpenFileRegistry.h) are asked.
bool openHereOnFuse(int folder, const FileIdentity& identity)
{
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && static_cast<long>(fs.f_type) == kFuseMagic && isNotedOpen(identity);
}

// The name under which the held folder `folder` shows the file `identity`
// names now; empty when none does, or when the file has more than one name
// (which of them an exchange took cannot be told).
std::string nameOfFile(int folder, const FileIdentity& identity)
{
    std::string found;
    DIR* dir = listFolder(folder);
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        struct stat st {};
        if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && sameIdentity(st, identity)) {
            if (st.st_nlink == 1)
                found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

OwnRemoval PrivateFolder::removeEntry(const std::string& name, const FileIdentity& identity)
{
    // Looked at right before the move, so that an exchange in between is
    // as unlikely as anywhere; one that comes is caught below.
    const OwnRemoval before = judgeEntry(parent_, name, identity);
    if (before != OwnRemoval::Removed)
        return before;
    detail::beforeActByName(parent_, name);
    if (::renameat(parent_, name.c_str(), fd_, kEntry) != 0) {
        if (errno == ENOENT)
            return OwnRemoval::Absent;
        // Not movable here (another's folder, or a refusal of the system):
        // the run's own file goes by its name as it is.
        const OwnRemoval now = judgeEntry(parent_, name, identity);
        return now == OwnRemoval::Removed ? removeOwnFileCheckedAt(parent_, name, identity) : now;
    }
    OwnRemoval result = OwnRemoval::NotOwn;
    if (judgeEntry(fd_, kEntry, identity) == OwnRemoval::Removed) {
        if (::unlinkat(fd_, kEntry, 0) == 0)
            return OwnRemoval::Removed;
        result = OwnRemoval::Failed;
    }
    // Another's entry took the name in the moment before the move (or the
    // run's own could not be unlinked): back where it was.
    const int err = errno;
    (void)putBack(name);
    errno = err;
    return result;
}

bool PrivateFolder::putBack(const std::string& name)
{
    detail::beforeActByName(parent_, name);
    std::string placed = name;
    int rc = renameNoReplaceAt(fd_, kEntry, parent_, placed);
    // The name taken again meanwhile: a free one beside it, never replacing.
    for (int n = 1; rc != 0 && errno == EEXIST && n <= 100; ++n) {
        placed = nameBeside(name, n);
        rc = renameNoReplaceAt(fd_, kEntry, parent_, placed);
    }
    const std::string folder = folderPathOf(parent_);
    if (rc != 0) {
        const int err = errno;
        keep();
        LogStream(LogLevel::Warn) << "Files: an entry that is not this run's took the place of " << name << " in "
                                  << folder << " and cannot be put back (" << std::strerror(err) << "); it stays as "
                                  << folder << "/" << name_ << "/" << kEntry;
        return false;
    }
    if (placed != name) {
        LogStream(LogLevel::Warn) << "Files: an entry that is not this run's took the place of " << name << " in "
                                  << folder << "; put back beside it as " << placed << " (the name was taken again)";
    } else {
        LogStream(LogLevel::Info) << "Files: an entry that is not this run's took the place of " << name << " in "
                                  << folder << "; put back under its name";
    }
    return true;
}

bool isMarkedPrivateFolder(int folder)
{
    struct stat st {};
    if (::fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return false;
    struct stat mark {};
    return ::fstatat(folder, PrivateFolder::kMark, &mark, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(mark.st_mode)
           && mark.st_uid == ::geteuid();
}

OwnRemoval removeOwnFileThroughPrivateFolder(int folder, const std::string& name, const FileIdentity& identity,
                                             MountKeepsOwners owners)
{
    const OwnRemoval now = judgeEntry(folder, name, identity);
    if (now != OwnRemoval::Removed)
        return now; // nothing of the run's there: no folder made for it
    if (openHereOnFuse(folder, identity))
        return removeOwnFileCheckedAt(folder, name, identity);
    PrivateFolder place(folder, name, owners);
    if (!place.valid()) {
        if (errno == ESTALE && !place.ownerFixedByMount())
            return OwnRemoval::Failed; // another is at work here: the entry stays
        return removeOwnFileCheckedAt(folder, name, identity);
    }
    OwnRemoval result = place.removeEntry(name, identity);
    // An exchange in the moment before the move took the run's file to the
    // other's name in this folder: it is followed there, up to 16 times
    // (an exchange that goes on takes it away again about every other time).
    for (int chase = 0; chase < 16 && result == OwnRemoval::NotOwn && !place.kept(); ++chase) {
        const std::string now = nameOfFile(folder, identity);
        if (now.empty())
            break;
        result = place.removeEntry(now, identity);
    }
    return result;
}

PrivateFolder::~PrivateFolder()
{
    if (fd_ < 0)
        return;
    const int saved = errno;
    // The mark last, and only from a folder that holds nothing else: one
    // that still holds an entry (its unlink failed) stays marked for a
    // later clean-up.
    struct stat st {};
    if (!kept_ && ::fstatat(fd_, kEntry, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT
        && judgeEntry(parent_, name_, identity_) == OwnRemoval::Removed) {
        removeMark();
        ::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
    }
    ::close(fd_);
    errno = saved;
}

} // namespace korvane::platform
