#pragma once
// The threads that run the frame writes of one DNG sequence export, and the
// jobs they run: started with the run and joined at its end, so a write
// never waits for a thread to be made and keeps its working memory from
// frame to frame, and a job's names and result are reused from frame to
// frame. Each job has a thread of its own and the jobs take turns, so every
// thread has its working memory after the first few frames. Jobs are
// filled, submitted and collected on the export thread.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/export/dng/DngWriteTask.h"

class DngWriteThreads {
public:
    // threadCount threads (at least one) and as many jobs.
    explicit DngWriteThreads(size_t threadCount);
    ~DngWriteThreads();
    DngWriteThreads(const DngWriteThreads&) = delete;
    DngWriteThreads& operator=(const DngWriteThreads&) = delete;

    // A job that is neither queued nor written nor waiting to be collected,
    // the next in turn; null when every job is. Fill it and submit() it.
    DngWriteJob* freeJob();
    // Runs the job's write on one of the threads (never on the caller's).
    void submit(DngWriteJob& job);
    // Writes submitted and not collected yet, and the most there can be
    // (the threads that could be started).
    size_t inFlight() const { return order_.size(); }
    size_t jobCount() const { return slots_.size(); }
    // The result of the first submitted write that is done, in the order of
    // submission, or, when none is, of the oldest once it is; its job is
    // free again. Call only with a write in flight.
    DngWriteResult collect();

private:
    // A job and the state of its write, under the mutex.
    struct Slot {
        DngWriteJob job;
        bool queued = false;
        bool done = false;
    };

    void threadLoop(Slot& slot);
    Slot& slotOf(DngWriteJob& job);

    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> order_; // export thread only: submitted, not collected
    size_t nextSlot_ = 0;      // export thread only: the next free job's turn

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
