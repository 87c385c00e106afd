// FFmpegEncoder: construction, opening (container, encoder candidates,
// options, rate control, pixel format, colour tags, metadata, header) and the
// free helpers. Frame conversion is in FFmpegEncoderConvert.cpp, encoding, the
// packet writer and closing in FFmpegEncoderWriter.cpp.
#include "app/export/video/ffmpeg/FFmpegEncoder.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "app/export/model/FrameTiming.h"
#include "app/export/video/ffmpeg/EncoderBitrate.h"
#include "app/export/video/ffmpeg/EncoderSupportProbe.h"
#include "app/export/video/ffmpeg/X264Threads.h"
#include "app/export/video/ffmpeg/X265ThreadPool.h"
#include "common/Logging.h"
#include "common/UsableCpus.h"

namespace korvane::core {

namespace {

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

bool is444Profile(const std::string& profile)
{
    return profile == "4444" || profile == "4444xq";
}

// Options whose rejection is reported: a text and an integer form.
void applyOption(AVCodecContext* ctx, const char* name, const char* value)
{
    // A refused option is logged and otherwise ignored: the encoder keeps its default and the open
    // goes on.
    const int ret = av_opt_set(ctx->priv_data, name, value, 0);
    if (ret < 0)
        LogStream(LogLevel::Info) << "FFmpegEncoder: opt " << name << " not applied (" << ret << ")";
}

void applyOption(AVCodecContext* ctx, const char* name, int64_t value)
{
    const int ret = av_opt_set_int(ctx->priv_data, name, value, 0);
    if (ret < 0)
        LogStream(LogLevel::Info) << "FFmpegEncoder: opt " << name << " not applied (" << ret << ")";
}

// Tags the video as BT.709 with limited (MPEG) range. open copies these four values from the
// context to the stream and to the frame, so they are set in this one place.
void setColourTags(AVCodecContext* ctx)
{
    ctx->color_primaries = AVCOL_PRI_BT709;
    ctx->color_trc = AVCOL_TRC_BT709;
    ctx->colorspace = AVCOL_SPC_BT709;
    ctx->color_range = AVCOL_RANGE_MPEG;
}

// Hardware encoders get the semi-planar layouts (NV12, P010, P210, P410) and the others the planar
// ones of the same depth and chroma. H.265 is 10-bit unless the profile is "main", or "main10"
// with force8BitHevc; an empty profile therefore gives 10-bit.
AVPixelFormat encoderPixelFormat(const EncoderSettings& s, bool hardware)
{
    switch (s.codec) {
    case ProRes:
        if (is444Profile(s.proresProfile))
            return hardware ? AV_PIX_FMT_P410LE : AV_PIX_FMT_YUV444P10LE;
        return hardware ? AV_PIX_FMT_P210LE : AV_PIX_FMT_YUV422P10LE;
    case H265: {
        const bool eightBit = s.profile == "main" || (s.profile == "main10" && s.force8BitHevc);
        if (eightBit)
            return hardware ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
        return hardware ? AV_PIX_FMT_P010LE : AV_PIX_FMT_YUV420P10LE;
    }
    default:
        return hardware ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    }
}

int defaultIoOpen(AVIOContext** io, const std::string& path)
{
    return avio_open(io, path.c_str(), AVIO_FLAG_WRITE);
}

int defaultIoClose(AVIOContext** io)
{
    return avio_closep(io);
}

// The I/O of a file written through a descriptor: every byte handed over is
// written, and the muxer seeks back (the MP4 and MOV index) as in a file it
// opened itself. The opaque pointer is the descriptor's int.
int writeToDescriptor(void* opaque, uint8_t* data, int size)
{
    const int fd = *static_cast<const int*>(opaque);
    int done = 0;
    // write may take fewer bytes than asked, so the loop continues from what was done. An
    // interrupted call is repeated, and a return of 0 becomes EIO, since retrying it could loop
    // forever.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? AVERROR(errno) : AVERROR(EIO);
        done += static_cast<int>(n);
    }
    return size;
}

int64_t seekDescriptor(void* opaque, int64_t offset, int whence)
{
    const int fd = *static_cast<const int*>(opaque);
    // AVSEEK_SIZE asks for the file size and must not move the position.
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is an FFmpeg flag mixed into whence; lseek would reject the value with it left
    // in.
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// FFmpeg's own file output buffers this much.
constexpr int kDescriptorIoBuffer = 32768;

} // namespace

bool isMediaFoundationEncoder(const std::string& name)
{
    // The length check comes first because size() - 3 would wrap round on a shorter name and
    // compare would throw. "h264_amf" does not match, as its last three letters are "amf".
    return name.size() >= 3 && name.compare(name.size() - 3, 3, "_mf") == 0;
}

// Media Foundation names match none of these, so those encoders get the planar pixel formats and
// the thread settings of the software branch.
bool isHardwareEncoder(const std::string& name)
{
    return contains(name, "videotoolbox") || contains(name, "qsv") || contains(name, "nvenc") ||
           contains(name, "amf") || contains(name, "vaapi");
}

// The most specific cause wins: a 4:4:4 ProRes profile, then an H.264 or H.265 side above 4096,
// then the general text. The tried list holds encoders that refused the profile or failed to open,
// not names FFmpeg does not know.
std::string openFailureMessage(VideoCodecType codec, int width, int height,
                               const std::vector<std::string>& tried,
                               const std::string& proresProfile)
{
    std::string msg = std::string("Could not start ") + codecTypeName(codec) + " export at " +
                      std::to_string(width) + "x" + std::to_string(height) + ".";
    if (codec == ProRes && is444Profile(proresProfile))
        msg += " The selected ProRes 4444 profile is unavailable with this machine's encoders; "
               "choose a ProRes 422 profile or export on a supported machine.";
    else if ((codec == H264 || codec == H265) && (width > 4096 || height > 4096))
        msg += " The current encoder does not support this resolution; choose another codec or "
               "reduce the export size.";
    else
        msg += " No available encoder accepted the selected settings; check GPU drivers or try "
               "another codec/export size.";
    if (!tried.empty())
        msg += " Tried: " + fmt::format("{}", fmt::join(tried, ", ")) + ".";
    return msg;
}

FFmpegEncoder::FFmpegEncoder() = default;

FFmpegEncoder::~FFmpegEncoder()
{
    // The owner stops the writer first; this is only a safety net so that a
    // forgotten close never leaves a joinable thread behind.
    if (writerThread_.joinable())
        flushWriter(true);
    releaseResources();
}

// To be set before open, and not changed while a file is open: closeOutputFile looks up the close
// function only when it runs, and it has to match the one that opened the file. A function left
// empty falls back to FFmpeg's own file I/O.
void FFmpegEncoder::setOutputIo(OutputIo io)
{
    outputIo_ = std::move(io);
}

// Works in a fixed order: container, candidate list, stream, encoder, output file, header, frame,
// writer thread. Each step uses the result of earlier ones, and a failure returns before the
// thread exists. What was allocated up to then stays until the next open or the destructor
// releases it.
bool FFmpegEncoder::open(const EncoderSettings& settings)
{
    // Frees what an earlier open left behind, but does not stop a writer: the earlier thread must
    // already be joined, because assigning to a joinable std::thread below would end the process.
    releaseResources();
    settings_ = settings;
    frameCount_ = 0;
    packetsWritten_ = 0;
    dropPending_ = false;
    aborted_ = false;

    auto fail = [this](const std::string& text) {
        lastError_ = text;
        LogStream(LogLevel::Error) << text;
        return false;
    };

    // The extension of outputPath picks the container even when the bytes go to writePath or
    // writeFd, so a temporary name need not carry it.
    if (avformat_alloc_output_context2(&formatCtx_, nullptr, nullptr, settings_.outputPath.c_str()) < 0 ||
        !formatCtx_) {
        formatCtx_ = nullptr;
        return fail("Could not derive output format from extension.");
    }

    const bool is444 = settings_.codec == ProRes && is444Profile(settings_.proresProfile);
    std::vector<std::string> candidates = supportedEncoderCandidates(settings_.codec);
    if (is444) {
        // 4:4:4 needs an encoder that takes the profile: VideoToolbox when it
        // offers it, else the software ProRes encoders of the registry.
        std::vector<std::string> full;
        if (probeVideoToolboxProRes4444(settings_.proresProfile == "4444xq"))
            full.push_back("prores_videotoolbox");
        // The registry's VideoToolbox entry is skipped because it was tested with 4:2:2 only; the
        // probe above decides about that encoder.
        for (const std::string& n : candidates) {
            if (!contains(n, "videotoolbox"))
                full.push_back(n);
        }
        if (full.empty())
            return fail("ProRes 4444 export is unavailable: no encoder on this machine supports the "
                        "requested 10-bit 4:4:4 profile.");
        candidates = full;
    }
    if (candidates.empty()) {
        if (settings_.codec == ProRes)
            return fail("ProRes export is unavailable: no allowed/available encoder candidate "
                        "(hardware-only policy or unsupported runtime).");
        return fail("No supported encoder candidates available for selected codec type.");
    }
    LogStream(LogLevel::Info) << "FFmpegEncoder: codec candidates (filtered): " << fmt::format("{}", fmt::join(candidates, ","));

    // The stream has to exist before the candidates are tried, since tryOpenCandidate writes its
    // time base and aspect ratio.
    stream_ = avformat_new_stream(formatCtx_, nullptr);
    if (!stream_)
        return fail("Could not allocate stream.");
    stream_->id = static_cast<int>(formatCtx_->nb_streams) - 1;

    std::vector<std::string> tried;
    for (const std::string& name : candidates) {
        if (tryOpenCandidate(name, tried)) {
            encoderName_ = name;
            break;
        }
    }
    // A failed candidate frees its own context and leaves codecCtx_ null, so null here means that
    // none of them opened.
    if (!codecCtx_)
        return fail(openFailureMessage(settings_.codec, settings_.width, settings_.height, tried,
                                       settings_.proresProfile));

    LogStream(LogLevel::Info) << "Successfully opened video codec: " << encoderName_;
    const char* fmtName = av_get_pix_fmt_name(codecCtx_->pix_fmt);
    LogStream(LogLevel::Info) << "Opened codec pixel format: " << (fmtName ? fmtName : "(null)");

    if (avcodec_parameters_from_context(stream_->codecpar, codecCtx_) < 0)
        return fail("Could not copy codec params to stream.");
    stream_->codecpar->color_range = codecCtx_->color_range;
    stream_->codecpar->color_trc = codecCtx_->color_trc;
    stream_->codecpar->color_primaries = codecCtx_->color_primaries;
    stream_->codecpar->color_space = codecCtx_->colorspace;
    LogStream(LogLevel::Info) << "Stream codecpar color: range=" << stream_->codecpar->color_range
                              << " primaries=" << stream_->codecpar->color_primaries
                              << " trc=" << stream_->codecpar->color_trc
                              << " ctx_colorspace=" << codecCtx_->colorspace;
    // FFmpeg would otherwise tag HEVC in MP4 and MOV as hev1, which Apple's players do not accept.
    if (settings_.codec == H265)
        stream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

    // Formats with AVFMT_NOFILE do their own I/O, so for them nothing is opened and pb stays null.
    if (!(formatCtx_->oformat->flags & AVFMT_NOFILE) && !openOutputFile())
        return fail("Could not open output file.");

    if (!settings_.title.empty())
        av_dict_set(&formatCtx_->metadata, "title", settings_.title.c_str(), 0);
    av_dict_set(&formatCtx_->metadata, "artist", settings_.artist.c_str(), 0);
    av_dict_set(&formatCtx_->metadata, "comment", settings_.comment.c_str(), 0);

    // The system's reason (a full disk, a lost mount) is in the I/O context
    // when the muxer passed on only that the header failed.
    if (const int written = avformat_write_header(formatCtx_, nullptr); written < 0) {
        const int cause = formatCtx_->pb && formatCtx_->pb->error < 0 ? formatCtx_->pb->error : written;
        return fail(writeFailureText("Could not write header", cause));
    }

    frame_ = av_frame_alloc();
    if (!frame_)
        return fail("Could not allocate frame.");
    frame_->format = codecCtx_->pix_fmt;
    frame_->width = settings_.width;
    frame_->height = settings_.height;
    frame_->color_primaries = codecCtx_->color_primaries;
    frame_->color_trc = codecCtx_->color_trc;
    frame_->colorspace = codecCtx_->colorspace;
    frame_->color_range = codecCtx_->color_range;
    // Alignment 1 leaves no padding between rows: a YUV420P frame 1920 wide gets linesizes of 1920
    // and 960.
    if (av_frame_get_buffer(frame_, 1) < 0) {
        lastError_ = "Could not allocate frame data.";
        return false;
    }
    LogStream(LogLevel::Info) << "YUV frame allocated: linesize[0]=" << frame_->linesize[0]
                              << " linesize[1]=" << frame_->linesize[1] << " width=" << settings_.width;

    // The writer's state is reset before the thread starts, so writerLoop cannot see a stop flag,
    // an error or a packet count from an earlier file.
    writerRunning_ = true;
    writerFailed_ = false;
    {
        std::lock_guard<std::mutex> lock(writerMutex_);
        writerError_.clear();
    }
    pendingPackets_ = 0;
    writerThread_ = std::thread(&FFmpegEncoder::writerLoop, this);
    return true;
}

// Builds a context for one encoder and opens it. The context stays local until the open succeeds,
// so each failure path must free it, and codecCtx_ is set only at the end. Private options are set
// on priv_data before avcodec_open2, which reads them once.
bool FFmpegEncoder::tryOpenCandidate(const std::string& name, std::vector<std::string>& tried)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec)
        return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx)
        return false;

    const bool mf = isMediaFoundationEncoder(name);
    const bool hardware = isHardwareEncoder(name);
    const bool avc = settings_.codec == H264 || settings_.codec == H265;
    const double fps = settings_.fps > 0.0 ? settings_.fps : 24.0;

    ctx->codec_id = codec->id;
    ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    ctx->width = settings_.width;
    ctx->height = settings_.height;
    // 23.976 is 24000/1001, not 2997/125.
    const std::optional<FrameRate> ntsc = ntscFrameRate(fps);
    // Other rates become a fraction through av_d2q, so 25.0 is 25/1. The time base below is its
    // inverse, 1/25 here or 1001/24000 for 23.976, which makes one tick last one frame.
    const AVRational rate = ntsc ? AVRational{ntsc->num, ntsc->den} : av_d2q(fps, 1000000);
    ctx->time_base = AVRational{rate.den, rate.num};
    // Media Foundation encoders are left with FFmpeg's defaults for these fields; the stream's
    // aspect ratio further down is skipped for the same encoders.
    if (!mf) {
        ctx->coded_width = settings_.width;
        ctx->coded_height = settings_.height;
        ctx->framerate = rate;
        ctx->sample_aspect_ratio = AVRational{1, 1};
    }
    // A refused profile is only warned about and the encoder keeps its default, unlike the ProRes
    // profile below, whose refusal rejects the candidate.
    if (avc && !settings_.profile.empty() &&
        av_opt_set(ctx->priv_data, "profile", settings_.profile.c_str(), 0) < 0)
        LogStream(LogLevel::Warn) << "FFmpegEncoder: unable to set profile=" << settings_.profile
                                  << " on " << name;
    // This is a request to the muxer: avformat_write_header may replace it, so packet times in
    // codec ticks have to be rescaled to the stream's time base afterwards.
    stream_->time_base = ctx->time_base;
    if (avc) {
        // Allows at most about one second between key frames: 23.976 fps rounds to 24 frames. The
        // lower bound of 1 matters for rates under 0.5, which would round to 0.
        ctx->gop_size = std::max(1, static_cast<int>(std::lround(fps)));
        // With a single frame there is nothing for B-frames to refer to or reorder.
        if (settings_.totalFrames == 1)
            ctx->max_b_frames = 0;
    }
    if (settings_.codec == H265 && contains(name, "videotoolbox"))
        ctx->max_b_frames = 0;
    if (!mf)
        stream_->sample_aspect_ratio = ctx->sample_aspect_ratio;
    ctx->pix_fmt = encoderPixelFormat(settings_, hardware);

    // A negative crf means that the caller chose a bit rate. Otherwise Media Foundation and
    // VideoToolbox get an estimate made from the hint, because they are not driven by a crf value
    // here. Software encoders get crf itself; the result is not checked, as ProRes encoders have
    // no such option.
    if (settings_.crf < 0) {
        ctx->bit_rate = settings_.bitrate;
    } else if (mf && avc) {
        ctx->bit_rate = estimateEncoderBitrate(settings_.codec, settings_.width, settings_.height,
                                               settings_.fps, settings_.crf);
        LogStream(LogLevel::Info) << "FFmpegEncoder: Media Foundation bitrate=" << ctx->bit_rate
                                  << " crfHint=" << settings_.crf;
    } else if (contains(name, "videotoolbox") && avc) {
        ctx->bit_rate = estimateEncoderBitrate(settings_.codec, settings_.width, settings_.height,
                                               settings_.fps, settings_.crf);
        LogStream(LogLevel::Info) << "FFmpegEncoder: VideoToolbox bitrate=" << ctx->bit_rate
                                  << " crfHint=" << settings_.crf;
    } else if (hardware && avc) {
        // Clears FFmpeg's default bit rate, which would otherwise compete with the constant
        // quality that NVENC is given below.
        ctx->bit_rate = 0;
    } else {
        av_opt_set(ctx->priv_data, "crf", std::to_string(settings_.crf).c_str(), 0);
    }

    // Containers such as MP4 and MOV keep the parameter sets in their header, not in the packets.
    // The encoder must know this before it opens, because it then produces them as extradata,
    // which open copies to the stream.
    if (formatCtx_->oformat->flags & AVFMT_GLOBALHEADER)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    if (hardware) {
        if (settings_.crf >= 0 && avc) {
            if (contains(name, "nvenc")) {
                applyOption(ctx, "rc", "vbr");
                applyOption(ctx, "cq", static_cast<int64_t>(settings_.crf));
                applyOption(ctx, "spatial_aq", static_cast<int64_t>(1));
                applyOption(ctx, "aq-strength", static_cast<int64_t>(8));
                applyOption(ctx, "tune", "hq");
                applyOption(ctx, "multipass", "fullres");
                if (settings_.codec == H265 && settings_.totalFrames == 1) {
                    applyOption(ctx, "forced-idr", "1");
                    applyOption(ctx, "repeat-headers", "1");
                    applyOption(ctx, "aud", "1");
                }
                LogStream(LogLevel::Info) << "FFmpegEncoder: NVENC quality mode cq=" << settings_.crf;
            } else if (contains(name, "qsv")) {
                applyOption(ctx, "rc_mode", "icq");
                applyOption(ctx, "global_quality", static_cast<int64_t>(settings_.crf));
                LogStream(LogLevel::Info) << "FFmpegEncoder: QSV quality mode global_quality="
                                          << settings_.crf;
            }
        }
        if (contains(name, "videotoolbox")) {
            // Runs after the profile from the settings was applied and so replaces it: 3840x2160
            // keeps the chosen profile, while 5120x2880 is switched to high.
            if (settings_.codec == H264 && (settings_.width > 4096 || settings_.height > 2304)) {
                av_opt_set(ctx->priv_data, "profile", "high", 0);
                LogStream(LogLevel::Info) << "FFmpegEncoder: forcing profile=high for "
                                          << ">4K H.264 width=" << settings_.width
                                          << " height=" << settings_.height;
            }
            // Without this, VideoToolbox fails to open where no hardware encoder is available for
            // the settings.
            av_opt_set(ctx->priv_data, "allow_sw", "1", 0);
        }
        // Applies to every NVENC open, with a fixed bit rate as well as in quality mode.
        if (contains(name, "nvenc")) {
            av_opt_set(ctx->priv_data, "preset", "p6", 0);
            av_opt_set_int(ctx->priv_data, "rc-lookahead", 32, 0);
        }
    }

    if (settings_.codec == ProRes && !settings_.proresProfile.empty()) {
        // VideoToolbox names 4444 XQ "xq"; FFmpeg's own ProRes encoder "4444xq".
        const std::string value = settings_.proresProfile == "4444xq" && contains(name, "videotoolbox")
                                      ? std::string("xq")
                                      : settings_.proresProfile;
        const int ret = av_opt_set(ctx->priv_data, "profile", value.c_str(), 0);
        // Going on would pair the encoder's default profile with a pixel format chosen for the
        // requested one, so the candidate is dropped and the next one gets its turn.
        if (ret < 0) {
            tried.push_back(name);
            LogStream(LogLevel::Warn) << "Failed to set ProRes profile " << value << " on " << name
                                      << ": " << ret;
            avcodec_free_context(&ctx);
            return false;
        }
        LogStream(LogLevel::Info) << "FFmpegEncoder: applying ProRes profile=" << value
                                  << " encoder=" << name;
    }

    if (!hardware) {
        // Zero lets the codec choose the number of threads; libx264 gets an explicit number
        // further down. Frame threading is preferred, and slice threading is used only where frame
        // threading is missing.
        ctx->thread_count = 0;
        if (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS)
            ctx->thread_type = FF_THREAD_FRAME;
        else if (codec->capabilities & AV_CODEC_CAP_SLICE_THREADS)
            ctx->thread_type = FF_THREAD_SLICE;
        if (contains(name, "libx265") || contains(name, "libx264")) {
            av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
            LogStream(LogLevel::Info) << "FFmpegEncoder: " << name
                                      << " preset=ultrafast for max throughput";
        }
        // Both libraries count the affinity mask alone: they are handed the
        // CPUs the run may use (a cgroup CPU quota included).
        if (contains(name, "libx265"))
            limitX265ThreadPool(ctx, korvane::common::usableCpuCount());
        if (contains(name, "libx264")) {
            ctx->thread_count = x264ThreadCount(korvane::common::usableCpuCount());
            LogStream(LogLevel::Info) << "FFmpegEncoder: libx264 threads=" << ctx->thread_count;
        }
    }
    // Has to come before the open, because encoders write the colour tags into the stream headers
    // they build there.
    setColourTags(ctx);

    const int ret = avcodec_open2(ctx, codec, nullptr);
    if (ret < 0) {
        tried.push_back(name);
        LogStream(LogLevel::Warn) << "Failed to open codec " << name
                                  << ", trying fallback. Error: " << ret;
        avcodec_free_context(&ctx);
        return false;
    }
    // Ownership passes to codecCtx_ here; from now on releaseResources frees the context.
    codecCtx_ = ctx;
    return true;
}

