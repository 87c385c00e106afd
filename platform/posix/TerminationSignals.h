#pragma once
// Turns SIGTERM and SIGINT into bytes on a pipe, so that an event loop can
// end the program through its normal shutdown instead of being killed. The
// handler only writes the signal number to the pipe (async-signal-safe); the
// owner's thread reads it. One instance at a time; create and destroy it on
// one thread.

namespace korvane::platform {

class TerminationSignals {
public:
    // Installs the handlers; on failure the previous handlers stay and
    // readFd() is -1.
    TerminationSignals();
    // Restores the handlers that were there before and closes the pipe.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Non-blocking read end: readable once a signal has arrived.
    int readFd() const { return readFd_; }
    // The next signal that arrived (SIGTERM or SIGINT), 0 when none is
    // waiting.
    int takeSignal();

private:
    int readFd_ = -1;
    int writeFd_ = -1;
    bool installed_ = false;
};

// "SIGTERM", "SIGINT", else "signal".
const char* terminationSignalName(int signal);

} // namespace korvane::platform
