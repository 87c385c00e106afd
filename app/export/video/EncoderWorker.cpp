/*
 * Runs one encoder on its own thread behind a bounded queue. start() opens the encoder and
 * launches threadMain(); enqueueFrame() adds frames under queueMutex_, and the thread takes them
 * out in order and encodes them with the mutex released. stop() closes the queue to new frames,
 * joins the thread and, when draining, finishes the file after that. running_ says the thread
 * should go on and accepting_ that frames may still come in; a drain happens while the first is
 * true and the second is false. The counters are atomics, so progress can be read without the
 * mutex.
 */
#include "app/export/video/EncoderWorker.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "common/Logging.h"

namespace korvane::core {

namespace {

using Clock = std::chrono::steady_clock;

// Drops the fraction of a millisecond: 1.9 ms counts as 1.
int64_t msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// Longest finite wait; larger time-outs would overflow the clock.
constexpr int64_t kMaxFiniteTimeoutMs = int64_t(1) << 40;

} // namespace

EncoderWorker::EncoderWorker() = default;

EncoderWorker::~EncoderWorker()
{
    // A std::thread destroyed while joinable ends the program, so the run is ended here. After an
    // earlier stop() this returns at once.
    stop(true);
}

void EncoderWorker::setFailure(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(errorMutex_);
        failureText_ = text;
    }
    // Raised after the text is stored, so whoever sees hasFailed() also finds the reason in
    // failureText().
    failed_ = true;
}

bool EncoderWorker::start(const EncoderSettings& settings, size_t capacity)
{
    if (running_)
        return false;
    failed_ = false;
    {
        std::lock_guard<std::mutex> lock(errorMutex_);
        failureText_.clear();
        openErrorText_.clear();
    }
    // A thread left over from a run that ended on its own is done by now.
    if (thread_.joinable())
        thread_.join();

    // Opened on the caller's thread, so a failure can be returned directly and no worker is
    // started for it.
    encoder_ = std::make_unique<FFmpegEncoder>();
    if (!encoder_->open(settings)) {
        // Copied out because the encoder is released below; errorText() then falls back to
        // openErrorText_.
        const std::string text = encoder_->lastError();
        {
            std::lock_guard<std::mutex> lock(errorMutex_);
            openErrorText_ = text;
        }
        LogStream(LogLevel::Error) << "EncoderWorker: failed to open encoder: " << text;
        encoder_.reset();
        return false;
    }

    // All state of the run is set before the thread exists. If threadMain() started with
    // accepting_ and running_ still false, it would take the run for a finished drain and leave.
    capacity_ = capacity;
    inflight_ = 0;
    encoded_ = 0;
    written_ = 0;
    queueFullWaits_ = 0;
    queueFullWaitMs_ = 0;
    maxQueue_ = 0;
    closeOk_ = true;
    drainOnStop_ = true;
    running_ = true;
    accepting_ = true;
    paused_ = false;
    thread_ = std::thread(&EncoderWorker::threadMain, this);
    return true;
}