// Picks the target in this order: a custom open function, the caller's descriptor, then a path,
// where writePath goes before outputPath. On failure outputOpen_ stays false, so closeOutputFile
// has nothing to do.
bool FFmpegEncoder::openOutputFile()
{
    if (!outputIo_.open && settings_.writeFd >= 0)
        return openDescriptorOutput();
    auto opener = outputIo_.open ? outputIo_.open : defaultIoOpen;
    const std::string& path = settings_.writePath.empty() ? settings_.outputPath : settings_.writePath;
    if (opener(&formatCtx_->pb, path) < 0) {
        formatCtx_->pb = nullptr;
        return false;
    }
    outputOpen_ = true;
    return true;
}

// Works on a duplicate of the descriptor, so closing the output leaves the caller's own descriptor
// open. Both share one file position, so the caller must not write or seek through its copy while
// encoding runs. The duplicate is not inherited by programs the process starts.
bool FFmpegEncoder::openDescriptorOutput()
{
    // The file was made by the caller, new and in the folder it checked: it
    // is written through its descriptor, never opened again by name.
    outputFd_ = ::fcntl(settings_.writeFd, F_DUPFD_CLOEXEC, 0);
    if (outputFd_ < 0)
        return false;
    // The buffer must come from av_malloc, because the I/O context may free or replace it.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kDescriptorIoBuffer));
    // The callbacks receive the address of the member outputFd_, not its value, so the encoder
    // must stay at the same address, with outputFd_ unchanged, until the last flush.
    AVIOContext* io = buffer ? avio_alloc_context(buffer, kDescriptorIoBuffer, 1, &outputFd_, nullptr,
                                                  writeToDescriptor, seekDescriptor)
                             : nullptr;
    // Covers both failures: a missing buffer, where av_freep does nothing, and a missing context,
    // where the buffer still belongs to this method.
    if (!io) {
        av_freep(&buffer);
        ::close(outputFd_);
        outputFd_ = -1;
        return false;
    }
    formatCtx_->pb = io;
    outputOpen_ = true;
    return true;
}

