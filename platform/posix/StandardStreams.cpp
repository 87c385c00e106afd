#include "platform/posix/StandardStreams.h"

#include "common/BoundedWrite.h"
#include "platform/posix/StandardDescriptors.h"
#include "platform/posix/TerminationSignals.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace korvane::platform {

namespace {

// How long a wait for room goes on before it asks again for a signal.
constexpr std::chrono::milliseconds kSignalCheck{100};

} // namespace

bool writeStandardOutput(std::string_view text, std::string& error)
{
    if (standardDescriptorClosedAtStart(STDOUT_FILENO)) {
        error = "standard output was closed at start";
        return false;
    }
    // Nothing of the C library's stream may come after it.
    std::fflush(stdout);
    size_t written = 0;
    while (written < text.size()) {
        if (const int signal = firstTerminationSignal()) {
            error = std::string("stopped by ") + terminationSignalName(signal);
            return false;
        }
        written += common::writeWithin(STDOUT_FILENO, text.substr(written), kSignalCheck);
        if (written < text.size() && errno != EAGAIN) {
            error = std::strerror(errno);
            return false;
        }
    }
    return true;
}

} // namespace korvane::platform
