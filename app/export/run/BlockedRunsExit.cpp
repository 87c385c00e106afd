#include "app/export/run/BlockedRunsExit.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/export/run/ExportManager.h"
#include "common/Logging.h"
#include "platform/posix/ExitRemovals.h"

namespace korvane::app {

void endProcessAtOnce(int code, const std::string& why)
{
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    const korvane::platform::ExitRemovalReport removal =
        korvane::platform::removeForExit({kExitRemovalStall, kExitRemovalLimit});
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
            line << "; left " << removal.unfinished << " in slow folders still being emptied after "
                 << kExitRemovalLimit.count() << " ms (a later run removes them)";
        line << "; ending the process with exit code " << code;
    }
    // A thread that waits uses the log, the managers and the process's
    // globals: none of them is destroyed before the process ends.
    shutdownLoggingBeforeQuickExit();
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
