/*
 * Holds the control side of playback: decoder and processor changes, range, speed, direction and
 * frame rate. A decode thread runs from construction to destruction beside the calling threads,
 * and they share atomics, a frame queue and a media clock. The clock counts only time; frame
 * numbers come from its position and the effective frame rate, so a change of rate has to move the
 * clock as well. Changes of decoder or direction count up the playback generation, empty the queue
 * and reset the markers of sampling and reverse playback.
 */
#include "core/playback/PlayerEngine.h"

#include <algorithm>
#include <cmath>

#include "common/Logging.h"
#include "core/correction/RawPostProcessor.h"
#include "core/decode/Decoder.h"
#include "core/isp/ISPProcessor.h"
#include "core/isp/RawISPProcessorGL.h"

namespace korvane::core {

PlayerEngine::PlayerEngine()
{
    clock_.setRate(1.0);
    // The thread may enter decodeLoop() before the constructor returns, so the clock gets its rate
    // first.
    decodeThread_ = std::thread([this] { decodeLoop(); });
    LogStream(LogLevel::Info) << "SYSTEM_INFO: ENGINE_VERSION=1.1";
    LogStream(LogLevel::Info) << "SYSTEM_INFO: QUEUE_MAX=" << queueMax_;
}

PlayerEngine::~PlayerEngine()
{
    // Raised before the join, which waits until decodeLoop() has returned.
    stopRequested_.store(true);
    // The decode thread starts and stops the parallel workers: join it
    // first so that nothing else touches the worker list meanwhile.
    if (decodeThread_.joinable())
        decodeThread_.join();
    stopParallelDecode();
}

int64_t PlayerEngine::steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

// Returns a shared_ptr of its own, so a decoder that setDecoder() replaces meanwhile stays alive
// until the caller lets go of it.
std::shared_ptr<Decoder> PlayerEngine::currentDecoder() const
{
    return decoder_.load();
}

// ---- components ------------------------------------------------------------

void PlayerEngine::setDecoder(std::shared_ptr<Decoder> decoder)
{
    // presentMutex_ is held for the whole swap, and queueMutex_ is taken inside it. Code that
    // takes both must keep this order or it can deadlock with this method. parallelMutex_ is taken
    // only after queueMutex_ has been released.
    std::lock_guard<std::mutex> present(presentMutex_);
    // False because the clock must not resume here: it is reset further down.
    bumpPlaybackGeneration(false);
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        // Read before the move below, which leaves the parameter empty.
        const int64_t frames = decoder ? decoder->frameCount() : 0;
        decoder_.store(std::move(decoder));
        paused_.store(true);
        rangeStart_.store(0);
        // Without a decoder or without frames the end becomes -1, which lies before the start.
        rangeEnd_.store(frames - 1);
        sampledIndex_.store(0);
        lastSampledFrame_.store(-1);
        seekPending_.store(false);
        seekWaitGaveUp_.store(false);
        if (auto* gl = dynamic_cast<RawISPProcessorGL*>(ispProcessor_.load().get()))
            gl->invalidateOutputTexture();
        processedFrameValid_.store(false, std::memory_order_relaxed);
        clearFrameQueue();
        framePool_.clear();
        // Stops the clock at 0 but keeps its rate, so the chosen speed and direction carry over to
        // the next clip.
        clock_.reset();
        endPresented_.store(false, std::memory_order_relaxed);
        endOfStreamReached_.store(false, std::memory_order_relaxed);
        // -1 stands for "nothing presented yet" and sends currentFrameIndex() on to its other
        // sources.
        lastPresentedIndex_.store(-1, std::memory_order_relaxed);
        playStartFrameIndex_.store(0, std::memory_order_relaxed);
        reverseNextAnchor_.store(-1, std::memory_order_relaxed);
        reverseRestartFrame_.store(-1, std::memory_order_relaxed);
    }
    {
        std::lock_guard<std::mutex> parallel(parallelMutex_);
        resetParallelDecode(0);
    }
    parallelCv_.notify_all();
    hasPresentedFrame_.store(false);
    presentedFrame_ = RawFrame();
    resetPlaybackFailureCode();
    restartPresentationRate();
}