bool EncoderWorker::enqueueFrame(RGBFrame&& frame, const std::atomic<bool>* cancelFlag,
                                 int64_t timeoutMs)
{
    if (!running_ || !accepting_)
        return false;
    std::unique_lock<std::mutex> lock(queueMutex_);
    const Clock::time_point start = Clock::now();
    // A closed queue counts as not full. That ends the wait of a blocked producer, which the check
    // after the wait then refuses.
    auto full = [this] { return running_ && accepting_ && queue_.size() >= capacity_; };
    auto cancelled = [cancelFlag] { return cancelFlag && cancelFlag->load(); };
    bool waited = false;

    if (timeoutMs == kNoTimeout) {
        if (full()) {
            // This wait does not look at the cancel flag; a cancel takes effect at the check
            // further down, once there is room or the run has ended.
            waited = true;
            queueCv_.wait(lock, [&] { return !full(); });
        }
    } else {
        // A negative time-out becomes 0, which means a single try: with a full queue the first
        // pass already finds the deadline reached and returns false.
        const int64_t limit = std::clamp<int64_t>(timeoutMs, 0, kMaxFiniteTimeoutMs);
        const Clock::time_point deadline = start + std::chrono::milliseconds(limit);
        while (full()) {
            waited = true;
            if (cancelled())
                return false;
            // Raising the cancel flag notifies nobody, so the wait is cut into slices. A time-out
            // of 250 ms wakes at about 100, 200 and 250 ms.
            const Clock::time_point slice =
                std::min(Clock::now() + std::chrono::milliseconds(100), deadline);
            queueCv_.wait_until(lock, slice, [&] { return !full(); });
            if (full() && Clock::now() >= deadline)
                return false;
        }
    }

    // Frames given up in the loop above have already returned, so these figures leave out waits
    // that timed out or were cancelled there.
    if (waited) {
        ++queueFullWaits_;
        queueFullWaitMs_ += msBetween(start, Clock::now());
    }
    // Tested again under the lock, since the run may have ended during the wait. The frame has not
    // been moved yet and stays with the caller.
    if (cancelled() || !running_ || !accepting_)
        return false;

    queue_.push_back(std::move(frame));
    const size_t length = queue_.size();
    queued_ = static_cast<int64_t>(length);
    if (length > maxQueue_)
        maxQueue_ = length;
    lock.unlock();
    queueCv_.notify_one();
    return true;
}

void EncoderWorker::pause()
{
    if (running_)
        paused_ = true;
}

void EncoderWorker::resume()
{
    if (running_) {
        paused_ = false;
        queueCv_.notify_all();
    }
}

// Takes frames until the run ends: at once for a stop without drain, on an empty queue for a
// drain, or at the first frame the encoder refuses.
void EncoderWorker::threadMain()
{
    LogStream(LogLevel::Info) << "EncoderWorker: thread started";
    try {
        while (true) {
            // While paused no frame is taken out, but producers can go on filling the queue up to
            // its capacity.
            if (paused_) {
                std::unique_lock<std::mutex> lock(queueMutex_);
                queueCv_.wait_for(lock, std::chrono::milliseconds(100),
                                  [this] { return !paused_ || !running_ || !accepting_; });
                lock.unlock();
                if (!running_)
                    break;
                continue;
            }

            std::unique_lock<std::mutex> lock(queueMutex_);
            // A stop without drain leaves here even if frames are still queued.
            if (!accepting_ && !drainOnStop_) {
                running_ = false;
                break;
            }
            if (queue_.empty()) {
                // The wake-up may be spurious or a mere time-out, so the queue is tested again
                // rather than trusting the wait.
                queueCv_.wait_for(lock, std::chrono::milliseconds(100));
                if (queue_.empty()) {
                    // Emptiness is tested before accepting_, so frames queued before a draining
                    // stop() are still encoded.
                    if (!accepting_) {
                        running_ = false; // drain complete
                        break;
                    }
                    if (!running_)
                        break;
                    continue;
                }
            }
            RGBFrame frame = std::move(queue_.front());
            queue_.pop_front();
            queued_ = static_cast<int64_t>(queue_.size());
            // Encoding runs without the lock, so producers can use the freed place meanwhile.
            lock.unlock();
            queueCv_.notify_one();

            if (!encoder_)
                continue; // the frame is dropped here
            ++inflight_;
            const bool ok = encoder_->encodeFrame(frame);
            --inflight_;
            if (ok) {
                ++encoded_;
                continue;
            }
            std::string text = encoder_->lastError();
            if (text.empty())
                text = "encodeFrame failed";
            // Refuse new frames before the failure becomes visible, so a caller
            // that sees hasFailed() can never still get a frame accepted.
            accepting_ = false;
            running_ = false;
            setFailure(text);
            LogStream(LogLevel::Error) << "EncoderWorker: fatal encodeFrame failure: " << text;
            queueCv_.notify_all();
            break;
        }
    } catch (const std::exception& e) {
        {
            std::lock_guard<std::mutex> lock(errorMutex_);
            failureText_ = e.what();
        }
        accepting_ = false;
        LogStream(LogLevel::Error) << "EncoderWorker: UNHANDLED EXCEPTION in threadMain: " << e.what();
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(errorMutex_);
            failureText_ = "unknown encoder worker exception";
        }
        accepting_ = false;
        LogStream(LogLevel::Error) << "EncoderWorker: UNHANDLED UNKNOWN EXCEPTION in threadMain";
    }
    // Normal exits and exceptions both pass here. With running_ false, full() is false too, so a
    // woken producer goes on and is refused.
    running_ = false;
    queueCv_.notify_all();
    LogStream(LogLevel::Info) << "EncoderWorker: thread exiting";
}

