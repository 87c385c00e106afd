// Texture geometry and byte counts of the packed YUV layouts.
#include "core/isp/YuvReadbackLayout.h"

#include <GL/glcorearb.h>
#include <gtest/gtest.h>

using namespace korvane::core;

TEST(YuvReadbackLayout, GeometryAndBytesPerLayout)
{
    struct Case {
        int layout, w, h, texW, texH;
        int64_t bytes;
    };
    const Case cases[] = {
        {YuvLayoutNV12, 1920, 1080, 480, 1620, 3110400},
        {YuvLayoutI420, 1920, 1080, 480, 1620, 3110400},
        {YuvLayoutP210, 1920, 1080, 960, 2160, 8294400},
        {YuvLayoutYuv422P10, 1920, 1080, 960, 2160, 8294400},
        {YuvLayoutP010, 1920, 1080, 960, 1620, 6220800},
        {YuvLayoutP410, 1920, 1080, 960, 3240, 12441600},
        // Widths the texture rows cannot hold exactly keep every column: the
        // planes stay tight and the texture gets one partly used last row.
        {YuvLayoutNV12, 1918, 1080, 480, 1619, 1918 * 1080 + 1918 * 540},
        {YuvLayoutI420, 1918, 1080, 480, 1619, 1918 * 1080 + 2 * 959 * 540},
        {YuvLayoutP010, 1918, 1080, 959, 1620, (1918 * 1080 + 1918 * 540) * 2},
        // Odd sizes: chroma covers the last column and row.
        {YuvLayoutP010, 17, 5, 9, 8, (17 * 5 + 2 * 9 * 3) * 2},
        {YuvLayoutYuv422P10, 17, 5, 9, 10, (17 * 5 + 2 * 9 * 5) * 2},
        {YuvLayoutNV12, 18, 5, 5, 8, 18 * 5 + 2 * 9 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << " " << c.w << "x" << c.h);
        const YuvReadbackLayout l = yuvReadbackLayout(c.layout, c.w, c.h);
        EXPECT_EQ(l.textureWidth, c.texW);
        EXPECT_EQ(l.textureHeight, c.texH);
        EXPECT_EQ(l.byteCount, c.bytes);
        EXPECT_EQ(l.internalFormat, static_cast<uint32_t>(GL_RGBA8));
        EXPECT_EQ(l.format, static_cast<uint32_t>(GL_RGBA));
        EXPECT_EQ(l.type, static_cast<uint32_t>(GL_UNSIGNED_BYTE));
        // The texture holds the frame, with less than one row to spare.
        const int64_t textureBytes = int64_t(l.textureWidth) * l.textureHeight * 4;
        EXPECT_GE(textureBytes, l.byteCount);
        EXPECT_LT(textureBytes - l.byteCount, int64_t(l.textureWidth) * 4);
    }
}

TEST(YuvReadbackLayout, UnknownLayoutsAndCodes)
{
    for (int layout : {-1, 6, 99}) {
        const YuvReadbackLayout l = yuvReadbackLayout(layout, 1920, 1080);
        EXPECT_EQ(l.textureWidth, 0);
        EXPECT_EQ(l.textureHeight, 0);
        EXPECT_EQ(l.byteCount, 0);
        EXPECT_EQ(yuvLayoutFrameFormat(layout), -1);
    }
    EXPECT_EQ(yuvReadbackLayout(YuvLayoutNV12, 0, 1080).byteCount, 0);
    const int formats[] = {2, 3, 5, 6, 4, 7};
    for (int layout = 0; layout < kYuvLayoutCount; ++layout)
        EXPECT_EQ(yuvLayoutFrameFormat(layout), formats[layout]);
}
