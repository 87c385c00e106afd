// Parallel decode of PlayerEngine: optional worker threads, each with a
// decoder of its own on the same source, claim runs of consecutive frames,
// decode and correct them and file them in a map ordered by frame index,
// from which the decode loop queues them strictly in order. Forward play
// only; off unless the source and the environment ask for it.

#include "core/playback/PlayerEngine.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/Logging.h"
#include "common/ThreadPolicy.h"
#include "core/decode/Decoder.h"
#include "core/decode/DecoderFactory.h"
#include "core/playback/DecoderKinds.h"
#include "core/playback/ParallelDecodeSettings.h"

namespace korvane::core {

namespace {

void parallelSleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Passes a worker retries a claimed run whose decoder cannot be made ready
// before the run is reported as failed.
constexpr int kOpenAttempts = 3;

// Values of classifyDecodeFailure.
constexpr int kSourceUnavailableKind = 1;
constexpr int kDecodeErrorKind = 2;

// Tells a missing source from one that is there but will not open. The error_code overload does
// not throw on a file system error; a lookup that sets ec counts as source unavailable, so a
// decode error is reported only when the path was positively found.
int openFailureKind(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec ? kDecodeErrorKind : kSourceUnavailableKind;
}

} // namespace

// State owned by one worker thread and kept on its stack, so it needs no lock. wantedPath is
// refreshed on each claiming pass, while openedPath names the file the decoder really has open; a
// difference between them makes openWorkerDecoderAt reopen.
struct PlayerEngine::ParallelWorker {
    std::shared_ptr<Decoder> decoder;
    std::string wantedPath;
    std::string openedPath;
    WorkerDecoderFactory factory;
};

// Brings the worker threads in line with the current direction, source and settings. It is meant
// to be called repeatedly: when the workers already run with the wanted thread count it returns
// without touching them, otherwise it stops the old set before building a new one.
void PlayerEngine::configureParallelDecode()
{
    setRunMode(RunModeGuiPreview);
    std::shared_ptr<Decoder> decoder;
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        decoder = decoder_.load();
    }
    if (direction_.load() == -1) {
        parallelDecodeEnabled_.store(false);
        stopParallelDecode();
        return;
    }

    // The environment is read again only when the source or the playback
    // state changed, not on every pass of the decode loop.
    const uint64_t generation = playbackGeneration_.load();
    if (decoder.get() != parallelConfigDecoder_ || generation != parallelConfigGeneration_) {
        parallelConfigDecoder_ = decoder.get();
        parallelConfigGeneration_ = generation;
        parallelConfigRebuiltAllowed_ = rebuiltPlayerPrefetchAllowed();
        const ParallelDecodeSettings settings = parallelDecodeSettings(isMultiFrameDngSource(decoder.get()), queueMax_);
        parallelConfigThreads_ = settings.threads;
        parallelConfigPrefetch_ = settings.prefetch;
        parallelConfigChunk_ = settings.chunk;
    }

    if (isRebuiltKrvcDecoder(decoder.get()) && !parallelConfigRebuiltAllowed_) {
        parallelDecodeEnabled_.store(false);
        stopParallelDecode();
        return;
    }
    const int threads = parallelConfigThreads_;
    // The path is looked up only when at least two threads are configured. An empty path means the
    // source cannot be shared among several decoders, so it leads to the same serial fallback as a
    // thread count of 0 or 1.
    const std::string path = threads >= 2 ? parallelSourcePath(decoder.get()) : std::string();
    if (threads < 2 || path.empty()) {
        if (parallelDecodeEnabled_.load())
            LogStream(LogLevel::Info) << "[PlayerEngine] Disabling parallel decode";
        parallelDecodeEnabled_.store(false);
        // Undoes the larger frame pool limit set further down when the workers were enabled.
        framePoolMax_.store(framePoolMaxSerial_);
        stopParallelDecode();
        return;
    }
    if (parallelDecodeEnabled_.load() && parallelThreadCount_ == threads)
        return;

