#include "platform/posix/StandardStreams.h"

#include "common/BoundedWrite.h"
#include "platform/posix/StandardDescriptors.h"
#include "platform/posix/TerminationSignals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace korvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a wait for room goes on before it asks again for a signal.
constexpr std::chrono::milliseconds kSignalCheck{100};
// How long writes to stderr still wait once a termination signal came.
constexpr std::chrono::milliseconds kWaitsAfterSignal{500};

// Puts a description of the process's own that never blocks on `fd` when
// it is a pipe, a FIFO or a terminal. Anything else (a file, a socket,
// which cannot be reopened) stays; so does a pipe whose reader has gone,
// whose writes fail at once anyway.
void ownNonBlockingDescription(int fd)
{
    const int own = common::reopenWithoutBlocking(fd);
    if (own < 0)
        return;
    ::dup2(own, fd);
    ::close(own);
}

// What the stderr stream keeps between writes. Made once and never freed:
// the C library writes its streams out after every destructor has run.
struct StderrState {
    std::mutex mutex;
    size_t droppedLines = 0; // lost since the last write that got through
    bool stalled = false;    // the last write found no room in time
    bool lineBroken = false; // descriptor 2 ends in the middle of a line
    Clock::time_point waitsEnd{}; // set by the first write after a signal
};

StderrState& stderrState()
{
    static StderrState* state = new StderrState;
    return *state;
}

std::chrono::milliseconds stderrWait(StderrState& state)
{
    if (state.stalled)
        return std::chrono::milliseconds(0);
    if (firstTerminationSignal() == 0)
        return common::kLogLineWait;
    const Clock::time_point now = Clock::now();
    if (state.waitsEnd == Clock::time_point{})
        state.waitsEnd = now + kWaitsAfterSignal;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(state.waitsEnd - now);
    return std::clamp(left, std::chrono::milliseconds(0), common::kLogLineWait);
}

// The stream's write: all of `size` counts as taken, written or dropped,
// so that no writer sees an error it could do nothing about.
ssize_t writeStderr(void*, const char* data, size_t size)
{
    StderrState& state = stderrState();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::string text;
    if (state.droppedLines > 0) {
        if (state.lineBroken)
            text += '\n';
        text += "[stderr] " + std::to_string(state.droppedLines)
                + (state.droppedLines == 1 ? " line" : " lines") + " dropped\n";
    }
    text.append(data, size);
    const size_t written = common::writeWithin(STDERR_FILENO, text, stderrWait(state));
    if (written == text.size()) {
        state.droppedLines = 0;
        state.stalled = false;
        state.lineBroken = false;
        return static_cast<ssize_t>(size);
    }
    state.droppedLines += std::max<size_t>(1, std::count(data, data + size, '\n'));
    state.stalled = true;
    if (written > 0)
        state.lineBroken = text[written - 1] != '\n';
    return static_cast<ssize_t>(size);
}

} // namespace

void settleStandardStreams()
{
    ownNonBlockingDescription(STDOUT_FILENO);
    ownNonBlockingDescription(STDERR_FILENO);
    cookie_io_functions_t functions{};
    functions.write = &writeStderr;
    if (FILE* stream = ::fopencookie(nullptr, "w", functions)) {
        // Unbuffered as the C library's own: each print is one write, and
        // nothing waits in memory for an abort to lose.
        std::setvbuf(stream, nullptr, _IONBF, 0);
        std::fflush(stderr);
        // The C library lets its standard streams be replaced; the
        // libraries' prints take the new one from here on.
        stderr = stream;
    }
}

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