bool EncoderWorker::stop(bool drain)
{
    // A repeated call gives the stored result. A run that failed on its own still has its encoder,
    // so it goes through the full shutdown.
    if (!running_ && !encoder_)
        return closeOk_;
    const Clock::time_point start = Clock::now();
    const int64_t queuedAtStart = queued_.load();
    const int64_t inflightAtStart = inflight_.load();
    const int64_t encodedAtStart = encoded_.load();

    // Set before accepting_ falls: the worker reads drainOnStop_ as soon as it sees accepting_
    // false.
    drainOnStop_ = drain;
    accepting_ = false;
    // A paused worker takes no frames and so could not drain.
    paused_ = false;

    if (!drain) {
        if (encoder_) {
            encoder_->closeFast();
            written_ = std::max(written_.load(), encoder_->packetsWritten());
        }
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.clear();
        queued_ = 0;
    }

    queueCv_.notify_all();
    if (thread_.joinable())
        thread_.join();
    const Clock::time_point joined = Clock::now();

    bool ok = true;
    if (encoder_) {
        if (drain) {
            LogStream(LogLevel::Info) << "EncoderWorker::stop begin"
                                      << " queued=" << queuedAtStart << " inflight=" << inflightAtStart
                                      << " encoded=" << encodedAtStart;
            // Counted before and after close(), which may write more packets. The total must be
            // saved because writtenCount() uses written_ once the encoder is gone.
            written_ = std::max(written_.load(), encoder_->packetsWritten());
            ok = encoder_->close();
            written_ = std::max(written_.load(), encoder_->packetsWritten());
            if (!ok) {
                std::string text = encoder_->lastError();
                if (text.empty())
                    text = "encoder close failed";
                setFailure(text);
                LogStream(LogLevel::Error) << "EncoderWorker: encoder close failed: " << text;
            }
        }
        encoder_.reset();
    }
    {
        // Frames left behind by a failed run go back to their pool now.
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.clear();
        queued_ = 0;
    }

    closeOk_ = ok;
    const Clock::time_point end = Clock::now();
    LogStream(LogLevel::Info) << "EncoderWorker::stop end"
                              << " joinMs=" << msBetween(start, joined)
                              << " closeMs=" << msBetween(joined, end)
                              << " totalMs=" << msBetween(start, end)
                              << " encodedFinal=" << encoded_.load()
                              << " writtenFinal=" << written_.load()
                              << " maxQueue=" << maxQueue_.load() << "/" << capacity_
                              << " queueFullWaits=" << queueFullWaits_.load()
                              << " queueFullWaitMs=" << queueFullWaitMs_.load()
                              << " closeOk=" << (ok ? 1 : 0);
    return ok;
}

int64_t EncoderWorker::writtenCount() const
{
    if (encoder_)
        return encoder_->packetsWritten();
    return written_.load();
}

std::string EncoderWorker::encoderName() const
{
    return encoder_ ? encoder_->encoderName() : std::string();
}

int EncoderWorker::preferredInputLayout() const
{
    return encoder_ ? encoder_->preferredInputLayout() : RGBFrameNV12;
}

bool EncoderWorker::usesMsbAlignedSamples() const
{
    return encoder_ && encoder_->usesMsbAlignedSamples();
}

std::string EncoderWorker::errorText() const
{
    if (encoder_)
        return encoder_->lastError();
    std::lock_guard<std::mutex> lock(errorMutex_);
    return openErrorText_;
}

std::string EncoderWorker::failureText() const
{
    std::lock_guard<std::mutex> lock(errorMutex_);
    return failureText_;
}

} // namespace korvane::core
