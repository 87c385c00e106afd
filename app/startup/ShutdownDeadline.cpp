#include "app/startup/ShutdownDeadline.h"

#include <unistd.h>

#include "common/Logging.h"

namespace korvane::app {

ShutdownDeadline::ShutdownDeadline(std::chrono::milliseconds limit, std::function<int()> exitCode)
{
    thread_ = std::thread([this, limit, exitCode = std::move(exitCode)] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, limit, [this] { return ended_; }))
            return;
        const int code = exitCode();
        LogStream(LogLevel::Warn) << "App: the shutdown has not ended within " << limit.count()
                                  << " ms (a thread waits on files that do not answer); ending the process with "
                                     "exit code "
                                  << code;
        shutdownLoggingBeforeQuickExit();
        ::_exit(code);
    });
}

ShutdownDeadline::~ShutdownDeadline()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

} // namespace korvane::app
