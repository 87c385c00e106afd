#pragma once
// The threads that run the frame writes of one DNG sequence export: started
// with the run and joined at its end, so a write never waits for a thread
// to be made and keeps its working memory from frame to frame. Tasks are
// submitted and their futures read on the export thread.

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/export/dng/DngExportTypes.h"

class DngWriteThreads {
public:
    explicit DngWriteThreads(size_t threadCount);
    ~DngWriteThreads();
    DngWriteThreads(const DngWriteThreads&) = delete;
    DngWriteThreads& operator=(const DngWriteThreads&) = delete;

    // Runs the task on one of the threads (never on the caller's).
    std::future<DngWriteResult> submit(std::packaged_task<DngWriteResult()> task);

private:
    void threadLoop();

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<std::packaged_task<DngWriteResult()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
