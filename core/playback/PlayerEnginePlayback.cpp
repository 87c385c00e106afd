// The transport of PlayerEngine: play, pause, stop, seek with its bounded
// wait, the start-up buffer and the read-ahead services of the clip decoder.

#include "core/playback/PlayerEngine.h"

#include <cmath>
#include <cstdlib>

#include "common/Logging.h"
#include "core/decode/Decoder.h"
#include "core/playback/DecoderKinds.h"
#include "core/playback/StartupBuffer.h"

namespace korvane::core {

// Starts playback from the paused state; when already playing it does nothing. It first settles
// the position, through seeks that do not wait, then picks the frame the clock starts from, and
// last either starts the clock or leaves that to updateStartupBuffer().
void PlayerEngine::play()
{
    const std::shared_ptr<Decoder> decoder = currentDecoder();
    if (!decoder) {
        LogStream(LogLevel::Warn) << "[PlayerEngine::play] play() ignored: no decoder set";
        return;
    }
    if (!pipelineInitialized_.load()) {
        LogStream(LogLevel::Warn) << "[PlayerEngine::play] play() ignored: pipeline not initialized";
        return;
    }
    if (!paused_.load())
        return;

    setRebuiltPrefetchDepth(decoder.get(), static_cast<uint64_t>(playbackRawBufferMax()));

    const bool reverse = direction_.load() == -1;
    const int64_t rangeStart = rangeStart_.load();
    const int64_t rangeEnd = rangeEnd_.load();
    // After the end was shown, forward play restarts at the range start. Reverse play returns to
    // the frame it last started from, if that is still in range: with a range of 100 to 200, a
    // remembered 150 is used, while a remembered 250 gives 200.
    if (endPresented_.load()) {
        int64_t restart = rangeStart;
        if (reverse && decoder->frameCount() >= 1) {
            const int64_t remembered = reverseRestartFrame_.load();
            restart = remembered >= rangeStart && remembered <= rangeEnd ? remembered : rangeEnd;
        }
        seek(restart, false);
        endPresented_.store(false, std::memory_order_relaxed);
    }
    const int64_t current = currentFrameIndex();
    // The first test skips the correction when the range is empty, that is, when its end lies
    // before its start.
    if (rangeEnd >= rangeStart && (current < rangeStart || current > rangeEnd))
        seek(reverse ? rangeEnd : rangeStart, false);
    const int64_t presented = lastPresentedIndex_.load();
    // pause() emptied the queue, so decoding has to resume from the frame last shown. If one of
    // the seeks above ran, its pending request stands and is not replaced here.
    if (!seekPending_.load() && presented >= 0)
        seek(presented, false);

    endOfStreamReached_.store(false, std::memory_order_relaxed);
    const double f = effectiveFps();

    int64_t startFrame = 0;
    const char* label = nullptr;
    const bool hasPresented = hasPresentedFrame_.load();
    int64_t presentedIndex = 0;
    if (hasPresented) {
        std::lock_guard<std::mutex> present(presentMutex_);
        presentedIndex = presentedFrame_.frameIndex;
    }
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        const int64_t playStart = playStartFrameIndex_.load();
        if (!frameQueue_.empty()) {
            startFrame = frameQueue_.front().frameIndex;
            label = "[PlayerEngine::play] Starting from Queue: ";
        } else if (hasPresented && std::llabs(presentedIndex - playStart) <= 1) {
            startFrame = presentedIndex;
            label = "[PlayerEngine::play] Starting from CurrentFrame: ";
        } else {
            startFrame = playStart;
            label = "[PlayerEngine::play] Starting from Target (Queue/Index): ";
        }
    }
    // Frame index to microseconds: frame 48 at 24 fps gives 2000000.
    const int64_t startUs = static_cast<int64_t>(static_cast<double>(startFrame) / f * 1000000.0);
    // Remembered for the restart branch above, which uses it when reverse play is started again
    // after reaching its end.
    if (reverse && startFrame >= 0)
        reverseRestartFrame_.store(startFrame, std::memory_order_relaxed);

    LogStream(LogLevel::Info) << label << startUs << " (frameIndex=" << startFrame
                              << ", direction=" << (reverse ? "reverse" : "forward") << ")";
    if (reverse)
        LogStream(LogLevel::Info) << "[PlayerEngine::play] reverse_buffer queueTarget=" << queueTarget()
                                  << " blockSize=" << reverseBlockSize() << " fps=" << f;
    updatePlaybackRateFromEstimate(true);
    restartPresentationRate();

