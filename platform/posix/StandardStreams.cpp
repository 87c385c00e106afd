#include "platform/posix/StandardStreams.h"

#include "common/BoundedWrite.h"
#include "platform/posix/StandardDescriptors.h"
#include "platform/posix/TerminationSignals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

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

// What a settled C stream (stdout, stderr) keeps between writes. Made once
// and never freed: the C library writes its streams out after every
// destructor has run.
struct StreamState {
    StreamState(int fd, const char* tag) : fd(fd), tag(tag) {}
    const int fd;
    const char* const tag; // of the count of lost lines
    std::mutex mutex;
    size_t droppedLines = 0; // lost since the last write that got through
    common::StallWatch stall;
    bool lineBroken = false; // the descriptor ends in the middle of a line
    Clock::time_point waitsEnd{}; // set by the first write after a signal
};

std::chrono::milliseconds streamWait(StreamState& state)
{
    const std::chrono::milliseconds wait = state.stall.waitFor(state.fd, common::kLogLineWait);
    if (firstTerminationSignal() == 0)
        return wait;
    const Clock::time_point now = Clock::now();
    if (state.waitsEnd == Clock::time_point{})
        state.waitsEnd = now + kWaitsAfterSignal;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(state.waitsEnd - now);
    return std::clamp(left, std::chrono::milliseconds(0), wait);
}

// The stream's write: all of `size` counts as taken, written or dropped,
// so that no writer sees an error it could do nothing about.
ssize_t writeStream(void* cookie, const char* data, size_t size)
{
    StreamState& state = *static_cast<StreamState*>(cookie);
    std::lock_guard<std::mutex> lock(state.mutex);
    std::string text;
    if (state.droppedLines > 0) {
        if (state.lineBroken)
            text += '\n';
        text += std::string("[") + state.tag + "] " + std::to_string(state.droppedLines)
                + (state.droppedLines == 1 ? " line" : " lines") + " dropped\n";
    }
    text.append(data, size);
    const size_t written = common::writeWithin(state.fd, text, streamWait(state));
    if (written == text.size()) {
        state.droppedLines = 0;
        state.stall.tookAll();
        state.lineBroken = false;
        return static_cast<ssize_t>(size);
    }
    state.droppedLines += std::max<size_t>(1, std::count(data, data + size, '\n'));
    state.stall.gaveUp(state.fd);
    if (written > 0)
        state.lineBroken = text[written - 1] != '\n';
    return static_cast<ssize_t>(size);
}

// The state of the stream over descriptor 1 or 2, held by a static here
// (the C library keeps its streams' cookies where no leak checker looks).
StreamState& streamState(int fd)
{
    static StreamState* const states[] = {new StreamState(STDOUT_FILENO, "stdout"),
                                          new StreamState(STDERR_FILENO, "stderr")};
    return *states[fd == STDOUT_FILENO ? 0 : 1];
}

// A C stream over descriptor 1 or 2 whose writes go the bounded way above;
// null when none could be made.
FILE* boundedStream(int fd)
{
    cookie_io_functions_t functions{};
    functions.write = &writeStream;
    return ::fopencookie(&streamState(fd), "w", functions);
}

// The buffer of std::cerr, std::clog and std::cout once settled: their
// text goes to the settled C stream, a line at a time (so that a lost line
// counts as one), what is left without a line feed on a flush (std::endl,
// std::flush, the end of the run). The C++ streams otherwise write to the C
// library's original streams, on the caller's description.
class LinesToCStream final : public std::streambuf {
public:
    explicit LinesToCStream(FILE* stream) : stream_(stream) {}

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }

    std::streamsize xsputn(const char* data, std::streamsize size) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.append(data, static_cast<size_t>(size));
        const size_t end = pending_.find_last_of('\n');
        if (end != std::string::npos)
            passOn(end + 1);
        return size;
    }

    int sync() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        passOn(pending_.size());
        std::fflush(stream_);
        return 0;
    }

private:
    void passOn(size_t size)
    {
        if (size > 0)
            std::fwrite(pending_.data(), 1, size, stream_);
        pending_.erase(0, size);
    }

    FILE* stream_;
    std::mutex mutex_;
    std::string pending_;
};

// `stream` writes through `to` from here on, lines whole (no flush after
// every insertion, as std::cerr's own buffer has). Never freed: the C++
// streams are flushed at exit.
void writeThrough(std::ostream& stream, FILE* to)
{
    stream.flush();
    stream.rdbuf(new LinesToCStream(to));
    stream.unsetf(std::ios_base::unitbuf);
}

} // namespace

void settleStandardStreams()
{
    ownNonBlockingDescription(STDOUT_FILENO);
    ownNonBlockingDescription(STDERR_FILENO);
    // The C library lets its standard streams be replaced; the libraries'
    // prints take the new ones from here on.
    if (FILE* stream = boundedStream(STDOUT_FILENO)) {
        // Buffered as the C library's own: by lines on a terminal.
        if (::isatty(STDOUT_FILENO) == 1)
            std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
        std::fflush(stdout);
        stdout = stream;
        writeThrough(std::cout, stream);
    }
    if (FILE* stream = boundedStream(STDERR_FILENO)) {
        // Unbuffered as the C library's own: each print is one write, and
        // nothing waits in memory for an abort to lose.
        std::setvbuf(stream, nullptr, _IONBF, 0);
        std::fflush(stderr);
        stderr = stream;
        writeThrough(std::cerr, stream);
        writeThrough(std::clog, stream);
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
