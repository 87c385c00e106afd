#pragma once
// A bound on a mode's end once its event loop has ended. The steps after it
// (the window's teardown, the joins of its threads) may meet a thread that
// waits in a file system that does not answer (a FUSE or network share) and
// would hold the process as long; what the user needs kept (settings, the
// clip list) was saved before the loop ended. When the steps have not ended
// within the limit, a thread of the deadline ends the process at once
// (endProcessAtOnce: what the process made and has not named is removed
// where its folder answers, the log's queued lines are written) with the
// code `exitCode` gives then, before any object that the waiting thread
// uses is destroyed. While work that must not be cut off makes progress (a
// sequence's files moving into its final folder, common/ProgressingWork.h),
// the limit counts from its last progress. Made and destroyed
// on the application thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace korvane::app {

class ShutdownDeadline {
public:
    ShutdownDeadline(std::chrono::milliseconds limit, std::function<int()> exitCode);
    // The steps ended in time: the deadline is dropped.
    ~ShutdownDeadline();
    ShutdownDeadline(const ShutdownDeadline&) = delete;
    ShutdownDeadline& operator=(const ShutdownDeadline&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ended_ = false;
    std::thread thread_;
};

} // namespace korvane::app
