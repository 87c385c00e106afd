// Exports a 4608x3072 clip as a DNG sequence with the embedded preview off
// and on, and prints frames per second and MB/s written next to the disk
// floor: the time to write the same number of bytes into the same folder
// with plain writes, measured in the same run.
//
//   dng_export_bench [--frames N] [--full] [--dir PATH]
//
// The default run exports 2 frames per mode (a software rasteriser develops
// a full-size preview in about a second); --full exports 48.
//
// The preview mode needs an X display (run under xvfb-run without one).
#include "app/export/dng/DngExporter.h"
#include "support/FakeDngExportSource.h"
#include "support/GLTestContext.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 4608;
constexpr int kHeight = 3072;

// A 10-bit image with texture and noise, different in every frame, so the
// lossless coder works as hard as on camera frames.
uint16_t benchSample(int64_t n, int x, int y)
{
    uint32_t h = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 2246822519u ^
                 static_cast<uint32_t>(n) * 3266489917u;
    h ^= h >> 15;
    return static_cast<uint16_t>(64 + ((x / 16 + y / 16 + n) % 600) + (h & 15));
}

uint64_t folderBytes(const std::string& dir)
{
    uint64_t total = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".DNG")
            total += e.file_size();
    return total;
}

struct Run {
    double seconds = 0;
    uint64_t bytes = 0;
    uint64_t frames = 0;
    std::string error;
};

Run exportOnce(int frames, bool preview, const std::string& dir)
{
    setenv("KORVANE_DNG_RURO_PREVIEW", preview ? "1" : "0", 1);
    auto source = std::make_shared<korvane::test::FakeDngExportSource>();
    source->width = kWidth;
    source->height = kHeight;
    source->stride = kWidth;
    source->frames = frames;
    source->bitDepth = 10;
    source->whiteLevel = 1023.0f;
    source->sample = benchSample;
    CINEMADNG_HEADER header;
    source->header = header;

    DngExporterServices services;
    services.isSupportedSource = [](const std::string&) { return true; };
    services.createSource = [&](const std::string&) { return source; };
    DngExportContext context;
    context.item.filePath = "/bench/BENCH.krvc";
    context.item.fileName = "BENCH.krvc";
    context.outputDir = dir;
    context.frameCount = static_cast<uint64_t>(frames);

    Run run;
    DngExportResult result;
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        result = DngExporter(services).run(context, 0, {}, {}, 0, 0, std::chrono::steady_clock::now());
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.frames = result.framesWritten;
    run.bytes = folderBytes(dir);
    if (result.failed)
        run.error = result.error;
    return run;
}

// Plain writes of `bytes` into files of `fileBytes` each, committed like the
// DNG files (one fsync per file).
double diskFloor(const std::string& dir, uint64_t bytes, uint64_t fileBytes)
{
    std::vector<uint8_t> block(1 << 20, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    uint64_t left = bytes;
    for (int i = 0; left > 0; ++i) {
        const std::string path = dir + "/floor_" + std::to_string(i) + ".bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return -1;
        uint64_t fileLeft = std::min(left, fileBytes);
        left -= fileLeft;
        while (fileLeft > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(fileLeft, block.size()));
            if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
                ::close(fd);
                return -1;
            }
            fileLeft -= n;
        }
        ::fsync(fd);
        ::close(fd);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void clearFolder(const std::string& dir)
{
    for (const auto& e : fs::directory_iterator(dir))
        fs::remove_all(e.path());
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    korvane::test::registerQtPlatformGL();
    int frames = 2;
    std::string base;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--full"))
            frames = 48;
        else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            base = argv[++i];
    }
    QTemporaryDir tmp(base.empty() ? QDir::tempPath() + "/dng_bench_XXXXXX" : QString::fromStdString(base) + "/dng_bench_XXXXXX");
    if (!tmp.isValid()) {
        std::fprintf(stderr, "cannot create the output folder\n");
        return 1;
    }
    const std::string dir = tmp.path().toStdString();
    std::printf("DNG sequence export, %dx%d, %d frames per mode, folder %s\n", kWidth, kHeight, frames, dir.c_str());
    std::printf("%-12s %8s %10s %10s %12s %14s\n", "mode", "fps", "MB/s", "MB", "floor MB/s", "export/floor");
    int rc = 0;
    for (bool preview : {false, true}) {
        clearFolder(dir);
        const Run run = exportOnce(frames, preview, dir);
        if (!run.error.empty()) {
            std::printf("%-12s failed: %s\n", preview ? "preview on" : "preview off", run.error.c_str());
            rc = 1;
            continue;
        }
        const double mb = run.bytes / 1e6;
        clearFolder(dir);
        const double floor = diskFloor(dir, run.bytes, run.frames ? run.bytes / run.frames : run.bytes);
        std::printf("%-12s %8.2f %10.1f %10.1f %12.1f %13.2fx\n", preview ? "preview on" : "preview off",
                    run.frames / run.seconds, mb / run.seconds, mb, floor > 0 ? mb / floor : 0.0,
                    floor > 0 ? run.seconds / floor : 0.0);
    }
    clearFolder(dir);
    return rc;
}
