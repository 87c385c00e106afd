#include "platform/posix/AtomicFile.h"

#include "platform/posix/PendingFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

std::string errorText(const char* step, int err)
{
    return std::string(step) + ": " + std::strerror(err);
}

std::string parentFolder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Creates a temporary file exclusively; a name left by an earlier process is
// skipped for the next one.
int createTemporary(const std::string& path, mode_t createMode, std::string& tempPath)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = temporaryPathBeside(path);
        int fd;
        do {
            fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Writes all of `data`; 0, or the error that stopped it.
int writeAll(int fd, std::string_view data, const AtomicWriteOps& ops)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ops.write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

bool underSystemFolder(const std::string& real)
{
    for (const char* top : {"/dev", "/proc"}) {
        const size_t n = std::strlen(top);
        if (real.compare(0, n, top) == 0 && (real.size() == n || real[n] == '/'))
            return true;
    }
    return false;
}

// The descriptor number when `folder` (resolved) is the descriptor folder of
// this process ("/proc/<pid>/fd" or "/proc/<pid>/task/<tid>/fd") and `name`
// an open descriptor in it, else -1.
int ownDescriptor(const std::string& folder, const std::string& name)
{
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/";
    if (folder.compare(0, self.size(), self) != 0 || name.empty() || name.size() > 9
        || name.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const std::string rest = folder.substr(self.size());
    const bool taskFolder = rest.compare(0, 5, "task/") == 0 && rest.size() > 8
                            && rest.compare(rest.size() - 3, 3, "/fd") == 0
                            && rest.find('/', 5) == rest.size() - 3;
    if (rest != "fd" && !taskFolder)
        return -1;
    const int fd = std::stoi(name);
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY ? fd : -1;
}

struct InPlaceTarget {
    bool inPlace = false;
    int descriptor = -1; // an open descriptor of this process the path leads to
};

// Whether a user's output path must be written in place: an existing node
// that is not a regular file or a folder (a device, a pipe, a socket), or
// a path whose folder, at any step of its links, lies under /dev or /proc
// (/dev/stdout, /proc/self/fd/1, a link to either). Renaming a temporary
// over such a name would replace the node or link itself, for every later
// process. The links are followed one by one, since the last step of
// /proc/<pid>/fd/N leads to the open file itself, wherever it lies.
InPlaceTarget inPlaceTarget(const std::string& path)
{
    InPlaceTarget result;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        result.inPlace = true;
    std::string current = path;
    if (current.empty() || current.front() != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof(cwd)))
            return result;
        current = std::string(cwd) + "/" + current;
    }
    for (int hop = 0; hop < 40; ++hop) {
        const size_t slash = current.find_last_of('/');
        const std::string name = current.substr(slash + 1);
        char real[PATH_MAX];
        if (!::realpath(slash == 0 ? "/" : current.substr(0, slash).c_str(), real))
            return result;
        const std::string folder = real;
        if (underSystemFolder(folder))
            result.inPlace = true;
        result.descriptor = ownDescriptor(folder, name);
        if (result.descriptor >= 0)
            return result;
        const std::string full = (folder == "/" ? "" : folder) + "/" + name;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(full.c_str(), target, sizeof(target) - 1);
        if (n <= 0)
            return result; // not a link: the end of the path
        const std::string next(target, static_cast<size_t>(n));
        current = next.front() == '/' ? next : (folder == "/" ? "" : folder) + "/" + next;
    }
    return result;
}

} // namespace

void syncParentFolder(const std::string& path)
{
    const int fd = ::open(parentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

AtomicWriteOps systemWriteOps()
{
    return AtomicWriteOps{&::write, &::fsync, &::rename};
}

AtomicWriteResult replaceFileAtomically(const std::string& path, std::string_view data,
                                        Durability durability, std::string& error,
                                        const AtomicWriteOps& ops, ReplaceMode mode)
{
    error.clear();
    std::string tempPath;
    const int fd = createTemporary(path, mode == ReplaceMode::FromUmask ? 0666 : 0600, tempPath);
    if (fd < 0) {
        const int err = errno;
        error = errorText("create temporary file", err);
        errno = err;
        return AtomicWriteResult::OpenFailed;
    }

    auto fail = [&](const char* step, int err) {
        ::unlink(tempPath.c_str());
        error = errorText(step, err);
        errno = err;
        return AtomicWriteResult::WriteFailed;
    };

    if (mode == ReplaceMode::KeepOr0644) {
        struct stat old {};
        const mode_t fileMode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
        if (::fchmod(fd, fileMode) != 0) {
            const int err = errno;
            ::close(fd);
            return fail("set file mode", err);
        }
    }

    if (const int err = writeAll(fd, data, ops)) {
        ::close(fd);
        return fail("write", err);
    }
    if (durability == Durability::Flushed && ops.fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return fail("fsync", err);
    }
    if (::close(fd) != 0)
        return fail("close", errno);
    if (ops.rename(tempPath.c_str(), path.c_str()) != 0)
        return fail("rename", errno);
    if (durability == Durability::Flushed)
        syncParentFolder(path);
    return AtomicWriteResult::Ok;
}

AtomicWriteResult writeNamedOutputFile(const std::string& path, std::string_view data, Durability durability,
                                       std::string& error, const AtomicWriteOps& ops, ReplaceMode mode)
{
    const InPlaceTarget inPlace = inPlaceTarget(path);
    if (!inPlace.inPlace)
        return replaceFileAtomically(path, data, durability, error, ops, mode);

    error.clear();
    auto failed = [&](AtomicWriteResult result, const char* step, int err) {
        error = errorText(step, err);
        errno = err;
        return result;
    };
    // A descriptor of this process (/dev/stdout, /proc/self/fd/N) is written
    // as it stands: at its offset, appending when opened so, and left open.
    int fd = inPlace.descriptor;
    if (fd < 0) {
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY,
                        mode == ReplaceMode::FromUmask ? 0666 : 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return failed(AtomicWriteResult::OpenFailed, "open", errno);
    }
    const bool openedHere = fd != inPlace.descriptor;
    auto failAfterOpen = [&](const char* step, int err) {
        if (openedHere)
            ::close(fd);
        return failed(AtomicWriteResult::WriteFailed, step, err);
    };
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A file opened here by its name holds the new content only.
    if (regular && openedHere && ::ftruncate(fd, 0) != 0)
        return failAfterOpen("truncate", errno);
    if (const int err = writeAll(fd, data, ops))
        return failAfterOpen("write", err);
    if (regular && durability == Durability::Flushed && ops.fsync(fd) != 0)
        return failAfterOpen("fsync", errno);
    if (openedHere && ::close(fd) != 0)
        return failed(AtomicWriteResult::WriteFailed, "close", errno);
    return AtomicWriteResult::Ok;
}

} // namespace korvane::platform
