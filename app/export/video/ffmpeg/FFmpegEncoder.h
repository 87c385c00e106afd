#pragma once
// Writes developed frames as an H.264, H.265 or ProRes video file in an MP4
// or MOV container through the FFmpeg libraries. One object serves one file:
// open, encodeFrame for every frame, then close (finished file) or closeFast
// (abandoned file). Encoded packets are written by a writer thread of the
// encoder so that disk writes never stall the encoding thread.

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/export/model/EncoderSettings.h"
#include "app/export/model/VideoCodecType.h"
#include "core/isp/RGBFrame.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace korvane::core {

class FFmpegEncoder {
public:
    // How the output file is opened and closed. The default writes through
    // settings.writeFd when it is set, else opens the path with FFmpeg's own
    // file I/O; a caller may route the bytes elsewhere.
    struct OutputIo {
        std::function<int(AVIOContext** io, const std::string& path)> open;
        std::function<int(AVIOContext** io)> close;
    };

    FFmpegEncoder();
    ~FFmpegEncoder();
    FFmpegEncoder(const FFmpegEncoder&) = delete;
    FFmpegEncoder& operator=(const FFmpegEncoder&) = delete;

    // Prepares the file for encoding; false with lastError() set on failure.
    [[nodiscard]] bool open(const EncoderSettings& settings);
    // Converts the frame into the encoder's format (fitting it into the
    // output size) and submits it; false with lastError() on failure.
    [[nodiscard]] bool encodeFrame(const RGBFrame& frame);
    // Drains the encoder, writes what is queued, the trailer and closes the
    // file; true when all of that worked (also when the encoder never opened).
    [[nodiscard]] bool close();
    // Stops at once and discards queued packets; the file has no trailer.
    void closeFast();
    // Stops and joins the writer thread, writing (false) or discarding (true)
    // the queued packets.
    void flushWriter(bool dropPending);

    // Replaces the output I/O for the next open(); empty members keep the
    // default for that operation.
    void setOutputIo(OutputIo io);

    const std::string& lastError() const { return lastError_; }
    const std::string& encoderName() const { return encoderName_; }
    int64_t packetsWritten() const { return packetsWritten_.load(); }
    int64_t frameCount() const { return frameCount_.load(); }
    const EncoderSettings& settings() const { return settings_; }
    // The opened codec context (null before open and after close).
    const AVCodecContext* codecContext() const { return codecCtx_; }

    // The RGBFrame layout code that reaches this encoder with the least work.
    int preferredInputLayout() const;
    // Whether the producer should put 10-bit samples in the upper bits of
    // their 16-bit words for the preferred layout.
    bool usesMsbAlignedSamples() const;

private:
    // "<what>: <FFmpeg's text>", marked as a full disk where the system said so.
    static std::string writeFailureText(const std::string& what, int code);
    void releaseResources();
    bool tryOpenCandidate(const std::string& name, std::vector<std::string>& tried);
    bool openOutputFile();
    bool openDescriptorOutput(); // settings_.writeFd through an I/O context of its own
    int closeOutputFile(); // 0 or FFmpeg's error code
    bool sendAndReceive(const AVFrame* frame, const std::function<void(const AVPacket*)>& sink);
    void enqueuePacket(AVPacket* packet);
    void writerLoop();
    bool convertFrame(const RGBFrame& frame);
    bool fillPadding();
    bool splitP010(const uint8_t* src, int width, int height, AVFrame* dst);

    EncoderSettings settings_;
    std::string lastError_;
    std::string encoderName_;
    AVFormatContext* formatCtx_ = nullptr;
    AVCodecContext* codecCtx_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    AVFrame* staging_ = nullptr; // 10-bit planar copy of LSB-aligned P010 input before scaling
    // Counted by the thread that encodes, read by the one that stops it
    // (closeFast() runs before that thread is joined).
    std::atomic<int64_t> frameCount_{0};

    std::thread writerThread_;
    std::mutex writerMutex_;
    std::condition_variable writerCv_;
    std::deque<AVPacket*> writerFifo_;
    std::atomic<bool> writerRunning_{false};
    std::atomic<bool> dropPending_{false};
    std::atomic<bool> writerFailed_{false};
    std::string writerError_;
    std::atomic<int64_t> pendingPackets_{0};
    std::atomic<int64_t> packetsWritten_{0};
    size_t maxPendingPackets_ = 120;
    std::atomic<bool> aborted_{false};

    OutputIo outputIo_;
    bool outputOpen_ = false;
    int outputFd_ = -1; // the copy of settings_.writeFd the output writes to

};

// Media Foundation encoders end in "_mf".
bool isMediaFoundationEncoder(const std::string& name);
// Hardware encoders: names containing videotoolbox, qsv, nvenc, amf or vaapi.
bool isHardwareEncoder(const std::string& name);

// User-facing text for an export whose encoder candidates all failed.
std::string openFailureMessage(VideoCodecType codec, int width, int height,
                               const std::vector<std::string>& tried,
                               const std::string& proresProfile);

} // namespace korvane::core
