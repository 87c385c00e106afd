#pragma once
// The end of a process whose stopped export runs are still blocked after the
// shutdown's bounded wait: such a worker waits in a file system that does not
// answer (a FUSE or network share) and can neither be joined nor be left to
// outlive the objects that the process's normal end destroys. The process
// therefore ends at once, by _exit, after the steps that do not need that
// worker. Application thread only, after the mode's own clean-up (settings
// and clip list saved, temporaries of its own removed).

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace korvane::app {

// How long the end at once waits for the removal of what the process made
// and has not named (platform/posix/ExitRemovals.h): a device whose
// removals have not progressed for kExitRemovalStall does not answer and is
// given up on; a slow one that keeps progressing (a loaded local disk) is
// waited for up to kExitRemovalLimit in all. Once a termination signal bounds
// the end (boundExitRemovals), the removals end by that bound's time instead
// when it comes first, however far they are.
inline constexpr std::chrono::milliseconds kExitRemovalStall{250};
inline constexpr std::chrono::milliseconds kExitRemovalLimit{1000};

// The longest from a termination signal to a command-line run's end, an end
// at once and its removals included, whatever its disks do: a job runner
// may kill 1.5 s after its SIGTERM.
inline constexpr std::chrono::milliseconds kSignalEndLimit{1500};
// What an end at once keeps of that bound after its removals: its last line,
// the log's queued lines and _exit.
inline constexpr std::chrono::milliseconds kEndLastSteps{100};

// When the removals of an end at once must be over, as the bound on the
// process's end counts now; nullopt while it bounds nothing (no signal yet,
// or a move that must not be cut held the stop).
// Any thread.
using ExitRemovalsDeadline = std::optional<std::chrono::steady_clock::time_point> (*)();
// Set by that bound as it is made (app/startup/SignalExitBound.h), cleared
// (nullptr) as it is destroyed; any thread.
void boundExitRemovals(ExitRemovalsDeadline deadline);

// Ends the process now with `code`, whatever its threads wait on: removes
// what it made and has not named in every folder that answers, within the
// bounds above, logs "App: <why>; ending the process with exit code <code>"
// with what was removed and left (and where: folders that stopped
// answering, or slow ones still being emptied at the bound), writes the
// log's queued lines (after a signal, within the first half of
// kEndLastSteps) and ends by _exit. Any thread; a second caller waits
// for the first one's end.
[[noreturn]] void endProcessAtOnce(int code, const std::string& why);

// Returns when no stopped run is blocked (ExportManager's bounded wait).
// Otherwise runs `lastSteps`, writes the log's queued lines and ends the
// process with the code `exitCode` gives then.
void endProcessIfExportRunsBlocked(const std::function<int()>& exitCode,
                                   const std::function<void()>& lastSteps = {});

} // namespace korvane::app
