#pragma once
// The end of a process whose stopped export runs are still blocked after the
// shutdown's bounded wait: such a worker waits in a file system that does not
// answer (a FUSE or network share) and can neither be joined nor be left to
// outlive the objects that the process's normal end destroys. The process
// therefore ends at once, by _exit, after the steps that do not need that
// worker. Application thread only, after the mode's own clean-up (settings
// and clip list saved, temporaries of its own removed).

#include <functional>

namespace korvane::app {

// Returns when no stopped run is blocked (ExportManager's bounded wait).
// Otherwise runs `lastSteps`, writes the log's queued lines and ends the
// process with the code `exitCode` gives then.
void endProcessIfExportRunsBlocked(const std::function<int()>& exitCode,
                                   const std::function<void()>& lastSteps = {});

} // namespace korvane::app
