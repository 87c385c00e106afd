#include "platform/posix/OwnEntries.h"

#include "platform/posix/FolderSharing.h"
#include "platform/posix/PrivateFolder.h"
#include "platform/posix/UnfinishedFolderMark.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

std::atomic<detail::BeforeActByName> gBeforeActByName{nullptr};

// Whether nobody but this user can rename the entries of the held folder
// `folder`; false when its status cannot be read.
bool onlyOwnerRenamesIn(int folder)
{
    struct stat st {};
    return ::fstat(folder, &st) == 0 && onlyOwnerChangesEntries(st);
}

// removeOwnFileAt, checked by name (where onlyOwnerRenamesIn holds for
// `folder`, or no private folder holds there) or through a private folder.
OwnRemoval removeOwnFileIn(int folder, bool checkedByName, const std::string& name, const FileIdentity& identity)
{
    return checkedByName ? removeOwnFileCheckedAt(folder, name, identity)
                         : removeOwnFileThroughPrivateFolder(folder, name, identity);
}

// Whether entries of the held folder `folder`, where others may rename
// them, can go through a private folder each: false where the mount keeps
// such a folder open to others or gives it another owner (FAT, exFAT), where
// each removal falls back to removeOwnFileCheckedAt all the same. Asked
// once per folder, with one folder made beside `beside` and removed again,
// so that such a mount is not given a folder per entry, each of which a
// removal cut short in between would leave behind, unmarked.
bool privateFoldersHoldIn(int folder, const std::string& beside)
{
    const PrivateFolder place(folder, beside);
    return place.valid() || !(errno == EPERM || place.ownerFixedByMount());
}

// The folder of `path`, held for acts relative to it, and the name in it.
int openParentFolder(const std::string& path, std::string& name)
{
    const size_t slash = path.find_last_of('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Removes the folder `name` of `parentFd` while it is the folder `identity`
// names, emptied by `clear` (which gets the folder held open) first.
template <typename Clear>
OwnRemoval removeOwnFolderWith(int parentFd, const std::string& name, const FileIdentity& identity, const Clear& clear)
{
    OwnRemoval result = OwnRemoval::Failed;
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        // Not a folder (a file or a link in its place), or gone.
        result = errno == ENOENT ? OwnRemoval::Absent
                 : errno == ENOTDIR || errno == ELOOP ? OwnRemoval::NotOwn
                                                      : OwnRemoval::Failed;
    } else if (::fstat(fd, &st) != 0) {
        result = OwnRemoval::Failed;
    } else if (!sameIdentity(st, identity)) {
        result = OwnRemoval::NotOwn;
    } else {
        // The folder is held now: what is emptied is the run's own.
        const FolderLeft left = clear(fd);
        if (left.failed) {
            errno = left.err;
        } else if (left.others) {
            result = OwnRemoval::Kept;
        } else {
            // An empty folder has nothing to lose; still, only the run's own.
            result = judgeEntry(parentFd, name, identity);
            if (result == OwnRemoval::Removed && ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0)
                result = errno == ENOENT ? OwnRemoval::Absent
                         : errno == ENOTEMPTY || errno == EEXIST ? OwnRemoval::Kept
                                                                 : OwnRemoval::Failed;
        }
    }
    const int err = errno;
    if (fd >= 0)
        ::close(fd);
    errno = err;
    return result;
}

} // namespace

FileIdentity fileIdentityOfStatus(const struct stat& st)
{
    FileIdentity identity;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.known = true;
    return identity;
}

FileIdentity fileIdentityOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? fileIdentityOfStatus(st) : FileIdentity{};
}

FileIdentity fileIdentityOfDescriptor(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? fileIdentityOfStatus(st) : FileIdentity{};
}

bool isSameFile(const std::string& path, const FileIdentity& identity)
{
    const FileIdentity now = fileIdentityOf(path);
    return identity.known && now.known && now.device == identity.device && now.inode == identity.inode;
}

bool sameIdentity(const struct stat& st, const FileIdentity& identity)
{
    return identity.known && st.st_dev == identity.device && st.st_ino == identity.inode;
}

void WrittenFiles::add(const FileIdentity& identity)
{
    if (!identity.known)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    files_.emplace(identity.device, identity.inode);
}

void WrittenFiles::forget(const FileIdentity& identity)
{
    std::lock_guard<std::mutex> lock(mutex_);
    files_.erase({identity.device, identity.inode});
}

