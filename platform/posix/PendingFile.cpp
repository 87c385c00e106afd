#include "platform/posix/PendingFile.h"

#include "platform/posix/PendingFileNames.h"

#include <atomic>
#include <cerrno>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool sameFile(int fd, const std::string& path)
{
    struct stat a {};
    struct stat b {};
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The origin a claim marker's content names; empty when it is not a
// marker's content (or not a regular file).
std::string readClaimOrigin(int fd)
{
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
    return std::string(claimMarkerOrigin(std::string_view(content, static_cast<size_t>(n))));
}

// Removes a claim marker that this host, boot and PID namespace made and
// whose holder ended: its lock can be taken (the kernel's locks are
// trustworthy only among processes of one boot). True when it was removed.
bool removeAbandonedClaim(const std::string& markerPath)
{
    const std::string_view own = processOrigin();
    if (own.empty() || !isRegularFile(markerPath))
        return false;
    const int fd = ::open(markerPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    if (readClaimOrigin(fd) == own && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, markerPath))
        removed = ::unlink(markerPath.c_str()) == 0;
    ::close(fd);
    return removed;
}

int openExclusive(const std::string& path, mode_t mode)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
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

// A temporary's name in a dead run's temporary folder: of this origin, its
// maker ended, and of a name the sweep accepts.
bool isEndedTemporaryOf(std::string_view name, std::string_view own, bool (*accepts)(std::string_view))
{
    TemporaryNameParts parts;
    return parseTemporaryFileName(name, parts) && parts.origin == own && accepts(parts.finalName)
           && processEnded(parts.pid);
}

// Removes the temporary folder `name` in the folder open at `parentFd`: the
// regular files in it that the sweep accepts (by name, or as ended
// temporaries of such names), then the folder when nothing else is left.
// The folder is opened without following a link, and everything is removed
// relative to it. True when the folder is gone.
bool removeTemporaryFolder(int parentFd, const char* name, std::string_view own, const StaleSweep& sweep)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..")
            continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (sweep.acceptsFolderEntry(entryName) || isEndedTemporaryOf(entryName, own, sweep.acceptsFolderEntry))
            ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

} // namespace

FileIdentity fileIdentityOf(const std::string& path)
{
    struct stat st {};
    FileIdentity identity;
    if (::lstat(path.c_str(), &st) == 0) {
        identity.device = st.st_dev;
        identity.inode = st.st_ino;
        identity.known = true;
    }
    return identity;
}

bool isSameFile(const std::string& path, const FileIdentity& identity)
{
    const FileIdentity now = fileIdentityOf(path);
    return identity.known && now.known && now.device == identity.device && now.inode == identity.inode;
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

int renameFolderNoReplace(const std::string& from, const std::string& to)
{
    // A folder cannot be linked. The name is taken first by an empty folder
    // of this run (mkdir fails on any entry there), which the rename then
    // replaces: nothing someone else made is ever replaced.
    if (::mkdir(to.c_str(), 0700) != 0)
        return -1;
    if (::rename(from.c_str(), to.c_str()) == 0)
        return 0;
    const int err = errno;
    ::rmdir(to.c_str()); // only while still empty
    errno = err;
    return -1;
}

} // namespace detail

int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    // No exclusive rename here: a hard link fails just the same on an
    // existing name.
    struct stat st {};
    if (::lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return detail::renameFolderNoReplace(from, to);
    if (::link(from.c_str(), to.c_str()) != 0)
        return -1;
    ::unlink(from.c_str());
    return 0;
}

bool makeTemporaryFolderBeside(const std::string& path, std::string& folder)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        assignTemporaryPathBeside(path, folder);
        if (::mkdir(folder.c_str(), 0777) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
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

PendingFile::~PendingFile()
{
    discard();
}

bool PendingFile::commit(CommitMode mode)
{
    // A rename keeps the inode: what is written now is what takes the name.
    const FileIdentity written = fileIdentityOf(tempPath_);
    const int rc = mode == CommitMode::NoReplace ? renameNoReplace(tempPath_, finalPath_)
                                                 : ::rename(tempPath_.c_str(), finalPath_.c_str());
    if (rc != 0)
        return false;
    committed_ = true;
    committedFile_ = written;
    return true;
}

void PendingFile::discard()
{
    if (!committed_ && !tempPath_.empty()) {
        const int saved = errno;
        ::unlink(tempPath_.c_str());
        errno = saved;
    }
}

int removeStaleTemporaries(const std::string& folder, const StaleSweep& sweep)
{
    const std::string_view own = processOrigin();
    if (own.empty())
        return 0; // nothing can be judged ended
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return 0;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() < 2 || name[0] != '.')
            continue;
        const std::string path = prefix + std::string(name);
        TemporaryNameParts parts;
        if (parseTemporaryFileName(name, parts)) {
            if (parts.origin != own || (sweep.acceptsFinalName && !sweep.acceptsFinalName(parts.finalName))
                || !processEnded(parts.pid))
                continue;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            if (S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0)
                ++removed;
            else if (S_ISDIR(st.st_mode) && sweep.acceptsFolderEntry
                     && removeTemporaryFolder(::dirfd(dir), entry->d_name, own, sweep))
                ++removed;
        } else if (sweep.claims && isClaimMarkerName(name)) {
            if (removeAbandonedClaim(path))
                ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

NameClaim::~NameClaim()
{
    release();
}

bool NameClaim::claim(const std::string& folder, const std::string& name)
{
    release();
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    const std::string marker = prefix + claimMarkerName(name);
    // The marker is made complete (written and locked) under a name of its
    // own and then linked into place, so that a marker is never seen
    // unlocked or empty while its holder lives.
    std::string staging;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        staging = temporaryPathBeside(marker);
        fd = openExclusive(staging, 0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // The marker names its maker, so that only a process that can judge the
    // holder ended (same boot) ever takes it over.
    if (!writeWhole(fd, claimMarkerContent(processOrigin(), static_cast<long>(::getpid())))
        || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::unlink(staging.c_str());
        ::close(fd);
        errno = err;
        return false;
    }
    int err = EEXIST;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::link(staging.c_str(), marker.c_str()) == 0) {
            ::unlink(staging.c_str());
            markerPath_ = marker;
            fd_ = fd;
            return true;
        }
        err = errno;
        if (err != EEXIST || !removeAbandonedClaim(marker))
            break;
    }
    ::unlink(staging.c_str());
    ::close(fd);
    errno = err;
    return false;
}

void NameClaim::release()
{
    if (fd_ < 0)
        return;
    const int saved = errno;
    ::unlink(markerPath_.c_str());
    ::close(fd_);
    fd_ = -1;
    markerPath_.clear();
    errno = saved;
}

} // namespace korvane::platform
