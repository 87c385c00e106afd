// The I420 read-back that develops and packs in one draw against the
// developed texture and the packing pass it replaces: the same bytes for
// every covered size, Bayer pattern and setting, the other path where the
// size is not covered, and the developed texture on request afterwards.
#include "core/decode/RawFrame.h"
#include "core/gl/GLFunctions.h"
#include "core/isp/RawISPProcessorGL.h"
#include "core/isp/YuvReadbackLayout.h"
#include "support/GLTestContext.h"
#include "support/RecordingEncoderQueue.h"
#include "support/ShaderSources.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using namespace korvane::core;
namespace gl = korvane::gl;

namespace {

// Random samples over the whole range with clipped and black patches, so
// that the highlight repairs and values at black occur.
RawFrame rawFrame(int w, int h, int cfa, unsigned seed)
{
    RawFrame frame;
    frame.width = w;
    frame.height = h;
    frame.stride = w;
    frame.cfaPattern = cfa;
    frame.whiteLevel = 4095;
    auto samples = std::make_shared<std::vector<uint16_t>>(static_cast<size_t>(w) * h);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(0, 4095);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = any(rng);
            if ((x / 3 + y / 2) % 5 == 0)
                v = 4095 - v % 200;
            else if ((x / 2 + y / 3) % 7 == 0)
                v = 28 + v % 12;
            (*samples)[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(v);
        }
    frame.samples = samples;
    return frame;
}

struct Developed {
    bool oneDraw = false;
    std::vector<uint8_t> i420;
    std::vector<float> rgba; // the developed texture, asked for after the read-back
};

Developed develop(const RawFrame& frame, const ISPParams& params, bool oneDraw)
{
    korvane::test::RecordingEncoderQueue queue;
    RawISPProcessorGL processor;
    korvane::test::provideShaders(processor, false);
    processor.setYuvLayout(YuvLayoutI420);
    processor.setYuvConversion(8, false);
    processor.setYuvReadback(true);
    processor.setOneDrawI420(oneDraw);
    processor.setEncoderWorker(&queue);
    processor.setParams(params);
    Developed out;
    if (!processor.initialize(frame.width, frame.height))
        return out;
    processor.process(frame);
    out.oneDraw = processor.lastFrameInOneDraw();
    RGBFrame label;
    if (!processor.readPixels(label))
        return out;
    out.rgba.resize(static_cast<size_t>(frame.width) * frame.height * 4);
    gl::glBindTexture(GL_TEXTURE_2D, processor.outputTexture());
    gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl::glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.rgba.data());
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    processor.flush();
    if (queue.frames.size() != 1)
        return out;
    const size_t bytes = static_cast<size_t>(yuvReadbackLayout(YuvLayoutI420, frame.width, frame.height).byteCount);
    out.i420.assign(queue.frames[0].data->begin(), queue.frames[0].data->begin() + bytes);
    return out;
}

class OneDrawI420 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ctx.ok()) << ctx.error(); }
    korvane::test::GLTestContext ctx;
};

} // namespace

TEST_F(OneDrawI420, SameBytesAndTextureAsDevelopingAndPackingApart)
{
    ISPParams plain;
    ISPParams graded;
    graded.exposure = 0.7f;
    graded.lightness = 35.0f;
    graded.contrast = -40.0f;
    graded.saturation = 60.0f;
    ISPParams power;
    power.gamma = 1.8f;
    power.exposure = -1.3f;
    power.kelvin = 3200;
    power.tint = 12.0f;
    // Colours near black, where a code rests on few bits of the half.
    ISPParams dim;
    dim.exposure = -9.0f;
    struct Case {
        int width, height, cfa;
        const ISPParams* params;
    };
    // 12 and 20 wide: the chroma rows end in half a texel of the packing
    // pass; 8x2 is one block row; 10 wide and 6x5 are not covered and take
    // the other path.
    const Case cases[] = {
        {16, 8, CfaRGGB, &plain},  {12, 6, CfaBGGR, &graded}, {20, 10, CfaGRBG, &power},
        {8, 2, CfaGBRG, &plain},   {64, 32, CfaRGGB, &graded}, {36, 14, CfaGBRG, &power},
        {24, 12, CfaBGGR, &dim},   {10, 6, CfaRGGB, &graded}, {6, 5, CfaBGGR, &plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " cfa " << c.cfa << " exposure "
                                        << c.params->exposure);
        const RawFrame frame = rawFrame(c.width, c.height, c.cfa, 11u * c.width + c.height);
        const Developed apart = develop(frame, *c.params, false);
        const Developed together = develop(frame, *c.params, true);
        EXPECT_FALSE(apart.oneDraw);
        EXPECT_EQ(together.oneDraw, c.width % 4 == 0 && c.height % 2 == 0);
        ASSERT_FALSE(apart.i420.empty());
        ASSERT_EQ(together.i420.size(), apart.i420.size());
        for (size_t i = 0; i < apart.i420.size(); ++i)
            ASSERT_EQ(int(together.i420[i]), int(apart.i420[i])) << "byte " << i;
        EXPECT_EQ(together.rgba, apart.rgba);
    }
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