    {
        // updateStartupBuffer() takes the same mutex, so it sees the target, the start time and
        // the buffering flag as one consistent set.
        std::lock_guard<std::mutex> control(controlMutex_);
        const uint64_t bytesPerFrame = startupBytesPerFrame(decoder->width(), decoder->height());
        const uint64_t frames = startupBufferFrames(startupFramesRequested(), bytesPerFrame);
        // A target of zero frames means no start-up buffer. Reverse play and any speed other than
        // 1.0 skip it too.
        bool buffering = frames != 0;
        if (!startupBufferAllowed() || reverse || speedFactor_.load() != 1.0)
            buffering = false;
        clock_.pause();
        clock_.setPositionUs(startUs);
        startupTargetFrames_.store(frames);
        startupStartTime_ = SteadyClock::now();
        startupBuffering_.store(buffering);
        // Stored after startupBuffering_, so that whoever sees playback running also finds the
        // buffering decision made. While buffering, the clock stays paused at startUs.
        paused_.store(false);
        if (!buffering)
            clock_.start(startUs);
    }
    notifyFrameReadyThrottled();
}

// Stops the clock, drops the queued frames and moves clock and start index back to the frame last
// shown, so that play() resumes from there. The exchange lets only the call that really changes
// the state do this work.
void PlayerEngine::pause()
{
    if (paused_.exchange(true))
        return;
    bumpPlaybackGeneration(false);
    endOfStreamReached_.store(false, std::memory_order_relaxed);
    clock_.pause();
    LogStream(LogLevel::Info) << "[PlayerEngine::pause] Paused";
    restartPresentationRate();
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        clearFrameQueue();
    }
    const int64_t presented = lastPresentedIndex_.load();
    // The index is -1 when nothing has been shown since the last seek; the seek target already in
    // playStartFrameIndex_ is then kept.
    if (presented >= 0)
        playStartFrameIndex_.store(presented);
    const int64_t start = playStartFrameIndex_.load();
    if (direction_.load() == -1)
        resetReversePacing(start);
    const double f = effectiveFps();
    if (start >= 0 && f > 0.0) {
        const int64_t t = static_cast<int64_t>(static_cast<double>(start) / f * 1000000.0);
        clock_.setPositionUs(t);
        LogStream(LogLevel::Info) << "[PlayerEngine::pause] Synced clock to frame " << start << " (new time=" << t
                                  << "us)";
    }
    LogStream(LogLevel::Info) << "[PlayerEngine::pause] playStartFrameIndex set to " << start;
}

// The pause has to come first: seek() waits for completion only while paused. The position goes to
// frame 0, not to the start of the play range.
void PlayerEngine::stop()
{
    pause();
    seekAndWait(0);
}

// Publishes a seek request for the decode side and, if asked to while paused, waits for it to be
// served. Queue, clock and presentation state are reset here at once, so they already describe the
// target before its frame has been decoded.
void PlayerEngine::seek(int64_t frameIndex, bool wait)
{
    std::unique_lock<std::mutex> seekLock(seekMutex_);
    bumpPlaybackGeneration(true);

    // No seek served since a wait gave up: the decode thread is stuck.
    const bool decodeStuck = seekWaitGaveUp_.load() && !seekDone_.load();

    int64_t target = frameIndex;
    if (const std::shared_ptr<Decoder> decoder = currentDecoder()) {
        const int64_t n = decoder->frameCount();
        // With 100 frames, a request for 250 becomes 99, and -5 becomes 0 below. When the frame
        // count is unknown, only the lower bound applies.
        if (n > 0 && target >= n)
            target = n - 1;
    }
    target = std::max<int64_t>(target, 0);

    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        clearFrameQueue();
    }
    seekTarget_.store(target);
    // Must follow the reading of decodeStuck above. Cleared earlier, it would make every seek
    // after a single timeout look stuck, and waiting would never be tried again.
    seekDone_.store(false);
    playStartFrameIndex_.store(target);
    endPresented_.store(false);
    endOfStreamReached_.store(false);
    sampledIndex_.store(0, std::memory_order_relaxed);
    lastSampledFrame_.store(-1, std::memory_order_relaxed);
    LogStream(LogLevel::Info) << "[PlayerEngine::seek] requested frameIndex=" << target;
    lastPresentedIndex_.store(-1, std::memory_order_relaxed);
    hasPresentedFrame_.store(false, std::memory_order_relaxed);
    clock_.setPositionUs(frameTimeMulUs(target));
    if (direction_.load() == -1)
        resetReversePacing(target);
    // Raised last, so that a thread that sees the flag finds the target and the reset state in
    // place.
    seekPending_.store(true);

    if (!wait || !paused_.load() || decodeStuck)
        return;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(500);
    // Waiting releases seekMutex_, so another seek can come in meanwhile and clear seekDone_
    // again; this call then waits on for that one, still within its own deadline.
    const bool served = seekCv_.wait_until(seekLock, deadline, [this] { return seekDone_.load(); });
    seekWaitGaveUp_.store(!served);
    if (served)
        LogStream(LogLevel::Info) << "[PlayerEngine::seek] Synchronous seek completed";
    else
        LogStream(LogLevel::Warn) << "[PlayerEngine::seek] Timeout waiting for seek; later seeks do not wait "
                                     "until one is served";
}

