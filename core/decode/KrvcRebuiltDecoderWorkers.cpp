// The persistent intra-frame workers of KrvcRebuiltDecoder: one frame's
// blocks are claimed in batches through one atomic counter by the calling
// thread and (thread count - 1) workers that sleep between frames.

#include "core/decode/KrvcRebuiltDecoder.h"

#include <exception>
#include <system_error>

#include "common/EnvInt.h"
#include "common/Logging.h"
#include "common/ThreadPolicy.h"

namespace korvane::core {

namespace {

// Larger than any real block index, so recordFailure can take a plain minimum without treating the
// first failure specially.
constexpr uint64_t kNoFailure = UINT64_MAX;

// Keeps the lowest failed block seen by any thread: if 7 and 5 fail at once, 5 remains whichever
// thread stores first.
void recordFailure(std::atomic<uint64_t>& firstFailed, uint64_t block)
{
    uint64_t seen = firstFailed.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this block is stored or an equal or
    // lower one is already there.
    while (block < seen && !firstFailed.compare_exchange_weak(seen, block, std::memory_order_relaxed)) {
    }
}

} // namespace

// Run by the calling thread and the workers alike until the blocks run out or one fails. With 10
// blocks and a batch of 4 the claims start at 0, 4 and 8, the last one is cut to 8..10, and a
// claim of 12 ends the loop. The batch must be at least 1, or the counter would never advance.
void KrvcRebuiltDecoder::runClaimLoop(const WorkerJob& job)
{
    while (firstFailed_.load(std::memory_order_relaxed) == kNoFailure) {
        // Relaxed order is enough because fetch_add alone makes the ranges distinct; the job
        // itself reaches the workers through workMutex_.
        const uint64_t start = nextBlock_.fetch_add(job.batch, std::memory_order_relaxed);
        if (start >= job.blockCount)
            break;
        const uint64_t end = std::min(start + job.batch, job.blockCount);
        const uint64_t failed = krvc::decodeBlocks(layout_, job.frame, start, end, &firstFailed_);
        if (failed != kNoFailure)
            recordFailure(firstFailed_, failed);
    }
}

// Decodes one frame and returns true only if no block failed. It blocks until each worker has
// finished with the job, so the frame's data need not outlive the call.
bool KrvcRebuiltDecoder::decodeParallel(const krvc::FrameDecodeJob& frame)
{
    WorkerJob job;
    job.frame = frame;
    job.blockCount = layout_.blocks().size();
    job.batch = chunkBatch_;

    ensureWorkers();
    // With one thread, or after the workers could not be created, the calling thread claims all
    // batches itself and no lock is needed.
    if (workerCount_.load() == 0) {
        nextBlock_.store(0);
        firstFailed_.store(kNoFailure);
        runClaimLoop(job);
        return firstFailed_.load() == kNoFailure;
    }

    {
        // Job, counters and generation change under one lock, so a waking worker sees them all
        // together. The previous frame waited for pending_ to reach 0, so no worker is still
        // claiming from nextBlock_ when it is reset.
        std::lock_guard<std::mutex> lock(workMutex_);
        job_ = job;
        nextBlock_.store(0);
        firstFailed_.store(kNoFailure);
        ++jobGeneration_;
        jobActive_ = true;
        pending_ = workers_.size();
    }
    workPosted_.notify_all();
    runClaimLoop(job);
    {
        std::unique_lock<std::mutex> lock(workMutex_);
        // Waits for each worker to report, even one that woke too late to find a block, because it
        // still holds a copy of the job.
        workDone_.wait(lock, [this] { return pending_ == 0; });
        jobActive_ = false;
    }
    return firstFailed_.load() == kNoFailure;
}

// Brings the pool to threadCount_ - 1 workers, as the calling thread is the remaining one: 4
// threads need 3 workers, 0 or 1 need none. It runs for each frame and normally returns at the
// first comparison.
void KrvcRebuiltDecoder::ensureWorkers()
{
    const uint64_t wanted = threadCount_ >= 2 ? uint64_t(threadCount_ - 1) : 0;
    if (wanted == workerCount_.load())
        return;
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        if (workers_.size() == wanted) {
            workerCount_.store(wanted);
            return;
        }
    }

