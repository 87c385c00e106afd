#pragma once
// The playback engine of the preview: owns the clip decoder, the GPU
// developer, an optional raw corrector, the playback clock and a decode
// thread that fills a short queue of raw frames ahead of presentation.
//
// Stale work is discarded by generation counters, never by holding a lock
// across decoding: playbackGeneration_ (seek, pause, direction and source
// changes), processingGeneration_ (raw-correction settings) and
// parallelGeneration_ (restarts of parallel decode).
//
// Lock order, outermost first: seekMutex_, presentMutex_, controlMutex_,
// parallelMutex_, queueMutex_, the clock's own mutex. No path takes an
// earlier lock while holding a later one. The frame-ready callback slot and
// the presentation rate meter lock only themselves, innermost, and never
// hold their lock across a call out.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/decode/RawFrame.h"
#include "core/playback/FrameReadyCallbackSlot.h"
#include "core/playback/PlaybackClock.h"
#include "core/playback/PresentationRateMeter.h"

namespace korvane::core {

class Decoder;
class ISPProcessor;
class RawPostProcessor;

class PlayerEngine {
public:
    using FrameReadyCallback = std::function<void()>;
    using DiagnosticCallback = std::function<void(const std::string&)>;

    PlayerEngine();
    // Stops and joins the decode thread (and any parallel workers).
    ~PlayerEngine();
    PlayerEngine(const PlayerEngine&) = delete;
    PlayerEngine& operator=(const PlayerEngine&) = delete;

    // Components (user-interface thread).
    void setDecoder(std::shared_ptr<Decoder> decoder);
    void setISPProcessor(std::shared_ptr<ISPProcessor> processor);
    void setRawPostProcessor(std::shared_ptr<RawPostProcessor> processor);
    // Runs on whichever thread asks for a repaint, mostly the decode thread.
    // Returns once no call of the previous callback is running on another
    // thread, so an empty callback safely detaches the receiver. The
    // callback only posts: it must never wait for the thread that sets it.
    void setFrameReadyCallback(FrameReadyCallback callback);
    void setRawPostProcessDiagnosticCallback(DiagnosticCallback callback);
    // While set, the throttled frame-ready notification calls no callback:
    // the view then drives its own repaints. Any thread.
    void setFrameReadySuppressed(bool suppressed) { frameReadySuppressed_.store(suppressed); }
    bool frameReadySuppressed() const { return frameReadySuppressed_.load(); }

    // Playback parameters.
    void setPlayRange(int64_t start, int64_t end);
    void setPlaybackSpeedFactor(double factor);
    void setPlaybackDirection(int direction);
    void setReverse(bool reverse);
    void setTargetFps(double fps);
    void updatePlaybackRateFromEstimate(bool force);

    // Accessors (any thread).
    int64_t currentFrameIndex() const;
    int64_t playbackPositionUs() const;
    int64_t durationUs() const;
    double effectiveFps() const;
    int videoWidth() const;
    int videoHeight() const;
    bool isVideoPipelineInitialized() const;
    bool isPlaying() const;
    bool isReverse() const;
    int directionSign() const;

    // Must run with the developer's GL context current.
    bool initializeVideoPipeline(int width, int height);

    // Transport.
    void play();
    void pause();
    void stop();
    // A request served by the decode thread; with wait, and only while
    // paused, waits up to 500 ms for it, but not while the decode thread
    // has not served the seek an earlier wait gave up on (its clip's share
    // does not answer): steps then cost the caller nothing.
    void seek(int64_t frameIndex, bool wait = false);
    void seekAndWait(int64_t frameIndex);
    // True while the start-up buffer still holds the clock back.
    bool updateStartupBuffer();
    // Has the clip decoder read up to count frames ahead into the file cache.
    uint64_t warmUpDecoderReads(uint64_t count);

    // Presentation (preview paint, GUI thread, the developer's GL context
    // current): takes the frame due by the clock, has it corrected and
    // developed, and returns the developed texture (0: nothing to draw).
    unsigned render();
    // A copy of the frame on screen (waits while a render runs).
    RawFrame lastPresentedFrame() const;
    // Develops the presented frame again (development settings changed).
    void requestRender();
    // Runs the raw corrections again as well (correction settings changed).
    void invalidateProcessedFrame();
    // Grows by one for every frame developed for display.
    uint64_t presentedFrameCount() const { return presentedFrameCount_.load(); }
    // Index of the frame last developed for display (-1 before the first).
    int64_t lastPresentedIndex() const { return lastPresentedIndex_.load(); }

