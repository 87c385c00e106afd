// The decode thread of PlayerEngine: seek service, forward, sampled and
// reverse-block decoding into the frame queue, the decode-time estimate and
// the end-of-stream and failure handling.

#include "core/playback/PlayerEngine.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/Logging.h"
#include "core/decode/Decoder.h"
#include "core/decode/KrvcDecoderBase.h"
#include "core/playback/DecoderKinds.h"
#include "core/playback/FrameSampling.h"

namespace korvane::core {

namespace {

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Held as a plain int in parallelFailures_ and passed so to handleDecodeEndKind. Values 1 and 2
// match the PlaybackFailure codes of the header, but 0 means a regular end of the clip here, not
// the absence of a failure.
enum FailureKind : int { EndOfStreamKind = 0, SourceUnavailableKind = 1, DecodeErrorKind = 2 };

} // namespace

// Forward playback decodes frame by frame, so its block is 1. Reverse sizes the block from the
// current frame rate and the smoothed decode time, so it can change from one block to the next.
uint64_t PlayerEngine::reverseBlockSize() const
{
    if (direction_.load() != -1)
        return 1;
    return reverseBlockSizeFor(effectiveFps(), estimatedDecodeUs_.load());
}

// Start-up asks for at least 2 frames, whatever target was set. In reverse the queue holds six
// blocks, bounded by 12 and reverseQueueMax_: with the default 24, a block of 2 gives 12, a block
// of 3 gives 18, and blocks of 4 or more give 24.
uint64_t PlayerEngine::queueTarget() const
{
    if (startupBuffering_.load())
        return std::max<uint64_t>(startupTargetFrames_.load(), 2);
    if (direction_.load() != -1)
        return queueMax_;
    return std::min<uint64_t>(reverseQueueMax_, std::max<uint64_t>(12, 6 * reverseBlockSize()));
}

// Hands out the frame recycled last, or an empty one when the pool is dry. A recycled frame is not
// reset here, so its old contents remain until the decoder writes to it.
RawFrame PlayerEngine::takeDecodeTargetFrame()
{
    std::lock_guard<std::mutex> queue(queueMutex_);
    if (framePool_.empty())
        return RawFrame();
    RawFrame frame = std::move(framePool_.back());
    framePool_.pop_back();
    return frame;
}

void PlayerEngine::updateDecodeEstimate(uint64_t measuredUs)
{
    const uint64_t old = estimatedDecodeUs_.load();
    // Moving average with a weight of one eighth for the new value: an old estimate of 12000 and a
    // measurement of 4000 give (4000 + 84000) / 8 = 11000. Measurements under 1000 us count as
    // 1000, so near-instant decodes cannot pull the estimate towards zero.
    estimatedDecodeUs_.store((std::max<uint64_t>(measuredUs, 1000) + 7 * old) >> 3);
    updatePlaybackRateFromEstimate(false);
}

void PlayerEngine::decodeLoop()
{
    while (!stopRequested_.load()) {
        // Read before the decoder, the direction and the seek target. Should one of them change
        // later in the pass, this number is already stale and the checks against it drop the
        // result; read afterwards, it would let old work pass as new.
        const uint64_t g = playbackGeneration_.load();
        std::shared_ptr<Decoder> decoder;
        {
            std::lock_guard<std::mutex> queue(queueMutex_);
            decoder = decoder_.load();
        }
        if (!decoder) {
            sleepMs(10);
            continue;
        }
        const bool reverse = direction_.load() == -1;
        configureParallelDecode();

        // Tested before the pause, because a paused preview must still show the frame it was sent
        // to.
        if (seekPending_.load()) {
            serveSeek(decoder, g, reverse);
            continue;
        }
        if (paused_.load()) {
            sleepMs(10);
            continue;
        }
        // Nothing is left to decode, but queued frames may still be waiting for presentation, so
        // the loop keeps asking for repaints instead of just sleeping.
        if (endOfStreamReached_.load()) {
            notifyFrameReadyThrottled();
            sleepMs(2);
            continue;
        }

        const uint64_t target = queueTarget();
        const int64_t frameCount = decoder->frameCount();
        bool startupEnd = false;
        bool full = false;
        {
            std::lock_guard<std::mutex> queue(queueMutex_);
            // Close to the end of the clip the queue may never reach the start-up target. With 100
            // frames, having index 99 at the back counts as the end, so the loop stops trying to
            // fill it.
            if (startupBuffering_.load() && !frameQueue_.empty() && frameCount > 0
                && frameQueue_.back().frameIndex >= frameCount - 1) {
                endOfStreamReached_.store(true);
                startupEnd = true;
            } else if (frameQueue_.size() >= target) {
                full = true;
            }
        }
        if (startupEnd) {
            notifyFrameReadyThrottled();
            continue;
        }
        if (full) {
            notifyFrameReadyThrottled();
            sleepMs(2);
            continue;
        }

        // Parallel decode serves forward playback only; both reverse modes run on this thread with
        // the clip decoder.
        if (reverse && speedFactor_.load() > 1.0)
            decodeSampledReverse(decoder, g);
        else if (reverse)
            decodeReverseBlock(decoder, g);
        else if (parallelDecodeEnabled_.load())
            handOverParallelFrames(g);
        else
            decodeSequential(decoder, g);
    }
}

void PlayerEngine::serveSeek(const std::shared_ptr<Decoder>& decoder, uint64_t g, bool reverse)
{
    int64_t t = 0;
    {
        // seekMutex_ keeps the generation and the target together. Returning here leaves
        // seekPending_ set, so the next pass takes up the newer target.
        std::lock_guard<std::mutex> seek(seekMutex_);
        if (playbackGeneration_.load() != g)
            return; // a newer request arrived
        t = seekTarget_.load();
    }
    LogStream(LogLevel::Info) << "[DecodeLoop] Processing seek to " << t;

    if (parallelDecodeEnabled_.load()) {
        {
            std::lock_guard<std::mutex> parallel(parallelMutex_);
            resetParallelDecode(t);
        }
        parallelCv_.notify_all();
    }

    if (!decoder->seek(t)) {
        LogStream(LogLevel::Warn) << "[DecodeLoop] Seek failed";
        handleDecodeEnd(decoder, "seek_failed", false);
    } else {
        {
            std::lock_guard<std::mutex> queue(queueMutex_);
            // Cleared after the decoder has moved, so frames of the old position cannot precede
            // the prime frame in the queue.
            clearFrameQueue();
        }
        RawFrame prime;
        const bool ok = decoder->decodeNextFrame(prime);
        if (reverse) {
            if (ok) {
                applyFrameCorrections(prime);
                std::lock_guard<std::mutex> queue(queueMutex_);
                // decoder_ is replaced under queueMutex_, so testing it with the lock held keeps a
                // frame of the previous clip out of the new clip's queue.
                if (decoder_.load() == decoder && playbackGeneration_.load() == g)
                    frameQueue_.push_back(std::move(prime));
            } else {
                LogStream(LogLevel::Warn) << "[DecodeLoop] reverse decodeNextFrame failed after seek!";
            }
            // The prime frame covers t, so the next reverse block ends at t - 1. A seek to 0
            // stores -1, which decodeReverseBlock takes as nothing left.
            reverseNextAnchor_.store(t - 1, std::memory_order_relaxed);
            // Sample 0 counts as delivered by the prime frame; sampled playback goes on with
            // sample 1.
            sampledIndex_.store(1, std::memory_order_relaxed);
            if (!ok)
                handleDecodeEnd(decoder, "reverse_seek_prime", false);
        } else if (ok) {
            applyFrameCorrections(prime);
            // Copied before the frame is moved into the queue, since the log and the parallel
            // restart below still need it.
            const int64_t index = prime.frameIndex;
            bool sameDecoder = false;
            {
                std::lock_guard<std::mutex> queue(queueMutex_);
                sameDecoder = decoder_.load() == decoder;
                if (sameDecoder && playbackGeneration_.load() == g)
                    frameQueue_.push_back(std::move(prime));
            }
            if (sameDecoder)
                LogStream(LogLevel::Info) << "[DecodeLoop] Pushed prime frame index=" << index;
            sampledIndex_.store(1, std::memory_order_relaxed);
            if (parallelDecodeEnabled_.load()) {
                {
                    std::lock_guard<std::mutex> parallel(parallelMutex_);
                    // Second restart, now behind the prime frame: it is already queued, and
                    // workers starting at t would deliver it again. The index comes from the
                    // decoded frame, not from the requested target.
                    resetParallelDecode(index + 1);
                }
                parallelCv_.notify_all();
            }
        } else {
            LogStream(LogLevel::Warn) << "[DecodeLoop] decodeNextFrame failed after seek!";
            handleDecodeEnd(decoder, "forward_seek_prime", false);
        }
    }

    {
        std::unique_lock<std::mutex> seek(seekMutex_);
        if (playbackGeneration_.load() != g)
            return; // stays pending, served again with the newer target
        // Both flags change under seekMutex_, so a waiter that tests them under that mutex cannot
        // miss the wake-up that follows.
        seekPending_.store(false);
        seekDone_.store(true);
    }
    seekCv_.notify_all();
    // Calls the callback directly rather than through the throttled notification, so the repaint
    // after a seek is neither throttled nor held back by frameReadySuppressed_. The local pointer
    // keeps the callback alive during the call.
    if (const std::shared_ptr<const FrameReadyCallback> callback = frameReadyCallback_.load(); callback && *callback)
        (*callback)();
}

// Decodes one frame per call. Above speed 1 it seeks to the next sample between the play start and
// the range end first; otherwise it takes whatever frame the decoder delivers next, and k stays -1
// to mark that case.
void PlayerEngine::decodeSequential(const std::shared_ptr<Decoder>& decoder, uint64_t g)
{
    int64_t k = -1;
    const double speed = speedFactor_.load();
    if (speed > 1.0) {
        const int64_t start = playStartFrameIndex_.load();
        // At least 1, so the sample count is never computed from an empty range: start 10 and end
        // 19 give 10, while the default end of -1 with start 0 gives 0 and is raised to 1.
        const int64_t L = std::max<int64_t>(rangeEnd_.load() - start + 1, 1);
        const int64_t c = sampledFrameCount(L, speed);
        k = sampledIndex_.load();
        if (k >= c) {
            const int64_t last = sampledFrameIndex(start, L, c - 1, speed, false);
            lastSampledFrame_.store(last);
            if (!endOfStreamReached_.exchange(true))
                LogStream(LogLevel::Info) << "[DecodeLoop] sampled playback reached end lastSampled=" << last;
            notifyFrameReadyThrottled();
            return;
        }
        if (!decoder->seek(sampledFrameIndex(start, L, k, speed, false))) {
            sleepMs(2); // retried on the next pass
            return;
        }
    }

    RawFrame frame = takeDecodeTargetFrame();
    const auto started = SteadyClock::now();
    const bool ok = decoder->decodeNextFrame(frame);
    const auto elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - started).count();
    // Covers decodeNextFrame alone; the sampling seek and the corrections are not in the measured
    // time.
    updateDecodeEstimate(static_cast<uint64_t>(std::max<int64_t>(elapsedUs, 0)));