    const RunMode mode = getRunMode();
    const ThreadPolicy policy = computeThreadPolicy(mode);
    LogStream(LogLevel::Info) << "Decoder:rebuilt_intraframe_thread_policy mode=" << runModeName(mode)
                              << " hardware=" << policy.cpuThreads
                              << " reserved=" << policy.reservedThreads
                              << " percent=" << policy.threadPercent << " min=" << policy.minThreads
                              << " max=" << policy.maxThreads << " configured="
                              << korvane::app::envIntClamped("KORVANE_REBUILT_DECODE_THREADS", 0)
                              << " cap="
                              << korvane::app::envIntClamped("KORVANE_REBUILT_DECODE_THREAD_CAP", 0)
                              << " selected=" << threadCount_ << " chunks=" << layout_.blocks().size();

    // The pool is not resized in place: the old workers are joined before new ones start.
    stopWorkers();
    if (wanted == 0) {
        workerCount_.store(0);
        return;
    }
    try {
        {
            std::lock_guard<std::mutex> lock(workMutex_);
            stop_ = false;
        }
        workers_.reserve(wanted);
        for (uint64_t i = 0; i < wanted; ++i)
            workers_.emplace_back([this] { workerLoop(); });
        workerCount_.store(wanted);
        LogStream(LogLevel::Info) << "Decoder:rebuilt_intraframe_threads=" << wanted + 1;
    } catch (const std::exception& e) {
        LogStream(LogLevel::Warn) << "Decoder: failed to create rebuilt decode workers: " << e.what();
        // Joins the workers that did start and leaves workerCount_ at 0, so the frame is decoded
        // by the calling thread alone. The next frame tries again to create them.
        stopWorkers();
    }
}

void KrvcRebuiltDecoder::workerLoop()
{
    // Generation of the last job this worker finished. Without it, a worker that finishes early
    // would take the same job again while jobActive_ is still true.
    uint64_t served = 0;
    for (;;) {
        WorkerJob job;
        uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> lock(workMutex_);
            workPosted_.wait(lock, [&] { return stop_ || (jobActive_ && jobGeneration_ != served); });
            if (stop_)
                return;
            // Copied so that decoding runs without the lock.
            job = job_;
            generation = jobGeneration_;
        }
        try {
            runClaimLoop(job);
        } catch (const std::exception& e) {
            LogStream(LogLevel::Error) << "Decoder: exception in rebuilt decode worker: " << e.what();
            // An exception leaving the thread function would end the process. Instead block 0 is
            // marked as failed, unless a failure is already recorded, which stops further claims
            // and makes decodeParallel return false.
            uint64_t none = kNoFailure;
            firstFailed_.compare_exchange_strong(none, 0);
        } catch (...) {
            LogStream(LogLevel::Error) << "Decoder: unknown exception in rebuilt decode worker";
            uint64_t none = kNoFailure;
            firstFailed_.compare_exchange_strong(none, 0);
        }
        {
            std::lock_guard<std::mutex> lock(workMutex_);
            // Reached after an exception too; otherwise decodeParallel would wait forever for this
            // worker.
            if (jobGeneration_ == generation && pending_ > 0) {
                --pending_;
                if (pending_ == 0)
                    workDone_.notify_one();
            }
            served = generation;
        }
    }
}

// Ends and joins the workers, then resets the job state so that ensureWorkers can start a new set.
void KrvcRebuiltDecoder::stopWorkers()
{
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        if (workers_.empty()) {
            stop_ = false;
            jobActive_ = false;
            pending_ = 0;
            workerCount_.store(0);
            return;
        }
        // Set under the mutex so that a worker between testing its wait condition and falling
        // asleep cannot miss the wake-up.
        stop_ = true;
    }
    workPosted_.notify_all();
    const std::thread::id self = std::this_thread::get_id();
    // Joined without holding workMutex_, which the workers need in order to wake and see stop_.
    for (std::thread& t : workers_) {
        if (t.joinable() && t.get_id() != self)
            t.join();
    }
    workerCount_.store(0);
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        workers_.clear();
        // Cleared only after the joins; earlier, a worker could wake, find it false and go back to
        // sleep.
        stop_ = false;
        pending_ = 0;
        jobActive_ = false;
        job_ = WorkerJob();
    }
}

} // namespace korvane::core
