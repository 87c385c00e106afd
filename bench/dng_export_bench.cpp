// Exports a 4608x3072 KRVC clip as a DNG sequence through the program's own
// decoder and exporter, and prints frames per second and MB/s written next
// to the disk floor measured in the same run: the time to write the same
// bytes, in files of the same size, into the same folder with plain writes,
// each file flushed to the disk. Also the heap allocations per frame once
// the export runs steadily (all of them, and those of a frame-sized buffer).
//
//   dng_export_bench [--frames N] [--preview-frames N] [--full] [--dir PATH]
//
// By default 48 frames with the embedded preview off, then 4 frames with the
// preview on (a software rasteriser develops a full-size preview in about a
// second); --full exports 96 and 8. --preview-frames 0 leaves the preview
// run out; it needs an X display (run under xvfb-run without one).
#include "app/export/dng/DecoderExportSource.h"
#include "app/export/dng/DngExporter.h"
#include "common/UsableCpus.h"
#include "core/decode/DecoderFactory.h"
#include "core/decode/SourceType.h"
#include "support/GLTestContext.h"
#include "support/KrvcClipWriter.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gBufferAllocations{0};
constexpr std::size_t kBufferBytes = 1u << 20; // a frame-sized buffer is far above this

} // namespace

void* operator new(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (size >= kBufferBytes)
        gBufferAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 4608;
constexpr int kHeight = 3072;
// Frames the clip holds before it repeats them.
constexpr int kDistinctFrames = 4;
// Frames before the allocation count starts (pools and threads fill up).
constexpr uint64_t kWarmUpFrames = 8;

// A 10-bit image with texture and noise, different in every frame, so the
// lossless coder works as hard as on camera frames.
uint16_t benchSample(int64_t n, int x, int y)
{
    uint32_t h = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 2246822519u ^
                 static_cast<uint32_t>(n) * 3266489917u;
    h ^= h >> 15;
    return static_cast<uint16_t>(64 + ((x / 16 + y / 16 + n) % 600) + (h & 15));
}

bool writeBenchClip(const std::string& path, int frames)
{
    korvane::test::KrvcClipWriter writer(kWidth, kHeight);
    std::vector<korvane::test::KrvcFrame> distinct;
    const int count = std::min(frames, kDistinctFrames);
    std::vector<uint16_t> image(size_t(kWidth) * kHeight);
    for (int n = 0; n < count; ++n) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                image[size_t(y) * kWidth + x] = benchSample(n, x, y);
        distinct.push_back(writer.frameFromImage(image));
    }
    const uint32_t repeat = uint32_t((frames + count - 1) / count);
    return writer.writeClip(path, distinct, 0, repeat);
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
    double allocationsPerFrame = -1; // steady state; -1 when too few frames
    double buffersPerFrame = -1;
    double cpuSeconds = 0; // user + system time of all threads of the process
    std::string error;
};

double processCpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

Run exportOnce(const std::string& clip, int frames, bool preview, const std::string& dir)
{
    setenv("KORVANE_DNG_RURO_PREVIEW", preview ? "1" : "0", 1);
    DngExporterServices services;
    services.isSupportedSource = [](const std::string& p) { return korvane::core::isSupportedSource(p); };
    services.createSource = decoderExportSourceFactory(&korvane::core::createDecoder);
    DngExportContext context;
    context.item.filePath = clip;
    context.item.fileName = "BENCH.krvc";
    context.outputDir = dir;
    context.frameCount = static_cast<uint64_t>(frames);

    // The progress call of each submitted frame marks the allocation count.
    uint64_t marks = 0;
    uint64_t firstMark = 0, lastMark = 0, firstBuffers = 0, lastBuffers = 0;
    ExportProgressCallback progress = [&](int, const std::string&, int, int) {
        ++marks;
        if (marks == kWarmUpFrames) {
            firstMark = gAllocations.load();
            firstBuffers = gBufferAllocations.load();
        }
        if (marks > kWarmUpFrames && marks <= static_cast<uint64_t>(frames)) {
            lastMark = gAllocations.load();
            lastBuffers = gBufferAllocations.load();
        }
    };

    Run run;
    DngExportResult result;
    // The GUI thread waits in its event loop: the preview makes its surface
    // there, and a waiting loop takes no processor time from the export.
    QEventLoop loop;
    const double cpuStart = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        result = DngExporter(services).run(context, 0, progress, {}, 0, 0, std::chrono::steady_clock::now());
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = processCpuSeconds() - cpuStart;
    run.frames = result.framesWritten;
    run.bytes = folderBytes(dir);
    const uint64_t counted = static_cast<uint64_t>(frames) > kWarmUpFrames ? static_cast<uint64_t>(frames) - kWarmUpFrames : 0;
    if (counted > 0 && lastMark >= firstMark) {
        run.allocationsPerFrame = double(lastMark - firstMark) / double(counted);
        run.buffersPerFrame = double(lastBuffers - firstBuffers) / double(counted);
    }
    if (result.failed)
        run.error = result.error;
    return run;
}

