// Throughput of the headless H.264 video export at the clip's size, set
// against each of its stages measured alone on the same frames in the same
// run: decode (the export's decoder), development (the GL ISP processor set
// up as the export sets it: YUV packing in the encoder's layout, read-back
// through the pixel-buffer ring) and encode (FFmpegEncoder with the export's
// settings). The export overlaps the stages (decode and development on the
// export thread, encoding on the encoder worker), so its rate is held against
// the slowest stage. The stages alone are timed after their set-up; the
// export's set-up (context, programs, encoder, first use of its buffers) is
// taken out by a second, short export of the first frames: the difference of
// the two runs is the steady export. The bare ffmpeg command line encoding the
// same number of frames with libx264 -preset ultrafast is printed as the
// encoder's yardstick.
//
//   video_export_bench          short run (8 frames of a 1152x768 clip)
//   video_export_bench --full   72 frames of a 4608x3072 clip (fewer leave the
//                               encoder's start, which grows its frame pool
//                               over the first dozen frames, in the steady rate)
//   video_export_bench --frames N
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include <QGuiApplication>
#include <QStringList>

#include "app/export/model/ExportEncoderSettings.h"
#include "app/export/video/VideoExporter.h"
#include "app/export/video/ffmpeg/FFmpegEncoder.h"
#include "common/Logging.h"
#include "core/decode/Decoder.h"
#include "core/decode/DecoderFactory.h"
#include "core/isp/EncoderFrameQueue.h"
#include "core/isp/RawISPProcessorGL.h"
#include "core/isp/YuvReadbackLayout.h"
#include "support/ChildProcess.h"
#include "support/GLTestContext.h"
#include "support/KrvcClipWriter.h"
#include "support/ShaderSources.h"

namespace fs = std::filesystem;
using namespace korvane::core;