    if (!ok) {
        // A failure overtaken by a seek, pause or source change must not end or pause the playback
        // that replaced it.
        if (playbackGeneration_.load() == g)
            handleDecodeEnd(decoder, "sequential", true);
        return;
    }
    applyFrameCorrections(frame);
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        if (decoder_.load() == decoder && !paused_.load() && !seekPending_.load()
            && playbackGeneration_.load() == g)
            frameQueue_.push_back(std::move(frame));
    }
    if (k >= 0 && playbackGeneration_.load() == g)
        sampledIndex_.store(k + 1);
    notifyFrameReadyThrottled();
}

// Samples the range from rangeStart_ up to the play start in descending order, with one seek per
// frame. sampledIndex_ counts samples rather than frames, as in forward sampling.
void PlayerEngine::decodeSampledReverse(const std::shared_ptr<Decoder>& decoder, uint64_t g)
{
    const double speed = speedFactor_.load();
    const int64_t start = rangeStart_.load();
    const int64_t L = std::max<int64_t>(playStartFrameIndex_.load() - start + 1, 1);
    const int64_t c = sampledFrameCount(L, speed);
    const int64_t k = sampledIndex_.load();
    if (k >= c) {
        lastSampledFrame_.store(sampledFrameIndex(start, L, c - 1, speed, true));
        if (!endOfStreamReached_.exchange(true))
            LogStream(LogLevel::Info) << "[DecodeLoop] sampled reverse reached end";
        notifyFrameReadyThrottled();
        sleepMs(2);
        return;
    }
    // Refills only below half the target, for instance below 6 when the target is 12.
    const uint64_t half = std::max<uint64_t>(queueTarget() / 2, 1);
    size_t queued = 0;
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        queued = frameQueue_.size();
    }
    if (queued >= half) {
        notifyFrameReadyThrottled();
        sleepMs(1);
        return;
    }

    RawFrame frame = takeDecodeTargetFrame();
    const int64_t i = sampledFrameIndex(start, L, k, speed, true);
    if (!decoder->seek(i)) {
        sleepMs(2);
        return;
    }
    if (!decoder->decodeNextFrame(frame)) {
        handleDecodeEnd(decoder, "reverse_sampled", false);
        return;
    }
    bool pushed = false;
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        if (decoder_.load() == decoder && !paused_.load() && !seekPending_.load()
            && playbackGeneration_.load() == g) {
            // Not corrected here: presentation corrects frames whose
            // correction generation is stale.
            frameQueue_.push_back(std::move(frame));
            // Advanced under the same lock and only with the push, so a frame dropped as stale
            // does not use up its sample. The anchor follows along, keeping decodeReverseBlock's
            // starting point just below the newest queued frame.
            sampledIndex_.store(k + 1);
            reverseNextAnchor_.store(i - 1);
            pushed = true;
        }
    }
    if (pushed)
        notifyFrameReadyThrottled();
}

