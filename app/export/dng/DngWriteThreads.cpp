/*
 * Runs frame writes on a fixed set of threads, each bound to one slot for its whole life. The
 * export thread takes a free job, fills it, submits it and later collects its result. order_ lists
 * what is outstanding and belongs to that thread alone, while the queued and done flags cross
 * between threads under mutex_. A slot is offered again once collect() has taken it out of order_.
 */
#include "app/export/dng/DngWriteThreads.h"

#include <algorithm>
#include <exception>
#include <string>

namespace {

// The job's write; an exception becomes the frame's failure text.
DngWriteResult runJob(DngWriteJob& job)
{
    try {
        return writeDngFrameTask(job);
    } catch (const std::exception& e) {
        return DngWriteResult{job.frameIndex, false, std::string("DNG writer task exception: ") + e.what()};
    } catch (...) {
        return DngWriteResult{job.frameIndex, false, "DNG writer task exception: unknown error"};
    }
}

} // namespace

DngWriteThreads::DngWriteThreads(size_t threadCount)
{
    threadCount = std::max<size_t>(threadCount, 1);
    slots_.reserve(threadCount);
    for (size_t i = 0; i < threadCount; ++i)
        slots_.push_back(std::make_unique<Slot>());
    order_.reserve(threadCount);
    threads_.reserve(threadCount);
    try {
        // The thread keeps a raw pointer to its slot; it holds because every slot is its own heap
        // object, whatever the vector does.
        for (size_t i = 0; i < threadCount; ++i)
            threads_.emplace_back([this, slot = slots_[i].get()] { threadLoop(*slot); });
    } catch (...) {
        // With 8 threads asked for and 5 started, the pool goes on with 5. With none started
        // nobody could run a job, so the exception reaches the caller.
        if (threads_.empty())
            throw;
        slots_.resize(threads_.size()); // a job only for each thread that runs
    }
}

DngWriteThreads::~DngWriteThreads()
{
    {
        // Set under the mutex, so a thread between testing its condition and falling asleep cannot
        // miss the stop.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

DngWriteThreads::Slot& DngWriteThreads::slotOf(DngWriteJob& job)
{
    for (const std::unique_ptr<Slot>& slot : slots_)
        if (&slot->job == &job)
            return *slot;
    std::terminate(); // not one of ours
}

DngWriteJob* DngWriteThreads::freeJob()
{
    // The search starts at the slot whose turn it is: with 4 slots, nextSlot_ 2 and slot 2 busy,
    // slot 3 is returned and the next search starts at 0.
    for (size_t k = 0; k < slots_.size(); ++k) {
        Slot* slot = slots_[(nextSlot_ + k) % slots_.size()].get();
        if (std::find(order_.begin(), order_.end(), slot) == order_.end()) {
            nextSlot_ = (nextSlot_ + k + 1) % slots_.size();
            return &slot->job;
        }
    }
    return nullptr;
}

void DngWriteThreads::submit(DngWriteJob& job)
{
    Slot& slot = slotOf(job);
    order_.push_back(&slot);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.queued = true;
        slot.done = false;
    }
    // All threads share this condition and each waits for its own slot, so waking just one could
    // wake the wrong one.
    queued_.notify_all();
}

DngWriteResult DngWriteThreads::collect()
{
    Slot* picked = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (Slot* slot : order_) {
            if (slot->done) {
                picked = slot;
                break;
            }
        }
        if (!picked) {
            // From here only the oldest write ends the wait, even if a younger one finishes first.
            picked = order_.front();
            finished_.wait(lock, [&] { return picked->done; });
        }
        picked->done = false;
    }
    order_.erase(std::find(order_.begin(), order_.end(), picked));
    return std::move(picked->job.result);
}

void DngWriteThreads::threadLoop(Slot& slot)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || slot.queued; });
        // Tested before stopping_ can end the loop, so a job queued before the stop is still
        // written.
        if (!slot.queued)
            return; // stopping, nothing left
        slot.queued = false;
        lock.unlock();
        DngWriteJob& job = slot.job;
        job.result = runJob(job);
        // The frame's buffers go back to their pools now, not when the job
        // is next filled.
        job.samples.reset();
        job.preview = DngPreviewBuffer();
        lock.lock();
        slot.done = true;
        finished_.notify_all();
    }
}
