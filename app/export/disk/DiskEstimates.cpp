/*
 * Predicts how many bytes an export will write, from the source size, the picture geometry, the
 * bitrate or the growth seen so far. Results too large for 64 bits stop at the maximum, since a
 * wrapped figure would look small. Most estimates pass through withSafetyMargin;
 * estimateRemainingBytes adds no margin of its own. updateObservedGrowth keeps its state in the
 * caller's sampler.
 */
#include "app/export/disk/DiskEstimates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kKrvcHeaderBytes = 4096;

uint64_t satMul(uint64_t a, uint64_t b)
{
    // Dividing kMax tells whether the product would overflow without computing it; a zero is ruled
    // out first.
    if (a != 0 && b > kMax / a)
        return kMax;
    return a * b;
}

uint64_t satAdd(uint64_t a, uint64_t b)
{
    // kMax - a cannot wrap, unlike a + b.
    return b > kMax - a ? kMax : a + b;
}

uint64_t ceilDiv(uint64_t a, uint64_t b)
{
    // Rounds up without the sum a + b - 1, which could wrap: 7 by 2 gives 4. b must not be zero.
    return a / b + (a % b != 0 ? 1 : 0);
}

} // namespace

uint64_t withSafetyMargin(uint64_t bytes)
{
    if (bytes == 0)
        return 0;
    // Adds ten percent, rounded up: 5 becomes 649 / 100 = 6. The 128-bit type is needed because
    // 110 times a large size exceeds 64 bits.
    const unsigned __int128 v = (static_cast<unsigned __int128>(bytes) * 110 + 99) / 100;
    return v > kMax ? kMax : static_cast<uint64_t>(v);
}

uint64_t estimateSequenceBytes(uint64_t sourceBytes, uint64_t frames)
{
    if (sourceBytes == 0 || frames == 0)
        return 0;
    // The margin is applied per frame: 1000 bytes over 3 frames give 333, then 367, in total 1101.
    // Fewer bytes than frames give 0.
    return satMul(frames, withSafetyMargin(sourceBytes / frames));
}

uint64_t estimateSequenceBytesFromSource(uint64_t sourceBytes, uint64_t sourceFrames,
                                         uint64_t exportFrames, int width, int height)
{
    if (sourceBytes == 0 || exportFrames == 0)
        return 0;
    if (sourceFrames == 0)
        return estimateSequenceBytes(sourceBytes, exportFrames);
    // An export longer than the source is counted with the source's frames only.
    const uint64_t m = std::min(sourceFrames, exportFrames);
    // The exported part of the source, rounded up; the product may exceed 64 bits.
    const unsigned __int128 share =
        (static_cast<unsigned __int128>(sourceBytes) * m + sourceFrames - 1) / sourceFrames;
    const uint64_t total = withSafetyMargin(share > kMax ? kMax : static_cast<uint64_t>(share));
    // A known picture size sets a minimum of 1 MiB per frame.
    const uint64_t floorFrame = (width > 0 && height > 0) ? kMiB : 0;
    // With 1000 bytes in 10 frames, 4 exported and no picture size, share is 400 and total 440.
    // The larger per-frame figure is 110, which becomes 121 with its margin, so the result is 484.
    const uint64_t perFrame =
        withSafetyMargin(std::max({sourceBytes / sourceFrames, total / exportFrames, floorFrame}));
    return std::max(satMul(m, perFrame), total);
}

uint64_t estimateDngBytesFromGeometry(int width, int height, int bitsPerSample, uint64_t frames)
{
    if (width <= 0 || height <= 0 || frames == 0)
        return 0;
    // A missing bit depth counts as one bit, so the estimate does not drop out.
    const uint64_t bits = bitsPerSample <= 0 ? 1 : static_cast<uint64_t>(bitsPerSample);
    const uint64_t frameBits = satMul(satMul(static_cast<uint64_t>(width), bits),
                                      static_cast<uint64_t>(height));
    // Bits are rounded up to bytes and 1 MiB is added per frame: 1920x1080 at 12 bits takes
    // 3110400 bytes, 4158976 with the addition.
    const uint64_t frameBytes = satAdd(satAdd(frameBits, 7) / 8, kMiB);
    return withSafetyMargin(satMul(frames, frameBytes));
}

uint64_t estimateKrvcTrimBytes(uint64_t sourceBytes, uint64_t sourceFrames, uint64_t exportFrames)
{
    // Also keeps the subtraction below from wrapping.
    if (sourceBytes <= kKrvcHeaderBytes || sourceFrames == 0 || exportFrames == 0)
        return 0;
    // The header is taken off before dividing and added back once. 14096 bytes in 10 frames give
    // 1000 per frame, so 3 frames need 7096, or 7806 with the margin.
    const uint64_t perFrame = ceilDiv(sourceBytes - kKrvcHeaderBytes, sourceFrames);
    return withSafetyMargin(
        satAdd(satMul(std::min(sourceFrames, exportFrames), perFrame), kKrvcHeaderBytes));
}

double proresBitsPerPixel(const std::string& profile)
{
    // Any name other than exactly "lt" gets the higher rate.
    return profile == "lt" ? 2.1 : 3.25;
}