void PlayerEngine::setISPProcessor(std::shared_ptr<ISPProcessor> processor)
{
    std::lock_guard<std::mutex> present(presentMutex_);
    // Setting the same processor again keeps its initialized pipeline and its processed frame.
    if (ispProcessor_.load() == processor)
        return;
    ispProcessor_.store(std::move(processor));
    processedFrameValid_.store(false, std::memory_order_relaxed);
    redrawRequested_.store(true, std::memory_order_relaxed);
    // isVideoPipelineInitialized() answers false from here until initializeVideoPipeline()
    // succeeds with the new processor.
    pipelineInitialized_.store(false);
}

void PlayerEngine::setRawPostProcessor(std::shared_ptr<RawPostProcessor> processor)
{
    std::lock_guard<std::mutex> queue(queueMutex_);
    rawPostProcessor_ = std::move(processor);
    // Only the processing generation counts up: the queued frames and the playback generation stay
    // as they are.
    processingGeneration_.fetch_add(1);
    redrawRequested_.store(true, std::memory_order_relaxed);
    lastRawPostProcessDiagnostic_.clear();
    lastServoBypassKey_.clear();
}

void PlayerEngine::setFrameReadyCallback(FrameReadyCallback callback)
{
    // The decode thread may be calling the old one: wait for that call.
    frameReadyCallback_.replace(std::move(callback));
}

void PlayerEngine::setRawPostProcessDiagnosticCallback(DiagnosticCallback callback)
{
    std::lock_guard<std::mutex> queue(queueMutex_);
    rawPostProcessDiagnosticCallback_ = std::move(callback);
    lastRawPostProcessDiagnostic_.clear();
}

// ---- playback parameters ---------------------------------------------------

void PlayerEngine::setPlayRange(int64_t start, int64_t end)
{
    const std::shared_ptr<Decoder> decoder = currentDecoder();
    if (!decoder)
        return;
    const int64_t count = decoder->frameCount();
    if (count <= 0)
        return;
    const int64_t last = count - 1;
    const int64_t s = start < 0 ? 0 : (start > last ? last : start);
    // The end is clamped against the already clamped start, so the range keeps at least one frame:
    // with 100 frames, (120, 50) becomes 99 to 99 and (-5, 200) becomes 0 to 99.
    const int64_t e = end > last ? last : (end < s ? s : end);
    if (s == rangeStart_.load() && e == rangeEnd_.load())
        return;
    // Taken before the range changes, then clamped into the new one: at frame 80, a range of 10 to
    // 50 seeks to 50.
    const int64_t current = currentFrameIndex();
    rangeStart_.store(s);
    rangeEnd_.store(e);
    seek(std::clamp(current, s, e), false);
}

void PlayerEngine::setPlaybackSpeedFactor(double factor)
{
    double next = std::fabs(factor);
    if (!(next >= 1.0)) // also NaN
        next = 1.0;
    next = std::min(next, 16.0);
    const double old = speedFactor_.exchange(next);
    // Comes before the early return, so a call with an unchanged factor still applies the rate to
    // the clock.
    updatePlaybackRateFromEstimate(true);
    if (std::fabs(old - next) < 1e-9)
        return;
    const int64_t presented = lastPresentedIndex_.load();
    // The anchor is the frame last presented or, before there is one, the frame playback was to
    // start from.
    const int64_t frame = presented >= 0 ? presented : playStartFrameIndex_.load();
    if (currentDecoder()) {
        seekAndWait(frame);
    } else {
        sampledIndex_.store(0, std::memory_order_relaxed);
        lastSampledFrame_.store(-1, std::memory_order_relaxed);
    }
}

