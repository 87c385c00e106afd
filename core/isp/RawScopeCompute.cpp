/*
 * Counts raw sensor codes into a combined histogram, one histogram per channel and a waveform per
 * channel. The white level first fixes the number of code levels, which sizes the histograms and
 * scales the waveform bins. The image is then walked in sparse 2 x 2 quads, and each sample's
 * position gives its channel. One pass also collects the below-black and clipped counts.
 */
#include "core/isp/RawScopeCompute.h"

#include <algorithm>
#include <cmath>

namespace korvane::core {

namespace {

constexpr int kMaxColumns = 512;

struct Levels {
    int bitDepth = 1;
    int levels = 2;
    int white = 1;
};

// The narrowest code width whose largest code reaches the white level,
// capped by the frame's bit depth.
Levels effectiveLevels(int bitDepth, float whiteLevel)
{
    // A 16-bit frame with white level 4095 stops at 12 bits, giving 4096 levels. A 10-bit frame
    // with the same white level is capped at 1024 levels and white 1023.
    const long h = std::max(1L, std::lround(whiteLevel));
    Levels l;
    while (l.bitDepth < bitDepth && l.bitDepth < 16 && (1L << l.bitDepth) - 1 < h)
        ++l.bitDepth;
    l.levels = 1 << l.bitDepth;
    l.white = static_cast<int>(std::min<long>(l.levels - 1, h));
    return l;
}

int blackCode(const float* blackLevels, int k, int levels)
{
    // A missing or non-finite level becomes 0, so no sample can count as below black.
    if (!blackLevels || !std::isfinite(blackLevels[k]))
        return 0;
    return static_cast<int>(std::clamp<long>(std::lround(blackLevels[k]), 0, levels - 1));
}

} // namespace

int rawScopeChannelAt(int cfaPattern, int x, int y)
{
    const int x1 = x & 1;
    const int y1 = y & 1;
    switch (cfaPattern) {
    case 0: return x1 + 2 * y1;                  // RGGB
    case 1: return (1 - x1) + (y1 == 0 ? 2 : 0); // BGGR
    case 2: return (1 - x1) + (y1 == 1 ? 2 : 0); // GRBG
    case 3: return x1 + (y1 == 0 ? 2 : 0);       // GBRG
    default: return -1;
    }
}

RawScopeData computeRawScopeData(const uint16_t* samples, int width, int height, int rowStride, int bitDepth,
                                 float whiteLevel, const float blackLevels[4], int cfaPattern, int columnStep)
{
    RawScopeData out;
    if (!samples || width <= 0 || height <= 0 || rowStride < width || bitDepth < 1 || bitDepth > 16 ||
        columnStep <= 0 || !std::isfinite(whiteLevel) || whiteLevel <= 0.0f || cfaPattern < 0 || cfaPattern > 3)
        return out;

    const Levels lv = effectiveLevels(bitDepth, whiteLevel);
    out.bitDepth = lv.bitDepth;
    out.levels = lv.levels;
    out.whiteLevel = lv.white;
    for (int k = 0; k < 4; ++k)
        out.blackLevel[k] = blackCode(blackLevels, k, lv.levels);
    out.histogram.assign(static_cast<size_t>(lv.levels), 0);
    for (auto& h : out.channelHistograms)
        h.assign(static_cast<size_t>(lv.levels), 0);

    // An even step keeps every quad origin on even coordinates, so a whole quad holds all four
    // channels. A step of 3 becomes 4.
    const int step = std::max(2, columnStep + (columnStep & 1));
    // A width of 6000 with step 8 would need 750 columns and is held to 512; neighbouring quads
    // then share a column.
    const int columns = std::clamp((width + step - 1) / step, 1, kMaxColumns);
    out.waveformColumns = columns;
    out.waveformRows = 2 * ((height + step - 1) / step);
    out.waveform.assign(static_cast<size_t>(columns) * 1024, 0u);
    const size_t block = static_cast<size_t>(columns) * 256;

    uint32_t maxCount = 0;
    const auto count = [&](int x, int y, int column) {
        const int k = rawScopeChannelAt(cfaPattern, x, y);
        // Codes beyond the last level go into the top one, which keeps the histogram index in
        // range.
        const int v = std::min<int>(samples[static_cast<size_t>(y) * rowStride + x], lv.levels - 1);
        ++out.histogram[v];
        ++out.channelHistograms[k][v];
        const int bin = std::min(255, static_cast<int>((int64_t(v) * 256) / lv.levels));
        // Ordered by channel, then column, then 256 bins, hence 1024 cells per column.
        const uint32_t n = ++out.waveform[k * block + static_cast<size_t>(column) * 256 + bin];
        maxCount = std::max(maxCount, n);
        if (v < out.blackLevel[k]) {
            ++out.belowBlackCount;
            ++out.belowBlack[k];
        }
        // White itself counts as clipped, whereas a sample equal to the black level is not below
        // it.
        if (v >= lv.white) {
            ++out.clippedCount;
            ++out.clipped[k];
        }
    };
    for (int y0 = 0; y0 < height; y0 += step) {
        for (int x0 = 0; x0 < width; x0 += step) {
            const int column = static_cast<int>(std::min<int64_t>(int64_t(x0) * columns / width, columns - 1));
            for (int y = y0; y < y0 + 2 && y < height; ++y)
                for (int x = x0; x < x0 + 2 && x < width; ++x)
                    count(x, y, column);
        }
    }
    out.waveformMax = maxCount;
    return out;
}

} // namespace korvane::core
