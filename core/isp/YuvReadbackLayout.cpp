/*
 * Turns a layout number and a frame size into the byte count of one packed frame and the size of
 * the RGBA8 texture holding it. The bit depth decides between one and two bytes per sample and so
 * the row width, from which the height follows. It is plain arithmetic: the GL header serves only
 * for the format constants.
 */
#include "core/isp/YuvReadbackLayout.h"

#include <GL/glcorearb.h>

namespace korvane::core {

int yuvLayoutFrameFormat(int layout)
{
    static const int kFormats[kYuvLayoutCount] = {2, 3, 5, 6, 4, 7};
    return layout >= 0 && layout < kYuvLayoutCount ? kFormats[layout] : -1;
}

int yuvLayoutBitDepth(int layout)
{
    if (layout == YuvLayoutNV12 || layout == YuvLayoutI420)
        return 8;
    return layout >= 0 && layout < kYuvLayoutCount ? 10 : 0;
}

std::array<float, 4> yuvCodeScale(int bitDepth)
{
    const double m = static_cast<double>((1 << bitDepth) - 1);
    // The limited-range levels are 8-bit codes scaled up by the extra bits: at 10 bits s is 4 and
    // m is 1023, so the luma offset becomes 64 / 1023.
    const double s = static_cast<double>(1 << (bitDepth > 8 ? bitDepth - 8 : 0));
    return {static_cast<float>(16.0 * s / m), static_cast<float>(219.0 * s / m), static_cast<float>(128.0 * s / m),
            static_cast<float>(112.0 * s / m)};
}

YuvReadbackLayout yuvReadbackLayout(int layout, int width, int height)
{
    YuvReadbackLayout result;
    if (layout < 0 || layout >= kYuvLayoutCount || width < 1 || height < 1)
        return result;
    const int64_t w = width;
    const int64_t h = height;
    const int64_t cw = (w + 1) / 2;
    const int64_t ch = (h + 1) / 2;
    // Samples per frame; an 8-bit sample is one byte, a 10-bit one a word.
    int64_t samples = 0;
    switch (layout) {
    case YuvLayoutNV12:
    case YuvLayoutI420:
    case YuvLayoutP010: samples = w * h + 2 * cw * ch; break;
    case YuvLayoutP210:
    case YuvLayoutYuv422P10: samples = w * h + 2 * cw * h; break;
    case YuvLayoutP410: samples = 3 * w * h; break;
    default: break;
    }
    const bool tenBit = yuvLayoutBitDepth(layout) == 10;
    result.byteCount = tenBit ? samples * 2 : samples;
    const int64_t texelsPerRow = tenBit ? (w + 1) / 2 : (w + 3) / 4;
    const int64_t rowBytes = texelsPerRow * 4;
    result.textureWidth = static_cast<int32_t>(texelsPerRow);
    // Rounds up so that a partly filled last row counts: NV12 at 6 x 2 has 18 bytes in rows of 8,
    // hence 3 rows.
    result.textureHeight = static_cast<int32_t>((result.byteCount + rowBytes - 1) / rowBytes);
    result.internalFormat = GL_RGBA8;
    result.format = GL_RGBA;
    result.type = GL_UNSIGNED_BYTE;
    return result;
}

} // namespace korvane::core
