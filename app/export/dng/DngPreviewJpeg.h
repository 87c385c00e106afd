#pragma once
// Baseline 8-bit JPEG of an RGB preview, with libjpeg.

#include <cstdint>
#include <vector>

namespace korvane::core {

// quality on the 1..12 scale of DNG previews. Throws std::runtime_error when
// the encoder fails.
std::vector<uint8_t> encodePreviewJpeg(const uint8_t* rgb, uint32_t width, uint32_t height,
                                       uint64_t stride, int quality);

// The libjpeg quality (1..100) of a 1..12 preview quality.
int previewJpegQuality(int quality);

} // namespace korvane::core
