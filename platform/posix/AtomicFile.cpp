#include "platform/posix/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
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

// Makes the rename itself durable; a failure here loses nothing that the
// rename has not already made visible, so it is not reported.
void syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

} // namespace

AtomicWriteOps systemWriteOps()
{
    return AtomicWriteOps{&::write, &::fsync, &::rename};
}

AtomicWriteResult replaceFileAtomically(const std::string& path, std::string_view data,
                                        std::string& error, const AtomicWriteOps& ops)
{
    error.clear();
    std::string pattern = path + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errorText("create temporary file", errno);
        return AtomicWriteResult::OpenFailed;
    }
    const std::string tempPath(name.data());

    auto fail = [&](const char* step, int err) {
        ::unlink(tempPath.c_str());
        error = errorText(step, err);
        return AtomicWriteResult::WriteFailed;
    };

    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        return fail("set file mode", err);
    }

    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ops.write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return fail("write", err);
        }
        done += static_cast<size_t>(n);
    }
    if (ops.fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return fail("fsync", err);
    }
    if (::close(fd) != 0)
        return fail("close", errno);
    if (ops.rename(tempPath.c_str(), path.c_str()) != 0)
        return fail("rename", errno);
    syncFolder(parentFolder(path));
    return AtomicWriteResult::Ok;
}

} // namespace korvane::platform