void PlayerEngine::seekAndWait(int64_t frameIndex)
{
    seek(frameIndex, true);
}

// Returns true while playback must still be held back, and false when no buffering is active or it
// has just been released. On release it starts the clock that play() left paused.
bool PlayerEngine::updateStartupBuffer()
{
    const double f = effectiveFps();
    const std::shared_ptr<Decoder> decoder = currentDecoder();
    std::lock_guard<std::mutex> control(controlMutex_);
    if (!startupBuffering_.load())
        return false;
    const auto elapsed = SteadyClock::now() - startupStartTime_;

    size_t queued = 0;
    bool end = false;
    bool haveFirst = false;
    int64_t firstIndex = 0;
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        const int64_t n = decoder ? decoder->frameCount() : 0;
        queued = frameQueue_.size();
        // The end counts as reached as soon as the last frame is queued, such as index 99 of 100.
        // Without this, a clip shorter than the target could leave only by the timeout.
        end = endOfStreamReached_.load()
           || (!frameQueue_.empty() && n > 0 && frameQueue_.back().frameIndex >= n - 1);
        if (!frameQueue_.empty()) {
            haveFirst = true;
            firstIndex = frameQueue_.front().frameIndex;
        }
    }
    // With a target of 8, 5 queued frames hold playback at 100 ms but not at 260 ms, so a slow
    // source delays the start by a bounded time.
    if (queued < startupTargetFrames_.load() && !end && elapsed < std::chrono::milliseconds(250))
        return true;

    // The clock is set to the first queued frame, so that the time spent buffering does not make
    // that frame late.
    const int64_t position = haveFirst ? static_cast<int64_t>(static_cast<double>(firstIndex) * 1000000.0 / f)
                                       : clock_.positionUs();
    startupBuffering_.store(false);
    // Playback may have been paused while the buffer filled, since pause() does not take
    // controlMutex_; the clock is then left alone.
    if (!paused_.load()) {
        clock_.setPositionUs(position);
        clock_.start(position);
    }
    LogStream(LogLevel::Info) << "[PlayerEngine] startup buffer released frames=" << queued << " elapsed_ms="
                              << std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000
                              << " eos=" << (end ? 1 : 0);
    return false;
}

// Returns the number of reads carried out, or 0 when the warm-up is skipped because of a zero
// count, running playback or an unsuitable decoder.
uint64_t PlayerEngine::warmUpDecoderReads(uint64_t count)
{
    if (count == 0) {
        LogStream(LogLevel::Info) << "[PlayerEngine] active decoder read warmup skipped reason=zero_budget";
        return 0;
    }
    if (!paused_.load()) {
        LogStream(LogLevel::Info) << "[PlayerEngine] active decoder read warmup skipped reason=playing";
        return 0;
    }
    // The local shared_ptr keeps the decoder alive during the reads, which run without
    // queueMutex_, even if the engine is given another one meanwhile.
    std::shared_ptr<Decoder> decoder;
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        decoder = decoder_.load();
    }
    // This tests whether a result is present, not its value: a warm-up that read 0 frames is still
    // reported as done, while an empty optional means the decoder is of another kind.
    if (const std::optional<uint64_t> read = rebuiltWarmUpReads(decoder.get(), count)) {
        LogStream(LogLevel::Info) << "[PlayerEngine] active decoder read warmup decoded=" << *read
                                  << " requested=" << count;
        return *read;
    }
    LogStream(LogLevel::Info) << "[PlayerEngine] active decoder read warmup skipped reason=non_rebuilt_decoder";
    return 0;
}

} // namespace korvane::core