// Plain writes of `bytes` into files of `fileBytes` each, each file flushed
// to the disk before it is closed, like the DNG files.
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

void printAllocations(double perFrame)
{
    if (perFrame < 0)
        std::printf(" %10s", "-");
    else
        std::printf(" %10.1f", perFrame);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    korvane::test::registerQtPlatformGL();
    int frames = 48;
    int previewFrames = 4;
    std::string base;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--full")) {
            frames = 96;
            previewFrames = 8;
        } else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) {
            frames = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--preview-frames") && i + 1 < argc) {
            previewFrames = std::max(0, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) {
            base = argv[++i];
        } else {
            std::printf("usage: %s [--frames N] [--preview-frames N] [--full] [--dir PATH]\n", argv[0]);
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    QTemporaryDir clipDir(QDir::tempPath() + "/dng_bench_clip_XXXXXX");
    QTemporaryDir tmp(base.empty() ? QDir::tempPath() + "/dng_bench_XXXXXX" : QString::fromStdString(base) + "/dng_bench_XXXXXX");
    if (!tmp.isValid() || !clipDir.isValid()) {
        std::fprintf(stderr, "cannot create the output folder\n");
        return 1;
    }
    const std::string clip = clipDir.filePath("BENCH.krvc").toStdString();
    if (!writeBenchClip(clip, std::max(frames, previewFrames))) {
        std::fprintf(stderr, "cannot write the clip\n");
        return 1;
    }
    const std::string dir = tmp.path().toStdString();
    std::printf("DNG sequence export of a KRVC clip, %dx%d, %u usable CPUs, folder %s\n", kWidth, kHeight,
                korvane::common::usableCpuCount(), dir.c_str());
    std::printf("%-12s %7s %8s %8s %8s %11s %8s %13s %10s %10s %12s\n", "mode", "frames", "fps", "MB/s", "MB",
                "floor MB/s", "floor s", "export/floor", "allocs/frm", "bufs/frm", "cpu ms/frm");
    int rc = 0;
    for (bool preview : {false, true}) {
        const int n = preview ? previewFrames : frames;
        if (n == 0)
            continue;
        clearFolder(dir);
        const Run run = exportOnce(clip, n, preview, dir);
        if (!run.error.empty()) {
            std::printf("%-12s failed: %s\n", preview ? "preview on" : "preview off", run.error.c_str());
            rc = 1;
            continue;
        }
        const double mb = run.bytes / 1e6;
        clearFolder(dir);
        const double floor = diskFloor(dir, run.bytes, run.frames ? run.bytes / run.frames : run.bytes);
        std::printf("%-12s %7llu %8.2f %8.1f %8.1f %11.1f %8.2f %12.2fx", preview ? "preview on" : "preview off",
                    (unsigned long long)run.frames, run.frames / run.seconds, mb / run.seconds, mb,
                    floor > 0 ? mb / floor : 0.0, floor, floor > 0 ? run.seconds / floor : 0.0);
        printAllocations(run.allocationsPerFrame);
        printAllocations(run.buffersPerFrame);
        std::printf(" %12.1f\n", run.frames ? 1000.0 * run.cpuSeconds / double(run.frames) : 0.0);
    }
    std::printf("allocation counts start after %llu frames (fewer frames: -); bufs = allocations of 1 MiB or more;\n"
                "cpu = user + system time of all the process's threads during the export\n",
                (unsigned long long)kWarmUpFrames);
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    clearFolder(dir);
    return rc;
}
