#pragma once
// A bound on a command-line run's end once a termination signal came. The
// run stops through its own steps (the item in flight cancelled and its
// files removed, the finished ones kept and logged) within about a second;
// a thread that waits on a file system that does not answer (a FUSE or
// network share), the main thread opening the inputs included, would hold
// it as long. When the run has not ended `limit` after the signal (or after
// the last progress of work that must not be cut: common/ProgressingWork.h),
// a thread of the bound ends the process
// (endProcessAtOnce: what the run made and has not named is removed where
// its folder answers) with 128 + the signal. While the bound stands, the
// removals of any end at once after the signal are over by the end's own
// bound (signalExitRemovalsDeadline), whichever thread ends the process.
// Made on the main thread once the environment, the standard descriptors
// and the signals are settled (it starts a thread), and destroyed there
// when the run's own steps are over.

#include "app/export/run/BlockedRunsExit.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace korvane::app {

class SignalExitBound {
public:
    explicit SignalExitBound(std::chrono::milliseconds limit);
    // The run ended by its own steps: the bound is dropped.
    ~SignalExitBound();
    SignalExitBound(const SignalExitBound&) = delete;
    SignalExitBound& operator=(const SignalExitBound&) = delete;

private:
    void watch(std::chrono::milliseconds limit);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool ended_ = false;
    std::thread thread_;
};

// How long a command-line run has to end by its own steps after a
// termination signal before the bound ends it at once; the removals of that
// end take the rest of kSignalEndLimit (app/export/run/BlockedRunsExit.h)
// but kEndLastSteps, so that the run ends within kSignalEndLimit of the
// signal, its removals included.
inline constexpr std::chrono::milliseconds kSignalExitLimit{1300};
static_assert(kSignalExitLimit + kEndLastSteps < kSignalEndLimit);
// Work that must not be cut off (a sequence's files moving one by one into
// its final folder, or back out of it) holds the bound while it moves a file
// at least this often: one file on a slow card can take longer than the
// signal's second, and the stop's other bounds give it as long.
inline constexpr std::chrono::milliseconds kProgressStallLimit{5000};

// When the removals of an end at once after the first termination signal
// must be over: kSignalEndLimit after the signal less kEndLastSteps;
// nullopt before a signal, and once work that must not be cut has run in
// the stop (it holds the bound as long as it moves files; the removals then
// keep kExitRemovalLimit of their own). Any thread.
std::optional<std::chrono::steady_clock::time_point> signalExitRemovalsDeadline();

} // namespace korvane::app
