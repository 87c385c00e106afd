// Loaded into a program under test with LD_PRELOAD: reports, in the order
// they happen, the calls that put files on the disk or give them names:
// fsync and fdatasync (with the path the descriptor is open on), rename,
// renameat, renameat2, link and linkat (with both paths made absolute). A
// file is on the disk before it takes its name when its fsync comes before
// its rename, and the name itself once its folder's fsync follows.
//
// The report goes to the file KORVANE_SYNC_TRACE_REPORT names, one line per
// call whose path (either path of a rename) lies in the folder
// KORVANE_SYNC_TRACE_UNDER names (every call when it is not set), its
// fields apart by tabs:
//   fsync <path> rc=<n>
//   rename <from> <to> rc=<n>        (also for renameat and renameat2)
//   link <from> <to> rc=<n>          (also for linkat)
//
// With KORVANE_SYNC_TRACE_FAIL set to an error number, every fsync and
// fdatasync of a descriptor open below the folder KORVANE_SYNC_TRACE_UNDER
// names fails with that error instead (EINVAL: a file system that cannot
// flush; EIO: a disk that failed).

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char g_reportPath[PATH_MAX];
char g_under[PATH_MAX];
int g_failWith = 0;

template <typename F>
F realFunction(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::string descriptorPath(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
}

// `path` as seen from the folder open at `dirFd`, made absolute.
std::string absolutePath(int dirFd, const char* path)
{
    if (!path)
        return "(null)";
    if (path[0] == '/')
        return path;
    std::string folder;
    if (dirFd == AT_FDCWD) {
        char cwd[PATH_MAX];
        folder = ::getcwd(cwd, sizeof cwd) ? cwd : "?";
    } else {
        folder = descriptorPath(dirFd);
    }
    return folder + "/" + path;
}

bool isUnder(const std::string& path)
{
    if (!g_under[0])
        return true;
    const size_t n = std::strlen(g_under);
    return path.compare(0, n, g_under) == 0 && (path.size() == n || path[n] == '/');
}

void report(const std::string& line)
{
    if (!g_reportPath[0])
        return;
    const int saved = errno;
    const int fd = ::open(g_reportPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const std::string text = line + "\n";
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }
    errno = saved;
}

void reportSync(int fd, int rc)
{
    const std::string path = descriptorPath(fd);
    if (isUnder(path))
        report("fsync\t" + path + "\trc=" + std::to_string(rc));
}

void reportMove(const char* call, int fromFd, const char* from, int toFd, const char* to, int rc)
{
    const std::string a = absolutePath(fromFd, from);
    const std::string b = absolutePath(toFd, to);
    if (isUnder(a) || isUnder(b))
        report(std::string(call) + "\t" + a + "\t" + b + "\trc=" + std::to_string(rc));
}

__attribute__((constructor)) void loaded()
{
    if (const char* path = std::getenv("KORVANE_SYNC_TRACE_REPORT"))
        std::snprintf(g_reportPath, sizeof g_reportPath, "%s", path);
    if (const char* under = std::getenv("KORVANE_SYNC_TRACE_UNDER"))
        std::snprintf(g_under, sizeof g_under, "%s", under);
    if (const char* fail = std::getenv("KORVANE_SYNC_TRACE_FAIL"))
        g_failWith = std::atoi(fail);
}

// -1 with errno set when the flush of `fd` is to fail; else what `real` does.
int flushOrFail(int (*real)(int), int fd)
{
    if (g_failWith != 0 && g_under[0] && isUnder(descriptorPath(fd))) {
        errno = g_failWith;
        return -1;
    }
    return real(fd);
}

} // namespace

extern "C" {

int fsync(int fd)
{
    using Fn = int (*)(int);
    static const Fn real = realFunction<Fn>("fsync");
    const int rc = flushOrFail(real, fd);
    const int err = errno;
    reportSync(fd, rc);
    errno = err;
    return rc;
}

int fdatasync(int fd)
{
    using Fn = int (*)(int);
    static const Fn real = realFunction<Fn>("fdatasync");
    const int rc = flushOrFail(real, fd);
    const int err = errno;
    reportSync(fd, rc);
    errno = err;
    return rc;
}

int rename(const char* from, const char* to)
{
    using Fn = int (*)(const char*, const char*);
    static const Fn real = realFunction<Fn>("rename");
    const int rc = real(from, to);
    reportMove("rename", AT_FDCWD, from, AT_FDCWD, to, rc);
    return rc;
}

int renameat(int fromFd, const char* from, int toFd, const char* to)
{
    using Fn = int (*)(int, const char*, int, const char*);
    static const Fn real = realFunction<Fn>("renameat");
    const int rc = real(fromFd, from, toFd, to);
    reportMove("rename", fromFd, from, toFd, to, rc);
    return rc;
}

int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned int flags)
{
    using Fn = int (*)(int, const char*, int, const char*, unsigned int);
    static const Fn real = realFunction<Fn>("renameat2");
    const int rc = real(fromFd, from, toFd, to, flags);
    reportMove("rename", fromFd, from, toFd, to, rc);
    return rc;
}

int link(const char* from, const char* to)
{
    using Fn = int (*)(const char*, const char*);
    static const Fn real = realFunction<Fn>("link");
    const int rc = real(from, to);
    reportMove("link", AT_FDCWD, from, AT_FDCWD, to, rc);
    return rc;
}

int linkat(int fromFd, const char* from, int toFd, const char* to, int flags)
{
    using Fn = int (*)(int, const char*, int, const char*, int);
    static const Fn real = realFunction<Fn>("linkat");
    const int rc = real(fromFd, from, toFd, to, flags);
    reportMove("link", fromFd, from, toFd, to, rc);
    return rc;
}

} // extern "C"
