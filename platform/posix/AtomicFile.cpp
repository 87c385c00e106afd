#include "platform/posix/AtomicFile.h"

#include "common/HandedDescriptors.h"
#include "common/PathTarget.h"
#include "platform/posix/FlushToDisk.h"
#include "platform/posix/OwnEntryRename.h"
#include "platform/posix/TemporaryPaths.h"
#include "platform/posix/StandardDescriptors.h"
#include "platform/posix/TerminationSignals.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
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

std::string lastName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a temporary file exclusively in `folder`; a name left by an
// earlier process is skipped for the next one.
int createTemporary(int folder, const std::string& name, mode_t createMode, std::string& tempName)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = temporaryPathBeside(name);
        int fd;
        do {
            fd = ::openat(folder, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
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

// The error a wait reports when a termination signal came.
constexpr int kStopped = ECANCELED;

// Waits until `fd` takes more bytes (or has an error for the write to
// report), or a termination signal came (kStopped). The signal pipe is
// watched beside it; the flag is read too, since another thread may have
// taken the pipe's byte.
int waitWritable(int fd)
{
    for (;;) {
        if (firstTerminationSignal() != 0)
            return kStopped;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {terminationSignalFd(), POLLIN, 0}};
        const int n = ::poll(fds, 2, 200);
        if (n < 0 && errno != EINTR)
            return errno;
        if (n > 0 && fds[0].revents != 0)
            return 0;
    }
}

// Writes all of `data` into a stream (a pipe, a FIFO, a socket, a device)
// without ever blocking in the write: a reader that stops reading leaves
// the run waiting in poll, where a termination signal ends the wait. A
// descriptor that blocks (the caller's, whose mode is not this process's to
// change) gets at most PIPE_BUF bytes per write, and only once poll says
// there is room, which a pipe takes without blocking.
int writeStream(int fd, std::string_view data, const AtomicWriteOps& ops, bool blocking)
{
    size_t done = 0;
    while (done < data.size()) {
        if (blocking) {
            if (const int err = waitWritable(fd))
                return err;
        }
        const size_t size = blocking ? std::min<size_t>(data.size() - done, PIPE_BUF) : data.size() - done;
        const ssize_t n = ops.write(fd, data.data() + done, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const int err = waitWritable(fd))
                return err;
            continue;
        }
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

std::string stoppedText()
{
    return std::string("stopped by ") + terminationSignalName(firstTerminationSignal());
}

// The atomic replacement of `name` in the held folder `folder`: the
// temporary is made, written, flushed, renamed and, on failure, removed
// there, whatever has become of the path that led to the folder.
AtomicWriteResult replaceInFolder(int folder, const std::string& name, std::string_view data, Durability durability,
                                  std::string& error, const AtomicWriteOps& ops, ReplaceMode mode)
{
    error.clear();
    // An existing file keeps its mode only when it is a regular file of
    // this user standing under the name itself: never the mode of what a
    // link leads to, never a set-id bit. Anything else gives the mode of a
    // new file.
    struct stat old {};
    const bool keepMode = ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0
                          && S_ISREG(old.st_mode) && old.st_uid == ::geteuid();
    const mode_t createMode = keepMode ? 0600 : mode == ReplaceMode::FromUmask ? 0666 : 0644;
    std::string tempName;
    const int fd = createTemporary(folder, name, createMode, tempName);
    if (fd < 0) {
        const int err = errno;
        error = errorText("create temporary file", err);
        errno = err;
        return AtomicWriteResult::OpenFailed;
    }

    // The file made: only it is renamed, and only it removed on a failure.
    const FileIdentity own = fileIdentityOfDescriptor(fd);
    auto fail = [&](const char* step, int err) {
        (void)removeOwnFileAt(folder, tempName, own);
        error = errorText(step, err);
        errno = err;
        return AtomicWriteResult::WriteFailed;
    };

    // A file system that keeps no modes (fusefat: ENOSYS; one whose modes
    // the mount fixes) gives the new file the mode it gives every file.
    if (keepMode && ::fchmod(fd, old.st_mode & 0777) != 0 && errno != ENOSYS && errno != ENOTSUP
        && errno != EOPNOTSUPP) {
        const int err = errno;
        ::close(fd);
        return fail("set file mode", err);
    }

    if (const int err = writeAll(fd, data, ops)) {
        ::close(fd);
        return fail("write", err);
    }
    if (durability == Durability::Flushed) {
        if (const int err = flushToDisk(fd, ops.fsync)) {
            ::close(fd);
            return fail("fsync", err);
        }
    }
    // A second descriptor names the file should its temporary name no
    // longer stand for it.
    const int file = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (::close(fd) != 0) {
        const int err = errno;
        if (file >= 0)
            ::close(file);
        return fail("close", err);
    }
    if (renameOwnEntryAt(folder, tempName, own, name, CommitMode::Replace, file, ops.renameat) != 0)
        return fail("rename", errno);
    if (durability == Durability::Flushed)
        syncHeldFolder(folder);
    return AtomicWriteResult::Ok;
}

} // namespace

void syncHeldFolder(int folder)
{
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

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
    return AtomicWriteOps{&::write, &::fsync, &::rename, &::renameat};
}

AtomicWriteResult replaceFileAtomically(const std::string& path, std::string_view data,
                                        Durability durability, std::string& error,
                                        const AtomicWriteOps& ops, ReplaceMode mode)
{
    error.clear();
    // The folder is held once: the temporary, the rename and a removal all
    // happen in the one it named when the replacement began.
    const common::HeldFolder folder(
        ::open(parentFolder(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        const int err = errno;
        error = errorText("create temporary file", err);
        errno = err;
        return AtomicWriteResult::OpenFailed;
    }
    return replaceInFolder(folder.fd(), lastName(path), data, durability, error, ops, mode);
}

namespace {

const char* standardName(int fd)
{
    static const char* const names[] = {"standard input", "standard output", "standard error"};
    return fd >= 0 && fd <= 2 ? names[fd] : nullptr;
}

// Opens `target` (a device, a FIFO or a socket found by the walk) for an
// in-place write, in the folder the walk holds, and checks that it is still
// what the walk found. Opened without blocking: a FIFO without a reader is
// waited for in poll beside the termination signals, tried again every
// moment. -1 with `error` set when it cannot be.
int openStreamNode(const common::PathTarget& target, std::string& error)
{
    // The walk left no link in the name but a descriptor entry, so a link
    // swapped in since is not followed.
    const int noFollow = target.descriptorEntry >= 0 ? 0 : O_NOFOLLOW;
    int fd;
    for (;;) {
        if (firstTerminationSignal() != 0) {
            error = stoppedText() + " before " + target.resolved + " was opened; nothing written";
            errno = kStopped;
            return -1;
        }
        fd = ::openat(target.targetFolder.fd(), target.targetName.c_str(),
                      O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | noFollow);
        if (fd >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != ENXIO || !S_ISFIFO(target.status.st_mode)) {
            const int err = errno;
            error = errorText("open", err);
            errno = err;
            return -1;
        }
        // No reader yet.
        pollfd signalled = {terminationSignalFd(), POLLIN, 0};
        (void)::poll(&signalled, 1, 50);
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
                                       std::string& error, const AtomicWriteOps& ops, ReplaceMode mode,
                                       common::MissingFolders missing)
{
    error.clear();
    auto refused = [&](std::string why, int err) {
        error = std::move(why);
        errno = err;
        return AtomicWriteResult::OpenFailed;
    };
    // "name/" is a folder, never a file of that name; nothing is walked or
    // made for it.
    if (common::namesAFolder(path))
        return refused(common::folderNameRefusal(path), EISDIR);
    const common::PathTarget target = common::resolvePathTarget(path, missing);
    const int own = common::ownDescriptorOf(target);
    // Nothing on the way, and no folder made, when the folder was reached
    // through someone else's link.
    if (target.foreignLinkToFolder)
        return refused("a link of another user leads to the folder of " + path + "; not written", EPERM);
    if (target.error != 0) {
        const AtomicWriteResult result = refused(common::walkStopText(target, path), target.error);
        // The walk stopped before the folder of the last name, but for a
        // loop of links, which is no folder to make.
        return missing == common::MissingFolders::Make && target.name.empty() && target.error != ELOOP
                   ? AtomicWriteResult::FolderNotMade
                   : result;
    }
    // Only the descriptors this process was handed are its caller's; the
    // others (its log, its signal pipe) are its own business.
    if (target.descriptorEntry >= 0 && target.ownDescriptorFolder
        && (own < 0 || (!standardDescriptorClosedAtStart(own) && !isInheritedDescriptor(own))))
        return refused("descriptor " + std::to_string(target.descriptorEntry)
                           + " was not handed to this run; not written",
                       EBADF);
    // Another process's descriptor that cannot be examined is no file to
    // make in /proc.
    if (target.descriptorEntry >= 0 && !target.exists)
        return refused(target.foreignLink ? "a link of another user leads to " + target.resolved + "; not written"
                                          : target.resolved + " is no open descriptor; not written",
                       EBADF);
    // What finally names a regular file (or nothing yet) is replaced whole,
    // a link under the name included: the new file takes the name the user
    // gave, in the folder the walk holds.
    if (own < 0 && !(target.exists && common::isStreamNode(target.status))) {
        if (target.name == ".")
            return refused(path + " is a folder", EISDIR);
        return replaceInFolder(target.nameFolder.fd(), target.name, data, durability, error, ops, mode);
    }
    // Someone else's link could point at any device, pipe or descriptor.
    if (target.foreignLink)
        return refused("a link of another user leads to " + target.resolved + "; not written", EPERM);
    int fd = own;
    if (own >= 0) {
        if (standardDescriptorClosedAtStart(own))
            return refused(std::string(standardName(own)) + " was closed at start", EBADF);
        if (!isInheritedDescriptor(own))
            return refused("descriptor " + std::to_string(own) + " was not handed to this run; not written", EBADF);
        if (std::string why = common::notWritableReason(own); !why.empty())
            return refused(std::move(why), EBADF);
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
        error = err == kStopped ? stoppedText() + " while writing" : errorText(step, err);
        errno = err;
        return AtomicWriteResult::WriteFailed;
    };
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const int flags = ::fcntl(fd, F_GETFL);
    const bool blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
    const bool stream = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
    if (const int err = regular || !stream ? writeAll(fd, data, ops) : writeStream(fd, data, ops, blocking))
        return failed("write", err);
    if (regular && durability == Durability::Flushed) {
        if (const int err = flushToDisk(fd, ops.fsync))
            return failed("fsync", err);
    }
    if (fd != own && ::close(fd) != 0) {
        const int err = errno;
        error = errorText("close", err);
        errno = err;
        return AtomicWriteResult::WriteFailed;
    }
    return AtomicWriteResult::Ok;
}

} // namespace korvane::platform