void PlayerEngine::setPlaybackDirection(int direction)
{
    const int old = direction_.exchange(direction);
    if (old == direction)
        return;
    // True lets the clock run on: if this change cuts startup buffering short during playback, the
    // clock starts again from where it stands.
    bumpPlaybackGeneration(true);
    LogStream(LogLevel::Info) << "[PlayerEngine::setPlaybackDirection] direction="
                              << (direction < 0 ? "reverse" : "forward");
    {
        // Held only while the queue is emptied; the markers below are atomics and are reset
        // without it.
        std::lock_guard<std::mutex> queue(queueMutex_);
        clearFrameQueue();
    }
    endPresented_.store(false);
    endOfStreamReached_.store(false);
    sampledIndex_.store(0, std::memory_order_relaxed);
    lastSampledFrame_.store(-1, std::memory_order_relaxed);
    reverseNextAnchor_.store(-1, std::memory_order_relaxed);
    reverseRestartFrame_.store(-1, std::memory_order_relaxed);
    lastRenderCallNs_.store(0, std::memory_order_relaxed);
    lastReverseDecodeLogNs_.store(0, std::memory_order_relaxed);
    lastReverseStallLogNs_.store(0, std::memory_order_relaxed);
    lastReversePacingNs_.store(0, std::memory_order_relaxed);
    reversePresentCredit_.store(0.0, std::memory_order_relaxed);
    // Forced, so the new sign reaches the clock at once. The clock folds in the time run at the
    // old rate first, so the position turns round without a jump.
    updatePlaybackRateFromEstimate(true);
}

void PlayerEngine::setReverse(bool reverse)
{
    setPlaybackDirection(reverse ? -1 : 1);
}

void PlayerEngine::setTargetFps(double fps)
{
    // The anchor is fixed before the rate changes, because the same clock position names another
    // frame at another rate.
    const int64_t presented = lastPresentedIndex_.load();
    const int64_t anchor = presented >= 0 ? presented : playStartFrameIndex_.load();
    LogStream(LogLevel::Info) << "[PlayerEngine::setTargetFps] target fps=" << fps
                              << " anchoring to presented frame=" << anchor;
    // Written as a negation so that NaN, like zero and negative values, switches the target off.
    if (!(fps > 0.0)) {
        targetFpsEnabled_.store(false, std::memory_order_relaxed);
        LogStream(LogLevel::Info) << "[PlayerEngine::setTargetFps] disabled (using source fps)";
    } else {
        targetFps_.store(fps);
        targetFpsEnabled_.store(true, std::memory_order_relaxed);
        LogStream(LogLevel::Info) << "[PlayerEngine::setTargetFps] target fps=" << fps;
    }
    // Read after the stores above, so it is the new target or, with the target off, the rate of
    // the decoder.
    const double f = effectiveFps();
    if (f > 0.0 && anchor >= 0) {
        // The second term adds a thousandth of a frame period, so that truncation cannot drop
        // forward playback to the frame before. Frame 48 at 24 fps gives 2000000 + 41 us, which
        // frameIndexForPosition() floors back to 48.
        const int64_t position = static_cast<int64_t>(static_cast<double>(anchor) / f * 1000000.0)
                               + static_cast<int64_t>(1000.0 / f);
        clock_.setPositionUs(position);
        playStartFrameIndex_.store(anchor, std::memory_order_relaxed);
        LogStream(LogLevel::Info) << "[PlayerEngine::setTargetFps] Clock adjusted to " << position
                                  << "us to maintain frame " << anchor;
    }
    updatePlaybackRateFromEstimate(true);
}

void PlayerEngine::updatePlaybackRateFromEstimate(bool force)
{
    // The rate follows from speed factor and direction alone; the decode estimate is merely
    // logged. The lower bound keeps the clock from standing still at rate 0.
    double rate = std::max(speedFactor_.load(), 0.001);
    if (direction_.load() == -1)
        rate = -rate;
    // Unforced calls skip changes below 0.02, which spares the clock and the log from tiny
    // updates.
    if (!force && std::fabs(appliedRate_.load() - rate) < 0.02)
        return;
    clock_.setRate(rate);
    appliedRate_.store(rate, std::memory_order_relaxed);
    LogStream(LogLevel::Info) << "[PlayerEngine::updatePlaybackRateFromEstimate] requestedFps="
                              << std::max(effectiveFps(), 1.0)
                              << " estimatedDecodeUs=" << estimatedDecodeUs_.load() << " appliedRate=" << rate;
}