// Decoders run forwards, so reverse playback seeks to the start of a block, decodes it in
// ascending order and queues it backwards. With anchor 99, target 24, 5 frames queued and a block
// size of 4, it decodes 96 to 99, queues 99, 98, 97, 96 and leaves the anchor at 95.
void PlayerEngine::decodeReverseBlock(const std::shared_ptr<Decoder>& decoder, uint64_t g)
{
    const int64_t a = reverseNextAnchor_.load();
    if (a < 0) {
        notifyFrameReadyThrottled();
        sleepMs(2);
        return;
    }
    const uint64_t T = queueTarget();
    uint64_t n = 0;
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        n = frameQueue_.size();
    }
    if (n >= std::max<uint64_t>(T / 2, 1)) {
        notifyFrameReadyThrottled();
        sleepMs(1);
        return;
    }
    const uint64_t capacity = T - n;
    // The upper bound a + 1 stops the block at frame 0: anchor 2 allows 3 frames, starting at 0,
    // and the anchor then becomes -1. As a is not negative here, the bounds are in order.
    const int64_t count = std::clamp<int64_t>(
        static_cast<int64_t>(std::min<uint64_t>(capacity, reverseBlockSize())), 1, a + 1);
    const int64_t b = a - count + 1;

    const int64_t now = steadyNowNs();
    if (now - lastReverseDecodeLogNs_.load() >= 500000000LL) {
        lastReverseDecodeLogNs_.store(now);
        LogStream(LogLevel::Info) << "[ReverseDecode] queue=" << n << " capacity=" << capacity << " blockStart=" << b
                                  << " blockCount=" << count << " nextAnchor=" << a
                                  << " estDecodeUs=" << estimatedDecodeUs_.load();
    }

    if (!decoder->seek(b)) {
        LogStream(LogLevel::Warn) << "[DecodeLoop] Reverse seek failed at blockStart=" << b;
        // Without the generation check this would overwrite the anchor set by a newer seek.
        if (playbackGeneration_.load() == g)
            reverseNextAnchor_.store(a - count); // the block is skipped
        sleepMs(2);
        return;
    }

    std::vector<RawFrame> block;
    block.reserve(static_cast<size_t>(count));
    bool stoppedEarly = false;
    int64_t spentUs = 0;
    for (int64_t j = 0; j < count; ++j) {
        RawFrame frame = takeDecodeTargetFrame();
        const auto started = SteadyClock::now();
        if (!decoder->decodeNextFrame(frame)) {
            stoppedEarly = true;
            break;
        }
        applyFrameCorrections(frame);
        // Corrections are included here, unlike in decodeSequential, so the estimate that sizes
        // the next block reflects the full cost of a reverse frame.
        spentUs += std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - started).count();
        block.push_back(std::move(frame));
    }

    if (!block.empty()) {
        // Averaged over the frames really decoded, so a block cut short still gives a per-frame
        // time: 2 frames in 20000 us count as 10000.
        updateDecodeEstimate(static_cast<uint64_t>(std::max<int64_t>(spentUs, 0)) / block.size());
        std::lock_guard<std::mutex> queue(queueMutex_);
        // A pause, seek or direction change meanwhile already cleared the
        // queue and reset the anchor: the block is stale then.
        if (decoder_.load() == decoder && playbackGeneration_.load() == g) {
            for (auto it = block.rbegin(); it != block.rend(); ++it)
                frameQueue_.push_back(std::move(*it));
        }
    }
    if (playbackGeneration_.load() == g)
        reverseNextAnchor_.store(a - count);

    if (stoppedEarly) {
        LogStream(LogLevel::Warn) << "[DecodeLoop] Reverse block decode stopped early at " << b;
        handleDecodeEnd(decoder, "reverse_block", false);
    } else {
        notifyFrameReadyThrottled();
    }
}