    // Playback status for the window's periodic update (any thread, no
    // lock; written by the engine's threads).
    enum PlaybackFailure : int {
        PlaybackFailureNone = 0,
        PlaybackFailureSourceUnavailable = 1,
        PlaybackFailureDecodeError = 2,
    };
    // play() was asked for and the clock waits for the start-up buffer.
    bool isStartupBuffering() const;
    // Playback presented the end of the play range and paused there; the
    // next play, a seek, a direction change or a new decoder clears it.
    bool isEndOfStreamReached() const;
    // Why the decode thread paused playback: a PlaybackFailure value. Stays
    // set until reset or until a decoder is installed.
    int playbackFailureCode() const;
    void resetPlaybackFailureCode();
    // Frames per second that presentation reached while playing; 0 while
    // paused and before the first measurement.
    double measuredPresentationFps() const;

private:
    friend class PlayerEngineTestAccess;

    using SteadyClock = std::chrono::steady_clock;

    // Shared internals.
    void notifyFrameReadyThrottled();
    void bumpPlaybackGeneration(bool resumeClock);
    void clearFrameQueue(); // queueMutex_ held
    // Keeps a spent frame for the decode thread to reuse its buffers.
    void recycleFrameLocked(RawFrame&& frame); // queueMutex_ held
    void stopParallelDecode();
    std::shared_ptr<Decoder> currentDecoder() const;
    int64_t frameIndexForPosition(int64_t positionUs) const;
    int64_t frameTimeUs(int64_t frameIndex) const; // trunc(n / f * 1e6)
    int64_t frameTimeMulUs(int64_t frameIndex) const; // trunc(n * 1e6 / f)
    void resetReversePacing(int64_t startFrame);
    static int64_t steadyNowNs();

    // Decode loop.
    void decodeLoop();
    uint64_t queueTarget() const;
    uint64_t reverseBlockSize() const;
    void serveSeek(const std::shared_ptr<Decoder>& decoder, uint64_t generation, bool reverse);
    void decodeSequential(const std::shared_ptr<Decoder>& decoder, uint64_t generation);
    void decodeSampledReverse(const std::shared_ptr<Decoder>& decoder, uint64_t generation);
    void decodeReverseBlock(const std::shared_ptr<Decoder>& decoder, uint64_t generation);
    void handOverParallelFrames(uint64_t generation);
    RawFrame takeDecodeTargetFrame();
    void updateDecodeEstimate(uint64_t measuredUs);
    void handleDecodeEnd(const std::shared_ptr<Decoder>& decoder, const char* context, bool endAllowed);
    // kind: a value of classifyDecodeFailure.
    void handleDecodeEndKind(int kind, const char* context, bool endAllowed);
    static int classifyDecodeFailure(const std::shared_ptr<Decoder>& decoder);

    // Playback status.
    void recordPlaybackFailure(bool sourceUnavailable);
    void restartPresentationRate();

    // Corrections.
    void applyFrameCorrections(RawFrame& frame);
    // GUI thread with the developer's GL context current.
    void developFrame(const RawFrame& frame);

    // Parallel decode.
    using WorkerDecoderFactory = std::function<std::shared_ptr<Decoder>(const std::string& path)>;
    struct ParallelWorker;
    void configureParallelDecode();
    void parallelDecodeWorker();
    bool openWorkerDecoderAt(ParallelWorker& worker, int64_t start);
    // Files a failed index for the consumer (a decode end there); false
    // when the generation moved on meanwhile.
    bool fileParallelFailure(int64_t index, uint64_t generation, int kind);
    void resetParallelDecode(int64_t startIndex); // parallelMutex_ held

    std::mutex controlMutex_;
    std::atomic<bool> startupBuffering_{false};
    std::atomic<uint64_t> startupTargetFrames_{0};
    SteadyClock::time_point startupStartTime_{};
    std::atomic<uint64_t> playbackGeneration_{0};

    // Replaced under presentMutex_ and queueMutex_; read lock-free by the
    // accessors so that no reader depends on the lock order.
    std::atomic<std::shared_ptr<Decoder>> decoder_;
    std::atomic<std::shared_ptr<ISPProcessor>> ispProcessor_;
    std::shared_ptr<RawPostProcessor> rawPostProcessor_;
    std::atomic<uint64_t> processingGeneration_{1};

