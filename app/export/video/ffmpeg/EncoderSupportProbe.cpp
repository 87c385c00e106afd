/*
 * Finds out which encoders work by opening each candidate on a throwaway context, and keeps the
 * names that opened in one process-wide registry with a slot per codec. startEncoderSupportProbe
 * fills the slots from a detached thread, while supportedEncoderCandidates fills a missing slot on
 * the calling thread, so a caller need not wait for the background run. Both go through
 * probeEncoderCandidates, which holds the registry mutex to check and to store, but not while an
 * encoder opens. The finished flag belongs to the background run alone: probing on demand does not
 * set it.
 */
#include "app/export/video/ffmpeg/EncoderSupportProbe.h"

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include "app/export/video/ffmpeg/FFmpegLog.h"
#include "app/export/video/ffmpeg/X265ThreadPool.h"
#include "common/Logging.h"

namespace korvane::core {

namespace {

// The mutex guards probeStarted, probed and supported; probeFinished is atomic so that polling it
// never waits for the lock. An empty list means "no encoder" only where probed is set for the same
// slot.
struct EncoderSupportRegistry {
    std::mutex mutex;
    bool probeStarted = false;
    std::atomic<bool> probeFinished{false};
    std::array<bool, 3> probed{};
    std::array<std::vector<std::string>, 3> supported;
};

// The detached probe thread may still run while the process exits, so the
// registry is created once and never destroyed.
EncoderSupportRegistry& encoderSupportRegistry()
{
    static EncoderSupportRegistry* registry = new EncoderSupportRegistry;
    return *registry;
}

// Gives the slot in probed and supported; a value other than H265 and ProRes shares slot 0 with
// H264.
size_t codecTypeIndex(VideoCodecType codec)
{
    switch (codec) {
    case H265: return 1;
    case ProRes: return 2;
    default: return 0;
    }
}

bool nameContains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// avcodec_open2 refuses a pixel format the encoder does not take, so a wrong choice here would
// make a working encoder look unavailable. Names that match no case, such as libx264, get planar
// 8-bit 4:2:0.
AVPixelFormat probePixelFormat(const std::string& name)
{
    if (name == "hevc_videotoolbox")
        return AV_PIX_FMT_P010LE;
    if (name == "prores_videotoolbox")
        return AV_PIX_FMT_P210LE;
    if (name == "h264_videotoolbox")
        return AV_PIX_FMT_NV12;
    if (nameContains(name, "nvenc") || nameContains(name, "qsv") || nameContains(name, "amf"))
        return AV_PIX_FMT_NV12;
    if (name == "prores_ks" || name == "prores")
        return AV_PIX_FMT_YUV422P10LE;
    return AV_PIX_FMT_YUV420P;
}

void fillTestContext(AVCodecContext* ctx, AVPixelFormat format)
{
    ctx->width = 1920;
    ctx->height = 1080;
    ctx->coded_width = 1920;
    ctx->coded_height = 1080;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->sample_aspect_ratio = AVRational{1, 1};
    ctx->pix_fmt = format;
}

std::string errorText(int code)
{
    char buf[128] = {0};
    av_strerror(code, buf, sizeof(buf));
    return buf;
}

} // namespace

std::vector<std::string> encoderCandidatesFor(VideoCodecType codec)
{
    switch (codec) {
    case H264:
        return {"h264_nvenc", "h264_qsv", "h264_vaapi", "h264_amf", "h264_mf", "libx264"};
    case H265:
        return {"hevc_nvenc", "hevc_qsv", "hevc_vaapi", "hevc_amf", "hevc_mf", "libx265"};
    case ProRes:
        return {"prores_videotoolbox", "prores_ks"};
    default:
        return {};
    }
}

void startEncoderSupportProbe()
{
    EncoderSupportRegistry& reg = encoderSupportRegistry();
    {
        // Check and set happen under one lock, so simultaneous callers start a single thread
        // between them.
        std::lock_guard<std::mutex> lock(reg.mutex);
        if (reg.probeStarted)
            return;
        reg.probeStarted = true;
    }
    std::thread(runEncoderSupportProbe).detach();
}

bool isEncoderProbeFinished()
{
    return encoderSupportRegistry().probeFinished.load();
}

// False may also mean that the codec has not been probed yet.
bool hasSupportedEncoder(VideoCodecType codec)
{
    EncoderSupportRegistry& reg = encoderSupportRegistry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    return !reg.supported[codecTypeIndex(codec)].empty();
}

std::vector<std::string> supportedEncoderCandidates(VideoCodecType codec)
{
    EncoderSupportRegistry& reg = encoderSupportRegistry();
    const size_t slot = codecTypeIndex(codec);
    std::unique_lock<std::mutex> lock(reg.mutex);
    if (!reg.probed[slot]) {
        // probeEncoderCandidates locks the same non-recursive mutex, so holding it across the call
        // would deadlock.
        lock.unlock();
        probeEncoderCandidates(codec);
        lock.lock();
    }
    return reg.supported[slot];
}

void probeEncoderCandidates(VideoCodecType codec)
{
    EncoderSupportRegistry& reg = encoderSupportRegistry();
    const size_t slot = codecTypeIndex(codec);
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        if (reg.probed[slot])
            return;
    }
    // Opening encoders can be slow, so it runs unlocked. Two threads may therefore probe the same
    // codec at once; the later result replaces the earlier one.
    std::vector<std::string> result;
    for (const std::string& name : encoderCandidatesFor(codec)) {
        if (probeEncoderByName(name))
            result.push_back(name);
    }
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        // Flag and list change under one lock, so no reader sees a probed slot without its names.
        reg.probed[slot] = true;
        reg.supported[slot] = result;
    }
    LogStream(LogLevel::Info) << "Probe: codec type " << static_cast<int>(codec)
                              << " supported candidates=" << fmt::format("{}", fmt::join(result, ","));
}

