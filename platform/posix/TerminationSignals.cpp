#include "platform/posix/TerminationSignals.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

// Written once by the install, before any thread starts; read by the
// handler. Never closed: the handler may run until the process exits.
int g_readFd = -1;
int g_writeFd = -1;
bool g_installed = false;
std::atomic<int> g_firstSignal{0};
// The first signal's arrival on the steady clock (CLOCK_MONOTONIC), in
// nanoseconds; set before the signal itself, so that a reader that sees the
// signal sees its time.
std::atomic<int64_t> g_firstSignalTime{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");
static_assert(std::atomic<int64_t>::is_always_lock_free, "the handler needs a lock-free time");
static_assert(std::chrono::steady_clock::is_steady);

void onTerminationSignal(int signal)
{
    const int savedErrno = errno;
    struct timespec now = {};
    // clock_gettime is async-signal-safe; 0 stays "no signal yet".
    if (::clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
        const int64_t ns = std::max<int64_t>(1, int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec);
        int64_t unset = 0;
        g_firstSignalTime.compare_exchange_strong(unset, ns);
    }
    int none = 0;
    g_firstSignal.compare_exchange_strong(none, signal);
    if (g_writeFd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a request to end; nothing more to say.
        [[maybe_unused]] const ssize_t written = ::write(g_writeFd, &byte, 1);
    }
    errno = savedErrno;
}

bool ignoredAtStart(int signal)
{
    struct sigaction current = {};
    return ::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
           && current.sa_handler == SIG_IGN;
}

} // namespace

int installTerminationSignals()
{
    if (g_installed)
        return g_readFd;
    g_installed = true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    // A closed standard descriptor is no place for the pipe: stdout would
    // then be its read end.
    for (int& fd : fds) {
        if (fd > 2)
            continue;
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return -1;
        }
        ::close(fd);
        fd = moved;
    }
    g_readFd = fds[0];
    g_writeFd = fds[1];

    struct sigaction action = {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // One signal at a time: the first-signal record and the byte go together.
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGHUP);
    // Interrupted calls resume: much library code takes EINTR for a
    // failure. No wait of the program relies on being interrupted (the
    // signal lands on any one thread): each one that could be long polls
    // with a bound and asks for the signal (BoundedWrite, StandardStreams).
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        if (signal != SIGTERM && ignoredAtStart(signal))
            continue;
        ::sigaction(signal, &action, nullptr);
    }
    return g_readFd;
}

void ignoreBrokenPipe()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

int terminationSignalFd()
{
    return g_readFd;
}

int takeTerminationSignal()
{
    if (g_readFd < 0)
        return 0;
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = ::read(g_readFd, &byte, 1);
        if (n == 1)
            return byte;
        if (n < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

int takeStrandedTerminationSignal(int timeoutMs)
{
    if (!g_installed || g_writeFd < 0) {
        ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        return 0;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Only a signal the handler takes is ever pending: an ignored one is
    // discarded when sent.
    const struct timespec wait = {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    const int signal = ::sigtimedwait(&set, nullptr, &wait);
    if (signal <= 0)
        return 0;
    onTerminationSignal(signal);
    return signal;
}

int firstTerminationSignal()
{
    return g_firstSignal.load();
}

std::optional<std::chrono::steady_clock::time_point> firstTerminationSignalTime()
{
    if (g_firstSignal.load() == 0)
        return std::nullopt;
    const int64_t ns = g_firstSignalTime.load();
    if (ns == 0)
        return std::chrono::steady_clock::now();
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(ns)));
}

const char* terminationSignalName(int signal)
{
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
    }
}

} // namespace korvane::platform