// Returns 0 or a negative FFmpeg error. With nothing open it returns 0, so closing twice does no
// harm.
int FFmpegEncoder::closeOutputFile()
{
    if (!outputOpen_ || !formatCtx_)
        return 0;
    int ret = 0;
    if (outputFd_ >= 0) {
        // As avio_closep does for its own files: what is buffered is
        // written, then the first error of the writes or of the close.
        AVIOContext* io = formatCtx_->pb;
        // The flush must come before the error is read, since the last buffered bytes may be the
        // ones that fail.
        avio_flush(io);
        ret = io->error;
        // avio_context_free does not free the buffer. It is taken from the context, not from the
        // pointer first allocated, as FFmpeg may have replaced it.
        av_freep(&io->buffer);
        avio_context_free(&io);
        // An earlier write error is kept over a close error. EINTR is not counted as a failure,
        // and the call is not repeated, because the descriptor may already be released.
        if (::close(outputFd_) != 0 && ret == 0 && errno != EINTR)
            ret = AVERROR(errno);
        outputFd_ = -1;
    } else {
        auto closer = outputIo_.close ? outputIo_.close : defaultIoClose;
        ret = closer(&formatCtx_->pb);
    }
    formatCtx_->pb = nullptr;
    outputOpen_ = false;
    return ret;
}