    stopParallelDecode();
    parallelThreadCount_ = threads;
    parallelDecodeEnabled_.store(true);
    // Must be cleared before the threads are created, since a worker tests this flag at the top of
    // its loop and would exit at once if it were still set.
    parallelStop_.store(false);
    const uint64_t chunk = parallelConfigChunk_;
    const uint64_t prefetch = parallelConfigPrefetch_;
    {
        std::lock_guard<std::mutex> parallel(parallelMutex_);
        int64_t start = 0;
        // seek() stores seekTarget_ before it raises seekPending_, so a raised flag means the
        // target is ready. Without a pending seek the workers continue behind the queue: if its
        // last frame is 41, they start at 42. Here queueMutex_ is taken inside parallelMutex_;
        // taking them in the opposite order elsewhere could deadlock.
        if (seekPending_.load()) {
            start = seekTarget_.load();
        } else {
            std::lock_guard<std::mutex> queue(queueMutex_);
            start = frameQueue_.empty() ? 0 : frameQueue_.back().frameIndex + 1;
        }
        resetParallelDecode(start);
        parallelChunk_ = chunk;
        parallelPrefetch_ = prefetch;
    }
    // Workers hold frames beyond those in the queue, so the pool grows to twice the queue size,
    // but not below the serial limit and with a ceiling of 64. With a serial limit of 16, a
    // queueMax_ of 12 gives 24 and a queueMax_ of 40 gives 64.
    framePoolMax_.store(std::min<uint64_t>(64, std::max<uint64_t>(framePoolMaxSerial_, 2 * queueMax_)));

    LogStream(LogLevel::Info) << "[PlayerEngine] Enabling parallel decode threads=" << threads << " chunk=" << chunk
                              << " prefetch=" << prefetch << " (experimental)";
    LogStream(LogLevel::Info) << "SYSTEM_INFO: DECODE_THREADS=" << threads;
    LogStream(LogLevel::Warn)
        << "[PlayerEngine] Parallel decode uses multiple decoder instances reading the same file; depending on "
           "backend I/O/seeking behavior it can be slower or more jittery. Prefer KORVANE_DECODE_THREADS=1 unless "
           "profiling shows a clear win.";

    for (int i = 0; i < threads; ++i)
        parallelWorkers_.emplace_back([this] { parallelDecodeWorker(); });
    parallelCv_.notify_all();
}

// Body of one worker thread: claim a run, position the private decoder at its first frame, then
// decode, correct and file frame by frame. The engine's own decoder is asked only for the path and
// the frame count; decoding goes through worker.decoder.
void PlayerEngine::parallelDecodeWorker()
{
    ParallelWorker worker;
    {
        std::lock_guard<std::mutex> parallel(parallelMutex_);
        worker.factory = workerDecoderFactory_;
    }
    if (!worker.factory)
        worker.factory = [](const std::string& path) { return createDecoder(path); };

    // A claimed run whose decoder could not be made ready is retried on the
    // next passes instead of being lost: the consumer waits for every index.
    int64_t retryStart = -1;
    uint64_t retryGeneration = 0;
    int openFailures = 0;

    while (!stopRequested_.load() && !parallelStop_.load()) {
        if (!parallelDecodeEnabled_.load() || paused_.load() || !pipelineInitialized_.load()) {
            std::unique_lock<std::mutex> parallel(parallelMutex_);
            // The wait has no predicate, so waking up proves nothing; continue goes back to test
            // all the flags again. The timeout bounds how long a flag changed without a
            // notification goes unnoticed.
            parallelCv_.wait_for(parallel, std::chrono::milliseconds(10));
            continue;
        }
        const uint64_t g = parallelGeneration_.load();
        std::shared_ptr<Decoder> engineDecoder;
        {
            std::lock_guard<std::mutex> queue(queueMutex_);
            engineDecoder = decoder_.load();
        }
        worker.wantedPath = parallelSourcePath(engineDecoder.get());
        if (worker.wantedPath.empty()) {
            parallelSleepMs(10);
            continue;
        }

        uint64_t chunk = 1;
        {
            std::unique_lock<std::mutex> parallel(parallelMutex_);
            // Failures count towards the limit as well as frames. The test is made between runs,
            // not inside one, so the total can overshoot: with a limit of 16, 15 entries filed and
            // a chunk of 4, one worker can still bring it to 19.
            if (parallelFrames_.size() + parallelFailures_.size() >= parallelPrefetch_) {
                parallelCv_.wait_for(parallel, std::chrono::milliseconds(2));
                continue;
            }
            // A chunk of 0 would leave the dispatch index where it is and make the decode loop
            // below do nothing, so at least one frame is claimed.
            chunk = std::max<uint64_t>(parallelChunk_, 1);
        }

        int64_t start = 0;
        if (retryStart >= 0 && retryGeneration == g) {
            start = retryStart;
        } else {
            openFailures = 0;
            // fetch_add returns the old value, which becomes the start of this run. With the index
            // at 8 and a chunk of 4, this worker takes 8 to 11 and the next claim starts at 12.
            start = parallelDispatchIndex_.fetch_add(static_cast<int64_t>(chunk));
        }
        retryStart = -1;
        const int64_t n = engineDecoder->frameCount();
        // A frame count of zero or less sets no bound. A run that begins before the end but
        // reaches past it is let through; it ends when decodeNextFrame fails.
        if (n > 0 && start >= n) {
            parallelSleepMs(5);
            continue;
        }

        if (!openWorkerDecoderAt(worker, start)) {
            if (++openFailures < kOpenAttempts) {
                retryStart = start;
                retryGeneration = g;
            } else {
                LogStream(LogLevel::Warn) << "[PlayerEngine] parallel decode worker cannot open source at frame="
                                          << start;
                fileParallelFailure(start, g, openFailureKind(worker.wantedPath));
                openFailures = 0;
            }
            parallelSleepMs(5);
            continue;
        }
        openFailures = 0;

        for (uint64_t i = 0; i < chunk; ++i) {
            if (stopRequested_.load() || parallelStop_.load() || parallelGeneration_.load() != g)
                break;
            RawFrame frame;
            if (!worker.decoder->decodeNextFrame(frame)) {
                // The rest of the run is not produced; the consumer learns
                // where decoding ended instead of waiting for the index.
                fileParallelFailure(start + static_cast<int64_t>(i), g, classifyDecodeFailure(worker.decoder));
                break;
            }
            applyFrameCorrections(frame);
            bool filed = false;
            {
                std::lock_guard<std::mutex> parallel(parallelMutex_);
                if (parallelGeneration_.load() == g) {
                    // Copied out first, so that the key does not depend on a frame that is being
                    // moved from. try_emplace keeps the entry already there if the index was filed
                    // before.
                    const int64_t index = frame.frameIndex;
                    parallelFrames_.try_emplace(index, std::move(frame));
                    filed = true;
                }
            }
            if (!filed)
                break;
            parallelCv_.notify_all();
        }
    }
    // Members are destroyed in reverse order of declaration, which would destroy the factory
    // before the decoder it made; this releases the decoder first.
    worker.decoder.reset();
}

