// Scaling into the output geometry: bars, crop, stretch and row order.
#include "core/gl/GLFunctions.h"
#include "core/isp/OutputTransformGL.h"
#include "support/GLTestContext.h"

#include <gtest/gtest.h>

#include <vector>

using namespace korvane::core;
namespace gl = korvane::gl;

namespace {

constexpr int kInW = 32, kInH = 16; // source aspect 2.0
constexpr int kOutW = 64, kOutH = 48;

// Red grows with the row, green with the column; blue 1 marks the image.
unsigned makeInput()
{
    std::vector<float> px(static_cast<size_t>(kInW) * kInH * 4);
    for (int y = 0; y < kInH; ++y)
        for (int x = 0; x < kInW; ++x) {
            float* p = &px[(static_cast<size_t>(y) * kInW + x) * 4];
            p[0] = (y + 0.5f) / kInH;
            p[1] = (x + 0.5f) / kInW;
            p[2] = 1.0f;
            p[3] = 1.0f;
        }
    unsigned texture = 0;
    gl::glGenTextures(1, &texture);
    gl::glBindTexture(GL_TEXTURE_2D, texture);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, kInW, kInH, 0, GL_RGBA, GL_FLOAT, px.data());
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

std::vector<float> readOutput(unsigned texture)
{
    std::vector<float> px(static_cast<size_t>(kOutW) * kOutH * 4);
    gl::glBindTexture(GL_TEXTURE_2D, texture);
    gl::glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, px.data());
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    return px;
}

int imageRows(const std::vector<float>& px, int column)
{
    int rows = 0;
    for (int y = 0; y < kOutH; ++y)
        rows += px[(static_cast<size_t>(y) * kOutW + column) * 4 + 2] > 0.5f ? 1 : 0;
    return rows;
}

int imageColumns(const std::vector<float>& px, int row)
{
    int columns = 0;
    for (int x = 0; x < kOutW; ++x)
        columns += px[(static_cast<size_t>(row) * kOutW + x) * 4 + 2] > 0.5f ? 1 : 0;
    return columns;
}

} // namespace

TEST(OutputTransform, FitFillAndStretchKeepRowOrder)
{
    korvane::test::GLTestContext ctx;
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    const unsigned input = makeInput();
    OutputTransformGL transform;
    transform.resize(kOutW, kOutH);

    // Fit: a 2:1 image in 4:3 gets black bars of 8 rows top and bottom.
    auto px = readOutput(transform.render(input, 2.0, 0));
    EXPECT_EQ(imageRows(px, kOutW / 2), 32);
    EXPECT_EQ(imageColumns(px, kOutH / 2), kOutW);
    const float* bar = &px[(static_cast<size_t>(2) * kOutW + 10) * 4];
    EXPECT_EQ(bar[0] + bar[1] + bar[2], 0.0f);
    EXPECT_EQ(bar[3], 1.0f);
    // Output row 8 shows the first source row, row 39 the last.
    const float firstRow = px[(static_cast<size_t>(8) * kOutW + 32) * 4];
    const float lastRow = px[(static_cast<size_t>(39) * kOutW + 32) * 4];
    EXPECT_LT(firstRow, 0.1f);
    EXPECT_GT(lastRow, 0.9f);

    // Fill: no bars; the sides are cropped (green starts well above 0).
    px = readOutput(transform.render(input, 2.0, 2));
    EXPECT_EQ(imageRows(px, kOutW / 2), kOutH);
    EXPECT_EQ(imageColumns(px, kOutH / 2), kOutW);
    EXPECT_GT(px[(static_cast<size_t>(24) * kOutW + 0) * 4 + 1], 0.12f);

    // Stretch: the whole source in the whole output.
    px = readOutput(transform.render(input, 2.0, 1));
    EXPECT_EQ(imageRows(px, kOutW / 2), kOutH);
    EXPECT_LT(px[(static_cast<size_t>(24) * kOutW + 0) * 4 + 1], 0.05f);

    gl::glDeleteTextures(1, &input);
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
