// Throughput of the whole video export (decode, GPU development and YUV
// packing, read-back, ProRes 422 HQ encode) against the bare ffmpeg command
// line encoding the same number of frames of the same size with prores_ks,
// measured side by side in one run: at 1920x1080 and at the clip's size.
//
//   video_export_bench          short run (8 frames of a 1152x768 clip)
//   video_export_bench --full   48 frames of a 4608x3072 clip
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QStringList>

#include "app/export/video/VideoExporter.h"
#include "common/Logging.h"
#include "support/ChildProcess.h"
#include "support/GLTestContext.h"
#include "support/KrvcClipWriter.h"

namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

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

// The ffmpeg command line encoding `frames` raw yuv422p10le frames of w x h
// with prores_ks HQ; seconds, or a negative value on failure.
double cliEncodeSeconds(const fs::path& dir, int w, int h, int frames)
{
    const std::string raw = (dir / "cli_input.yuv").string();
    {
        std::vector<uint8_t> frame(size_t(w) * h * 4);
        std::mt19937 rng(3);
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            const uint16_t v = static_cast<uint16_t>(64 + (i % size_t(w)) * 876 / size_t(w) + rng() % 24);
            std::memcpy(frame.data() + 2 * i, &v, 2);
        }
        for (size_t i = size_t(w) * h; i < size_t(w) * h * 2; ++i) {
            const uint16_t v = 512;
            std::memcpy(frame.data() + 2 * i, &v, 2);
        }
        std::ofstream out(raw, std::ios::binary);
        for (int i = 0; i < frames; ++i)
            out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    korvane::test::ChildCommand cmd;
    cmd.program = "ffmpeg";
    cmd.args = QStringList{"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv422p10le", "-s",
                           QString("%1x%2").arg(w).arg(h), "-r", "24", "-i", QString::fromStdString(raw),
                           "-c:v", "prores_ks", "-profile:v", "hq", "-pix_fmt", "yuv422p10le",
                           QString::fromStdString((dir / "cli.mov").string())};
    cmd.timeoutMs = 3600 * 1000;
    const auto t0 = std::chrono::steady_clock::now();
    const korvane::test::ChildResult r = korvane::test::runChild(cmd);
    const double s = seconds(t0);
    fs::remove(raw);
    return r.exitCode == 0 ? s : -1.0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    setConsoleLoggingEnabled(false);
    bool full = false;
    for (int i = 1; i < argc; ++i)
        full = full || std::strcmp(argv[i], "--full") == 0;
    const uint32_t w = full ? 4608 : 1152;
    const uint32_t h = full ? 3072 : 768;
    const int frames = full ? 48 : 8;

    korvane::test::registerQtPlatformGL();
    const fs::path dir = fs::temp_directory_path() / "korvane_video_export_bench";
    fs::create_directories(dir);
    const std::string clip = (dir / "BENCH.krvc").string();
    if (!writeClip(clip, w, h, static_cast<uint32_t>(frames))) {
        std::printf("could not write the test clip\n");
        return 1;
    }

    std::printf("%d frames of a %ux%u clip to ProRes 422 HQ\n", frames, w, h);
    std::printf("%-12s %14s %14s %8s\n", "output", "export", "ffmpeg CLI", "ratio");
    const std::pair<int, int> sizes[] = {{1920, 1080}, {int(w), int(h)}};
    for (const auto& [ow, oh] : sizes) {
        ExportItem item;
        item.filePath = clip;
        item.fileName = "BENCH.krvc";
        item.formatId = 3; // ProRes 422 HQ (MOV)
        item.rangeStart = 0;
        item.rangeEnd = frames - 1;
        item.uiParams.fps = 24.0f;
        item.outputWidth = ow;
        item.outputHeight = oh;
        korvane::app::VideoExportContext ctx;
        ctx.item = item;
        ctx.outputPath = (dir / "export.mov").string();
        ctx.outputDir = dir.string();
        ctx.frameCount = static_cast<uint64_t>(frames);

        korvane::app::VideoExporter exporter;
        const auto t0 = std::chrono::steady_clock::now();
        const korvane::app::VideoExportResult r =
            exporter.run(ctx, 0, {}, {}, 0, 0, std::chrono::steady_clock::now());
        const double exportSeconds = seconds(t0);
        const QString label = QString("%1x%2").arg(ow).arg(oh);
        if (r.failed) {
            std::printf("%-12s export failed: %s\n", label.toUtf8().constData(), r.errorText.c_str());
            continue;
        }
        const double cli = cliEncodeSeconds(dir, ow, oh, frames);
        if (cli <= 0) {
            std::printf("%-12s ffmpeg failed\n", label.toUtf8().constData());
            continue;
        }
        const double exportFps = frames / exportSeconds;
        const double cliFps = frames / cli;
        std::printf("%-12s %10.2f fps %10.2f fps %8.2f\n", label.toUtf8().constData(), exportFps, cliFps,
                    exportFps / cliFps);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
