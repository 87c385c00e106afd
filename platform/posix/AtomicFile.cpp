#include "platform/posix/AtomicFile.h"

#include "platform/posix/PendingFile.h"

#include <cerrno>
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

AtomicWriteResult writeNamedOutputFile(const std::string& path, std::string_view data, Durability durability,
                                       std::string& error, const AtomicWriteOps& ops, ReplaceMode mode)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return replaceFileAtomically(path, data, durability, error, ops, mode);

    error.clear();
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        error = errorText("open", err);
        errno = err;
        return AtomicWriteResult::OpenFailed;
    }
    if (const int err = writeAll(fd, data, ops)) {
        ::close(fd);
        error = errorText("write", err);
        errno = err;
        return AtomicWriteResult::WriteFailed;
    }
    if (::close(fd) != 0) {
        const int err = errno;
        error = errorText("close", err);
        errno = err;
        return AtomicWriteResult::WriteFailed;
    }
    return AtomicWriteResult::Ok;
}

} // namespace korvane::platform
