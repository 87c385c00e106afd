#include "app/export/run/BlockedRunsExit.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "app/export/run/ExportManager.h"
#include "common/Logging.h"
#include "platform/posix/ExitRemovals.h"
#include "platform/posix/TerminationSignals.h"

namespace korvane::app {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<ExitRemovalsDeadline> g_removalsDeadline{nullptr};

// How long the removals of an end at once starting now may take, and how
// their line says what a slow folder still held at that bound: "after 1000
// ms" of their own, or "1400 ms after SIGTERM" once a signal's bound came
// first.
struct RemovalTime {
    std::chrono::milliseconds overall;
    std::string atTheBound;
    // The signal's bound on the removals, when it came first.
    std::optional<Clock::time_point> end;
};

// When the log's queued lines must be written by: in the first half of the
// last steps after the removals' bound (_exit in the rest), and never less
// than that half from now, so that a late end still writes its last lines.
Clock::time_point logDeadline(const RemovalTime& time)
{
    if (!time.end)
        return Clock::time_point::max();
    return std::max(*time.end, Clock::now()) + kEndLastSteps / 2;
}

std::string msText(Clock::duration time)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(time).count()) + " ms";
}

RemovalTime removalTimeFromNow()
{
    const Clock::time_point now = Clock::now();
    RemovalTime time{kExitRemovalLimit, "after " + msText(kExitRemovalLimit), std::nullopt};
    const ExitRemovalsDeadline bound = g_removalsDeadline.load();
    if (!bound)
        return time;
    const std::optional<Clock::time_point> deadline = bound();
    const std::optional<Clock::time_point> signalled = korvane::platform::firstTerminationSignalTime();
    if (!deadline.has_value() || !signalled.has_value())
        return time;
    const Clock::time_point end = deadline.value();
    if (end >= now + kExitRemovalLimit)
        return time;
    time.overall = std::max(std::chrono::milliseconds(0),
                            std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
    time.end = end;
    time.atTheBound = msText(end - signalled.value()) + " after "
                      + korvane::platform::terminationSignalName(korvane::platform::firstTerminationSignal());
    return time;
}

} // namespace

void boundExitRemovals(ExitRemovalsDeadline deadline)
{
    g_removalsDeadline.store(deadline);
}

void endProcessAtOnce(int code, const std::string& why)
{
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    const RemovalTime time = removalTimeFromNow();
    const korvane::platform::ExitRemovalReport removal =
        korvane::platform::removeForExit({kExitRemovalStall, time.overall});
    {
        LogStream line(LogLevel::Warn);
        line << "App: " << why;
        if (removal.removed > 0)
            line << "; removed " << removal.removed << " unfinished entries of the run";
        if (removal.left > 0)
            line << "; kept " << removal.left << " no longer the run's own";
        if (removal.unanswered > 0)
            line << "; left " << removal.unanswered << " in folders that do not answer (a later run removes them)";
        if (removal.unfinished > 0)
            line << "; left " << removal.unfinished << " in slow folders still being emptied " << time.atTheBound
                 << " (a later run removes them)";
        line << "; ending the process with exit code " << code;
    }
    // A thread that waits uses the log, the managers and the process's
    // globals: none of them is destroyed before the process ends.
    shutdownLoggingBeforeQuickExit(logDeadline(time));
    ::_exit(code);
}

void endProcessIfExportRunsBlocked(const std::function<int()>& exitCode, const std::function<void()>& lastSteps)
{
    if (ExportManager::waitForRunsWindingDown())
        return;
    if (lastSteps)
        lastSteps();
    const int code = exitCode();
    endProcessAtOnce(code, std::to_string(ExportManager::runsWindingDown())
                               + " stopped export(s) wait on their files");
}

} // namespace korvane::app