// ---- accessors -------------------------------------------------------------

double PlayerEngine::effectiveFps() const
{
    // The target comes first, then the rate of the decoder, then 24. Each is returned only when
    // above 0, so the frame time conversions can divide by the result.
    const double target = targetFps_.load();
    if (targetFpsEnabled_.load() && target > 0.0)
        return target;
    if (const std::shared_ptr<Decoder> decoder = currentDecoder()) {
        const double fps = decoder->fps();
        if (fps > 0.0)
            return fps;
    }
    return 24.0;
}

int64_t PlayerEngine::frameIndexForPosition(int64_t positionUs) const
{
    const double x = static_cast<double>(positionUs) / 1000000.0 * effectiveFps();
    // A frame is held for its whole period in both directions: at 9.5 frames, forward playback is
    // still on 9, while reverse playback, coming down from 10, is still on 10.
    return static_cast<int64_t>(direction_.load() == -1 ? std::ceil(x) : std::floor(x));
}

int64_t PlayerEngine::frameTimeUs(int64_t frameIndex) const
{
    return static_cast<int64_t>(static_cast<double>(frameIndex) / effectiveFps() * 1000000.0);
}

int64_t PlayerEngine::frameTimeMulUs(int64_t frameIndex) const
{
    // Multiplies before dividing, unlike frameTimeUs(). Rounding may differ before the truncation,
    // so the two can be a microsecond apart and should not be mixed in exact comparisons.
    return static_cast<int64_t>(static_cast<double>(frameIndex) * 1000000.0 / effectiveFps());
}

int64_t PlayerEngine::currentFrameIndex() const
{
    // A pending seek wins over the presented frame, so callers see the target before its frame
    // arrives. The clock is asked last, when playback runs but has presented nothing yet.
    if (seekPending_.load())
        return seekTarget_.load();
    const int64_t presented = lastPresentedIndex_.load();
    if (presented >= 0)
        return presented;
    if (paused_.load()) {
        if (hasPresentedFrame_.load()) {
            // This path locks presentMutex_, so a caller must not already hold it.
            std::lock_guard<std::mutex> present(presentMutex_);
            return presentedFrame_.frameIndex;
        }
        return playStartFrameIndex_.load();
    }
    return frameIndexForPosition(clock_.positionUs());
}

int64_t PlayerEngine::playbackPositionUs() const
{
    return clock_.positionUs();
}

int64_t PlayerEngine::durationUs() const
{
    const std::shared_ptr<Decoder> decoder = currentDecoder();
    if (!decoder)
        return 0;
    // Uses the rate of the decoder and not effectiveFps(), so a target rate leaves the duration
    // alone: 240 frames at 24 fps are 10000000 us.
    const double fps = decoder->fps();
    if (!(fps > 0.0))
        return 0;
    return static_cast<int64_t>(static_cast<double>(decoder->frameCount()) * 1000000.0 / fps);
}

int PlayerEngine::videoWidth() const
{
    const std::shared_ptr<Decoder> decoder = currentDecoder();
    return decoder ? decoder->width() : 0;
}

int PlayerEngine::videoHeight() const
{
    const std::shared_ptr<Decoder> decoder = currentDecoder();
    return decoder ? decoder->height() : 0;
}

bool PlayerEngine::isVideoPipelineInitialized() const { return pipelineInitialized_.load(); }
bool PlayerEngine::isPlaying() const { return !paused_.load(); }
bool PlayerEngine::isReverse() const { return direction_.load() == -1; }
int PlayerEngine::directionSign() const { return direction_.load() == -1 ? -1 : 1; }

// ---- pipeline and notification ---------------------------------------------

