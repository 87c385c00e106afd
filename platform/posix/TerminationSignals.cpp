#include "platform/posix/TerminationSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

// The pipe of the live instance; read by the handler only.
volatile sig_atomic_t g_writeFd = -1;
struct sigaction g_previousTerm;
struct sigaction g_previousInt;

void onTerminationSignal(int signal)
{
    const int savedErrno = errno;
    const int fd = g_writeFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a request to end; nothing more to say.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_writeFd = fds[1];

    struct sigaction action = {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    const bool term = ::sigaction(SIGTERM, &action, &g_previousTerm) == 0;
    const bool interrupt = term && ::sigaction(SIGINT, &action, &g_previousInt) == 0;
    if (!interrupt) {
        if (term)
            ::sigaction(SIGTERM, &g_previousTerm, nullptr);
        g_writeFd = -1;
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
    installed_ = true;
}

TerminationSignals::~TerminationSignals()
{
    if (installed_) {
        ::sigaction(SIGTERM, &g_previousTerm, nullptr);
        ::sigaction(SIGINT, &g_previousInt, nullptr);
    }
    g_writeFd = -1;
    if (readFd_ >= 0)
        ::close(readFd_);
    if (writeFd_ >= 0)
        ::close(writeFd_);
}

int TerminationSignals::takeSignal()
{
    if (readFd_ < 0)
        return 0;
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = ::read(readFd_, &byte, 1);
        if (n == 1)
            return byte;
        if (n < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

const char* terminationSignalName(int signal)
{
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "signal";
    }
}

} // namespace korvane::platform