double codecBytesPerPixel(int codecType, int width, int height, int crf)
{
    const long long w = std::max(width, 1);
    const long long h = std::max(height, 1);
    // Either side is enough, so 3840x1600 is large. Every large size is medium too, hence large is
    // tested first.
    const bool large = w >= 3840 || h >= 2160;
    const bool medium = w >= 2000 || h >= 1080;
    const long long pixels = w * h;
    double rate;
    if (codecType == 0) {
        rate = large ? 0.05 : (medium ? 0.036 : 0.018);
    } else if (codecType == 1) {
        // Pixel count goes before the size class: 3840x2160 has 8294400 pixels and gets 0.027,
        // while 3840x1600 stays below 8 million and gets 0.034.
        if (pixels >= 13000000)
            rate = 0.02;
        else if (pixels >= 8000000)
            rate = 0.027;
        else if (large)
            rate = 0.034;
        else if (medium)
            rate = 0.032;
        else
            rate = 0.015;
    } else {
        // Without a rate the estimate comes out as 0 unless a bitrate is given.
        return 0.0;
    }
    // A negative crf means none given; like 19 to 23, it leaves the rate unchanged.
    if (crf >= 0) {
        if (crf <= 18)
            rate *= 1.2;
        else if (crf >= 24)
            rate *= 0.85;
    }
    return rate;
}

uint64_t estimateVideoExportBytes(int codecType, int width, int height, double fps,
                                  int64_t bitrate, int crf, uint64_t frames,
                                  const std::string& proresProfile)
{
    if (frames == 0 || width <= 0 || height <= 0)
        return 0;
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    double perFrame;
    // A bitrate overrides codec type, profile and crf. 8000000 bits per second at 25 fps give
    // 40000 bytes per frame; an unusable fps counts as 24, and one below 1 as 1.
    if (bitrate > 0) {
        const double rate = (fps > 0.0 && std::isfinite(fps)) ? fps : 24.0;
        perFrame = static_cast<double>(bitrate) * 0.125 / std::max(rate, 1.0);
    } else if (codecType == 2) {
        perFrame = pixels * proresBitsPerPixel(proresProfile) * 0.125;
    } else {
        perFrame = pixels * codecBytesPerPixel(codecType, width, height, crf);
    }
    const double total = std::round(perFrame * static_cast<double>(frames));
    // Tested before the cast, which is undefined for values of 2^64 and above; the negated form
    // also catches NaN.
    if (!(total < 18446744073709549568.0)) // the largest double below 2^64
        return kMax;
    return withSafetyMargin(static_cast<uint64_t>(total));
}

uint64_t estimateRemainingBytes(uint64_t observedBytes, uint64_t observedFrames,
                                uint64_t remainingFrames, uint64_t perFrameEstimate,
                                uint64_t minObservedFrames, uint64_t floorPerFrame)
{
    if (remainingFrames == 0)
        return 0;
    // Too few finished frames say little, so the estimate is used until then. The minimum of 1
    // also rules out a division by zero below.
    if (observedFrames < std::max<uint64_t>(minObservedFrames, 1))
        return satMul(remainingFrames, std::max(perFrameEstimate, floorPerFrame));
    const uint64_t observedPerFrame = ceilDiv(observedBytes, observedFrames);
    // Taking the largest means that measured frames can raise the estimate but never lower it.
    return satMul(remainingFrames, std::max({observedPerFrame, perFrameEstimate, floorPerFrame}));
}

bool updateObservedGrowth(GrowthSampler& sampler, uint64_t currentBytes, int64_t nowNs,
                          uint64_t thresholdBytes, int64_t windowMs)
{
    // The smallest time value marks a sampler not used yet, so its first call is due.
    bool due = sampler.lastTimeNs == std::numeric_limits<int64_t>::min();
    if (!due) {
        // 128 bits, since neither the difference nor the window in nanoseconds need fit in 64.
        const __int128 elapsed = static_cast<__int128>(nowNs) - sampler.lastTimeNs;
        due = elapsed >= static_cast<__int128>(windowMs) * 1000000;
    }
    if (!due) {
        // A shrinking total counts as no growth instead of wrapping.
        const uint64_t growth = currentBytes > sampler.lastBytes ? currentBytes - sampler.lastBytes : 0;
        due = growth >= thresholdBytes;
    }
    if (due) {
        // The base moves only when a sample is due, so small steps add up until they reach the
        // threshold.
        sampler.lastBytes = currentBytes;
        sampler.lastTimeNs = nowNs;
    }
    return due;
}

std::string formatByteSize(uint64_t bytes)
{
    const double mb = static_cast<double>(bytes) / 1048576.0;
    char buf[64];
    // MB is the smallest unit here: 512 bytes print as "0.00 MB".
    if (mb < 1024.0)
        std::snprintf(buf, sizeof(buf), "%.2f MB", mb);
    else
        std::snprintf(buf, sizeof(buf), "%.2f GB", mb / 1024.0);
    return buf;
}

std::string formatSizeDelta(uint64_t baselineBytes, uint64_t actualBytes, const std::string& label)
{
    // Signed and wider than the inputs, so any two sizes can be subtracted.
    const __int128 delta = static_cast<__int128>(actualBytes) - static_cast<__int128>(baselineBytes);
    const double percent =
        baselineBytes == 0 ? 0.0 : static_cast<double>(delta) * 100.0 / static_cast<double>(baselineBytes);
    const uint64_t magnitude = static_cast<uint64_t>(delta < 0 ? -delta : delta);
    char pct[64];
    std::snprintf(pct, sizeof(pct), "%.2f%%", percent);
    std::string text;
    if (!label.empty())
        text += "baseline=" + label + " ";
    text += "deltaBytes=";
    // From 2097152 down to 1048576 this gives "deltaBytes=-1048576 (1.00 MB)
    // deltaPercent=-50.00%"; the size in brackets carries no sign.
    text += delta < 0 ? "-" + std::to_string(magnitude) : std::to_string(magnitude);
    text += " (" + formatByteSize(magnitude) + ") deltaPercent=" + pct;
    return text;
}
