/*
 * Estimates the bytes of one encoder frame from codec and size, and uses that to limit how many
 * large frames may queue, so that memory stays bounded.
 */
#include "app/export/video/EncoderQueueSizing.h"

#include <algorithm>

namespace korvane::app {

namespace {

bool isProRes4444(const korvane::core::EncoderSettings& s)
{
    return s.codec == korvane::core::ProRes && (s.proresProfile == "4444" || s.proresProfile == "4444xq");
}

} // namespace

uint64_t estimatedEncoderFrameBytes(const korvane::core::EncoderSettings& s)
{
    const uint64_t w = static_cast<uint64_t>(std::max(s.width, 1));
    const uint64_t h = static_cast<uint64_t>(std::max(s.height, 1));
    // Adding 1 rounds the one and a half bytes per pixel up for odd sizes.
    if (s.codec == korvane::core::H264 || (s.codec == korvane::core::H265 && s.force8BitHevc))
        return (w * h * 3 + 1) / 2;
    if (s.codec == korvane::core::H265)
        return w * h * 3;
    if (isProRes4444(s))
        return w * h * 6;
    return w * h * 4;
}

size_t encoderQueueCapacity(const korvane::core::EncoderSettings& s)
{
    constexpr size_t kDefault = 64;
    const bool bounded = s.codec == korvane::core::H264 || s.codec == korvane::core::H265 || isProRes4444(s);
    const uint64_t w = static_cast<uint64_t>(std::max(s.width, 1));
    const uint64_t h = static_cast<uint64_t>(std::max(s.height, 1));
    // Exactly 3840 x 2160 is not large.
    const bool large = w > 4096 || h > 4096 || w * h > 8294400;
    if (!bounded || !large)
        return kDefault;
    const uint64_t bytes = estimatedEncoderFrameBytes(s);
    if (bytes == 0)
        return kDefault;
    // H265 at 8192 x 4320 without force8BitHevc takes 106168320 bytes per frame, so 5 fit in 512
    // MiB.
    return static_cast<size_t>(std::clamp<uint64_t>(536870912ull / bytes, 2, 24));
}

} // namespace korvane::app