namespace {

constexpr int kFormatH264Mp4 = 1;

double seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor time of the whole process in ms (every thread: the driver's
// rasteriser threads, the encoder's threads).
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A stage's rate and its processor time per frame.
struct Rate {
    double fps = -1;
    double cpuMsPerFrame = 0;
};

// Four noisy gradients, repeated to `frames` frames.
bool writeClip(const std::string& path, uint32_t w, uint32_t h, uint32_t frames)
{
    korvane::test::KrvcClipWriter writer(w, h);
    writer.header().nBlackLevel = 64;
    writer.header().nWhiteLevel = 1023;
    writer.header().nCfaPhase = 0;
    std::vector<korvane::test::KrvcFrame> distinct;
    std::mt19937 rng(7);
    for (uint32_t k = 0; k < 4; ++k) {
        std::vector<uint16_t> image(size_t(w) * h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                image[size_t(y) * w + x] =
                    static_cast<uint16_t>(80 + (800ull * (x + y + k * 97)) / (w + h + 400) + rng() % 32);
        distinct.push_back(writer.frameFromImage(image));
    }
    return writer.writeClip(path, distinct, 0, (frames + 3) / 4);
}

ExportItem h264Item(const std::string& clip, int frames, int w, int h)
{
    ExportItem item;
    item.filePath = clip;
    item.fileName = "BENCH.krvc";
    item.formatId = kFormatH264Mp4;
    item.rangeStart = 0;
    item.rangeEnd = frames - 1;
    item.uiParams.fps = 24.0f;
    item.outputWidth = w;
    item.outputHeight = h;
    return item;
}

// Keeps every delivered frame, for the encoder stage.
// While `keep` is clear it only counts them and lets their buffers go back
// to the processor's pool at once, as the encoder worker does once a frame
// is encoded (keeping every frame would make the pool allocate and fault in
// a new frame buffer per frame).
class KeepingQueue : public EncoderFrameQueue {
public:
    bool enqueueFrame(RGBFrame&& frame, const std::atomic<bool>*, int64_t) override
    {
        ++delivered;
        if (keep)
            frames.push_back(std::move(frame));
        return true;
    }
    bool keep = true;
    size_t delivered = 0;
    std::vector<RGBFrame> frames;
};

// Decode alone: the export's decoder reads the clip from the start.
Rate decodeFps(const std::string& clip, int frames, std::vector<RawFrame>& decoded)
{
    std::shared_ptr<Decoder> decoder = createDecoder(clip);
    if (!decoder || !decoder->open(clip))
        return {};
    double spent = 0, cpu = 0;
    for (int i = 0; i < frames; ++i) {
        RawFrame frame;
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = processCpuMs();
        if (!decoder->decodeNextFrame(frame))
            return {};
        spent += seconds(t0);
        cpu += processCpuMs() - cpu0;
        decoded.push_back(frame);
        // The decoder's frames share its buffer ring; the kept ones get
        // their own samples so that the ring can go on.
        decoded.back().samples = std::make_shared<std::vector<uint16_t>>(*frame.samples);
        decoded.back().sourceSamples = decoded.back().samples;
    }
    const double fps = frames / spent;
    decoder->close();
    return {fps, cpu / frames};
}

// Development alone: the decoded frames through the processor as the export
// sets it up for the encoder's layout, every frame delivered; then once
// more, untimed, keeping the developed frames for the encoder stage.
Rate developFps(const std::vector<RawFrame>& decoded, int layout, KeepingQueue& queue)
{
    korvane::test::GLTestContext ctx;
    if (!ctx.ok())
        return {};
    RawISPProcessorGL isp;
    isp.setPboMode(RawISPProcessorGL::PboOrphan);
    korvane::test::provideShaders(isp, false);
    isp.setYuvLayout(layout);
    isp.setYuvConversion(yuvLayoutBitDepth(layout), false);
    isp.setYuvReadback(true);
    const RawFrame& first = decoded.front();
    if (!isp.initialize(first.width, first.height))
        return {};
    isp.setEncoderWorker(&queue);
    RGBFrame label;
    // One frame builds the programs; it is not counted.
    isp.process(first);
    (void)isp.readPixels(label); // delivery is counted by the queue
    isp.flush();
    auto developAll = [&] {
        for (const RawFrame& frame : decoded) {
            isp.process(frame);
            (void)isp.readPixels(label); // delivery is counted by the queue
        }
        isp.flush();
    };
    queue.keep = false;
    queue.delivered = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = processCpuMs();
    developAll();
    const double fps = decoded.size() / seconds(t0);
    const double cpu = (processCpuMs() - cpu0) / decoded.size();
    const bool allDelivered = queue.delivered == decoded.size();
    queue.keep = true;
    queue.frames.clear();
    developAll();
    isp.setEncoderWorker(nullptr);
    return allDelivered && queue.frames.size() == decoded.size() ? Rate{fps, cpu} : Rate{};
}

// Encode alone: the developed frames through FFmpegEncoder with the export's
// settings for the item, after the encoder is open.
Rate encodeFps(const ExportItem& item, const std::vector<RGBFrame>& developed, const fs::path& dir)
{
    EncoderSettings s = buildEncoderSettings(item, developed.front().width, developed.front().height, 0, 0);
    s.displayAspect = 0.0;
    s.outputPath = (dir / "encoder_only.mp4").string();
    s.totalFrames = static_cast<int64_t>(developed.size());
    FFmpegEncoder encoder;
    if (!encoder.open(s))
        return {};
    // Timed from the first frame, as the other stages are; closing stays in,
    // since it encodes the frames the encoder still holds.
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = processCpuMs();
    bool ok = true;
    for (const RGBFrame& frame : developed)
        ok = ok && encoder.encodeFrame(frame);
    ok = encoder.close() && ok;
    const double n = static_cast<double>(developed.size());
    return ok ? Rate{n / seconds(t0), (processCpuMs() - cpu0) / n} : Rate{};
}

// The whole export, stages overlapped.
// The whole export of the item's first `frames` frames: seconds and
// processor time (ms), or a negative time on failure.
struct ExportRun {
    double seconds = -1;
    double cpuMs = 0;
};

ExportRun runExport(ExportItem item, int frames, const fs::path& dir, std::string& error)
{
    item.rangeEnd = item.rangeStart + frames - 1;
    korvane::app::VideoExportContext ctx;
    ctx.item = item;
    ctx.outputPath = (dir / "export.mp4").string();
    // Each run writes a new file: a commit never replaces a name it finds taken.
    std::error_code ec;
    fs::remove(ctx.outputPath, ec);
    ctx.outputDir = dir.string();
    ctx.frameCount = static_cast<uint64_t>(frames);
    korvane::app::VideoExporter exporter;
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = processCpuMs();
    const korvane::app::VideoExportResult r = exporter.run(ctx, 0, {}, {}, 0, 0, std::chrono::steady_clock::now());
    const double s = seconds(t0);
    if (r.failed) {
        error = r.errorText;
        return {};
    }
    return {s, processCpuMs() - cpu0};
}

// The export with its set-up (whole) and without it (steady: the frames
// after the short run's, over the time the long run took beyond it). The
// long run goes first, so a set-up that is cheaper the second time makes the
// steady rate lower, never higher.
struct ExportRates {
    Rate whole;
    Rate steady;
};

ExportRates exportFps(const ExportItem& item, int frames, const fs::path& dir, std::string& error)
{
    const int shortFrames = std::max(2, frames / 6);
    const ExportRun all = runExport(item, frames, dir, error);
    const ExportRun first = all.seconds > 0 ? runExport(item, shortFrames, dir, error) : ExportRun{};
    if (all.seconds < 0 || first.seconds < 0)
        return {};
    ExportRates rates;
    rates.whole = {frames / all.seconds, all.cpuMs / frames};
    const double extra = all.seconds - first.seconds;
    if (extra > 0)
        rates.steady = {(frames - shortFrames) / extra, (all.cpuMs - first.cpuMs) / (frames - shortFrames)};
    return rates;
}

// The ffmpeg command line encoding `frames` yuv420p frames of w x h with
// libx264 -preset ultrafast; frames per second, or a negative value.
double cliFps(const fs::path& dir, int w, int h, int frames, const std::vector<RGBFrame>& developed)
{
    const std::string raw = (dir / "cli_input.yuv").string();
    {
        std::ofstream out(raw, std::ios::binary);
        const size_t bytes = size_t(w) * h * 3 / 2;
        for (int i = 0; i < frames; ++i)
            out.write(reinterpret_cast<const char*>(developed[i % developed.size()].data->data()),
                      static_cast<std::streamsize>(bytes));
    }
    korvane::test::ChildCommand cmd;
    cmd.program = "ffmpeg";
    cmd.args = QStringList{"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                           QString("%1x%2").arg(w).arg(h), "-r", "24", "-i", QString::fromStdString(raw),
                           "-c:v", "libx264", "-preset", "ultrafast", QString::fromStdString((dir / "cli.mp4").string())};
    cmd.timeoutMs = 3600 * 1000;
    const auto t0 = std::chrono::steady_clock::now();
    const korvane::test::ChildResult r = korvane::test::runChild(cmd);
    const double s = seconds(t0);
    fs::remove(raw);
    return r.exitCode == 0 ? frames / s : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    setConsoleLoggingEnabled(false);
    bool full = false;
    int frames = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--full") == 0)
            full = true;
        else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            frames = std::max(4, std::atoi(argv[++i]));
    }
    const uint32_t w = full ? 4608 : 1152;
    const uint32_t h = full ? 3072 : 768;
    if (frames == 0)
        frames = full ? 72 : 8;

    korvane::test::registerQtPlatformGL();
    // A folder per process: the test run starts the short run of this bench
    // while a long one may be running.
    const fs::path dir = fs::temp_directory_path() / ("korvane_video_export_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string clip = (dir / "BENCH.krvc").string();
    if (!writeClip(clip, w, h, static_cast<uint32_t>(frames))) {
        std::printf("could not write the test clip\n");
        return 1;
    }
    const ExportItem item = h264Item(clip, frames, int(w), int(h));

    std::vector<RawFrame> decoded;
    const Rate decode = decodeFps(clip, frames, decoded);
    KeepingQueue developed;
    const Rate develop = decode.fps > 0 ? developFps(decoded, YuvLayoutI420, developed) : Rate{};
    decoded.clear();
    const Rate encode = develop.fps > 0 ? encodeFps(item, developed.frames, dir) : Rate{};
    std::string error;
    const ExportRates overlapped = exportFps(item, frames, dir, error);
    const double cli = develop.fps > 0 ? cliFps(dir, int(w), int(h), frames, developed.frames) : -1;
    developed.frames.clear();

    std::printf("video_export_bench: %d frames of a %ux%u clip to H.264 (MP4) at the clip's size\n", frames, w, h);
    std::printf("  (cpu: processor time of all threads per frame)\n");
    std::printf("  %-26s %8.2f fps   cpu %6.1f ms\n", "decode alone", decode.fps, decode.cpuMsPerFrame);
    std::printf("  %-26s %8.2f fps   cpu %6.1f ms\n", "development alone", develop.fps, develop.cpuMsPerFrame);
    std::printf("  %-26s %8.2f fps   cpu %6.1f ms   (ffmpeg -c:v libx264 -preset ultrafast: %.2f fps)\n",
                "encoder alone", encode.fps, encode.cpuMsPerFrame, cli);
    if (overlapped.whole.fps < 0) {
        std::printf("  export failed: %s\n", error.c_str());
        return 1;
    }
    const double slowest = std::min({decode.fps, develop.fps, encode.fps});
    std::printf("  %-26s %8.2f fps   cpu %6.1f ms   %.2f of the slowest stage\n", "export, set-up included",
                overlapped.whole.fps, overlapped.whole.cpuMsPerFrame,
                slowest > 0 ? overlapped.whole.fps / slowest : 0.0);
    std::printf("  %-26s %8.2f fps   cpu %6.1f ms   %.2f of the slowest stage\n", "export, steady (overlapped)",
                overlapped.steady.fps, overlapped.steady.cpuMsPerFrame,
                slowest > 0 && overlapped.steady.fps > 0 ? overlapped.steady.fps / slowest : 0.0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
