// Time of the CPU hot and dead pixel correction on a full 4608x3072 frame at
// the default threshold, next to a plain copy of the same frame; also the
// correction into a caller's buffer (as the DNG export uses it) and the
// single pass on one thread that the banded routine replaced, whose output
// must be the same sample for sample (the run fails otherwise). The
// processor time of the correction and the load average are printed too:
// on a shared machine the wall time says little on its own.
//
//   badpixel_bench          a few frames (quick)
//   badpixel_bench --full   more frames for a steadier figure

#include "core/correction/BadPixelCorrectionCpu.h"
#include "core/correction/bad_pixel_single_pass.h"
#include "common/UsableCpus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <time.h>
#include <vector>

using namespace korvane::core;

namespace {

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double processCpuMillis()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

template <typename F>
double millis(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const bool full = argc > 1 && std::string(argv[1]) == "--full";
    const int frames = full ? 20 : 3;
    constexpr int kWidth = 4608;
    constexpr int kHeight = 3072;

    // Bayer-like noise with about one hot or dead sample in a thousand.
    std::mt19937 rng(1);
    std::vector<uint16_t> frame(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint16_t v = static_cast<uint16_t>(64 + 200 * ((x & 1) + (y & 1)) + rng() % 40);
            const uint32_t roll = rng() % 2000;
            if (roll == 0)
                v = 1023;
            else if (roll == 1)
                v = 0;
            frame[static_cast<size_t>(y) * kWidth + x] = v;
        }
    }

    BadPixelCorrectionParams params;
    params.enabled = true;
    params.threshold = 100;

    std::vector<uint16_t> copy(frame.size());
    std::vector<uint16_t> into(frame.size());
    std::vector<double> correctMs, intoMs, intoCpuMs, singleMs, copyMs;
    size_t changed = 0;
    bool identical = true;
    for (int i = 0; i < frames; ++i) {
        copyMs.push_back(millis([&] { std::memcpy(copy.data(), frame.data(), frame.size() * sizeof(uint16_t)); }));
        std::vector<uint16_t> out;
        correctMs.push_back(millis([&] { out = correctBadPixelsCpu(frame, kWidth, kHeight, kWidth, params); }));
        const double cpuBefore = processCpuMillis();
        intoMs.push_back(millis([&] {
            correctBadPixelsCpuInto(frame, kWidth, kHeight, kWidth, params, into.data(), into.size());
        }));
        intoCpuMs.push_back(processCpuMillis() - cpuBefore);
        if (i == 0 || full) {
            std::vector<uint16_t> single;
            singleMs.push_back(millis([&] {
                single = korvane::test::single_pass::correctBadPixelsCpu(frame, kWidth, kHeight, kWidth, params);
            }));
            identical = identical && single == out && single == into;
        }
        if (i == 0) {
            for (size_t k = 0; k < out.size(); ++k)
                changed += out[k] != frame[k];
        }
    }

    const double copyMedian = std::max(medianOf(copyMs), 1e-6);
    std::printf("frame %dx%d, threshold %d, %d frames (median), %u usable CPUs\n", kWidth, kHeight,
                params.threshold, frames, korvane::common::usableCpuCount());
    std::printf("  correctBadPixelsCpu     : %8.2f ms/frame (%zu samples replaced)\n", medianOf(correctMs), changed);
    std::printf("  correctBadPixelsCpuInto : %8.2f ms/frame (%.2f ms processor time of all threads)\n",
                medianOf(intoMs), medianOf(intoCpuMs));
    std::printf("  single pass, one thread : %8.2f ms/frame\n", medianOf(singleMs));
    std::printf("  memcpy of the frame     : %8.2f ms/frame\n", medianOf(copyMs));
    std::printf("  ratio to memcpy         : %8.1fx (into %.1fx, single pass %.1fx; target at most 2x)\n",
                medianOf(correctMs) / copyMedian, medianOf(intoMs) / copyMedian, medianOf(singleMs) / copyMedian);
    std::printf("  same output as the single pass: %s\n", identical ? "yes" : "NO");
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("  load average %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    return identical ? 0 : 1;
}
