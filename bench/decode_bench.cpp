// Decode speed of KrvcRebuiltDecoder on a full-size 4608x3072 clip, next to
// the time to memcpy one frame's bytes (compressed in + decoded out), both
// measured in this run.
//
//   decode_bench            48 frames, one pass per configuration
//   decode_bench --full     96 frames, three passes per configuration
//
// The clip is written by the test clip writer into a temporary folder and
// removed afterwards. Each configuration decodes the clip like a steady
// consumer that takes each frame's buffer and lets it go; the allocation
// count covers the timed decodes only.

#include "common/ThreadPolicy.h"
#include "core/decode/KrvcRebuiltDecoder.h"
#include "support/KrvcClipWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <QTemporaryDir>

namespace {

// Counts the calls of the replaced operator new below, from any thread. runConfig reads it before
// and after each pass and keeps the difference, so relaxed increments are enough.
std::atomic<uint64_t> g_allocations{0};

} // namespace

// Replaces the allocation function of the whole program, so allocations on the decoder's worker
// threads count too. A size of 0 asks malloc for 1 byte, since malloc(0) may return null and would
// end in bad_alloc here.
void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Forwards to the operator above, so an array allocation is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
// Memory from the operators above comes from malloc, so each form of delete, sized or not, has to
// hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
using korvane::core::KrvcRebuiltDecoder;

constexpr uint32_t kWidth = 4608;
constexpr uint32_t kHeight = 3072;

struct Stats {
    double p50 = 0;
    double p95 = 0;
    double mean = 0;
};

// Sorts its own copy of the times. An empty list gives all zeros instead of an index into nothing.
Stats summarise(std::vector<double> ms)
{
    Stats s;
    if (ms.empty())
        return s;
    std::sort(ms.begin(), ms.end());
    // Nearest rank: the position is rounded to a whole index and capped at the last one. With 48
    // times, p50 is 0.5 * 47 + 0.5 = 24, so ms[24], and p95 is 45.15, so ms[45].
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size() - 1) + 0.5))]; };
    s.p50 = at(0.50);
    s.p95 = at(0.95);
    for (double v : ms)
        s.mean += v;
    s.mean /= double(ms.size());
    return s;
}

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A null value removes the variable, so a setting of the previous configuration does not carry
// into the next.
void setEnv(const char* name, const char* value)
{
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

struct Config {
    const char* name;
    const char* threads; // KORVANE_REBUILT_DECODE_THREADS, null = the policy's count
    // The input mode the decoder must report after opening; runConfig fails the configuration
    // otherwise.
    bool mapped;
    bool prefetch;
};

struct Result {
    Stats stats;
    int threads = 0;
    uint64_t allocations = 0;
    uint64_t frames = 0;
    bool exact = true;
    bool ok = true;
};

Result runConfig(const Config& c, const std::string& path, const std::vector<korvane::test::KrvcFrame>& distinct,
                 int passes)
{
    // The environment is set before the decoder exists, so it holds the configuration's values
    // whenever the decoder reads it.
    setEnv("KORVANE_REBUILT_DECODE_THREADS", c.threads);
    setEnv("KORVANE_REBUILT_ALLOW_MMAP", c.mapped ? nullptr : "0");
    setEnv("KORVANE_REBUILT_PREFETCH", c.prefetch ? "1" : nullptr);

    Result r;
    KrvcRebuiltDecoder d;
    // A clip opened in the other mode would put its figures under the wrong name, so that counts
    // as a failure.
    if (!d.open(path) || d.isMapped() != c.mapped) {
        r.ok = false;
        return r;
    }
    r.threads = d.threadCount();

    // Warm-up: starts the workers and checks the samples of the distinct frames.
    for (size_t i = 0; i < distinct.size(); ++i) {
        if (d.decodeFrame() != KrvcRebuiltDecoder::kDecoded) {
            r.ok = false;
            return r;
        }
        // One mismatch keeps this false, but the timing still runs: the row then shows NO and the
        // program returns 1.
        r.exact = r.exact && *d.currentBuffer() == distinct[i].expected;
    }

    std::vector<double> ms;
    // Room for every time up front, 48 by default and 288 with --full, so that push_back does not
    // allocate inside the counted loop.
    ms.reserve(size_t(d.frameCount()) * size_t(passes));
    for (int p = 0; p < passes; ++p) {
        (void)d.seek(0, 0);
        // Read after the seek, so what the seek allocates stays out of the count.
        const uint64_t before = g_allocations.load();
        for (uint64_t f = 0; f < d.frameCount(); ++f) {
            const auto t0 = Clock::now();
            const int res = d.decodeFrame();
            // The clock stops before the result check and the buffer's hand-over, so the figure is
            // the decode call alone.
            const double t = msSince(t0);
            if (res != KrvcRebuiltDecoder::kDecoded) {
                r.ok = false;
                return r;
            }
            // A consumer takes the frame and lets it go.
            std::shared_ptr<std::vector<uint16_t>> held = d.currentBuffer();
            held.reset();
            ms.push_back(t);
        }
        r.allocations += g_allocations.load() - before;
        r.frames += d.frameCount();
    }
    r.stats = summarise(std::move(ms));
    return r;
}

// Times both copies as one figure per iteration and drops the first two iterations as warm-up.
Stats memcpyFloor(size_t inBytes, size_t outBytes, int iterations)
{
    // The fills write to all four buffers before the clock starts, which keeps first-touch page
    // faults out of the copy times.
    std::vector<uint8_t> srcIn(inBytes, 1), dstIn(inBytes, 2);
    std::vector<uint8_t> srcOut(outBytes, 3), dstOut(outBytes, 4);
    std::vector<double> ms;
    for (int i = 0; i < iterations + 2; ++i) {
        srcIn[size_t(i) % inBytes] = uint8_t(i);
        const auto t0 = Clock::now();
        std::memcpy(dstIn.data(), srcIn.data(), inBytes);
        std::memcpy(dstOut.data(), srcOut.data(), outBytes);
        const double t = msSince(t0);
        if (i >= 2)
            ms.push_back(t);
    }
    // The volatile result uses bytes of both destinations, so the compiler cannot drop the copies
    // as unused.
    volatile uint8_t sink = dstIn[size_t(iterations) % inBytes] ^ dstOut[outBytes / 2];
    (void)sink;
    return summarise(std::move(ms));
}

} // namespace

