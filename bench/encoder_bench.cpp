// Throughput of FFmpegEncoder against the ffmpeg command line on the same
// synthetic 4608x3072 frames, same encoder and options, measured side by
// side: libx264, libx265 (10-bit) and prores_ks HQ.
//
//   encoder_bench            short run (3 frames per encoder)
//   encoder_bench --full     48 frames per encoder
//   encoder_bench --frames N
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>

#include "app/export/video/ffmpeg/FFmpegEncoder.h"
#include "common/Logging.h"
#include "support/ChildProcess.h"

using namespace korvane::core;

namespace {

constexpr int kWidth = 4608;
constexpr int kHeight = 3072;

struct BenchCase {
    const char* label;
    VideoCodecType codec;
    const char* profile;  // H.264/H.265 profile or ProRes profile word
    int layout;           // what FFmpegEncoder is fed
    const char* rawFormat; // what the command line is fed (the encoder's own format)
    QStringList cliCodecArgs;
};

// A gradient with noise, so that the encoders have real work to do.
std::vector<uint8_t> makePicture(int layout, unsigned seed, std::vector<uint8_t>& cliBytes)
{
    const size_t W = kWidth, H = kHeight;
    std::mt19937 rng(seed);
    std::vector<uint16_t> luma(W * H);
    for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < W; ++x)
            luma[y * W + x] = static_cast<uint16_t>(64 + (876 * (x + y)) / (W + H) + rng() % 24);
    std::vector<uint8_t> out;
    auto put16 = [](std::vector<uint8_t>& v, uint16_t w) {
        v.push_back(static_cast<uint8_t>(w & 0xff));
        v.push_back(static_cast<uint8_t>(w >> 8));
    };
    cliBytes.clear();
    if (layout == RGBFrameI420) {
        out.resize(W * H * 3 / 2, 128);
        for (size_t i = 0; i < W * H; ++i)
            out[i] = static_cast<uint8_t>(luma[i] >> 2);
        cliBytes = out; // yuv420p is the same bytes
    } else if (layout == RGBFrameP010) {
        // P010 LSB-aligned for the encoder; planar yuv420p10le for the command line.
        out.reserve(W * H * 3);
        cliBytes.reserve(W * H * 3);
        for (size_t i = 0; i < W * H; ++i) {
            put16(out, luma[i]);
            put16(cliBytes, luma[i]);
        }
        for (size_t i = 0; i < W * H / 2; ++i)
            put16(out, 512);
        for (size_t i = 0; i < W * H / 2; ++i)
            put16(cliBytes, 512);
    } else { // planar 10-bit 4:2:2, identical for both
        out.reserve(W * H * 4);
        for (size_t i = 0; i < W * H; ++i)
            put16(out, luma[i]);
        for (size_t i = 0; i < W * H; ++i)
            put16(out, 512);
        cliBytes = out;
    }
    return out;
}

double seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    setConsoleLoggingEnabled(false); // the figures only; the log file keeps the rest
    int frames = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--full") == 0)
            frames = 48;
        else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
    }
    // A folder per process: the test run starts the short run of this bench
    // while a long one may be running.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("korvane_encoder_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    const BenchCase cases[] = {
        {"libx264", H264, "", RGBFrameI420, "yuv420p",
         {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "23"}},
        {"libx265 10-bit", H265, "main10", RGBFrameP010, "yuv420p10le",
         {"-c:v", "libx265", "-preset", "ultrafast", "-crf", "23", "-profile:v", "main10"}},
        {"prores_ks HQ", ProRes, "hq", RGBFrameYuv422P10, "yuv422p10le",
         {"-c:v", "prores_ks", "-profile:v", "hq"}},
    };

    std::printf("%d frames of %dx%d per encoder\n", frames, kWidth, kHeight);
    std::printf("%-16s %14s %14s %8s\n", "encoder", "FFmpegEncoder", "ffmpeg CLI", "ratio");
    for (const BenchCase& c : cases) {
        // Two alternating pictures, the same sequence for both paths.
        std::vector<RGBFrame> pictures;
        const std::string rawPath = (dir / "input.raw").string();
        {
            std::ofstream raw(rawPath, std::ios::binary);
            std::vector<std::vector<uint8_t>> cli(2);
            for (unsigned k = 0; k < 2; ++k) {
                RGBFrame f;
                f.width = kWidth;
                f.height = kHeight;
                f.format = c.layout;
                f.bitDepth = c.layout == RGBFrameI420 ? 8 : 10;
                f.data = std::make_shared<std::vector<uint8_t>>(makePicture(c.layout, k, cli[k]));
                pictures.push_back(std::move(f));
            }
            for (int i = 0; i < frames; ++i)
                raw.write(reinterpret_cast<const char*>(cli[i % 2].data()),
                          static_cast<std::streamsize>(cli[i % 2].size()));
        }

        EncoderSettings s;
        s.width = kWidth;
        s.height = kHeight;
        s.fps = 24.0;
        s.codec = c.codec;
        s.outputPath = (dir / "api.mov").string();
        if (c.codec == ProRes) {
            s.proresProfile = c.profile;
        } else {
            s.crf = 23;
            s.profile = c.profile;
        }
        auto t0 = std::chrono::steady_clock::now();
        FFmpegEncoder enc;
        if (!enc.open(s)) {
            std::printf("%-16s open failed: %s\n", c.label, enc.lastError().c_str());
            continue;
        }
        bool ok = true;
        for (int i = 0; i < frames && ok; ++i)
            ok = enc.encodeFrame(pictures[i % 2]);
        ok = enc.close() && ok;
        const double apiSeconds = seconds(t0);
        if (!ok) {
            std::printf("%-16s encode failed: %s\n", c.label, enc.lastError().c_str());
            continue;
        }

        korvane::test::ChildCommand cmd;
        cmd.program = "ffmpeg";
        cmd.args = QStringList{"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", c.rawFormat, "-s",
                               QString("%1x%2").arg(kWidth).arg(kHeight), "-r", "24", "-i",
                               QString::fromStdString(rawPath)};
        cmd.args += c.cliCodecArgs;
        cmd.args += QStringList{"-pix_fmt", c.rawFormat, QString::fromStdString((dir / "cli.mov").string())};
        cmd.timeoutMs = 3600 * 1000;
        t0 = std::chrono::steady_clock::now();
        const korvane::test::ChildResult r = korvane::test::runChild(cmd);
        const double cliSeconds = seconds(t0);
        if (r.exitCode != 0) {
            std::printf("%-16s ffmpeg failed: %s\n", c.label, r.err.constData());
            continue;
        }
        const double apiFps = frames / apiSeconds;
        const double cliFps = frames / cliSeconds;
        std::printf("%-16s %10.2f fps %10.2f fps %8.2f\n", c.label, apiFps, cliFps, apiFps / cliFps);
        std::filesystem::remove(rawPath);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
