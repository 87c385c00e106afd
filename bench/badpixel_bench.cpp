// Time of the CPU hot and dead pixel correction on a full 4608x3072 frame at
// the default threshold, next to a plain copy of the same frame.
//
//   badpixel_bench          a few frames (quick)
//   badpixel_bench --full   more frames for a steadier figure

#include "core/correction/BadPixelCorrectionCpu.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace korvane::core;

namespace {

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
    std::vector<double> correctMs, copyMs;
    size_t changed = 0;
    for (int i = 0; i < frames; ++i) {
        copyMs.push_back(millis([&] { std::memcpy(copy.data(), frame.data(), frame.size() * sizeof(uint16_t)); }));
        std::vector<uint16_t> out;
        correctMs.push_back(millis([&] { out = correctBadPixelsCpu(frame, kWidth, kHeight, kWidth, params); }));
        if (i == 0) {
            for (size_t k = 0; k < out.size(); ++k)
                changed += out[k] != frame[k];
        }
    }

    std::printf("frame %dx%d, threshold %d, %d frames (median)\n", kWidth, kHeight, params.threshold, frames);
    std::printf("  correctBadPixelsCpu : %8.2f ms/frame (%zu samples replaced)\n", medianOf(correctMs), changed);
    std::printf("  memcpy of the frame : %8.2f ms/frame\n", medianOf(copyMs));
    std::printf("  ratio               : %8.1fx\n", medianOf(correctMs) / std::max(medianOf(copyMs), 1e-6));
    return 0;
}
