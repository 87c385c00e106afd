#pragma once
// Geometry of the packed YUV layouts: the RGBA8 texture the packing pass
// renders into and the bytes one packed frame occupies.
//
// The planes of a frame follow each other without padding, in the order the
// video encoder consumes them (luma, then Cb/Cr interleaved or Cb then Cr).
// Chroma planes cover every pixel: a 4:2:0 plane has ceil(W/2) x ceil(H/2)
// samples, a 4:2:2 plane ceil(W/2) x H. The byte stream fills the texture row
// by row, texture row 0 first; the texture is as wide as a luma row needs
// (W/4 texels for the 8-bit layouts, W/2 for the 10-bit ones, rounded up),
// so widths that are not a multiple of 4 or 2 keep every column, and the last
// texture row may end in padding that is not part of the byte count.

#include <array>
#include <cstdint>

namespace korvane::core {

enum YuvLayout : int {
    YuvLayoutNV12 = 0,
    YuvLayoutI420 = 1,
    YuvLayoutP210 = 2,
    YuvLayoutYuv422P10 = 3,
    YuvLayoutP010 = 4,
    YuvLayoutP410 = 5,
};

constexpr int kYuvLayoutCount = 6;

struct YuvReadbackLayout {
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
    uint32_t internalFormat = 0; // GL_RGBA8
    uint32_t format = 0;         // GL_RGBA
    uint32_t type = 0;           // GL_UNSIGNED_BYTE
    int64_t byteCount = 0;
};

// Zero-sized for a layout outside 0..5 or a size below 1.
YuvReadbackLayout yuvReadbackLayout(int layout, int width, int height);

// The RGBFrame format code of a layout (NV12 2, I420 3, P210 5, planar
// 10-bit 4:2:2 6, P010 4, P410 7); -1 for another value.
int yuvLayoutFrameFormat(int layout);

// 8 for NV12 and I420, 10 for the others, 0 for an unknown layout.
int yuvLayoutBitDepth(int layout);

// The luma offset, luma scale, chroma offset and chroma scale that code a
// value of 0 to 1 in limited range at this bit depth, in units of the
// largest code.
std::array<float, 4> yuvCodeScale(int bitDepth);

} // namespace korvane::core