// Frees everything one open created and can run on a partly opened or already released encoder.
// The writer must be stopped first, as it would still use these objects. No trailer is written
// here.
void FFmpegEncoder::releaseResources()
{
    if (scaler_) {
        sws_freeContext(scaler_);
        scaler_ = nullptr;
    }
    av_frame_free(&frame_);
    av_frame_free(&staging_);
    avcodec_free_context(&codecCtx_);
    if (formatCtx_) {
        // The file is closed while formatCtx_ still exists, because pb is reached through it. The
        // result is dropped here, so code that needs it has to call closeOutputFile earlier.
        closeOutputFile();
        avformat_free_context(formatCtx_);
        formatCtx_ = nullptr;
    }
    // The stream belonged to formatCtx_ and went with it, so the pointer is only cleared.
    stream_ = nullptr;
}

// Names the layout in which frames should be delivered, derived from the pixel format of the
// encoder that opened. It is therefore meaningful only after a successful open; before that it
// answers NV12.
int FFmpegEncoder::preferredInputLayout() const
{
    if (!codecCtx_)
        return RGBFrameNV12;
    switch (codecCtx_->pix_fmt) {
    case AV_PIX_FMT_NV12: return RGBFrameNV12;
    case AV_PIX_FMT_YUV420P: return RGBFrameI420;
    // 10-bit 4:2:0 comes as P010 and is split into planes unchanged; an
    // 8-bit layout would lose the extra precision.
    case AV_PIX_FMT_YUV420P10LE: return RGBFrameP010;
    case AV_PIX_FMT_P010LE: return RGBFrameP010;
    case AV_PIX_FMT_P210LE: return RGBFrameP210;
    case AV_PIX_FMT_YUV422P10LE: return RGBFrameYuv422P10;
    case AV_PIX_FMT_P410LE: return RGBFrameP410;
    // 10-bit 4:4:4 comes as P410 through the scaler.
    case AV_PIX_FMT_YUV444P10LE: return RGBFrameP410;
    default: return RGBFrameNV12;
    }
}

// Tells whether 10-bit samples must sit in the high bits of their 16-bit words: 940 is then stored
// as 940 * 64 = 60160. YUV420P10LE gives false although its layout is P010, because its samples go
// into the planes unchanged and that format keeps the value in the low bits.
bool FFmpegEncoder::usesMsbAlignedSamples() const
{
    if (!codecCtx_)
        return false;
    switch (codecCtx_->pix_fmt) {
    case AV_PIX_FMT_P010LE:
    case AV_PIX_FMT_P010BE:
    case AV_PIX_FMT_P210LE:
    case AV_PIX_FMT_P210BE:
    case AV_PIX_FMT_P410LE:
    case AV_PIX_FMT_P410BE:
    // Its P410 input is read by the scaler, which takes P410 MSB-aligned.
    case AV_PIX_FMT_YUV444P10LE:
        return true;
    default:
        return false;
    }
}

} // namespace korvane::core