    PlaybackClock clock_;
    std::atomic<double> targetFps_{24.0};
    std::atomic<bool> targetFpsEnabled_{false};
    std::atomic<double> speedFactor_{1.0};
    std::atomic<int> direction_{1};
    std::atomic<int64_t> playStartFrameIndex_{0};
    std::atomic<int64_t> rangeStart_{0};
    std::atomic<int64_t> rangeEnd_{-1};

    std::deque<RawFrame> frameQueue_;
    mutable std::mutex queueMutex_;
    uint64_t queueMax_ = 8;
    uint64_t reverseQueueMax_ = 24;
    std::atomic<int64_t> reverseNextAnchor_{-1};
    std::atomic<int64_t> reverseRestartFrame_{-1};
    std::vector<RawFrame> framePool_;
    std::atomic<uint64_t> framePoolMax_{16}; // raised while parallel decode runs
    uint64_t framePoolMaxSerial_ = 10;

    std::thread decodeThread_;
    std::vector<std::thread> parallelWorkers_;
    std::atomic<bool> parallelDecodeEnabled_{false};
    std::atomic<bool> parallelStop_{false};
    std::atomic<uint64_t> parallelGeneration_{0};
    std::atomic<int64_t> parallelDispatchIndex_{0};
    int64_t parallelConsumeIndex_ = 0;
    int parallelThreadCount_ = 1;
    uint64_t parallelPrefetch_ = 20;
    uint64_t parallelChunk_ = 4;
    std::mutex parallelMutex_;
    std::condition_variable parallelCv_;
    std::map<int64_t, RawFrame> parallelFrames_;
    // Indices a worker failed to produce, with the failure kind; the
    // consumer treats reaching one as the end of decoding.
    std::map<int64_t, int> parallelFailures_;
    // Makes the workers' decoders; empty: the decoder factory. parallelMutex_
    WorkerDecoderFactory workerDecoderFactory_;
    // Environment-derived settings, read again when the decoder or the
    // playback generation changes.
    const Decoder* parallelConfigDecoder_ = nullptr;
    uint64_t parallelConfigGeneration_ = ~uint64_t(0);
    int parallelConfigThreads_ = 1;
    uint64_t parallelConfigPrefetch_ = 32;
    uint64_t parallelConfigChunk_ = 4;
    bool parallelConfigRebuiltAllowed_ = false;

    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> seekPending_{false};
    std::atomic<int64_t> seekTarget_{0};
    std::atomic<bool> paused_{true};

    mutable std::mutex presentMutex_;
    RawFrame presentedFrame_;
    std::atomic<bool> hasPresentedFrame_{false};
    std::atomic<bool> processedFrameValid_{false};
    std::condition_variable seekCv_;
    std::mutex seekMutex_;
    std::atomic<bool> seekDone_{false};
    std::atomic<bool> seekWaitGaveUp_{false};

    FrameReadyCallbackSlot frameReadyCallback_;
    DiagnosticCallback rawPostProcessDiagnosticCallback_;
    std::string lastRawPostProcessDiagnostic_;
    std::string lastServoBypassKey_;

    std::atomic<int64_t> lastFrameReadyNotifyNs_{0};
    std::atomic<bool> frameReadySuppressed_{false};
    std::atomic<int64_t> lastReverseDecodeLogNs_{0};
    std::atomic<int64_t> lastReverseStallLogNs_{0};
    std::atomic<int64_t> lastRenderCallNs_{0};
    std::atomic<bool> pipelineInitialized_{false};
    std::atomic<uint64_t> presentedFrameCount_{0};
    std::atomic<int64_t> lastPresentedIndex_{-1};
    std::atomic<bool> endPresented_{false};
    std::atomic<bool> endOfStreamReached_{false};
    std::atomic<bool> redrawRequested_{false};
    std::atomic<uint64_t> estimatedDecodeUs_{12000};
    std::atomic<double> appliedRate_{1.0};
    std::atomic<int64_t> sampledIndex_{0};
    std::atomic<int64_t> lastSampledFrame_{-1};
    std::atomic<int64_t> lastReversePacingNs_{0};
    std::atomic<double> reversePresentCredit_{0.0};

    std::atomic<int> playbackFailureCode_{PlaybackFailureNone};
    PresentationRateMeter presentationRate_;
};

} // namespace korvane::core