// Moves finished frames from the workers' map to the queue in strict index order. If 40, 41 and 43
// are ready and 40 is next, 40 and 41 move and 43 waits for 42. A failure filed for 42 likewise
// surfaces only once 41 has been handed over.
void PlayerEngine::handOverParallelFrames(uint64_t g)
{
    size_t moved = 0;
    std::optional<int> failure;
    {
        std::lock_guard<std::mutex> parallel(parallelMutex_);
        std::lock_guard<std::mutex> queue(queueMutex_);
        // A seek or pause meanwhile makes the map stale until the seek is
        // served.
        while (frameQueue_.size() < queueMax_ && playbackGeneration_.load() == g && !seekPending_.load()) {
            auto it = parallelFrames_.find(parallelConsumeIndex_);
            if (it == parallelFrames_.end()) {
                auto failed = parallelFailures_.find(parallelConsumeIndex_);
                if (failed != parallelFailures_.end()) {
                    // Only noted here and handled after both locks are released, because handling
                    // it may pause, notify and sleep, which would stall the workers.
                    failure = failed->second;
                    parallelFailures_.erase(failed);
                }
                break;
            }
            frameQueue_.push_back(std::move(it->second));
            parallelFrames_.erase(it);
            ++parallelConsumeIndex_;
            ++moved;
        }
    }
    if (moved > 0)
        parallelCv_.notify_all();
    if (failure) {
        handleDecodeEndKind(*failure, "parallel", true);
        return;
    }
    notifyFrameReadyThrottled();
    if (moved == 0)
        sleepMs(1);
}

