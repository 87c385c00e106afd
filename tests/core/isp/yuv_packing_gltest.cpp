// The YUV packing pass against a CPU BT.709 reference in every layout,
// uniform colours, widths the texture rows cannot hold exactly, and the
// packing through the processor's read-back.
#include "core/decode/RawFrame.h"
#include "core/gl/GLFunctions.h"
#include "core/isp/RawISPProcessorGL.h"
#include "core/isp/YuvPackingPassGL.h"
#include "core/isp/YuvReadbackLayout.h"
#include "support/GLTestContext.h"
#include "support/LogCheck.h"
#include "support/RecordingEncoderQueue.h"
#include "support/ShaderSources.h"
#include "yuv_reference.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using namespace korvane::core;
namespace gl = korvane::gl;
using korvane::test::RgbImage;

namespace {

RgbImage patternImage(int w, int h, unsigned seed)
{
    RgbImage img;
    img.width = w;
    img.height = h;
    img.rgba.resize(static_cast<size_t>(w) * h * 4);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &img.rgba[(static_cast<size_t>(y) * w + x) * 4];
            // A ramp in the even columns, random colours elsewhere, so that
            // a sample taken from the wrong column or row shows.
            if (x % 2 == 0) {
                p[0] = static_cast<float>(x) / w;
                p[1] = static_cast<float>(y) / h;
                p[2] = 1.0f - p[0];
            } else {
                p[0] = unit(rng), p[1] = unit(rng), p[2] = unit(rng);
            }
            p[3] = 1.0f;
        }
    return img;
}

RgbImage uniformImage(int w, int h, float value)
{
    RgbImage img;
    img.width = w;
    img.height = h;
    img.rgba.assign(static_cast<size_t>(w) * h * 4, value);
    return img;
}

unsigned uploadImage(const RgbImage& img)
{
    unsigned texture = 0;
    gl::glGenTextures(1, &texture);
    gl::glBindTexture(GL_TEXTURE_2D, texture);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, img.width, img.height, 0, GL_RGBA, GL_FLOAT, img.rgba.data());
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Packs the image through a pass into a texture of the layout and returns
// the first byteCount bytes of the texture.
std::vector<uint8_t> pack(const RgbImage& img, int layout, bool msbAligned = false)
{
    const YuvReadbackLayout l = yuvReadbackLayout(layout, img.width, img.height);
    YuvPackingPassGL pass;
    if (!pass.initialize(img.width, img.height, layout))
        return {};
    pass.setConversion(yuvLayoutBitDepth(layout), msbAligned);
    const unsigned input = uploadImage(img);
    unsigned target = 0, framebuffer = 0;
    gl::glGenTextures(1, &target);
    gl::glBindTexture(GL_TEXTURE_2D, target);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(l.internalFormat), l.textureWidth, l.textureHeight, 0,
                     l.format, l.type, nullptr);
    gl::glGenFramebuffers(1, &framebuffer);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl::glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    gl::glViewport(0, 0, l.textureWidth, l.textureHeight);
    pass.render(input);
    std::vector<uint8_t> bytes(static_cast<size_t>(l.textureWidth) * l.textureHeight * 4);
    gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl::glReadPixels(0, 0, l.textureWidth, l.textureHeight, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl::glDeleteFramebuffers(1, &framebuffer);
    gl::glDeleteTextures(1, &target);
    gl::glDeleteTextures(1, &input);
    bytes.resize(static_cast<size_t>(l.byteCount));
    return bytes;
}

const char* const kLayoutNames[] = {"NV12", "I420", "P210", "YUV422P10", "P010", "P410"};

class YuvPacking : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ctx.ok()) << ctx.error(); }
    korvane::test::GLTestContext ctx;
};

} // namespace

