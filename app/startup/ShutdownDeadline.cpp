#include "app/startup/ShutdownDeadline.h"

#include "app/export/run/BlockedRunsExit.h"

#include <string>

namespace korvane::app {

ShutdownDeadline::ShutdownDeadline(std::chrono::milliseconds limit, std::function<int()> exitCode)
{
    thread_ = std::thread([this, limit, exitCode = std::move(exitCode)] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, limit, [this] { return ended_; }))
            return;
        lock.unlock();
        endProcessAtOnce(exitCode(), "the shutdown has not ended within " + std::to_string(limit.count())
                                         + " ms (a thread waits on files that do not answer)");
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
