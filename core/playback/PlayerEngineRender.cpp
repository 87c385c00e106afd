// Presentation of PlayerEngine: on every repaint of the preview, the frame
// due by the playback clock is taken from the queue (late frames go back to
// the pool), corrected when its corrections are stale, developed and kept as
// the presented frame; the end of the play range pauses playback once.

#include "core/playback/PlayerEngine.h"

#include <algorithm>
#include <cmath>

#include "common/Logging.h"
#include "core/decode/Decoder.h"
#include "core/isp/ISPProcessor.h"

namespace korvane::core {

namespace {

constexpr int64_t kStallLogIntervalNs = 500000000LL;

} // namespace

// Returns the texture to draw, or 0 when there is none. presentMutex_ is held throughout, because
// presentedFrame_ is moved, corrected and developed here; queueMutex_ is taken second and for
// short stretches, so code that needs both has to lock them in this order.
unsigned PlayerEngine::render()
{
    std::lock_guard<std::mutex> present(presentMutex_);
    const std::shared_ptr<ISPProcessor> isp = ispProcessor_.load();
    const std::shared_ptr<Decoder> decoder = currentDecoder();

    if (!pipelineInitialized_.load() && decoder && isp) {
        const int w = decoder->width();
        const int h = decoder->height();
        LogStream(LogLevel::Info) << "[PlayerEngine::render] Auto-initializing video pipeline "
                                  << "(" << w << "x" << h << ")";
        if (!initializeVideoPipeline(w, h))
            return 0;
    }

    // While the start-up buffer fills, the queue is left alone.
    if (updateStartupBuffer()) {
        if (isp && pipelineInitialized_.load() && processedFrameValid_.load()) {
            const unsigned texture = isp->outputTexture();
            processedFrameValid_.store(texture != 0);
            return texture;
        }
        return 0;
    }

    // Read before the queue is touched: if the generation has changed by the time a frame is
    // taken, that frame belongs to superseded playback and is neither presented nor tested for the
    // end of the range.
    const uint64_t generation = playbackGeneration_.load();
    const bool reverse = direction_.load() == -1;
    const bool paused = paused_.load();
    const int64_t now = steadyNowNs();
    const int64_t desired = frameIndexForPosition(clock_.positionUs());
    int64_t renderCallGapMs = 0;
    if (reverse) {
        const int64_t previous = lastRenderCallNs_.exchange(now);
        if (previous != 0 && previous <= now)
            renderCallGapMs = (now - previous) / 1000000;
    }

    RawFrame taken;
    bool haveTaken = false;
    size_t queueSeen = 0;
    double pacingWaitMs = 0.0;
    std::vector<RawFrame> overflow; // destroyed after the queue lock is released
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        // Frames go to the pool up to framePoolMax_; the rest wait in overflow, so that freeing
        // them does not hold up threads waiting for queueMutex_.
        const auto drop = [&](RawFrame&& frame) {
            if (framePool_.size() < framePoolMax_.load())
                framePool_.push_back(std::move(frame));
            else
                overflow.push_back(std::move(frame));
        };
        queueSeen = frameQueue_.size();
        if (!frameQueue_.empty()) {
            if (paused) {
                // While paused, the frame is copied and stays in the queue; comparing the indexes
                // keeps further repaints from developing the same frame again.
                const RawFrame& candidate = reverse ? frameQueue_.front() : frameQueue_.back();
                if (!hasPresentedFrame_.load() || candidate.frameIndex != presentedFrame_.frameIndex) {
                    taken = candidate;
                    haveTaken = true;
                }
            } else if (!reverse) {
                const int64_t end = rangeEnd_.load();
                // With desired 12 and frames 10 to 13 queued, 10 and 11 go to the pool, 12 is kept
                // and 13 stays for a later repaint. The break stops at the first frame at or past
                // the range end, so a late repaint cannot skip over it.
                while (!frameQueue_.empty() && frameQueue_.front().frameIndex <= desired) {
                    if (haveTaken)
                        drop(std::move(taken));
                    taken = std::move(frameQueue_.front());
                    frameQueue_.pop_front();
                    haveTaken = true;
                    if (taken.frameIndex >= end)
                        break;
                }
            } else {
                // Reverse presentation is paced by time: one frame per
                // interval, with at most three frames of credit after a gap.
                const double rate = std::fabs(appliedRate_.load()) * effectiveFps();
                // 24 frames per second give an interval of about 41.7 ms. The bounds hold it
                // between 1 ms and 1 s, so a rate of 0 cannot divide by zero.
                const double interval = std::max(1000000.0, 1000000000.0 / std::max(1.0, rate));
                const int64_t last = lastReversePacingNs_.load();
                // With no earlier time stored, the credit is 1 and a frame is shown at once. A gap
                // of 100 ms at 41.7 ms per frame adds 2.4; one frame is taken now and the rest
                // carries over to the next repaints.
                double credit = last != 0 && last < now
                                    ? reversePresentCredit_.load() + static_cast<double>(now - last) / interval
                                    : 1.0;
                credit = std::clamp(credit, 0.0, 3.0);
                // Stored on repaints that take no frame too, or the same stretch of time would be
                // credited twice.
                lastReversePacingNs_.store(now);
                if (credit >= 1.0) {
                    reversePresentCredit_.store(std::max(0.0, credit - 1.0));
                    taken = std::move(frameQueue_.front());
                    frameQueue_.pop_front();
                    haveTaken = true;
                } else {
                    reversePresentCredit_.store(credit);
                    pacingWaitMs = interval * std::clamp(1.0 - credit, 0.0, 1.0) / 1000000.0;
                }
            }
        }
    }

