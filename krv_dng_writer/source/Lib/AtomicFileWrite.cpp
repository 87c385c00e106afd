#include "krv_dng_writer/source/Lib/AtomicFileWrite.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

std::atomic<uint64_t> gTempCounter{0};

std::string temporaryPathFor(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // Long names are shortened so the temporary name stays within NAME_MAX.
    const std::string name = (slash == std::string::npos ? path : path.substr(slash + 1)).substr(0, 200);
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".%ld.%llu.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(gTempCounter.fetch_add(1)));
    // A leading dot keeps the unfinished file out of sequence listings.
    return folder + "." + name + suffix;
}

[[noreturn]] void fail(const char* message, int err)
{
    throw std::runtime_error(std::string(message) + ": " + std::strerror(err));
}

} // namespace

void writeFileAtomically(const std::string& path, const uint8_t* data, size_t size,
                         const char* openMessage, const char* writeMessage)
{
    if (path.empty())
        fail(openMessage, ENOENT);
    const std::string temp = temporaryPathFor(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(openMessage, errno);

    size_t done = 0;
    int err = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        if (n == 0) {
            err = EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        fail(writeMessage, err);
    }
}
