#include "app/startup/SignalExitBound.h"

#include <algorithm>

#include "app/export/run/BlockedRunsExit.h"
#include "common/Logging.h"
#include "common/ProgressingWork.h"
#include "platform/posix/TerminationSignals.h"

#include <string>

namespace korvane::app {

namespace {

// How often the bound looks for a signal that the handler recorded.
constexpr std::chrono::milliseconds kSignalPoll{20};

} // namespace

SignalExitBound::SignalExitBound(std::chrono::milliseconds limit)
{
    thread_ = std::thread([this, limit] { watch(limit); });
}

SignalExitBound::~SignalExitBound()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SignalExitBound::watch(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    int signal = 0;
    // A signal handed to a thread that waits in a file system that does not
    // answer (the main thread opening the inputs) is taken here.
    while (!ended_ && (signal = korvane::platform::firstTerminationSignal()) == 0) {
        lock.unlock();
        korvane::platform::takeStrandedTerminationSignal(static_cast<int>(kSignalPoll.count()));
        lock.lock();
    }
    // Counted from the signal, or from the last progress of work that must
    // not be cut while it makes progress, or from its end
    // (common/ProgressingWork.h).
    const auto signalled = std::chrono::steady_clock::now();
    for (;;) {
        const auto deadline = korvane::common::extendedByProgressingWork(signalled + limit, kProgressStallLimit);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        if (wake_.wait_until(lock, std::min(deadline, now + korvane::common::kProgressRecheck),
                             [this] { return ended_; }))
            return;
    }
    lock.unlock();
    if (const std::string left = korvane::common::progressingWorkLeft(); !left.empty())
        LogStream(LogLevel::Warn) << "App: " << left;
    endProcessAtOnce(128 + signal, std::string("the run has not ended within ") + std::to_string(limit.count())
                                       + " ms of " + korvane::platform::terminationSignalName(signal)
                                       + " (a thread waits on files that do not answer)");
}

} // namespace korvane::app