    bool developed = false;
    bool presented = false;
    if (haveTaken && playbackGeneration_.load() == generation) {
        if (taken.correctionGeneration != processingGeneration_.load())
            applyFrameCorrections(taken);
        RawFrame previous;
        const bool hadPrevious = hasPresentedFrame_.load();
        if (hadPrevious)
            previous = std::move(presentedFrame_);
        presentedFrame_ = std::move(taken);
        hasPresentedFrame_.store(true);
        // The settings may have changed while the frame was corrected.
        if (presentedFrame_.correctionGeneration != processingGeneration_.load())
            applyFrameCorrections(presentedFrame_);
        if (isp) {
            // Cleared before developing: a request that arrives during the work stays set for the
            // next repaint, while clearing it afterwards would lose it.
            redrawRequested_.store(false);
            developFrame(presentedFrame_);
            developed = true;
        }
        lastPresentedIndex_.store(presentedFrame_.frameIndex);
        presentedFrameCount_.fetch_add(1);
        if (reverse && now - lastReverseStallLogNs_.load() >= kStallLogIntervalNs)
            lastReverseStallLogNs_.store(now);
        if (hadPrevious) {
            std::lock_guard<std::mutex> queue(queueMutex_);
            if (framePool_.size() < framePoolMax_.load())
                framePool_.push_back(std::move(previous));
            else
                overflow.push_back(std::move(previous));
        }
        presented = true;
        if (!paused)
            presentationRate_.notePresented(now);
    }

    if (!presented) {
        // The exchange stands last so that a request is used up only when it can be served here;
        // during playback it stays set until the next frame is developed.
        if (paused_.load() && hasPresentedFrame_.load() && isp && redrawRequested_.exchange(false)) {
            if (presentedFrame_.correctionGeneration != processingGeneration_.load())
                applyFrameCorrections(presentedFrame_);
            developFrame(presentedFrame_);
            developed = true;
            presentedFrameCount_.fetch_add(1);
        } else if (reverse && !paused_.load() && now - lastReverseStallLogNs_.load() >= kStallLogIntervalNs) {
            lastReverseStallLogNs_.store(now);
            const uint64_t decodeUs = std::max<uint64_t>(estimatedDecodeUs_.load(), 1000);
            LogStream(LogLevel::Info) << "[ReverseRender] stalled desiredIndex=" << desired
                                      << " lastPresented=" << lastPresentedIndex_.load() << " queue=" << queueSeen
                                      << " nextDecode=" << reverseNextAnchor_.load()
                                      << " sustainableFps=" << std::max<uint64_t>(1, 1000000 / decodeUs)
                                      << " pacingWaitMs=" << pacingWaitMs << " renderCallGapMs=" << renderCallGapMs;
        }
    }

    // End of the play range.
    if (!paused_.load() && decoder && playbackGeneration_.load() == generation) {
        const int64_t n = decoder->frameCount();
        const int64_t last = lastPresentedIndex_.load();
        const bool atEnd = reverse ? last <= rangeStart_.load() : last >= rangeEnd_.load();
        if (n > 0 && last >= 0 && last < n && !seekPending_.load() && atEnd) {
            LogStream(LogLevel::Info) << "[PlayerEngine] EOS Reached. LastPresented=" << last;
            // presentMutex_ is still held here and std::mutex is not recursive, so neither pause()
            // nor the callback may call render() or lastPresentedFrame() directly on this thread.
            pause();
            endPresented_.store(true);
            endOfStreamReached_.store(false);
            if (const std::shared_ptr<const FrameReadyCallback> callback = frameReadyCallback_.load();
                callback && *callback)
                (*callback)();
        }
    }

    // With no new frame the last developed texture is returned again, so a repaint between two
    // frames does not go blank. A texture of 0 clears the flag, and later repaints return 0 until
    // a frame is developed.
    if (isp && pipelineInitialized_.load() && (developed || processedFrameValid_.load())) {
        const unsigned texture = isp->outputTexture();
        processedFrameValid_.store(texture != 0);
        return texture;
    }
    return 0;
}

RawFrame PlayerEngine::lastPresentedFrame() const
{
    std::lock_guard<std::mutex> present(presentMutex_);
    return presentedFrame_;
}

void PlayerEngine::requestRender()
{
    // Set before the callback is notified, so that the repaint it triggers finds the request.
    redrawRequested_.store(true);
    const std::shared_ptr<const FrameReadyCallback> callback = frameReadyCallback_.load();
    if (callback && *callback)
        notifyFrameReadyThrottled();
}

// Makes corrected frames stale by moving processingGeneration_ on; render() compares a frame's own
// number with it and corrects again on a mismatch, so the queued frames need no visit here.
void PlayerEngine::invalidateProcessedFrame()
{
    processingGeneration_.fetch_add(1);
    {
        // Scoped so that queueMutex_ is free before requestRender(): a callback that repaints at
        // once would need it.
        std::lock_guard<std::mutex> queue(queueMutex_);
        lastRawPostProcessDiagnostic_.clear();
        lastServoBypassKey_.clear();
    }
    requestRender();
}

} // namespace korvane::core
