// FFmpegEncoder: submitting frames, the packet FIFO with its writer thread,
// the writer flush and the two ways of closing.
#include "app/export/video/ffmpeg/FFmpegEncoder.h"

#include <chrono>
#include <exception>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "app/export/disk/DiskFullText.h"
#include "common/Logging.h"

namespace korvane::core {

namespace {

// The buffer starts zeroed, so the result is a terminated string whatever av_strerror does with
// the code.
std::string errText(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof(buf));
    return buf;
}

// Uses the steady clock, so a change of the system time cannot distort the durations that get
// logged. The cast truncates: 1999 microseconds give 1.
int64_t msSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
        .count();
}

} // namespace

// FFmpeg returns system errors as negated errno values, while the disk-full helpers take the plain
// errno, hence AVUNERROR. On Linux a full disk arrives as -28 and is passed on as 28 (ENOSPC).
// Other codes get FFmpeg's own description after the text.
std::string FFmpegEncoder::writeFailureText(const std::string& what, int code)
{
    if (korvane::app::isDiskFullErrno(AVUNERROR(code)))
        return korvane::app::withDiskFullCause(what, AVUNERROR(code));
    return what + ": " + errText(code);
}

bool FFmpegEncoder::encodeFrame(const RGBFrame& frame)
{
    if (!codecCtx_)
        return false;
    if (!convertFrame(frame))
        return false;
    // The number is taken only once the conversion has succeeded, so a frame that fails to convert
    // leaves no gap in the timestamps: 0, 1, 2 and so on, in units of frames.
    frame_->pts = frameCount_.fetch_add(1);
    bool cloneFailed = false;
    // One frame may yield no packet, one or several, since an encoder can hold frames back. The
    // sink returns nothing, so a failed clone is carried out through cloneFailed.
    const bool ok = sendAndReceive(frame_, [this, &cloneFailed](const AVPacket* packet) {
        // sendAndReceive reuses its packet and drops its contents after the sink returns. The
        // writer thread runs later and needs a packet of its own, which enqueuePacket then takes
        // over.
        AVPacket* copy = av_packet_clone(packet);
        if (!copy) {
            lastError_ = "Failed to clone packet for async writing";
            LogStream(LogLevel::Error) << lastError_;
            cloneFailed = true;
            return;
        }
        enqueuePacket(copy);
    });
    return ok && !cloneFailed;
}

