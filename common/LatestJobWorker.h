#pragma once
// A worker thread that runs the newest of the jobs handed to it, one at a
// time and in the order they were posted: a job posted while an earlier one
// still waits replaces it, so a burst of posts ends in one run. Any thread
// may post and wait; the destructor runs what is pending, then joins.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace korvane::common {

class LatestJobWorker {
public:
    LatestJobWorker() = default;
    ~LatestJobWorker();
    LatestJobWorker(const LatestJobWorker&) = delete;
    LatestJobWorker& operator=(const LatestJobWorker&) = delete;

    // Queues `job` in place of a job that has not started yet. The thread is
    // started with the first post.
    void post(std::function<void()> job);
    // Returns once no job waits or runs.
    void wait();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> pending_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace korvane::common