// Asks the decoder's own error first and looks at the file only when that is inconclusive. A path
// that is missing, unreadable or not a regular file counts as a lost source; an intact file means
// the data could not be decoded. A DNG decoder offers no error code here, so its failure is taken
// as the end.
int PlayerEngine::classifyDecodeFailure(const std::shared_ptr<Decoder>& decoder)
{
    if (!decoder)
        return DecodeErrorKind;
    const auto krvc = std::dynamic_pointer_cast<KrvcDecoderBase>(decoder);
    if (!krvc)
        return isDngDecoder(decoder.get()) ? EndOfStreamKind : DecodeErrorKind;
    switch (krvc->lastError()) {
    case DecoderError::EndOfStream: return EndOfStreamKind;
    case DecoderError::SourceUnavailable: return SourceUnavailableKind;
    default: break;
    }
    const std::string& path = krvc->filePath();
    if (path.empty())
        return SourceUnavailableKind;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return SourceUnavailableKind;
    return std::filesystem::is_regular_file(status) ? DecodeErrorKind : SourceUnavailableKind;
}

void PlayerEngine::handleDecodeEnd(const std::shared_ptr<Decoder>& decoder, const char* context, bool endAllowed)
{
    handleDecodeEndKind(classifyDecodeFailure(decoder), context, endAllowed);
}

void PlayerEngine::handleDecodeEndKind(int kind, const char* context, bool endAllowed)
{
    // Playback is not paused at a regular end, as queued frames are still to be shown. Callers for
    // which an end is unexpected, such as seeks and reverse decoding, pass endAllowed as false; an
    // end of stream is then reported as a decode error.
    if (endAllowed && kind == EndOfStreamKind) {
        if (!endOfStreamReached_.exchange(true))
            LogStream(LogLevel::Info) << "[DecodeLoop] reached end of stream context=" << context
                                      << " pending final present lastPresented=" << lastPresentedIndex_.load();
        notifyFrameReadyThrottled();
        return;
    }
    LogStream(LogLevel::Error) << "[DecodeLoop] decode failure, pausing playback context=" << context
                               << " reason=" << (kind == SourceUnavailableKind ? "source_unavailable" : "decode_error");
    // Recorded before the pause, so that a status poll seeing playback paused can already find the
    // reason.
    recordPlaybackFailure(kind == SourceUnavailableKind);
    pause();
    notifyFrameReadyThrottled();
    // Slows the decode loop down after a failure, so a fault that persists does not repeat at full
    // speed.
    sleepMs(50);
}

} // namespace korvane::core
