#include "app/startup/SignalExitBound.h"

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

std::optional<std::chrono::steady_clock::time_point> signalExitRemovalsDeadline()
{
    const std::optional<std::chrono::steady_clock::time_point> signalled =
        korvane::platform::firstTerminationSignalTime();
    if (!signalled)
        return std::nullopt;
    // A move that must not be cut held the stop past the signal's time (or
    // holds it): the removals keep their own time, which the hidden folder
    // such a move leaves may need.
    if (korvane::common::progressingWorkEndedSince(*signalled) || !korvane::common::progressingWorkLeft().empty())
        return std::nullopt;
    return *signalled + (kSignalEndLimit - kEndLastSteps);
}

SignalExitBound::SignalExitBound(std::chrono::milliseconds limit)
{
    boundExitRemovals(&signalExitRemovalsDeadline);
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
    boundExitRemovals(nullptr);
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
    // Counted from the signal's arrival, or from the last progress of work
    // that must not be cut while it makes progress, or from its end
    // (common/ProgressingWork.h).
    const korvane::common::ProgressExtendedDeadline deadline(
        limit, kProgressStallLimit,
        korvane::platform::firstTerminationSignalTime().value_or(std::chrono::steady_clock::now()));
    if (deadline.waitFor(lock, wake_, [this] { return ended_; }))
        return;
    lock.unlock();
    if (const std::string left = korvane::common::progressingWorkLeft(); !left.empty())
        LogStream(LogLevel::Warn) << "App: " << left;
    endProcessAtOnce(128 + signal, "the run has not ended "
                                       + deadline.overrun(korvane::platform::terminationSignalName(signal)));
}

} // namespace korvane::app
