#pragma once
// The removals of one sequence's hidden folder, one at a time: the run's own
// steps (an item cancelled or whose folder did not take its name) and the
// process's end at once (platform/posix/ExitRemovals.h) may come to it
// together, and two removals of one folder at once would each take what the
// other makes there in passing for what the run did not write, and keep the
// folder. A removal that comes second waits for the first, passing its
// progress on, then removes what is left. Any thread.

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/posix/OwnEntries.h"

class StagingFolderRemoval {
public:
    using Removal = std::function<korvane::platform::OwnRemoval(const std::function<void()>& progressed)>;

    // Runs `remove` once no other removal of the folder runs; `progressed`,
    // when set, is called at each step of the one waited for and of its own.
    korvane::platform::OwnRemoval run(const Removal& remove, const std::function<void()>& progressed = {});

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    unsigned long long steps_ = 0; // of the removal that runs
};
