#pragma once
// A developed frame in CPU memory, as read back from the GPU.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvane::core {

// Layout codes of RGBFrame::format.
enum RGBFrameFormat : int32_t {
    RGBFrameRgbaHalf = 0, // four 16-bit half floats per pixel
    RGBFrameNV12 = 2,
    RGBFrameI420 = 3,
    RGBFrameP010 = 4,
    RGBFrameP210 = 5,
    RGBFrameYuv422P10 = 6,
    RGBFrameP410 = 7,
};

struct RGBFrame {
    // The pixel bytes; the deleter hands the vector back to the pool it came from.
    std::shared_ptr<std::vector<uint8_t>> data;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitDepth = 0;
    int64_t reserved = 0;
    int32_t format = RGBFrameRgbaHalf;
    // Pixels owned elsewhere; a consumer reads them instead of data when set.
    const uint8_t* externalData = nullptr;
    uint64_t externalSize = 0;
    // Travels with the frame; destroyed before the reference to data is dropped.
    std::function<void()> callback;
};

} // namespace korvane::core
