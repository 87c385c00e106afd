#include "platform/posix/PendingFile.h"

#include "platform/posix/AtomicFile.h"
#include "platform/posix/FlushToDisk.h"
#include "platform/posix/PendingFileNames.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

std::atomic<unsigned long long> g_tempCounter{0};

bool processEnded(long pid)
{
    if (pid <= 0 || pid == static_cast<long>(::getpid()))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Whether `name` in the held folder `folder` (not followed) is what `fd` is
// open on.
bool sameFileAt(int fd, int folder, const char* name)
{
    struct stat a {};
    struct stat b {};
    return ::fstat(fd, &a) == 0 && ::fstatat(folder, name, &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev
           && a.st_ino == b.st_ino;
}

// An O_PATH descriptor of the folder `path`; -1 with errno set.
int holdFolder(const std::string& path)
{
    return ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A descriptor of the held folder `folder` that lists its entries.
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

// Removes a claim marker that this host, boot and PID namespace made and
// whose holder ended: the process it names is gone and its lock can be
// taken (the kernel's locks are trustworthy only among processes of one
// boot). Both are asked, because a FUSE mount may keep a lock to the name
// it was taken under (the holder links its marker into place from another
// name), so that a live holder's lock looks free here; a holder's id taken
// by a later process only keeps the name taken longer. True when it was
// removed.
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

int openExclusiveAt(int folder, const std::string& name, mode_t mode, int access = O_WRONLY)
{
    int fd;
    do {
        fd = ::openat(folder, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

FileIdentity identityOf(const struct stat& st)
{
    FileIdentity identity;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.known = true;
    return identity;
}

// Puts the data of the open file `fd` on the disk (flushToDisk's rule);
// false with errno set.
bool flushDescriptor(int fd)
{
    return flushToDisk(fd) == 0;
}


bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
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

// A temporary's name in a run's temporary folder: of this origin, made by
// this process or one that has ended, and of a name the sweep accepts.
bool isLeftTemporaryOf(std::string_view name, std::string_view own, bool (*accepts)(std::string_view))
{
    TemporaryNameParts parts;
    return parseTemporaryFileName(name, parts) && parts.origin == own && accepts(parts.finalName)
           && (parts.pid == static_cast<long>(::getpid()) || processEnded(parts.pid));
}

// What emptying a temporary folder left in it.
struct FolderLeft {
    int others = 0; // entries it did not take: not regular files, other names
    int failed = 0; // entries it took whose removal failed
    int err = 0;    // the first failure's errno
};

// Removes from the folder open at `fd` the regular files `takes` accepts
// (by name and status); each entry is looked at right before its removal,
// relative to the folder.
template <typename Takes>
FolderLeft clearFolder(int fd, const Takes& takes)
{
    FolderLeft left;
    DIR* dir = listFolder(fd);
    if (!dir) {
        left.failed = 1;
        left.err = errno;
        return left;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..")
            continue;
        struct stat st {};
        const bool taken = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
                           && takes(entryName, st);
        if (!taken) {
            ++left.others;
        } else if (::unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT) {
            if (left.failed++ == 0)
                left.err = errno;
        }
    }
    ::closedir(dir);
    return left;
}

// The regular files whose names `accepts` takes, and the left temporaries
// of such names.
FolderLeft clearTemporaryFolder(int fd, bool (*accepts)(std::string_view))
{
    const std::string_view own = processOrigin();
    return clearFolder(fd, [&](std::string_view name, const struct stat&) {
        return accepts(name) || (!own.empty() && isLeftTemporaryOf(name, own, accepts));
    });
}

// Removes the temporary folder `name` in the folder open at `parentFd`: the
// regular files in it that the sweep accepts (by name, or as ended
// temporaries of such names), then the folder when nothing else is left.
// The folder is opened without following a link, and everything is removed
// relative to it. True when the folder is gone.
bool removeTemporaryFolder(int parentFd, const char* name, const StaleSweep& sweep)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    (void)clearTemporaryFolder(fd, sweep.acceptsFolderEntry);
    ::close(fd);
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

bool sameIdentity(const struct stat& st, const FileIdentity& identity)
{
    return identity.known && st.st_dev == identity.device && st.st_ino == identity.inode;
}

// The folder of `path`, held for acts relative to it, and the name in it.
int openParentFolder(const std::string& path, std::string& name)
{
    const size_t slash = path.find_last_of('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Whether `name` in the folder open at `parentFd` is, right now, the entry
// `identity` names: Removed (it is), Absent or NotOwn; Failed when its
// status cannot be read.
OwnRemoval judgeEntry(int parentFd, const std::string& name, const FileIdentity& identity)
{
    struct stat st {};
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? OwnRemoval::Absent : OwnRemoval::Failed;
    return sameIdentity(st, identity) ? OwnRemoval::Removed : OwnRemoval::NotOwn;
}

// Puts the data of the closed file `path` (which must still be `written`)
// on the disk. A file system that cannot flush files is no failure.
bool flushWrittenFile(const std::string& path, const FileIdentity& written)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode) || !sameIdentity(st, written)) {
        err = ESTALE;
    } else if (!flushDescriptor(fd)) {
        err = errno;
    }
    ::close(fd);
    errno = err;
    return err == 0;
}

} // namespace

FileIdentity fileIdentityOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? identityOf(st) : FileIdentity{};
}

FileIdentity fileIdentityOfDescriptor(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? identityOf(st) : FileIdentity{};
}

bool isSameFile(const std::string& path, const FileIdentity& identity)
{
    const FileIdentity now = fileIdentityOf(path);
    return identity.known && now.known && now.device == identity.device && now.inode == identity.inode;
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

OwnRemoval removeOwnFileAt(int folder, const std::string& name, const FileIdentity& identity)
{
    // Checked right before the unlink, in the folder held open: what was
    // looked at is what is removed.
    OwnRemoval result = judgeEntry(folder, name, identity);
    if (result == OwnRemoval::Removed && ::unlinkat(folder, name.c_str(), 0) != 0)
        result = errno == ENOENT ? OwnRemoval::Absent : OwnRemoval::Failed;
    return result;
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

namespace {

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

OwnRemoval removeOwnFolder(const std::string& path, const FileIdentity& identity,
                           bool (*accepts)(std::string_view))
{
    std::string name;
    const int parentFd = openParentFolder(path, name);
    if (parentFd < 0)
        return errno == ENOENT ? OwnRemoval::Absent : OwnRemoval::Failed;
    const OwnRemoval result =
        removeOwnFolderWith(parentFd, name, identity, [accepts](int fd) { return clearTemporaryFolder(fd, accepts); });
    const int err = errno;
    ::close(parentFd);
    errno = err;
    return result;
}

OwnRemoval removeOwnFolderAt(int folder, const std::string& name, const FileIdentity& identity,
                             const WrittenFiles& written)
{
    return removeOwnFolderWith(folder, name, identity, [&written](int fd) {
        return clearFolder(fd, [&written](std::string_view, const struct stat& st) {
            return written.contains(st.st_dev, st.st_ino);
        });
    });
}

std::string temporaryPathBeside(const std::string& path)
{
    std::string result;
    assignTemporaryPathBeside(path, result);
    return result;
}

void assignTemporaryPathBeside(const std::string& path, std::string& out)
{
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // Made in one string: a frame write names one temporary per file. The
    // room for the longest name keeps a reused string from growing.
    out.clear();
    out.reserve(nameStart + kMaxNameBytes + 1);
    out.append(path, 0, nameStart);
    appendTemporaryFileName(out, std::string_view(path).substr(nameStart), processOrigin(),
                            static_cast<long>(::getpid()), g_tempCounter.fetch_add(1));
}


namespace detail {

int renameFolderNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to)
{
    // A folder cannot be linked. The name is taken first by an empty folder
    // of this run (mkdirat fails on any entry there), which the rename then
    // replaces: nothing someone else made is ever replaced.
    if (::mkdirat(toFolder, to.c_str(), 0700) != 0)
        return -1;
    if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0)
        return 0;
    const int err = errno;
    ::unlinkat(toFolder, to.c_str(), AT_REMOVEDIR); // only while still empty
    errno = err;
    return -1;
}

int renameFolderNoReplace(const std::string& from, const std::string& to)
{
    return renameFolderNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

} // namespace detail

int renameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to)
{
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    // No exclusive rename here: a hard link fails just the same on an
    // existing name.
    struct stat st {};
    if (::fstatat(fromFolder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return detail::renameFolderNoReplaceAt(fromFolder, from, toFolder, to);
    if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0)
        return -1;
    ::unlinkat(fromFolder, from.c_str(), 0);
    return 0;
}

int renameNoReplace(const std::string& from, const std::string& to)
{
    return renameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

// The one name an entry has in a private folder.
constexpr const char kPrivateEntry[] = "entry";

// A folder of the run's own beside the entries of a held folder, made for
// one move: mode 0700, so that nobody else can put anything into it or take
// anything out, and held open, so that it is the same folder whatever
// becomes of its name. Removed at the end while empty and while its name
// still stands for it.
class PrivateFolder {
public:
    PrivateFolder(int parent, const std::string& beside) : parent_(parent)
    {
        // Of the temporary naming, with a number nobody can guess: a name
        // planted in advance never stands in its way. Made in storage of
        // the thread's own: a frame's commit allocates nothing.
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            unsigned long long n = 0;
            if (::getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n))
                n = g_tempCounter.fetch_add(1) ^ (static_cast<unsigned long long>(::getpid()) << 40);
            name_.clear();
            appendTemporaryFileName(name_, beside, processOrigin(), static_cast<long>(::getpid()), n);
            if (::mkdirat(parent_, name_.c_str(), 0700) != 0) {
                if (errno == EEXIST)
                    continue;
                return;
            }
            fd_ = ::openat(parent_, name_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd_ < 0)
                return;
            // A default access list of the folder may have opened it to
            // others: closed again through the descriptor (the mask too).
            struct stat st {};
            bool own = ::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid();
            if (own && (st.st_mode & 077) != 0) {
                char self[32];
                std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
                own = ::chmod(self, 0700) == 0 && ::fstat(fd_, &st) == 0 && (st.st_mode & 077) == 0;
            }
            if (!own) {
                // Not the folder just made (someone put another in its
                // place), or it cannot be closed to others.
                ::close(fd_);
                fd_ = -1;
                errno = ESTALE;
                return;
            }
            identity_ = identityOf(st);
        }
    }
    ~PrivateFolder()
    {
        if (fd_ < 0)
            return;
        const int saved = errno;
        if (!kept_ && judgeEntry(parent_, name_, identity_) == OwnRemoval::Removed)
            ::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
        ::close(fd_);
        errno = saved;
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // What it holds stays with it.
    void keep() { kept_ = true; }

private:
    int parent_;
    std::string& name_ = nameStorage();
    int fd_ = -1;
    FileIdentity identity_;
    bool kept_ = false;

    static std::string& nameStorage()
    {
        thread_local std::string name;
        name.reserve(kMaxNameBytes + 1);
        return name;
    }
};

// Takes the run's entry `from` of `folder` into the private folder: moved
// there only while it stands for `own` and checked again there, where
// nobody else can change it; what another put under the name in the moment
// between goes back at once. Otherwise the run's file `file` is linked there
// from its descriptor. 1 when it is there (`moved` says whether it left
// `from`), 0 when it cannot be, -1 when another's entry could not go back
// (it stays in the private folder, kept).
int takeIntoPrivateFolder(int folder, const std::string& from, const FileIdentity& own, int file,
                          PrivateFolder& place, bool& moved)
{
    moved = false;
    if (judgeEntry(folder, from, own) == OwnRemoval::Removed
        && ::renameat(folder, from.c_str(), place.fd(), kPrivateEntry) == 0) {
        if (judgeEntry(place.fd(), kPrivateEntry, own) == OwnRemoval::Removed) {
            moved = true;
            return 1;
        }
        if (renameNoReplaceAt(place.fd(), kPrivateEntry, folder, from) != 0) {
            place.keep();
            return -1;
        }
    }
    if (file < 0)
        return 0;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file);
    return ::linkat(AT_FDCWD, self, place.fd(), kPrivateEntry, AT_SYMLINK_FOLLOW) == 0 ? 1 : 0;
}

// Whether nobody but this user (and root) can rename or remove the entries
// of `folder`: a folder of this user's that nobody else may write to (with
// an access list too: its group bits are the list's mask), or a sticky one
// of this user's or root's.
bool onlyOwnerChangesEntries(int folder)
{
    struct stat st {};
    if (::fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const bool own = st.st_uid == ::geteuid();
    return (own && (st.st_mode & 022) == 0) || ((st.st_mode & S_ISVTX) && (own || st.st_uid == 0));
}

} // namespace

int renameOwnEntryAt(int folder, const std::string& from, const FileIdentity& own, const std::string& to,
                     CommitMode mode, int file, int (*replace)(int, const char*, int, const char*))
{
    struct Closed {
        int& fd;
        ~Closed() { close(); }
        // A file system that hides a removed file while it is open (FUSE)
        // would keep it in the private folder.
        void close()
        {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    } closed{file};
    if (onlyOwnerChangesEntries(folder)) {
        // Nobody else can put anything under `from`: it is renamed as it is.
        closed.close();
        if (judgeEntry(folder, from, own) != OwnRemoval::Removed) {
            errno = ESTALE;
            return -1;
        }
        return mode == CommitMode::NoReplace ? renameNoReplaceAt(folder, from, folder, to)
                                             : replace(folder, from.c_str(), folder, to.c_str());
    }
    PrivateFolder place(folder, to);
    if (!place.valid())
        return -1;
    bool moved = false;
    const int taken = takeIntoPrivateFolder(folder, from, own, file, place, moved);
    closed.close();
    if (taken <= 0) {
        errno = ESTALE;
        return -1;
    }
    // From the private folder only the run's own can take the name.
    const int rc = mode == CommitMode::NoReplace ? renameNoReplaceAt(place.fd(), kPrivateEntry, folder, to)
                                                 : replace(place.fd(), kPrivateEntry, folder, to.c_str());
    if (rc == 0)
        return 0;
    const int err = errno;
    // Back where it was; a link made from the descriptor goes again.
    if (!moved || renameNoReplaceAt(place.fd(), kPrivateEntry, folder, from) != 0) {
        if (::unlinkat(place.fd(), kPrivateEntry, 0) != 0 && ::unlinkat(place.fd(), kPrivateEntry, AT_REMOVEDIR) != 0)
            place.keep();
    }
    errno = err;
    return -1;
}

bool makeTemporaryFolderIn(int folder, const std::string& finalName, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        assignTemporaryPathBeside(finalName, name);
        if (::mkdirat(folder, name.c_str(), 0777) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool makeTemporaryFolderBeside(const std::string& path, std::string& folder)
{
    return makeTemporaryFolderIn(AT_FDCWD, path, folder);
}

PendingFile::PendingFile(std::string finalPath) : finalPath_(std::move(finalPath))
{
    pickTemporaryName();
}

void PendingFile::reset(const std::string& finalPath)
{
    discard();
    committed_ = false;
    committedFile_ = {};
    created_ = {};
    folder_ = -1;
    finalPath_ = finalPath;
    pickTemporaryName();
}

void PendingFile::pickTemporaryName()
{
    // A name an ended process left behind is passed over.
    do {
        assignTemporaryPathBeside(finalPath_, tempPath_);
    } while (exists(tempPath_));
}

bool PendingFile::create(int folder, const std::string& finalName, WrittenFiles* record)
{
    discard();
    committed_ = false;
    committedFile_ = {};
    created_ = {};
    record_ = nullptr;
    folder_ = folder;
    finalPath_ = finalName;
    // A name an ended process (or anyone else) took is passed over: the
    // file is made new, never opened.
    for (int attempt = 0; attempt < 100; ++attempt) {
        assignTemporaryPathBeside(finalPath_, tempPath_);
        // Read too: a writer may check what it wrote (a frame's tiles).
        fd_ = openExclusiveAt(folder_, tempPath_, 0666, O_RDWR);
        if (fd_ >= 0)
            break;
        if (errno != EEXIST) {
            const int err = errno;
            tempPath_.clear();
            errno = err;
            return false;
        }
    }
    if (fd_ < 0) {
        tempPath_.clear();
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        ::unlinkat(folder_, tempPath_.c_str(), 0);
        tempPath_.clear();
        errno = err;
        return false;
    }
    created_ = identityOf(st);
    record_ = record;
    if (record_)
        record_->add(created_);
    return true;
}

long long PendingFile::sizeNow() const
{
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

PendingFile::~PendingFile()
{
    discard();
}

bool PendingFile::commitInFolder(CommitMode mode, CommitSync sync)
{
    // A second descriptor of the file names it should its temporary name no
    // longer stand for it.
    int file = -1;
    if (fd_ >= 0) {
        const bool flushed = sync != CommitSync::FileAndFolder || flushDescriptor(fd_);
        const int flushErr = errno;
        file = flushed ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
        const int closed = ::close(fd_);
        const int closeErr = errno;
        fd_ = -1;
        if (!flushed) {
            errno = flushErr;
            return false;
        }
        if (closed != 0 && closeErr != EINTR) {
            if (file >= 0)
                ::close(file);
            errno = closeErr;
            return false;
        }
    }
    // Only the file made takes the name, whatever stands under its temporary
    // name now.
    if (renameOwnEntryAt(folder_, tempPath_, created_, finalPath_, mode, file) != 0) {
        const int err = errno;
        // Left the temporary name: no longer the run's to remove here.
        if (record_ && judgeEntry(folder_, tempPath_, created_) != OwnRemoval::Removed)
            record_->forget(created_);
        errno = err;
        return false;
    }
    committed_ = true;
    committedFile_ = created_;
    if (sync == CommitSync::FileAndFolder)
        syncHeldFolder(folder_);
    return true;
}

bool PendingFile::commit(CommitMode mode, CommitSync sync)
{
    if (folder_ >= 0)
        return commitInFolder(mode, sync);
    // A rename keeps the inode: what is written now is what takes the name.
    const FileIdentity written = fileIdentityOf(tempPath_);
    if (sync == CommitSync::FileAndFolder && !flushWrittenFile(tempPath_, written))
        return false;
    const int rc = mode == CommitMode::NoReplace ? renameNoReplace(tempPath_, finalPath_)
                                                 : ::rename(tempPath_.c_str(), finalPath_.c_str());
    if (rc != 0)
        return false;
    committed_ = true;
    committedFile_ = written;
    if (sync == CommitSync::FileAndFolder)
        syncParentFolder(finalPath_);
    return true;
}

void PendingFile::discard()
{
    const int saved = errno;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!committed_ && !tempPath_.empty()) {
        if (folder_ >= 0) {
            // Only the file made: one renamed over the name meanwhile stays.
            if (removeOwnFileAt(folder_, tempPath_, created_) == OwnRemoval::Removed && record_)
                record_->forget(created_);
        } else
            ::unlink(tempPath_.c_str());
    }
    errno = saved;
}

int removeStaleTemporariesIn(int folder, const StaleSweep& sweep)
{
    const std::string_view own = processOrigin();
    if (own.empty())
        return 0; // nothing can be judged ended
    DIR* dir = listFolder(folder);
    if (!dir)
        return 0;
    int removed = 0;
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
            if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(st.st_mode) && ::unlinkat(folder, entry->d_name, 0) == 0)
                ++removed;
            else if (S_ISDIR(st.st_mode) && sweep.acceptsFolderEntry
                     && removeTemporaryFolder(folder, entry->d_name, sweep))
                ++removed;
        } else if (sweep.claims && isClaimMarkerName(name)) {
            if (removeAbandonedClaim(folder, entry->d_name))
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
        fd = openExclusiveAt(folder, staging, 0600);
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