bool probeEncoderByName(const std::string& name)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec) {
        LogStream(LogLevel::Info) << "Probe: Encoder lib not found: " << name;
        return false;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx)
        return false;
    fillTestContext(ctx, probePixelFormat(name));
    AVDictionary* options = nullptr;
    // Lets VideoToolbox fall back to a software encoder, as FFmpegEncoder also does when it opens
    // one, so probe and export agree.
    if (nameContains(name, "videotoolbox"))
        av_dict_set(&options, "allow_sw", "1", 0);
    // One thread: the probe only sees whether the encoder opens, and x265
    // would start a pool thread per CPU of the machine for it, x264 one and
    // a half per CPU (whatever a CPU quota allows).
    if (nameContains(name, "libx265"))
        limitX265ThreadPool(ctx, 1);
    if (nameContains(name, "libx264"))
        ctx->thread_count = 1;
    // The ExpectedFFmpegRefusals object lives only inside the lambda, so it is gone before the
    // result is logged.
    const int ret = [&] {
        const ExpectedFFmpegRefusals expected;
        return avcodec_open2(ctx, codec, &options);
    }();
    // avcodec_open2 leaves the options it did not recognise in the dictionary, so it is freed
    // whether or not the open succeeded.
    av_dict_free(&options);
    if (ret < 0)
        LogStream(LogLevel::Info) << "Probe: Encoder " << name
                                  << " unavailable (open failed): " << errorText(ret);
    else
        LogStream(LogLevel::Info) << "Probe: Encoder " << name << " is available.";
    avcodec_free_context(&ctx);
    return ret >= 0;
}

bool probeVideoToolboxProRes4444(bool xq)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("prores_videotoolbox");
    if (!codec)
        return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx)
        return false;
    // P410 is 10-bit 4:4:4, which these profiles need; the ordinary probe opens this encoder with
    // 4:2:2 (P210) and so says nothing about them.
    fillTestContext(ctx, AV_PIX_FMT_P410LE);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "profile", xq ? "xq" : "4444", 0);
    av_dict_set(&options, "allow_sw", "1", 0);
    const int ret = [&] {
        const ExpectedFFmpegRefusals expected;
        return avcodec_open2(ctx, codec, &options);
    }();
    av_dict_free(&options);
    avcodec_free_context(&ctx);
    const char* variant = xq ? "4444 XQ" : "4444";
    if (ret >= 0)
        LogStream(LogLevel::Info) << "Probe: VideoToolbox ProRes " << variant
                                  << " with p410le is available.";
    else
        LogStream(LogLevel::Info) << "Probe: VideoToolbox ProRes " << variant
                                  << " with p410le unavailable: " << errorText(ret);
    return ret >= 0;
}

void runEncoderSupportProbe()
{
    LogStream(LogLevel::Info) << "Probe: async encoder support probe started";
    const VideoCodecType codecs[] = {H264, H265, ProRes};
    for (VideoCodecType c : codecs)
        probeEncoderCandidates(c);
    // The slots are filled by now, so this loop only reads the stored lists back for the log.
    for (VideoCodecType c : codecs) {
        const std::vector<std::string> names = supportedEncoderCandidates(c);
        LogStream(LogLevel::Info) << "Probe: runtime-supported encoders " << codecTypeName(c) << "="
                                  << (names.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(names, ",")));
    }
    LogStream(LogLevel::Info) << "Probe: async encoder support probe finished";
    // Last: a program that waits for the flag may then shut logging down.
    encoderSupportRegistry().probeFinished.store(true);
}

} // namespace korvane::core
