/*
 * Runs the player engine in tests with scripted input and without a graphics device. A test hands
 * the engine a scripted decoder and a recording image processor, then plays or seeks; the engine's
 * decode thread calls the decoder and the frames collect in the engine's queue. The access class
 * reads and changes that queue, the frame pool and several atomics from the test thread, taking
 * the queue mutex for the queue and the pool. The fakes keep histories under their own mutexes, so
 * requests can be compared with results. Since decoding runs concurrently, progress is awaited by
 * polling or by a seek hook.
 */
#pragma once
// Doubles for the player engine tests: a scripted KRVC decoder, an ISP that
// only records its initialisation, and the engine's test access (the queue
// is drained here the way presentation would take frames).

#include "core/decode/KrvcDecoderBase.h"
#include "core/isp/ISPProcessor.h"
#include "core/playback/PlayerEngine.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvane::core {

// Holds no state of its own; each call works on the engine passed in. Single values are separate
// atomic loads, so two calls in a row may straddle a change made by the decode thread.
class PlayerEngineTestAccess {
public:
    using WorkerDecoderFactory = PlayerEngine::WorkerDecoderFactory;

    static std::shared_ptr<ISPProcessor> isp(PlayerEngine& e) { return e.ispProcessor_.load(); }

    // Copies the indices out under the lock, front first, so the list is one consistent snapshot
    // even while the decode thread appends.
    static std::vector<int64_t> queuedIndices(PlayerEngine& e)
    {
        std::lock_guard<std::mutex> lock(e.queueMutex_);
        std::vector<int64_t> out;
        for (const RawFrame& f : e.frameQueue_)
            out.push_back(f.frameIndex);
        return out;
    }
    static size_t queueSize(PlayerEngine& e)
    {
        std::lock_guard<std::mutex> lock(e.queueMutex_);
        return e.frameQueue_.size();
    }
    // Takes the front frame, as presentation does.
    static std::optional<RawFrame> popFront(PlayerEngine& e)
    {
        // The empty check and the removal share one lock, so the frame that was seen is the frame
        // that is taken.
        std::lock_guard<std::mutex> lock(e.queueMutex_);
        if (e.frameQueue_.empty())
            return std::nullopt;
        // Moved out before pop_front, which destroys the element. The buffers change owner without
        // gaining a reference, which matters later for reuse by use count.
        RawFrame f = std::move(e.frameQueue_.front());
        e.frameQueue_.pop_front();
        return f;
    }
    static void recycle(PlayerEngine& e, RawFrame frame)
    {
        // recycleFrameLocked takes no lock here by itself as far as callers are concerned: it is
        // called with queueMutex_ held.
        std::lock_guard<std::mutex> lock(e.queueMutex_);
        e.recycleFrameLocked(std::move(frame));
    }
    static int64_t reverseNextAnchor(PlayerEngine& e) { return e.reverseNextAnchor_.load(); }
    static int64_t rangeStart(PlayerEngine& e) { return e.rangeStart_.load(); }
    static int64_t rangeEnd(PlayerEngine& e) { return e.rangeEnd_.load(); }
    static double speedFactor(PlayerEngine& e) { return e.speedFactor_.load(); }
    static bool startupBuffering(PlayerEngine& e) { return e.startupBuffering_.load(); }
    static uint64_t startupTargetFrames(PlayerEngine& e) { return e.startupTargetFrames_.load(); }
    static bool seekPending(PlayerEngine& e) { return e.seekPending_.load(); }
    static bool endOfStreamReached(PlayerEngine& e) { return e.endOfStreamReached_.load(); }
    static int64_t seekTarget(PlayerEngine& e) { return e.seekTarget_.load(); }
    static uint64_t queueTarget(PlayerEngine& e) { return e.queueTarget(); }
    static uint64_t reverseBlockSize(PlayerEngine& e) { return e.reverseBlockSize(); }
    static void notifyFrameReady(PlayerEngine& e) { e.notifyFrameReadyThrottled(); }
    // Forgets the measured presentation rate, as a play or a pause does.
    static void restartPresentationRate(PlayerEngine& e) { e.restartPresentationRate(); }

