#pragma once
// A clip reader for DNG export tests: frames made from a function of the
// frame index, an optional clip header, and switches for failing steps.

#include "app/export/dng/DngExportSource.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace korvane::test {

// Samples of frame n: deterministic, 12-bit, different for every frame.
inline uint16_t fakeSample(int64_t n, int x, int y)
{
    return static_cast<uint16_t>((x * 37 + y * 101 + n * 13 + ((x * y) % 17) * 29) % 4096);
}

class FakeDngExportSource : public DngExportSource {
public:
    int width = 64;
    int height = 32;
    int stride = 64;
    int64_t frames = 120;
    int bitDepth = 12;
    float whiteLevel = 4095.0f;
    std::optional<CINEMADNG_HEADER> header;
    bool failOpen = false;
    bool failSeek = false;
    int64_t failDecodeAt = -1;
    std::function<uint16_t(int64_t, int, int)> sample = fakeSample;

    int64_t position = 0;
    int closeCalls = 0;
    std::atomic<int> decodeCalls{0}; // read on the test's thread, counted on the reader's

    bool open(const std::string&) override { return !failOpen; }
    void close() override { ++closeCalls; }
    int64_t frameCount() const override { return frames; }
    bool seek(int64_t index) override
    {
        if (failSeek || index < 0 || index >= frames)
            return false;
        position = index;
        return true;
    }
    bool decodeNextFrame(korvane::core::RawFrame& frame) override
    {
        ++decodeCalls;
        if (position >= frames || position == failDecodeAt)
            return false;
        auto data = std::make_shared<std::vector<uint16_t>>(size_t(std::max(stride, width)) * height, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                (*data)[size_t(y) * stride + x] = sample(position, x, y);
        frame.samples = data;
        frame.sourceSamples = data;
        frame.width = width;
        frame.height = height;
        frame.stride = stride;
        frame.frameIndex = position;
        frame.bitDepth = bitDepth;
        frame.whiteLevel = whiteLevel;
        frame.blackLevels[0] = 64.0f;
        frame.cfaPattern = korvane::core::CfaRGGB;
        ++position;
        return true;
    }
    std::optional<CINEMADNG_HEADER> clipHeader() const override { return header; }

    // The samples of frame n without stride.
    std::vector<uint16_t> expected(int64_t n) const
    {
        std::vector<uint16_t> out(size_t(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                out[size_t(y) * width + x] = sample(n, x, y);
        return out;
    }
};

} // namespace korvane::test
