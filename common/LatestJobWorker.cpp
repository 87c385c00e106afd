/*
 * Runs jobs one at a time on a thread that the first post starts. A single slot holds the next
 * job, so a newer post replaces one that has not begun. One condition variable serves the loop and
 * wait(), hence notify_all.
 */
#include "common/LatestJobWorker.h"

namespace korvane::common {

LatestJobWorker::~LatestJobWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void LatestJobWorker::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = std::move(job);
        if (!thread_.joinable())
            thread_ = std::thread([this] { loop(); });
    }
    changed_.notify_all();
}

void LatestJobWorker::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_ && !running_; });
}

void LatestJobWorker::loop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        // Checked before stopping_ matters: a job still pending at destruction runs before the
        // thread ends.
        if (!pending_)
            return; // stopping, nothing left to run
        std::function<void()> job = std::move(pending_);
        pending_ = nullptr;
        running_ = true;
        lock.unlock();
        job();
        // Frees the job's captures outside the lock and before wait() can return.
        job = nullptr;
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

} // namespace korvane::common
