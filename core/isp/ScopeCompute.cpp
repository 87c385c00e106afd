/*
 * Builds RGB histograms and per-column waveforms from RGBA images in float or 8-bit form. Each
 * overload checks its arguments and passes a bin lookup to one shared walk, which visits every
 * pixel and ignores alpha. Floats are binned by scopeBin(), while bytes already are bins.
 */
#include "core/isp/ScopeCompute.h"

#include <algorithm>
#include <cmath>

namespace korvane::core {

namespace {

// Shared walk of both pixel forms: binOf(row, x, channel) gives the bin.
template <typename BinOf>
ScopeData accumulate(int width, int height, int columns, BinOf binOf)
{
    ScopeData out;
    out.width = columns;
    out.height = height;
    out.waveform.assign(static_cast<size_t>(columns) * 768, 0u);
    const size_t block = static_cast<size_t>(columns) * 256;
    std::vector<int> columnOf(static_cast<size_t>(width));
    // Computed once per column, not per pixel. With width 1920 and 512 columns, x = 1919 lands in
    // column 511.
    for (int x = 0; x < width; ++x)
        columnOf[x] = static_cast<int>(std::min<int64_t>(int64_t(x) * columns / width, columns - 1));
    uint32_t maxCount = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t cell = static_cast<size_t>(columnOf[x]) * 256;
            for (int c = 0; c < 3; ++c) {
                const int bin = binOf(y, x, c);
                ++out.histogram[c][bin];
                // Ordered by channel, column and bin: with 512 columns, channel 1, column 2, bin
                // 10 is 131072 + 512 + 10.
                const uint32_t count = ++out.waveform[c * block + cell + bin];
                maxCount = std::max(maxCount, count);
            }
        }
    }
    out.waveformMax = maxCount;
    return out;
}

} // namespace

int scopeBin(float value)
{
    // NaN and both infinities go to bin 0, so positive infinity does not appear as white.
    if (!std::isfinite(value))
        return 0;
    const float v = std::clamp(value, 0.0f, 1.0f);
    if (v >= 1.0f)
        return 255;
    // 0.5 gives bin 128.
    return std::clamp(static_cast<int>(std::floor(v * 256.0f)), 0, 255);
}

ScopeData computeScopeData(const float* rgba, int width, int height, int rowStride, int columns)
{
    // The stride counts array elements, four per pixel, not pixels or bytes.
    if (!rgba || width <= 0 || height <= 0 || columns <= 0 || int64_t(rowStride) < int64_t(width) * 4)
        return ScopeData();
    return accumulate(width, height, columns, [&](int y, int x, int c) {
        return scopeBin(rgba[static_cast<size_t>(y) * rowStride + static_cast<size_t>(x) * 4 + c]);
    });
}

ScopeData computeScopeData(const uint8_t* rgba, int width, int height, int rowStride, int columns)
{
    if (!rgba || width <= 0 || height <= 0 || columns <= 0 || int64_t(rowStride) < int64_t(width) * 4)
        return ScopeData();
    return accumulate(width, height, columns, [&](int y, int x, int c) {
        return static_cast<int>(rgba[static_cast<size_t>(y) * rowStride + static_cast<size_t>(x) * 4 + c]);
    });
}

void registerScopeMetaTypes()
{
    // Qt needs the types registered before they can travel through queued signal connections.
    qRegisterMetaType<ScopeData>("korvane::core::ScopeData");
    qRegisterMetaType<RawScopeData>("korvane::core::RawScopeData");
}

} // namespace korvane::core