bool PlayerEngine::initializeVideoPipeline(int width, int height)
{
    // One load serves the whole call, so the null test and initialize() see the same processor
    // even if another is set meanwhile.
    const std::shared_ptr<ISPProcessor> processor = ispProcessor_.load();
    if (!processor)
        return false;
    const bool ok = processor->initialize(width, height);
    if (ok) {
        pipelineInitialized_.store(true);
        LogStream(LogLevel::Info) << "PlayerEngine: video pipeline initialized (" << width << "x" << height << ")";
    } else {
        pipelineInitialized_.store(false);
        // After a failure the last processed frame no longer counts as valid, and a redraw is
        // requested.
        processedFrameValid_.store(false, std::memory_order_relaxed);
        redrawRequested_.store(true, std::memory_order_relaxed);
        LogStream(LogLevel::Error) << "PlayerEngine: failed to initialize video pipeline (" << width << "x" << height
                                   << ")";
    }
    return ok;
}

void PlayerEngine::notifyFrameReadyThrottled()
{
    if (frameReadySuppressed_.load())
        return;
    // The lease must live until the call below has returned, since it is what makes
    // setFrameReadyCallback() on another thread wait.
    const std::shared_ptr<const FrameReadyCallback> callback = frameReadyCallback_.load();
    if (!callback || !*callback)
        return;
    double f = effectiveFps();
    if (!(f > 0.0))
        f = 24.0;
    // The limit lies a tenth above the frame rate, so a frame that comes slightly early still gets
    // through: at 24 fps the interval is about 37.9 ms against a period of 41.7 ms.
    const auto interval = static_cast<int64_t>(static_cast<uint64_t>(1000000000.0 / (f * 1.1)));
    const int64_t now = steadyNowNs();
    if (now - lastFrameReadyNotifyNs_.load() < interval)
        return;
    // Stored before the call, so the time the callback takes counts towards the interval.
    lastFrameReadyNotifyNs_.store(now, std::memory_order_relaxed);
    (*callback)();
}

// ---- shared internals ------------------------------------------------------

void PlayerEngine::bumpPlaybackGeneration(bool resumeClock)
{
    std::lock_guard<std::mutex> control(controlMutex_);
    playbackGeneration_.fetch_add(1);
    // The exchange ends the buffering and tells whether it was on, so only the call that ended it
    // restarts the clock.
    const bool wasBuffering = startupBuffering_.exchange(false);
    if (wasBuffering && resumeClock && !paused_.load())
        clock_.start(clock_.positionUs());
}

void PlayerEngine::clearFrameQueue()
{
    // The callers hold queueMutex_. The frames are dropped here, not moved into framePool_.
    frameQueue_.clear();
}

void PlayerEngine::recycleFrameLocked(RawFrame&& frame)
{
    // With a full pool the frame is not moved from and stays with the caller, which keeps the pool
    // at framePoolMax_ frames.
    if (framePool_.size() >= framePoolMax_)
        return;
    framePool_.push_back(std::move(frame));
}

void PlayerEngine::resetReversePacing(int64_t startFrame)
{
    // The next reverse anchor lies one frame below the start: 10 gives 9, and 0 gives -1, the same
    // value a reset stores.
    reverseNextAnchor_.store(startFrame - 1, std::memory_order_relaxed);
    lastReversePacingNs_.store(0, std::memory_order_relaxed);
    reversePresentCredit_.store(0.0, std::memory_order_relaxed);
    lastRenderCallNs_.store(0, std::memory_order_relaxed);
    lastReverseDecodeLogNs_.store(0, std::memory_order_relaxed);
    lastReverseStallLogNs_.store(0, std::memory_order_relaxed);
}

void PlayerEngine::stopParallelDecode()
{
    // The flag goes up before the wake-up, so a woken worker finds it set.
    parallelStop_.store(true);
    parallelCv_.notify_all();
    for (std::thread& worker : parallelWorkers_) {
        if (worker.joinable())
            worker.join();
    }
    parallelWorkers_.clear();
    // Lowered only after every worker has been joined; earlier, one still running could miss the
    // stop and the join would not end. Workers started later find it clear.
    parallelStop_.store(false);
}

} // namespace korvane::core
