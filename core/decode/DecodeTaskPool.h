#pragma once
// The worker pool of the legacy KRVC reader: a fixed set of threads that run
// queued tasks, with a future per task and a wait for all of them.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

class DecodeTaskPool {
public:
    // threadCount 0 means the processors the process may run on.
    // init runs once on every worker before it takes tasks.
    DecodeTaskPool(uint32_t threadCount, std::function<void()> init = {});
    ~DecodeTaskPool();
    DecodeTaskPool(const DecodeTaskPool&) = delete;
    DecodeTaskPool& operator=(const DecodeTaskPool&) = delete;

    std::future<void> submit(std::function<void()> task);
    // Blocks until the queue is empty and no worker runs a task.
    void waitAll();
    uint32_t threadCount() const { return threadCount_; }

private:
    void workerLoop(uint32_t index);

    std::condition_variable taskAvailable_;
    std::condition_variable tasksDone_;
    std::deque<std::function<void()>> queue_;
    uint32_t runningTasks_ = 0;
    std::mutex mutex_;
    uint32_t threadCount_ = 1;
    std::unique_ptr<std::thread[]> threads_;
    bool waiting_ = false;
    bool workersRunning_ = false;
    std::function<void()> init_;
};