bool WrittenFiles::contains(dev_t device, ino_t inode) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.count({device, inode}) != 0;
}

OwnRemoval judgeEntry(int folder, const std::string& name, const FileIdentity& identity)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? OwnRemoval::Absent : OwnRemoval::Failed;
    return sameIdentity(st, identity) ? OwnRemoval::Removed : OwnRemoval::NotOwn;
}

OwnRemoval removeOwnFileCheckedAt(int folder, const std::string& name, const FileIdentity& identity)
{
    // Checked right before the unlink, in the folder held open.
    OwnRemoval result = judgeEntry(folder, name, identity);
    if (result != OwnRemoval::Removed)
        return result;
    detail::beforeActByName(folder, name);
    if (::unlinkat(folder, name.c_str(), 0) != 0)
        result = errno == ENOENT ? OwnRemoval::Absent : OwnRemoval::Failed;
    return result;
}

OwnRemoval removeOwnFileAt(int folder, const std::string& name, const FileIdentity& identity)
{
    return removeOwnFileIn(folder, onlyOwnerRenamesIn(folder), name, identity);
}

OwnRemoval removeOwnFile(const std::string& path, const FileIdentity& identity)
{
    std::string name;
    const int parentFd = openParentFolder(path, name);
    if (parentFd < 0)
        return errno == ENOENT ? OwnRemoval::Absent : OwnRemoval::Failed;
    const OwnRemoval result = removeOwnFileAt(parentFd, name, identity);
    const int err = errno;
    ::close(parentFd);
    errno = err;
    return result;
}

OwnRemoval removeOwnFolderAt(int folder, const std::string& name, const FileIdentity& identity,
                             const WrittenFiles& written, const std::function<void()>& progressed)
{
    return removeOwnFolderWith(folder, name, identity, [&written, &progressed](int fd) {
        const FolderLeft left = clearFolder(
            fd,
            [&written](std::string_view entry, const struct stat& st) {
                return entry != kUnfinishedMarkName && written.contains(st.st_dev, st.st_ino);
            },
            progressed);
        if (left.failed != 0)
            return left; // the mark stays: a later sweep takes what is left
        // The mark last, so that a removal cut short leaves a folder a later
        // sweep takes; it goes also from a folder that stays for what else
        // it holds, which then is no longer taken for the run's.
        return clearFolder(
            fd,
            [&written](std::string_view entry, const struct stat& st) {
                return entry == kUnfinishedMarkName && written.contains(st.st_dev, st.st_ino);
            },
            progressed);
    });
}

int holdFolder(const std::string& path)
{
    return ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

DIR* listFolder(int folder)
{
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir)
        ::close(fd);
    return dir;
}

FolderLeft clearFolder(int fd, const std::function<bool(std::string_view name, const struct stat& st)>& takes,
                       const std::function<void()>& progressed)
{
    FolderLeft left;
    DIR* dir = listFolder(fd);
    if (!dir) {
        left.failed = 1;
        left.err = errno;
        return left;
    }
    const bool ownerOnly = onlyOwnerRenamesIn(fd);
    enum class Way { Checked, Private, Unknown } way = ownerOnly ? Way::Checked : Way::Unknown;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..")
            continue;
        struct stat st {};
        const bool looked = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!looked && errno == ENOENT)
            continue; // gone meanwhile (the private folder of a removal, too)
        const bool taken = looked && S_ISREG(st.st_mode) && takes(entryName, st);
        if (taken && way == Way::Unknown)
            way = privateFoldersHoldIn(fd, entry->d_name) ? Way::Private : Way::Checked;
        const OwnRemoval removal =
            taken ? removeOwnFileIn(fd, way == Way::Checked, entry->d_name, fileIdentityOfStatus(st))
                  : OwnRemoval::NotOwn;
        if (removal == OwnRemoval::NotOwn) {
            ++left.others;
        } else if (removal == OwnRemoval::Failed && left.failed++ == 0) {
            left.err = errno;
        }
        if (progressed)
            progressed();
    }
    ::closedir(dir);
    return left;
}

namespace detail {

void setBeforeActByNameForTesting(BeforeActByName call)
{
    gBeforeActByName.store(call);
}

void beforeActByName(int folder, const std::string& name)
{
    if (const BeforeActByName call = gBeforeActByName.load(std::memory_order_relaxed))
        call(folder, name.c_str());
}

} // namespace detail

} // namespace korvane::platform