// Sends one frame, then hands the packets that are ready to the sink. A null frame tells the
// encoder that no more input follows, and the loop then collects what it still holds. Emptying the
// encoder down to EAGAIN also leaves it ready to accept the next frame.
bool FFmpegEncoder::sendAndReceive(const AVFrame* frame,
                                   const std::function<void(const AVPacket*)>& sink)
{
    if (avcodec_send_frame(codecCtx_, frame) < 0) {
        LogStream(LogLevel::Error) << "Error sending frame to encoder";
        return false;
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return false;
    bool ok = true;
    while (true) {
        const int ret = avcodec_receive_packet(codecCtx_, packet);
        // Both codes are normal ends: EAGAIN means more input is needed first, EOF that a drained
        // encoder has delivered its last packet.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0) {
            LogStream(LogLevel::Error) << "Error receiving packet from encoder";
            ok = false;
            break;
        }
        // An abort discards this packet and ends the loop with ok still true, so it is not
        // reported as an encoding error.
        if (aborted_) {
            av_packet_unref(packet);
            break;
        }
        // Done before rescaling, while one unit is still a tick of the codec's time base. With
        // time bases of 1/30 and 1/15360, say, a duration of 0 becomes 1 and then 512.
        if (packet->duration < 1)
            packet->duration = 1;
        av_packet_rescale_ts(packet, codecCtx_->time_base, stream_->time_base);
        packet->stream_index = stream_->index;
        sink(packet);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return ok;
}

// Takes ownership of the packet: it goes into the FIFO or is freed here. A full FIFO blocks the
// caller, which keeps encoding from outrunning the disk and bounds the memory held. Stopping the
// writer ends the wait too, and the packet is then freed, so packets have to be queued before
// flushWriter.
void FFmpegEncoder::enqueuePacket(AVPacket* packet)
{
    std::unique_lock<std::mutex> lock(writerMutex_);
    writerCv_.wait(lock, [this] {
        return !writerRunning_ || pendingPackets_ < static_cast<int64_t>(maxPendingPackets_);
    });
    if (writerRunning_) {
        writerFifo_.push_back(packet);
        ++pendingPackets_;
        writerCv_.notify_one();
    } else {
        av_packet_free(&packet);
    }
}

// Body of the writer thread. It ends when the writer has been stopped and the FIFO is empty, so an
// ordinary stop still writes what was queued, while dropPending_ makes it free the queue instead.
void FFmpegEncoder::writerLoop()
{
    LogStream(LogLevel::Info) << "FFmpegEncoder: Async writer thread started";
    try {
        while (true) {
            std::unique_lock<std::mutex> lock(writerMutex_);
            writerCv_.wait(lock, [this] { return !writerFifo_.empty() || !writerRunning_; });
            if (writerFifo_.empty() && !writerRunning_)
                break;
            if (dropPending_) {
                for (AVPacket* p : writerFifo_)
                    av_packet_free(&p);
                writerFifo_.clear();
                pendingPackets_ = 0;
                writerCv_.notify_all();
                break;
            }
            AVPacket* packet = writerFifo_.front();
            writerFifo_.pop_front();
            --pendingPackets_;
            // A slot has become free, so a caller waiting in enqueuePacket can go on. The packet
            // being written no longer counts as pending.
            writerCv_.notify_all();
            // The write runs without the mutex, so frames can be queued during slow disk access.
            // The error branch below also locks this non-recursive mutex again and would deadlock
            // if it were still held.
            lock.unlock();

            if (!packet)
                continue;
            // After a failure the loop keeps taking packets and frees them unwritten, so that
            // callers waiting for room in the FIFO are still let through.
            if (!formatCtx_ || writerFailed_) {
                av_packet_free(&packet);
                continue;
            }
            const int ret = av_write_frame(formatCtx_, packet);
            if (ret >= 0) {
                ++packetsWritten_;
            } else {
                LogStream(LogLevel::Error) << korvane::app::withDiskFullCause(
                    "Async writer failed to write frame: " + std::to_string(ret), AVUNERROR(ret));
                if (!writerFailed_) {
                    // The text is stored before writerFailed_ is set, so code that sees the flag
                    // also finds the cause.
                    std::lock_guard<std::mutex> errLock(writerMutex_);
                    if (writerError_.empty())
                        writerError_ = writeFailureText("failed to write encoded packet", ret);
                }
                writerFailed_ = true;
            }
            // av_write_frame leaves ownership of the packet with the caller, so it is freed after
            // success and failure alike.
            av_packet_free(&packet);
        }
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "FFmpegEncoder: UNHANDLED EXCEPTION in writerLoop: " << e.what();
    } catch (...) {
        LogStream(LogLevel::Error) << "FFmpegEncoder: UNHANDLED UNKNOWN EXCEPTION in writerLoop";
    }
    LogStream(LogLevel::Info) << "FFmpegEncoder: Async writer thread stopped";
}

// Stops the writer thread and waits for it. With dropPending false the join lasts until the queued
// packets have been handled; with true the queue is thrown away and only a write already under way
// is waited for.
void FFmpegEncoder::flushWriter(bool dropPending)
{
    const auto start = std::chrono::steady_clock::now();
    LogStream(LogLevel::Info) << "FFmpegEncoder::flushWriter begin"
                              << " codec=" << encoderName_ << " pendingPackets=" << pendingPackets_.load()
                              << " writtenPackets=" << packetsWritten_.load()
                              << " dropPending=" << (dropPending ? 1 : 0);
    // Set before writerRunning_ is cleared, so the writer cannot wake to the stop and still miss
    // the order to drop.
    dropPending_ = dropPending;
    {
        // Changed under the mutex: otherwise the writer could test its condition, miss the
        // notification and then sleep for good. The lock is released before the join because the
        // writer needs it to finish.
        std::lock_guard<std::mutex> lock(writerMutex_);
        writerRunning_ = false;
    }
    writerCv_.notify_all();
    if (writerThread_.joinable())
        writerThread_.join();
    {
        // Frees whatever the thread left behind and clears dropPending_, so the request does not
        // carry over to a later writer run.
        std::lock_guard<std::mutex> lock(writerMutex_);
        for (AVPacket* p : writerFifo_)
            av_packet_free(&p);
        writerFifo_.clear();
        pendingPackets_ = 0;
        dropPending_ = false;
    }
    LogStream(LogLevel::Info) << "FFmpegEncoder::flushWriter end"
                              << " codec=" << encoderName_ << " durationMs=" << msSince(start)
                              << " writtenPackets=" << packetsWritten_.load();
}

// The order matters: drain the encoder while the writer still accepts packets, stop the writer,
// write the trailer once no other packet can follow, then close the file. A failed step sets ok to
// false but does not return early, so the later steps and the release still run.
bool FFmpegEncoder::close()
{
    if (!codecCtx_)
        return true;
    const auto start = std::chrono::steady_clock::now();
    LogStream(LogLevel::Info) << "FFmpegEncoder::close begin"
                              << " codec=" << encoderName_ << " frameCount=" << frameCount_.load()
                              << " packetsWritten=" << packetsWritten_.load()
                              << " pendingPackets=" << pendingPackets_.load();
    bool ok = true;

    auto t = std::chrono::steady_clock::now();
    const bool drained = sendAndReceive(nullptr, [this](const AVPacket* packet) {
        if (AVPacket* copy = av_packet_clone(packet))
            enqueuePacket(copy);
    });
    if (!drained) {
        ok = false;
        if (lastError_.empty())
            lastError_ = "failed to flush encoder during close";
    }
    const int64_t encodeFlushMs = msSince(t);

    t = std::chrono::steady_clock::now();
    flushWriter(false);
    const int64_t writerFlushMs = msSince(t);

    if (writerFailed_) {
        ok = false;
        if (lastError_.empty()) {
            // By now the writer has been joined. An error text recorded earlier is kept, as it is
            // nearer to the cause.
            std::lock_guard<std::mutex> lock(writerMutex_);
            lastError_ = writerError_.empty() ? std::string("failed while writing encoded packets")
                                              : writerError_;
        }
    }

    t = std::chrono::steady_clock::now();
    if (formatCtx_) {
        // A failed packet write leaves the I/O error set, which would make
        // the trailer fail too; clear it so the index still reaches the file.
        if (writerFailed_ && formatCtx_->pb)
            formatCtx_->pb->error = 0;
        const int ret = av_write_trailer(formatCtx_);
        if (ret < 0) {
            lastError_ = writeFailureText("failed to write output trailer", ret);
            LogStream(LogLevel::Error) << "FFmpegEncoder::close trailer failed: ret=" << ret
                                       << " path=" << settings_.outputPath;
            ok = false;
        }
    }
    const int64_t trailerMs = msSince(t);

    t = std::chrono::steady_clock::now();
    // Formats with AVFMT_NOFILE do their own I/O, so there is no file here to close for them.
    if (formatCtx_ && !(formatCtx_->oformat->flags & AVFMT_NOFILE) && outputOpen_) {
        const int ret = closeOutputFile();
        if (ret < 0) {
            lastError_ = writeFailureText("failed to close output file", ret);
            LogStream(LogLevel::Error) << "FFmpegEncoder::close file close failed: ret=" << ret
                                       << " path=" << settings_.outputPath;
            ok = false;
        }
    }
    const int64_t ioCloseMs = msSince(t);

    LogStream(LogLevel::Info) << "FFmpegEncoder::close end"
                              << " codec=" << encoderName_ << " encodeFlushMs=" << encodeFlushMs
                              << " writerFlushMs=" << writerFlushMs << " trailerMs=" << trailerMs
                              << " ioCloseMs=" << ioCloseMs << " totalCloseMs=" << msSince(start)
                              << " packetsWrittenFinal=" << packetsWritten_.load()
                              << " pendingPacketsFinal=" << pendingPackets_.load()
                              << " writerError=" << (writerFailed_ ? 1 : 0)
                              << " closeOk=" << (ok ? 1 : 0);
    // Comes last, because the steps and the log line above still use the contexts.
    releaseResources();
    return ok;
}

// Gives the output up: the encoder is not drained and no trailer is written. Setting aborted_
// first makes a receive loop that is still running stop at its next packet, and flushWriter then
// releases a caller blocked in enqueuePacket.
void FFmpegEncoder::closeFast()
{
    aborted_ = true;
    flushWriter(true);
    closeOutputFile();
    LogStream(LogLevel::Info) << "FFmpegEncoder::closeFast complete"
                              << " codec=" << encoderName_ << " frameCount=" << frameCount_.load();
}

} // namespace korvane::core
