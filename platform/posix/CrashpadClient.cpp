#include "platform/posix/CrashpadClient.h"

#include <cerrno>

#include <csignal>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

bool readFull(int fd, void* buf, size_t len, size_t& got)
{
    got = 0;
    while (got < len) {
        const ssize_t n = ::read(fd, static_cast<char*>(buf) + got, len - got);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// Closes every descriptor from `first` on but `keep`; `maxFd` bounds the
// fallback loop where close_range is missing. Async-signal-safe.
void closeDescriptorsFrom(int first, int keep, long maxFd)
{
    if (keep < first) {
        if (::close_range(static_cast<unsigned>(first), ~0u, 0) == 0)
            return;
    } else {
        const bool below = keep == first || ::close_range(static_cast<unsigned>(first), static_cast<unsigned>(keep - 1), 0) == 0;
        if (below && ::close_range(static_cast<unsigned>(keep + 1), ~0u, 0) == 0)
            return;
    }
    for (long fd = first; fd < maxFd; ++fd) {
        if (fd != keep)
            ::close(static_cast<int>(fd));
    }
}

} // namespace

std::vector<std::string> CrashpadClient::handlerArguments(
    const std::string& database, const std::string& metricsDir, const std::string& url,
    const std::map<std::string, std::string>& annotations, const std::vector<std::string>& arguments,
    const std::vector<std::string>& attachments)
{
    std::vector<std::string> args;
    args.push_back("--database=" + database);
    args.push_back("--metrics-dir=" + metricsDir);
    if (!url.empty())
        args.push_back("--url=" + url);
    for (const auto& [key, value] : annotations)
        args.push_back("--annotation=" + key + "=" + value);
    for (const auto& a : attachments)
        args.push_back("--attachment=" + a);
    args.push_back("--client-pid=" + std::to_string(::getpid()));
    args.insert(args.end(), arguments.begin(), arguments.end());
    return args;
}

bool CrashpadClient::startHandler(const std::string& handler, const std::string& database,
                                  const std::string& metricsDir, const std::string& url,
                                  const std::map<std::string, std::string>& annotations,
                                  const std::vector<std::string>& arguments, bool /*restartable*/,
                                  bool asynchronousStart, const std::vector<std::string>& attachments)
{
    if (handler.empty())
        return false;
    // Everything the child needs is built before fork: between fork and exec
    // only async-signal-safe calls are allowed in a threaded process.
    std::vector<std::string> args = handlerArguments(database, metricsDir, url, annotations,
                                                     arguments, attachments);
    args.insert(args.begin(), handler);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The grandchild reports its pid, then either execs (the close-on-exec
    // pipe closes with nothing more) or sends the exec errno.
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    const long maxFd = openMax > 0 && openMax < 65536 ? openMax : 65536;
    int pipeFd[2];
    if (::pipe2(pipeFd, O_CLOEXEC) != 0)
        return false;

    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFd[0]);
        ::close(pipeFd[1]);
        return false;
    }
    if (child == 0) {
        ::close(pipeFd[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        // The handler keeps only the standard streams: an inherited log file
        // or pipe would stay open as long as the handler runs.
        closeDescriptorsFrom(3, pipeFd[1], maxFd);
        // The program ignores SIGPIPE for itself; the handler starts with
        // the default, as a program started from a shell.
        ::signal(SIGPIPE, SIG_DFL);
        const pid_t self = ::getpid();
        (void)!::write(pipeFd[1], &self, sizeof(self));
        ::execv(argv[0], argv.data());
        const int err = errno;
        (void)!::write(pipeFd[1], &err, sizeof(err));
        ::_exit(127);
    }

    ::close(pipeFd[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid_t pid = 0;
    size_t got = 0;
    if (ok)
        ok = readFull(pipeFd[0], &pid, sizeof(pid), got) && got == sizeof(pid);
    if (ok && !asynchronousStart) {
        int err = 0;
        ok = readFull(pipeFd[0], &err, sizeof(err), got) && got == 0;
    }
    ::close(pipeFd[0]);
    if (ok)
        handlerPid_ = pid;
    return ok;
}

CrashpadInfo& CrashpadInfo::processInfo()
{
    static CrashpadInfo info;
    return info;
}

} // namespace korvane::platform
