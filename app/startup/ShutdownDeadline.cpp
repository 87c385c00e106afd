/*
 * Runs a watchdog thread that sleeps on wake_ until the destructor sets ended_ or the limit runs
 * out, and in the latter case ends the process.
 */
#include "app/startup/ShutdownDeadline.h"

#include "app/export/run/BlockedRunsExit.h"

#include "common/Logging.h"
#include "common/ProgressingWork.h"

#include <string>

namespace korvane::app {

ShutdownDeadline::ShutdownDeadline(std::chrono::milliseconds limit, std::function<int()> exitCode)
{
    thread_ = std::thread([this, limit, exitCode = std::move(exitCode)] {
        std::unique_lock<std::mutex> lock(mutex_);
        // A sequence moving into its final folder file by file gets the
        // limit from its last file moved (common/ProgressingWork.h).
        const korvane::common::ProgressExtendedDeadline deadline(limit, limit);
        if (deadline.waitFor(lock, wake_, [this] { return ended_; }))
            return;
        // Released first, so exitCode and the ending do not run under mutex_.
        lock.unlock();
        if (const std::string left = korvane::common::progressingWorkLeft(); !left.empty())
            LogStream(LogLevel::Warn) << "App: " << left;
        endProcessAtOnce(exitCode(), "the shutdown has not ended " + deadline.overrun("its start"));
    });
}

ShutdownDeadline::~ShutdownDeadline()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Changed under the mutex, so the thread cannot miss it between its check and its sleep.
        ended_ = true;
    }
    wake_.notify_all();
    // The thread uses the members, so it must finish before they are destroyed.
    thread_.join();
}

} // namespace korvane::app
