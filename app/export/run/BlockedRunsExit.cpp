#include "app/export/run/BlockedRunsExit.h"

#include <unistd.h>

#include "app/export/run/ExportManager.h"
#include "common/Logging.h"

namespace korvane::app {

void endProcessIfExportRunsBlocked(const std::function<int()>& exitCode, const std::function<void()>& lastSteps)
{
    if (ExportManager::waitForRunsWindingDown())
        return;
    if (lastSteps)
        lastSteps();
    const int code = exitCode();
    LogStream(LogLevel::Warn) << "App: ending the process with exit code " << code << " while "
                              << ExportManager::runsWindingDown() << " stopped export(s) wait on their files";
    // The blocked worker uses its manager, the log and the process's globals:
    // none of them is destroyed before the process ends.
    shutdownLoggingBeforeQuickExit();
    ::_exit(code);
}

} // namespace korvane::app