int main(int argc, char** argv)
{
    bool full = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--full") == 0) {
            full = true;
        } else {
            std::printf("usage: %s [--full]\n", argv[0]);
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    constexpr int kDistinct = 2;
    // Two distinct frames repeated 24 times make the 48 frames of the short run; 48 times make the
    // 96 of --full.
    const int repeats = full ? 48 : 24; // of the distinct frames
    const int passes = full ? 3 : 1;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 2;
    }
    const std::string path = dir.filePath("bench.krvc").toStdString();
    korvane::test::KrvcClipWriter writer(kWidth, kHeight);
    std::vector<korvane::test::KrvcFrame> distinct;
    const auto tw = Clock::now();
    for (uint32_t i = 0; i < kDistinct; ++i)
        distinct.push_back(writer.randomFrame(1000 + i));
    if (!writer.writeClip(path, distinct, 0, uint32_t(repeats))) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 2;
    }
    const uint64_t frameBytes = writer.frameBytes();
    const size_t outBytes = size_t(kWidth) * kHeight * sizeof(uint16_t);
    std::printf("clip: %ux%u, %d frames of %llu bytes (written in %.0f ms)\n", kWidth, kHeight, kDistinct * repeats,
                (unsigned long long)frameBytes, msSince(tw));
    const auto mode = korvane::core::getRunMode();
    std::printf("run mode %s, %d usable CPUs, policy: %d intra-frame threads for a full frame\n",
                korvane::core::runModeName(mode), korvane::core::cpuThreadCount(),
                korvane::core::rebuiltDecodeThreadCount(mode, 126720));

    const Stats copy = memcpyFloor(size_t(frameBytes), outBytes, 48);
    std::printf("\nmemcpy of one frame (%llu in + %zu out): p50 %.2f ms  p95 %.2f ms\n\n",
                (unsigned long long)frameBytes, outBytes, copy.p50, copy.p95);

    const Config configs[] = {
        {"1 thread, mapped", "1", true, false},
        {"1 thread, stream", "1", false, false},
        {"policy threads, mapped", nullptr, true, false},
        {"policy threads, stream", nullptr, false, false},
        {"policy threads, stream + prefetch", nullptr, false, true},
    };
    std::printf("%-36s %7s %9s %9s %9s %10s %11s %6s\n", "configuration", "threads", "p50 ms", "p95 ms",
                "mean ms", "p50/memcpy", "allocs/frm", "exact");
    bool allOk = true;
    // Stays 0 when the mapped run with the policy's threads fails, and the target line then reads
    // (missed).
    double policyMappedRatio = 0;
    for (const Config& c : configs) {
        const Result r = runConfig(c, path, distinct, passes);
        if (!r.ok) {
            std::printf("%-36s decode failed\n", c.name);
            // A failed configuration does not stop the others, but the exit code becomes 1.
            allOk = false;
            continue;
        }
        // For example, a decode p50 of 12 ms against a copy p50 of 4 ms prints as 3.00x.
        const double ratio = copy.p50 > 0 ? r.stats.p50 / copy.p50 : 0;
        if (c.mapped && !c.threads)
            policyMappedRatio = ratio;
        std::printf("%-36s %7d %9.2f %9.2f %9.2f %9.2fx %11.2f %6s\n", c.name, r.threads, r.stats.p50, r.stats.p95,
                    r.stats.mean, ratio, r.frames ? double(r.allocations) / double(r.frames) : 0.0,
                    r.exact ? "yes" : "NO");
        allOk = allOk && r.exact;
    }
    std::printf("\ntarget: policy threads, mapped, within 4x of memcpy: %.2fx %s\n", policyMappedRatio,
                policyMappedRatio > 0 && policyMappedRatio <= 4.0 ? "(met)" : "(missed)");
    // A missed speed target is printed but leaves the exit code alone; failed decodes and inexact
    // samples set it.
    return allOk ? 0 : 1;
}
