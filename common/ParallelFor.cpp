#include "common/ParallelFor.h"

#include "common/UsableCpus.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane::common {

namespace {

// One call's loop. It lives on the caller's stack and is linked into the
// pool's list while workers may join it.
struct Job {
    void (*body)(void*, size_t) = nullptr;
    void* context = nullptr;
    size_t count = 0;
    unsigned helpersWanted = 0;      // workers that may join besides the caller
    unsigned helpersJoined = 0;      // under the pool's mutex
    unsigned helpersActive = 0;      // under the pool's mutex
    std::atomic<size_t> next{0};
    Job* link = nullptr;             // under the pool's mutex
};

void runIndices(Job& job)
{
    for (;;) {
        const size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.count)
            return;
        job.body(job.context, i);
    }
}

class Pool {
public:
    Pool()
    {
        // More busy threads than processors only add switches and cache misses.
        const unsigned hw = usableCpuCount();
        workers_ = std::max(1u, hw - 1);
        threads_.reserve(workers_);
        for (unsigned i = 0; i < workers_; ++i)
            threads_.emplace_back([this] { workerLoop(); });
    }

    ~Pool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    unsigned workers() const { return workers_; }

    void run(Job& job)
    {
        if (job.helpersWanted > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            job.link = nullptr;
            if (tail_)
                tail_->link = &job;
            else
                head_ = &job;
            tail_ = &job;
        }
        if (job.helpersWanted > 0)
            wake_.notify_all();
        runIndices(job);
        if (job.helpersWanted == 0)
            return;
        std::unique_lock<std::mutex> lock(mutex_);
        unlink(job);
        left_.wait(lock, [&] { return job.helpersActive == 0; });
    }

private:
    // Under the mutex.
    void unlink(Job& job)
    {
        Job* prev = nullptr;
        for (Job* j = head_; j; prev = j, j = j->link) {
            if (j != &job)
                continue;
            (prev ? prev->link : head_) = j->link;
            if (tail_ == j)
                tail_ = prev;
            j->link = nullptr;
            return;
        }
    }

    // Under the mutex: the first job that still has indices and room for a
    // helper; full or finished jobs leave the list.
    Job* pick()
    {
        while (head_) {
            Job* j = head_;
            if (j->helpersJoined < j->helpersWanted && j->next.load(std::memory_order_relaxed) < j->count)
                return j;
            unlink(*j);
        }
        return nullptr;
    }

    void workerLoop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Job* job = nullptr;
            wake_.wait(lock, [&] { return stopping_ || (job = pick()) != nullptr; });
            if (stopping_)
                return;
            ++job->helpersJoined;
            ++job->helpersActive;
            lock.unlock();
            runIndices(*job);
            lock.lock();
            if (--job->helpersActive == 0)
                left_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable left_;
    Job* head_ = nullptr;
    Job* tail_ = nullptr;
    bool stopping_ = false;
    unsigned workers_ = 1;
    std::vector<std::thread> threads_;
};

Pool& pool()
{
    static Pool p;
    return p;
}

} // namespace

void parallelForRaw(size_t count, unsigned maxThreads, void (*body)(void*, size_t), void* context)
{
    if (count == 0)
        return;
    const unsigned threads = maxThreads == 0 ? pool().workers() + 1 : maxThreads;
    Job job;
    job.body = body;
    job.context = context;
    job.count = count;
    const size_t wanted = std::min<size_t>(count, threads) - 1;
    if (wanted == 0) {
        runIndices(job);
        return;
    }
    Pool& p = pool();
    job.helpersWanted = static_cast<unsigned>(std::min<size_t>(wanted, p.workers()));
    p.run(job);
}

unsigned parallelForWorkers()
{
    return pool().workers();
}

} // namespace korvane::common