TEST_F(YuvPacking, PatternMatchesReferenceInEveryLayoutAndSize)
{
    // 1918 is the width an H.265 export keeps; 18 and 17 are not multiples
    // of 4 or 2, and the odd heights leave a half chroma row. Widths whose
    // luma fills whole texture rows are packed by a luma and a chroma
    // program; at 20 a texel of I420 chroma holds the end of the Cb plane
    // and the start of the Cr plane.
    const int sizes[][2] = {{32, 8}, {1918, 4}, {18, 5}, {17, 3}, {20, 5}, {24, 6}};
    for (int layout = 0; layout < kYuvLayoutCount; ++layout)
        for (const auto& size : sizes) {
            SCOPED_TRACE(testing::Message() << kLayoutNames[layout] << " " << size[0] << "x" << size[1]);
            const RgbImage img = patternImage(size[0], size[1], 7u + layout);
            const std::vector<uint8_t> bytes = pack(img, layout);
            ASSERT_EQ(bytes.size(), static_cast<size_t>(yuvReadbackLayout(layout, size[0], size[1]).byteCount));
            size_t worstIndex = 0;
            EXPECT_LE(korvane::test::worstPackedDifference(bytes.data(), img, layout, worstIndex), 1.0)
                << "at sample " << worstIndex;
        }
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(YuvPacking, UniformColoursGiveTheRangeEnds)
{
    constexpr int W = 12, H = 4;
    // 8-bit black: luma 16, chroma 128, in both 8-bit layouts.
    for (int layout : {YuvLayoutNV12, YuvLayoutI420}) {
        const std::vector<uint8_t> bytes = pack(uniformImage(W, H, 0.0f), layout);
        ASSERT_EQ(bytes.size(), static_cast<size_t>(W * H * 3 / 2));
        for (size_t i = 0; i < bytes.size(); ++i)
            ASSERT_EQ(bytes[i], i < size_t(W * H) ? 16 : 128) << kLayoutNames[layout] << " byte " << i;
    }
    // 10-bit white: luma 940 and chroma 512, shifted by 6 when MSB-aligned.
    for (int layout : {YuvLayoutP010, YuvLayoutP210, YuvLayoutYuv422P10, YuvLayoutP410})
        for (bool msb : {false, true}) {
            SCOPED_TRACE(testing::Message() << kLayoutNames[layout] << " msb=" << msb);
            const std::vector<uint8_t> bytes = pack(uniformImage(W, H, 1.0f), layout, msb);
            ASSERT_FALSE(bytes.empty());
            for (size_t n = 0; n < bytes.size() / 2; ++n) {
                const int word = bytes[2 * n] | (bytes[2 * n + 1] << 8);
                const int expected = (n < size_t(W * H) ? 940 : 512) << (msb ? 6 : 0);
                ASSERT_EQ(word, expected) << "word " << n;
            }
        }
}

TEST_F(YuvPacking, UnknownLayoutFailsToLink)
{
    korvane::test::LogCheck log;
    YuvPackingPassGL pass;
    EXPECT_FALSE(pass.initialize(16, 8, 6));
    EXPECT_TRUE(log.contains("YUV Program Link Error: "));
    pass.render(0); // no program: draws nothing
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(YuvPacking, ProcessorReadbackDeliversThePackedFrame)
{
    // The developed image of a 1918-wide frame, packed and read back in each
    // of the layouts an H.265 or H.264 export uses, equals the reference
    // computed from the developed texture.
    constexpr int W = 1918, H = 4;
    RawFrame frame;
    frame.width = W;
    frame.height = H;
    frame.stride = W;
    frame.cfaPattern = CfaRGGB;
    frame.whiteLevel = 4095;
    auto samples = std::make_shared<std::vector<uint16_t>>(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            (*samples)[static_cast<size_t>(y) * W + x] = static_cast<uint16_t>(200 + (x * 37 + y * 101) % 3500);
    frame.samples = samples;

    for (int layout : {YuvLayoutNV12, YuvLayoutI420, YuvLayoutP010}) {
        SCOPED_TRACE(kLayoutNames[layout]);
        korvane::test::RecordingEncoderQueue queue;
        RawISPProcessorGL processor;
        korvane::test::provideShaders(processor, false);
        processor.setYuvLayout(layout);
        processor.setYuvConversion(yuvLayoutBitDepth(layout), false);
        processor.setYuvReadback(true);
        processor.setEncoderWorker(&queue);
        ASSERT_TRUE(processor.initialize(W, H));
        processor.process(frame);

        RgbImage developed;
        developed.width = W;
        developed.height = H;
        developed.rgba.resize(static_cast<size_t>(W) * H * 4);
        gl::glBindTexture(GL_TEXTURE_2D, processor.outputTexture());
        gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl::glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, developed.rgba.data());
        gl::glBindTexture(GL_TEXTURE_2D, 0);

        RGBFrame label;
        ASSERT_TRUE(processor.readPixels(label));
        processor.flush();
        ASSERT_EQ(queue.frames.size(), 1u);
        const RGBFrame& out = queue.frames[0];
        EXPECT_EQ(out.format, yuvLayoutFrameFormat(layout));
        EXPECT_EQ(out.bitDepth, yuvLayoutBitDepth(layout));
        EXPECT_EQ(out.width, W);
        EXPECT_EQ(out.height, H);
        ASSERT_GE(out.data->size(), static_cast<size_t>(yuvReadbackLayout(layout, W, H).byteCount));
        size_t worstIndex = 0;
        EXPECT_LE(korvane::test::worstPackedDifference(out.data->data(), developed, layout, worstIndex), 1.0)
            << "at sample " << worstIndex;
    }
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
