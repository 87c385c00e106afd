// Throughput of the lossless JPEG tile encoder of the DNG writer on a full
// 4608 x 3072 frame of 10-bit Bayer data (gradient plus noise of sigma 4),
// for 1, 2 and all threads, next to zlib's deflate at level 1 on the same
// bytes as a yardstick. Each thread count is measured twice: a new tile set
// per frame (its vectors allocated and first touched in the timed call), and
// one set kept from frame to frame, as every write thread of the DNG export
// keeps its own.
//
//   ljpeg_bench          short run (a few seconds)
//   ljpeg_bench --full   more repetitions

#include "common/UsableCpus.h"
#include "krv_dng_writer/source/Lib/LosslessJpegTiles.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kWidth = 4608;
constexpr uint32_t kHeight = 3072;

std::vector<uint16_t> makeFrame()
{
    std::vector<uint16_t> f(size_t(kWidth) * kHeight);
    std::mt19937 rng(2024);
    std::normal_distribution<double> noise(0.0, 4.0);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            // Two Bayer colours per line at different levels, plus a gradient.
            const double base = 80.0 + 600.0 * x / kWidth + 200.0 * y / kHeight + ((x ^ y) & 1) * 60.0;
            const int v = int(base + noise(rng));
            f[size_t(y) * kWidth + x] = uint16_t(std::clamp(v, 0, 1023));
        }
    return f;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Wall time of the fastest run, and the CPU time of that run summed over
// all threads: samples per CPU second is the per-thread rate even when
// other processes share the machine.
struct Result {
    double bestSeconds = 1e30;
    double cpuSeconds = 0;
    uint64_t bytes = 0;
};

// keptSet: every repetition codes into the same set, filled once before
// the timed ones.
Result runLjpeg(const std::vector<uint16_t>& frame, uint32_t threads, int reps, bool keptSet)
{
    Result r;
    LosslessJpegTileSet kept;
    if (keptSet)
        encodeLosslessJpegTilesInto(frame.data(), frame.size(), kWidth, kHeight, kWidth, kHeight, 10, 256, 256,
                                    threads, kept);
    for (int i = 0; i < reps; ++i) {
        LosslessJpegTileSet fresh;
        LosslessJpegTileSet& set = keptSet ? kept : fresh;
        const double c0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        encodeLosslessJpegTilesInto(frame.data(), frame.size(), kWidth, kHeight, kWidth, kHeight, 10, 256, 256,
                                    threads, set);
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = processCpuSeconds();
        if (seconds(t0, t1) < r.bestSeconds) {
            r.bestSeconds = seconds(t0, t1);
            r.cpuSeconds = c1 - c0;
        }
        r.bytes = 0;
        for (const auto& t : set.tiles)
            r.bytes += t.size();
    }
    return r;
}

Result runDeflate(const std::vector<uint16_t>& frame, int reps)
{
    Result r;
    const auto* src = reinterpret_cast<const Bytef*>(frame.data());
    const uLong srcLen = static_cast<uLong>(frame.size() * sizeof(uint16_t));
    std::vector<Bytef> out(compressBound(srcLen));
    for (int i = 0; i < reps; ++i) {
        uLongf outLen = static_cast<uLongf>(out.size());
        const double c0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        compress2(out.data(), &outLen, src, srcLen, 1);
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = processCpuSeconds();
        if (seconds(t0, t1) < r.bestSeconds) {
            r.bestSeconds = seconds(t0, t1);
            r.cpuSeconds = c1 - c0;
        }
        r.bytes = outLen;
    }
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    const int reps = full ? 10 : 2;
    const uint32_t all = korvane::common::usableCpuCount();
    const auto frame = makeFrame();
    const double samples = double(frame.size());

    std::printf("lossless JPEG encoder, %ux%u 10-bit frame, 256x256 tiles, best of %d\n", kWidth, kHeight, reps);
    std::printf("%-24s %10s %14s %14s %14s %10s\n", "coder", "ms", "Msamples/s", "per thread",
                "per CPU-s", "bits/smp");
    std::vector<uint32_t> counts = {1, 2};
    if (all > 2)
        counts.push_back(all);
    for (bool keptSet : {false, true}) {
        for (uint32_t threads : counts) {
            const Result r = runLjpeg(frame, threads, reps, keptSet);
            const double rate = samples / r.bestSeconds / 1e6;
            char label[32];
            std::snprintf(label, sizeof(label), "ljpeg %u thread%s%s", threads, threads == 1 ? "" : "s",
                          keptSet ? ", kept" : "");
            std::printf("%-24s %10.1f %14.1f %14.1f %14.1f %10.3f\n", label, r.bestSeconds * 1e3, rate,
                        rate / threads, samples / r.cpuSeconds / 1e6, r.bytes * 8.0 / samples);
        }
    }
    const Result z = runDeflate(frame, reps);
    const double zrate = samples / z.bestSeconds / 1e6;
    std::printf("%-24s %10.1f %14.1f %14.1f %14.1f %10.3f\n", "zlib deflate level 1",
                z.bestSeconds * 1e3, zrate, zrate, samples / z.cpuSeconds / 1e6, z.bytes * 8.0 / samples);
    std::printf("target: at least 150 Msamples/s per thread (Msamples/s are samples of 16 bits;\n"
                "deflate reads the same %zu bytes); \"kept\": one tile set coded into frame after frame\n",
                frame.size() * sizeof(uint16_t));
    return 0;
}
