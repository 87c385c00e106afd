/*
 * Supplies inputs that are the same on every run: a configuration with fixed texts and
 * caller-chosen sizes, and a frame drawn from a seeded generator.
 */
#pragma once
// Helpers for tests of the own DNG writer: configurations and frames.

#include "krv_dng_writer/source/Lib/KRVDNGWriterConfig.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

template <size_t N>
void setConfigText(char (&field)[N], const std::string& text)
{
    // Clearing the field and copying at most N - 1 characters keeps a terminating zero; longer
    // text is cut.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

inline KRVDNGWriterConfig makeWriterConfig(uint32_t width, uint32_t height, uint32_t activeWidth,
                                           uint32_t activeHeight)
{
    KRVDNGWriterConfig c;
    c.width = width;
    c.height = height;
    c.activeWidth = activeWidth;
    c.activeHeight = activeHeight;
    setConfigText(c.cameraSerialNumber, "SN42");
    setConfigText(c.lensName, "Prime 35mm");
    setConfigText(c.firmware, "FW1.2");
    setConfigText(c.clipName, "A003_C007_20240101_101010.krvc");
    return c;
}

// 10-bit samples: a gradient with noise, or uniform random values.
inline std::vector<uint16_t> makeFrame(uint32_t width, uint32_t height, bool uniformRandom,
                                       uint32_t seed = 1)
{
    std::vector<uint16_t> f(size_t(width) * height);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 4.0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            int v;
            // Masking gives 0 to 1023. The gradient without noise runs from 64 to below 964, and
            // its products are 64-bit, so large sizes do not overflow.
            if (uniformRandom)
                v = int(rng() & 1023);
            else
                v = 64 + int((x * 700ull) / width + (y * 200ull) / height + noise(rng));
            // Noise has no hard bound, so the clamp keeps samples within 10 bits.
            f[size_t(y) * width + x] = uint16_t(std::clamp(v, 0, 1023));
        }
    return f;
}