    // Presentation without a clip: the decode thread idles, so the test
    // owns the queue, the clock and the playing state.
    static void enqueue(PlayerEngine& e, RawFrame frame)
    {
        std::lock_guard<std::mutex> lock(e.queueMutex_);
        e.frameQueue_.push_back(std::move(frame));
    }
    static std::vector<int64_t> poolIndices(PlayerEngine& e)
    {
        std::lock_guard<std::mutex> lock(e.queueMutex_);
        std::vector<int64_t> out;
        for (const RawFrame& f : e.framePool_)
            out.push_back(f.frameIndex);
        return out;
    }
    // Flips only the paused flag; none of the other work of play() or pause() is done.
    static void setPlaying(PlayerEngine& e, bool playing) { e.paused_.store(!playing); }
    static void setRange(PlayerEngine& e, int64_t start, int64_t end)
    {
        // Two separate stores without a range check: a concurrent reader may see the new start
        // with the old end, so use it while the decode thread idles.
        e.rangeStart_.store(start);
        e.rangeEnd_.store(end);
    }
    // Puts the clock a little past the start of the frame.
    static void setClockToFrame(PlayerEngine& e, int64_t index)
    {
        // The offset is 1 ms: a frame starting at 83333 us puts the clock at 84333 us. The frame
        // has to last longer than that for the clock to lie inside it.
        e.clock_.setPositionUs(e.frameTimeUs(index) + 1000);
    }
    static bool endPresented(PlayerEngine& e) { return e.endPresented_.load(); }
    // What the preview reads of presentation, set without presenting.
    static void setPresentedFrameCount(PlayerEngine& e, uint64_t count) { e.presentedFrameCount_.store(count); }
    static void setLastPresentedIndex(PlayerEngine& e, int64_t index) { e.lastPresentedIndex_.store(index); }

    // Corrections and development of one frame.
    static void applyCorrections(PlayerEngine& e, RawFrame& frame) { e.applyFrameCorrections(frame); }
    static void develop(PlayerEngine& e, const RawFrame& frame) { e.developFrame(frame); }

    // Parallel decode.
    static void setWorkerDecoderFactory(PlayerEngine& e, WorkerDecoderFactory factory)
    {
        std::lock_guard<std::mutex> lock(e.parallelMutex_);
        e.workerDecoderFactory_ = std::move(factory);
    }
    static bool parallelEnabled(PlayerEngine& e) { return e.parallelDecodeEnabled_.load(); }
    static size_t parallelWorkerCount(PlayerEngine& e) { return e.parallelWorkers_.size(); }
};

namespace fakes {

// A KRVC decoder over a clip of `frames` frames of tiny sample planes. The
// engine's decode thread drives it while tests read what it was asked.
class ScriptedDecoder : public KrvcDecoderBase {
public:
    // Tests fill this with designated initializers such as .frames, .path, .failFrom, which must
    // follow declaration order, so moving a field can break their build.
    struct Script {
        int64_t frames = 100;
        int width = 64;
        int height = 32;
        double fps = 24.0;
        std::string path = {};
        int64_t failFrom = -1; // decodes of this index and later fail with DecodeFailed
        // Slept before the failure and end checks, so failing calls take this long as well.
        int decodeDelayMs = 0;
        // Geometry and raw parameters of the delivered frames.
        int frameWidth = 8;
        // The delivered plane is 8 x 4 = 32 samples by default, independent of the 64 x 32 the
        // decoder reports through width() and height().
        int frameHeight = 4;
        int32_t cfaPattern = CfaUnknown;
        int32_t iso = 0;
        // Sample i of frame `index`; by default every sample holds the index.
        std::function<uint16_t(int64_t index, size_t i)> sample = {};
    };

    explicit ScriptedDecoder(Script s) : script_(std::move(s)) {}

    bool open(const std::string&) override { return true; }
    void close() override {}

    // Records the request before checking it, so refused seeks show up in seeks() too. An index
    // outside the clip returns false and leaves position and last error as they were.
    bool seek(int64_t frameIndex) override
    {
        std::function<void(int64_t)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seeks_.push_back(frameIndex);
            // The hook is copied under the lock and run without it. A hook may block for long, and
            // seeks() or setOnSeek() called meanwhile from the test would otherwise block with it.
            hook = onSeek_;
        }
        if (hook)
            hook(frameIndex);
        if (frameIndex < 0 || frameIndex >= script_.frames)
            return false;
        position_ = frameIndex;
        lastError_ = 0;
        return true;
    }

