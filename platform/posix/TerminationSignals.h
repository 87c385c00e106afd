#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into bytes on a pipe for the whole life of
// the process, so that every mode ends through its own shutdown and by exit,
// never by a signal's default action. Installed once at the very start of
// main, before any thread starts, and never removed: a signal before a mode
// watches the pipe waits in it, and one after the mode's last line is still
// taken by the handler. The handler only records the signal and writes its
// number to the pipe (async-signal-safe); any thread may read.

#include <chrono>
#include <optional>

namespace korvane::platform {

// Installs the handlers (once; later calls do nothing) and returns the pipe's
// read end, -1 when it could not be made (the default actions then stay). A
// signal ignored when the process started stays ignored: SIGINT of a
// script's background job, SIGHUP under nohup. SIGTERM is always taken.
int installTerminationSignals();

// Ignores SIGPIPE, so that a write into a pipe whose reader has gone fails
// with EPIPE as any failed write does. For every mode; call before any
// thread starts. A program the process starts gets the default back
// (QProcess does so; the crash handler's start does it itself).
void ignoreBrokenPipe();

// The pipe's non-blocking read end (readable once a signal has arrived), -1
// before the install or when it failed.
int terminationSignalFd();

// The next signal waiting in the pipe (each arrival once), 0 when none.
int takeTerminationSignal();

// A signal the kernel handed to a thread that waits where no signal reaches
// it (a request to a FUSE server that does not answer) stays pending, its
// handler not run, until that wait ends. This waits up to `timeoutMs` for
// such a signal, takes it and records it as the handler does; returns it, 0
// when none came. The calling thread, one of its own, keeps the signals
// blocked from then on, so that the kernel hands them to the others first.
int takeStrandedTerminationSignal(int timeoutMs);

// The first termination signal the process received, taken or not; 0 when
// none arrived.
int firstTerminationSignal();
// When that signal arrived (as the handler ran, or as a stranded one was
// taken), on the steady clock; nullopt when none arrived.
std::optional<std::chrono::steady_clock::time_point> firstTerminationSignalTime();

// "SIGTERM", "SIGINT", "SIGHUP", else "signal".
const char* terminationSignalName(int signal);

} // namespace korvane::platform
