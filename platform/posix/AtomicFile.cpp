#include "platform/posix/AtomicFile.h"

#include "common/PathTarget.h"
#include "platform/posix/PendingFile.h"
#include "platform/posix/StandardDescriptors.h"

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

namespace {

const char* standardName(int fd)
{
    static const char* const names[] = {"standard input", "standard output", "standard error"};
    return fd >= 0 && fd <= 2 ? names[fd] : nullptr;
}

// Opens `target` (a device, a FIFO or a socket found by the walk) for an
// in-place write, and checks that it is still what the walk found. -1 with
// `error` set when it cannot be.
int openStreamNode(const common::PathTarget& target, std::string& error)
{
    // The walk left no link in the name but a descriptor entry, so a link
    // swapped in since is not followed.
    const int noFollow = target.descriptorEntry >= 0 ? 0 : O_NOFOLLOW;
    int fd;
    do {
        fd = ::open(target.resolved.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | noFollow);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        error = errorText("open", err);
        errno = err;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != target.status.st_dev || st.st_ino != target.status.st_ino) {
        ::close(fd);
        error = target.resolved + " changed while it was opened";
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

} // namespace

AtomicWriteResult writeNamedOutputFile(const std::string& path, std::string_view data, Durability durability,
                                       std::string& error, const AtomicWriteOps& ops, ReplaceMode mode)
{
    const common::PathTarget target = common::resolvePathTarget(path);
    const int own = common::ownDescriptorOf(target);
    error.clear();
    auto refused = [&](std::string why, int err) {
        error = std::move(why);
        errno = err;
        return AtomicWriteResult::OpenFailed;
    };
    // What finally names a regular file (or nothing yet) is replaced whole,
    // a link under the name included: the new file takes the name the user
    // gave. Its folder must not be reached through someone else's link.
    if (own < 0 && !(target.exists && common::isStreamNode(target.status))) {
        if (common::resolvePathTarget(parentFolder(path)).foreignLink)
            return refused("a link of another user leads to the folder of " + path + "; not written", EPERM);
        return replaceFileAtomically(path, data, durability, error, ops, mode);
    }
    // Someone else's link could point at any device, pipe or descriptor.
    if (target.foreignLink)
        return refused("a link of another user leads to " + target.resolved + "; not written", EPERM);
    int fd = own;
    if (own >= 0) {
        if (standardDescriptorClosedAtStart(own))
            return refused(std::string(standardName(own)) + " was closed at start", EBADF);
        const int flags = ::fcntl(own, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
            return refused("descriptor " + std::to_string(own) + " is open for reading only", EBADF);
    } else {
        fd = openStreamNode(target, error);
        if (fd < 0)
            return AtomicWriteResult::OpenFailed;
    }
    // A descriptor of this process is written as it stands: at its offset,
    // appending when opened so, and left open.
    auto failed = [&](const char* step, int err) {
        if (fd != own)
            ::close(fd);
        error = errorText(step, err);
        errno = err;
        return AtomicWriteResult::WriteFailed;
    };
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (const int err = writeAll(fd, data, ops))
        return failed("write", err);
    if (regular && durability == Durability::Flushed && ops.fsync(fd) != 0)
        return failed("fsync", errno);
    if (fd != own && ::close(fd) != 0) {
        const int err = errno;
        error = errorText("close", err);
        errno = err;
        return AtomicWriteResult::WriteFailed;
    }
    return AtomicWriteResult::Ok;
}

} // namespace korvane::platform
