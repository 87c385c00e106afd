/*
 * Runs submitted closures on a fixed set of threads, taking them from the front of one queue. A
 * single mutex guards the queue, the running count and the flags; one condition variable announces
 * work, the other idleness.
 */
#include "core/decode/DecodeTaskPool.h"

#include "common/UsableCpus.h"

DecodeTaskPool::DecodeTaskPool(uint32_t threadCount, std::function<void()> init)
    : init_(std::move(init))
{
    if (threadCount == 0)
        threadCount = korvane::common::usableCpuCount();
    threadCount_ = threadCount;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Workers count as running before they start, so waitAll also waits until init_ has
        // finished on each of them.
        runningTasks_ = threadCount_;
        workersRunning_ = true;
    }
    threads_ = std::make_unique<std::thread[]>(threadCount_);
    for (uint32_t i = 0; i < threadCount_; ++i)
        threads_[i] = std::thread(&DecodeTaskPool::workerLoop, this, i);
}

DecodeTaskPool::~DecodeTaskPool()
{
    // The queue has to drain first, because workers leave as soon as workersRunning_ is false,
    // even with tasks queued.
    waitAll();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workersRunning_ = false;
    }
    taskAvailable_.notify_all();
    for (uint32_t i = 0; i < threadCount_; ++i) {
        if (threads_[i].joinable())
            threads_[i].join();
    }
}

std::future<void> DecodeTaskPool::submit(std::function<void()> task)
{
    // std::function needs a copyable callable and std::promise cannot be copied, hence the
    // shared_ptr.
    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> future = promise->get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.emplace_back([task = std::move(task), promise]() {
            try {
                task();
                promise->set_value();
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
    }
    taskAvailable_.notify_one();
    return future;
}

void DecodeTaskPool::waitAll()
{
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    tasksDone_.wait(lock, [this] { return runningTasks_ == 0 && queue_.empty(); });
    waiting_ = false;
}

void DecodeTaskPool::workerLoop(uint32_t)
{
    if (init_)
        init_();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Ends the task just run or, on the first pass, the start-up count set by the constructor.
        --runningTasks_;
        if (waiting_ && runningTasks_ == 0 && queue_.empty())
            tasksDone_.notify_all();
        taskAvailable_.wait(lock, [this] { return !queue_.empty() || !workersRunning_; });
        if (!workersRunning_)
            break;
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        ++runningTasks_;
        lock.unlock();
        task();
        lock.lock();
    }
}