// Reuses the open decoder when it is on the wanted path and can seek to start. If the seek fails,
// it opens a new decoder and tries once more. On failure the worker is left with no decoder and an
// empty openedPath, so the next call begins with a fresh open.
bool PlayerEngine::openWorkerDecoderAt(ParallelWorker& worker, int64_t start)
{
    const auto openFresh = [&worker]() {
        worker.decoder = worker.factory(worker.wantedPath);
        if (!worker.decoder || !worker.decoder->open(worker.wantedPath))
            return false;
        worker.openedPath = worker.wantedPath;
        return true;
    };
    const auto fail = [&worker]() {
        worker.decoder.reset();
        worker.openedPath.clear();
        return false;
    };

    if (!worker.decoder || worker.openedPath != worker.wantedPath) {
        if (!openFresh())
            return fail();
    }
    if (worker.decoder->seek(start))
        return true;
    if (!openFresh())
        return fail();
    if (worker.decoder->seek(start))
        return true;
    return fail();
}

// Files a failure under the frame index the consumer would otherwise wait for. The generation is
// compared under parallelMutex_, so a result from before a reset is dropped and false is returned.
// The first kind filed for an index stays.
bool PlayerEngine::fileParallelFailure(int64_t index, uint64_t generation, int kind)
{
    bool filed = false;
    {
        std::lock_guard<std::mutex> parallel(parallelMutex_);
        if (parallelGeneration_.load() == generation) {
            parallelFailures_.try_emplace(index, kind);
            filed = true;
        }
    }
    if (filed)
        parallelCv_.notify_all();
    return filed;
}

// Takes no lock itself: the caller must hold parallelMutex_, which guards both maps. Consumer and
// dispatcher restart at the same index, and the new generation makes frames and failures still in
// progress under the old one be discarded.
void PlayerEngine::resetParallelDecode(int64_t startIndex)
{
    parallelFrames_.clear();
    parallelFailures_.clear();
    parallelConsumeIndex_ = startIndex;
    parallelDispatchIndex_.store(startIndex);
    parallelGeneration_.fetch_add(1);
}

} // namespace korvane::core
