#include "app/export/dng/DngWriteThreads.h"

#include <algorithm>

DngWriteThreads::DngWriteThreads(size_t threadCount)
{
    threadCount = std::max<size_t>(threadCount, 1);
    threads_.reserve(threadCount);
    try {
        for (size_t i = 0; i < threadCount; ++i)
            threads_.emplace_back([this] { threadLoop(); });
    } catch (...) {
        if (threads_.empty())
            throw;
    }
}

DngWriteThreads::~DngWriteThreads()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    available_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

std::future<DngWriteResult> DngWriteThreads::submit(std::packaged_task<DngWriteResult()> task)
{
    std::future<DngWriteResult> future = task.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
    }
    available_.notify_one();
    return future;
}

void DngWriteThreads::threadLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        available_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return; // stopping, nothing left
        std::packaged_task<DngWriteResult()> task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task(); // a task's exception is stored in its future
        lock.lock();
    }
}