    // Delivers the frame at the current position and then advances. A failed call does not
    // advance, so calling again fails the same way until a seek moves the position.
    bool decodeNextFrame(RawFrame& out) override
    {
        // A delivered frame refers to one buffer twice, through samples and sourceSamples.
        // Dropping the second reference first lets the use count fall from 2 to 1; otherwise the
        // reuse test below would fail for such a frame.
        out.sourceSamples.reset();
        if (script_.decodeDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(script_.decodeDelayMs));
        // Checked before the end of the clip, so a failure index at or below the position wins.
        // With failFrom 5, frames 0 to 4 decode and the sixth call fails.
        if (script_.failFrom >= 0 && position_ >= script_.failFrom) {
            lastError_ = DecoderError::DecodeFailed;
            return false;
        }
        if (position_ >= script_.frames) {
            lastError_ = DecoderError::EndOfStream;
            return false;
        }
        const size_t count = static_cast<size_t>(script_.frameWidth) * static_cast<size_t>(script_.frameHeight);
        // A count of 1 means nobody else can see the buffer, so overwriting it is invisible
        // elsewhere. A shared buffer is left to its other holders and a new one is allocated.
        if (out.samples && out.samples.use_count() == 1) {
            reused_.fetch_add(1);
            out.samples->resize(count);
        } else {
            out.samples = std::make_shared<std::vector<uint16_t>>(count);
        }
        if (script_.sample) {
            for (size_t i = 0; i < count; ++i)
                (*out.samples)[i] = script_.sample(position_, i);
        } else {
            // Keeps the value within the 10 bits reported by bitDepth(): frame 5 is filled with 5,
            // frame 1030 with 6.
            std::fill(out.samples->begin(), out.samples->end(), static_cast<uint16_t>(position_ & 0x3ff));
        }
        // Both pointers share the buffer until a correction gives samples a copy of its own.
        out.sourceSamples = out.samples;
        out.width = script_.frameWidth;
        out.height = script_.frameHeight;
        out.stride = script_.frameWidth;
        out.cfaPattern = script_.cfaPattern;
        out.iso = script_.iso;
        out.frameIndex = position_;
        // The division is done in double and then truncated: at 24 fps frame 1 gets 41666 us and
        // frame 3 gets 125000 us.
        out.timestampUs = static_cast<int64_t>(position_ * 1000000 / script_.fps);
        {
            // Reached only by successful decodes, so decoded() lists delivered frames and not
            // attempts.
            std::lock_guard<std::mutex> lock(mutex_);
            decoded_.push_back(position_);
        }
        ++position_;
        lastError_ = 0;
        return true;
    }

    int width() const override { return script_.width; }
    int height() const override { return script_.height; }
    int bitDepth() const override { return 10; }
    int64_t frameCount() const override { return script_.frames; }
    double fps() const override { return script_.fps; }
    bool reservedFlag() const override { return false; }

    CINEMADNG_HEADER cinemaDngHeader() const override { return CINEMADNG_HEADER(); }
    const std::string& filePath() const override { return script_.path; }
    const char* backendName() const override { return "scripted"; }
    int lastError() const override { return lastError_; }
    void clearError() override { lastError_ = 0; }

    // Runs on the decode thread at every seek, before it takes effect.
    void setOnSeek(std::function<void(int64_t)> hook)
    {
        // Replaces the hook for later seeks; a seek that already copied the old one still runs it.
        std::lock_guard<std::mutex> lock(mutex_);
        onSeek_ = std::move(hook);
    }
    std::vector<int64_t> seeks() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seeks_;
    }
    std::vector<int64_t> decoded() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return decoded_;
    }
    int reusedBuffers() const { return reused_.load(); }

    // Equals the default plane of 8 x 4 and does not follow a script that sets another frame size.
    static constexpr size_t kSamples = 32;

private:
    Script script_;
    std::atomic<int64_t> position_{0};
    std::atomic<int> lastError_{0};
    // Guards both histories and the hook; mutable because the const getters lock it.
    mutable std::mutex mutex_;
    std::vector<int64_t> seeks_;
    std::vector<int64_t> decoded_;
    std::function<void(int64_t)> onSeek_;
    std::atomic<int> reused_{0};
};

// Records initialisation and the frames it was asked to develop; its
// output texture exists once a frame was developed.
class FakeIsp : public ISPProcessor {
public:
    // Differs from 0, which outputTexture() returns before the first developed frame.
    static constexpr unsigned kTexture = 7;

    // Passing false makes initialize() report failure; the requested size is recorded either way.
    explicit FakeIsp(bool initOk = true) : initOk_(initOk) {}
    bool initialize(int width, int height) override
    {
        lastWidth = width;
        lastHeight = height;
        return initOk_;
    }
    void process(const RawFrame& frame) override
    {
        // Frames may be developed on one thread while a test reads the list on another.
        std::lock_guard<std::mutex> lock(mutex_);
        developed_.push_back(frame.frameIndex);
    }
    unsigned outputTexture() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return developed_.empty() ? 0 : kTexture;
    }
    std::vector<int64_t> developed() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return developed_;
    }
    bool readPixels(RGBFrame&) override { return false; }
    void setParams(const ISPParams& p) override { params_ = p; }
    ISPParams params() const override { return params_; }

    int lastWidth = 0;
    int lastHeight = 0;

private:
    bool initOk_;
    ISPParams params_;
    mutable std::mutex mutex_;
    std::vector<int64_t> developed_;
};

// Polls until pred holds; false on time-out.
inline bool waitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000))
{
    // A steady clock keeps the time-out unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, for a condition that came true during the final sleep; it also gives a zero
    // time-out one check.
    return pred();
}

} // namespace fakes
} // namespace korvane::core
