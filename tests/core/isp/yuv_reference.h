#pragma once
// CPU reference of the YUV packing: BT.709 limited range, computed in double
// from an RGB image, laid out plane after plane as the encoder reads them.

#include "core/isp/YuvReadbackLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace korvane::test {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgba; // four floats per pixel, row 0 first

    const float* at(int x, int y) const
    {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return &rgba[(static_cast<size_t>(y) * width + x) * 4];
    }
};

// One value per sample, in code units of the bit depth (not yet rounded).
inline std::vector<double> yuvReferenceCodes(const RgbImage& img, int layout)
{
    using namespace korvane::core;
    const int bits = yuvLayoutBitDepth(layout);
    const double s = bits == 10 ? 4.0 : 1.0;
    auto luma = [](const double* c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; };
    auto rgb = [&](int x, int y, double* out) {
        const float* p = img.at(x, y);
        out[0] = p[0], out[1] = p[1], out[2] = p[2];
    };
    auto yCode = [&](const double* c) { return s * (16.0 + 219.0 * luma(c)); };
    auto cb = [&](const double* c) { return s * (128.0 + 112.0 * (c[2] - luma(c)) / (1.0 - 0.0722)); };
    auto cr = [&](const double* c) { return s * (128.0 + 112.0 * (c[0] - luma(c)) / (1.0 - 0.2126)); };
    const int W = img.width, H = img.height, cw = (W + 1) / 2, ch = (H + 1) / 2;
    // 4:2:0 chroma: left column of the pair, midway between the two rows.
    auto c420 = [&](int i, int j, double* out) {
        double a[3], b[3];
        rgb(2 * i, 2 * j, a);
        rgb(2 * i, 2 * j + 1, b);
        for (int k = 0; k < 3; ++k)
            out[k] = 0.5 * (a[k] + b[k]);
    };
    std::vector<double> codes;
    double c[3];
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            rgb(x, y, c);
            codes.push_back(yCode(c));
        }
    switch (layout) {
    case YuvLayoutNV12:
    case YuvLayoutP010:
        for (int j = 0; j < ch; ++j)
            for (int i = 0; i < cw; ++i) {
                c420(i, j, c);
                codes.push_back(cb(c));
                codes.push_back(cr(c));
            }
        break;
    case YuvLayoutI420:
        for (int plane = 0; plane < 2; ++plane)
            for (int j = 0; j < ch; ++j)
                for (int i = 0; i < cw; ++i) {
                    c420(i, j, c);
                    codes.push_back(plane == 0 ? cb(c) : cr(c));
                }
        break;
    case YuvLayoutP210:
        for (int y = 0; y < H; ++y)
            for (int i = 0; i < cw; ++i) {
                rgb(2 * i, y, c);
                codes.push_back(cb(c));
                codes.push_back(cr(c));
            }
        break;
    case YuvLayoutYuv422P10:
        for (int plane = 0; plane < 2; ++plane)
            for (int y = 0; y < H; ++y)
                for (int i = 0; i < cw; ++i) {
                    rgb(2 * i, y, c);
                    codes.push_back(plane == 0 ? cb(c) : cr(c));
                }
        break;
    case YuvLayoutP410:
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                rgb(x, y, c);
                codes.push_back(cb(c));
                codes.push_back(cr(c));
            }
        break;
    default: break;
    }
    return codes;
}

// Sample n of a packed byte block (a byte, or a little-endian word shifted
// down by `shift`).
inline int packedSample(const uint8_t* bytes, int layout, size_t n, int shift)
{
    if (korvane::core::yuvLayoutBitDepth(layout) == 8)
        return bytes[n];
    return (bytes[2 * n] | (bytes[2 * n + 1] << 8)) >> shift;
}

// Largest difference between the packed block and the reference, in codes;
// `worstIndex` gets the sample where it occurs.
inline double worstPackedDifference(const uint8_t* bytes, const RgbImage& img, int layout, size_t& worstIndex)
{
    const std::vector<double> codes = yuvReferenceCodes(img, layout);
    const double top = korvane::core::yuvLayoutBitDepth(layout) == 10 ? 1023.0 : 255.0;
    double worst = 0.0;
    worstIndex = 0;
    for (size_t n = 0; n < codes.size(); ++n) {
        const double expected = std::clamp(codes[n], 0.0, top);
        const double d = std::fabs(packedSample(bytes, layout, n, 0) - expected);
        if (d > worst) {
            worst = d;
            worstIndex = n;
        }
    }
    return worst;
}

} // namespace korvane::test
