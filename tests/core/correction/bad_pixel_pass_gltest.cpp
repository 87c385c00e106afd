// The bad-pixel GPU pass against the CPU routine, and its resource and
// state handling.
#include "core/correction/BadPixelPassGL.h"
#include "core/decode/RawFrame.h"
#include "core/gl/GLFunctions.h"
#include "core/isp/RawISPProcessorGL.h"
#include "support/GLTestContext.h"
#include "support/LogCheck.h"
#include "support/ShaderSources.h"

#include "core/correction/BadPixelCorrectionCpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace korvane::core;
namespace gl = korvane::gl;
using korvane::test::LogCheck;
using korvane::test::shaderText;

namespace {

// Textured background with planted hot and dead samples, some of them
// within four samples of an edge and some next to each other.
std::vector<uint16_t> frameWithDefects(int w, int h, uint32_t seed)
{
    std::vector<uint16_t> s(static_cast<size_t>(w) * h);
    // A linear congruential generator, so a seed gives the same frame on each run. The low eight
    // bits are dropped because they repeat after short periods; the state wraps at 32 bits by
    // design.
    uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            s[static_cast<size_t>(y) * w + x] =
                static_cast<uint16_t>(200 + ((x & 1) + (y & 1)) * 60 + x * 2 + y + next() % 23);
    // A 64 x 32 frame gets 51 defects and an 8 x 8 frame gets one. Two may hit the same position,
    // and the mild ones then start from the value already planted there.
    for (int i = 0; i < w * h / 40; ++i) {
        const int x = static_cast<int>(next() % static_cast<uint32_t>(w));
        const int y = static_cast<int>(next() % static_cast<uint32_t>(h));
        uint16_t& v = s[static_cast<size_t>(y) * w + x];
        switch (next() % 4) {
        case 0: v = 4000; break;                                  // hot
        case 1: v = 0; break;                                     // dead
        case 2: v = static_cast<uint16_t>(v + 60 + next() % 200); break; // mild hot
        // Stopping at zero keeps a dark sample from wrapping round to a bright one.
        default: v = static_cast<uint16_t>(v > 120 ? v - 120 : 0); // mild dead
        }
    }
    return s;
}

// Owns one single-channel 16-bit integer texture holding the samples unscaled. The destructor
// makes a GL call, so the object has to go before the context does.
class RawTexture {
public:
    RawTexture(const std::vector<uint16_t>& samples, int w, int h) : w_(w), h_(h)
    {
        gl::glGenTextures(1, &name_);
        gl::glBindTexture(GL_TEXTURE_2D, name_);
        // Integer textures cannot be filtered linearly, and the default minification filter
        // expects mipmaps. Without these two settings the texture would be incomplete and shaders
        // could not read the samples.
        gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Rows follow each other without gaps; the default alignment of four would expect padding
        // after a row with an odd number of samples.
        gl::glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                         samples.data());
        gl::glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~RawTexture() { gl::glDeleteTextures(1, &name_); }
    unsigned name() const { return name_; }

private:
    unsigned name_ = 0;
    int w_, h_;
};

// The whole level is written to the vector, so w and h must be the size of the texture. The
// integer format returns the stored counts without scaling, which allows an exact comparison with
// the CPU plane. The 2D binding of the active unit is zero afterwards.
std::vector<uint16_t> readR16(unsigned texture, int w, int h)
{
    std::vector<uint16_t> out(static_cast<size_t>(w) * h);
    gl::glBindTexture(GL_TEXTURE_2D, texture);
    gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl::glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out.data());
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

// The three fragment texts go in by stage: residuals, horizontal sums, then the correction.
// Calling this again on the same pass hands over equal texts, which one test below relies on.
void provideTexts(BadPixelPassGL& pass)
{
    pass.setVertexShaderSource(shaderText("display.vert"));
    pass.setShaderSources(shaderText("bad_pixel_residual.frag"), shaderText("bad_pixel_horizontal_sum.frag"),
                          shaderText("bad_pixel_correct_optimized.frag"));
}

// The context is a member, so it outlives the textures that a test body creates and deletes. A
// failed ASSERT in SetUp keeps the body from running without a context.
class BadPixelPass : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ctx.ok()) << ctx.error(); }
    korvane::test::GLTestContext ctx;
};

} // namespace

// The steps of 15 from 25 make t + 5 a multiple of 15, so the factor (t + 5) / 120 is a number of
// eighths: 0.25 at 25, 0.375 at 40, 1.625 at 190. Floats hold these exactly, and also their
// products with sums of this size, so CPU and GPU have no rounding to disagree on.
TEST_F(BadPixelPass, EqualsCpuRoutineAtExactThresholds)
{
    const int w = 64, h = 32;
    BadPixelPassGL pass;
    provideTexts(pass);
    struct Detect {
        bool hot, dead;
    };
    for (uint32_t seed : {1u, 2u}) {
        const auto samples = frameWithDefects(w, h, seed);
        RawTexture raw(samples, w, h);
        for (Detect d : {Detect{true, true}, Detect{true, false}, Detect{false, true}}) {
            for (int t = 25; t <= 190; t += 15) {
                const BadPixelCorrectionParams params{true, d.hot, d.dead, t};
                const unsigned out = pass.apply(raw.name(), w, h, params);
                // Getting the raw name back would mean that the pass did not run.
                ASSERT_NE(out, raw.name());
                const auto gpu = readR16(out, w, h);
                const auto cpu = correctBadPixelsCpu(samples, w, h, w, params);
                // Differences are counted and checked once, so a broken shader gives one message
                // per setting instead of one per sample.
                int differing = 0, corrected = 0;
                for (size_t i = 0; i < gpu.size(); ++i) {
                    differing += gpu[i] != cpu[i] ? 1 : 0;
                    corrected += gpu[i] != samples[i] ? 1 : 0;
                }
                EXPECT_EQ(differing, 0) << "seed " << seed << " threshold " << t << " hot " << d.hot
                                        << " dead " << d.dead;
                // Guards against agreement between two planes in which nothing was corrected.
                EXPECT_GT(corrected, 0) << "threshold " << t;
            }
        }
    }
}

// At the other thresholds the float comparison of the CPU and the exact one
// of the GPU may part only where the outlier test sits on its boundary:
// 120 |d| = (t + 5) S up to float rounding.
TEST_F(BadPixelPass, OtherThresholdsDifferOnlyAtTheOutlierBoundary)
{
    const int w = 64, h = 32;
    // A flat frame with a sample 5 above its median whose window holds 24
    // more: exactly on the boundary at threshold 20, where the single
    // precision factor 5/24 rounds down and the CPU corrects, the GPU not.
    std::vector<uint16_t> boundary(static_cast<size_t>(w) * h, 200);
    // The medians stay at 200, so the residuals are 5 and 24, and 120 * 5 = 600 = (20 + 5) * 24.
    // The second sample sits in the next column: it is inside the 5x5 window but not among the
    // nine samples of the median.
    boundary[12 * w + 12] = 205;
    boundary[12 * w + 13] = 224;

    int differences = 0;
    for (const auto& samples : {frameWithDefects(w, h, 11), boundary}) {
        RawTexture raw(samples, w, h);
        BadPixelPassGL pass;
        provideTexts(pass);
        auto at = [&](int x, int y) { return static_cast<int64_t>(samples[static_cast<size_t>(y) * w + x]); };
        auto median = [&](int x, int y) {
            std::vector<int64_t> v;
            for (int dy = -2; dy <= 2; dy += 2)
                for (int dx = -2; dx <= 2; dx += 2)
                    v.push_back(at(x + dx, y + dy));
            // Only the middle value is needed, so a partial ordering will do.
            std::nth_element(v.begin(), v.begin() + 4, v.end());
            return v[4];
        };
        // The residuals are worked out here in integers, apart from both routines, so the check
        // further down does not lean on the arithmetic it judges. The rim of two stays zero
        // because no median fits there.
        std::vector<int64_t> residual(static_cast<size_t>(w) * h, 0);
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x)
                residual[static_cast<size_t>(y) * w + x] = std::llabs(at(x, y) - median(x, y));

        // Covers the whole range that the clamp lets through, including the exact thresholds of
        // the test above.
        for (int t = 20; t <= 200; ++t) {
            const BadPixelCorrectionParams params{true, true, true, t};
            const auto gpu = readR16(pass.apply(raw.name(), w, h, params), w, h);
            const auto cpu = correctBadPixelsCpu(samples, w, h, w, params);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = static_cast<size_t>(y) * w + x;
                    if (gpu[i] == cpu[i])
                        continue;
                    ++differences;
                    // Starting at minus the own residual cancels the centre when the loops add it,
                    // which leaves the sum of the 24 others.
                    int64_t window = -residual[i];
                    for (int dy = -2; dy <= 2; ++dy)
                        for (int dx = -2; dx <= 2; ++dx)
                            window += residual[static_cast<size_t>(y + dy) * w + x + dx];
                    // The distance from the boundary with both sides multiplied by 120, as (t / 5
                    // + 1) / 24 equals (t + 5) / 120. The gap is a whole number, so while (t + 5)
                    // * window stays below 100000 the tolerance is under 1 and only an exact tie
                    // passes.
                    const double gap = std::fabs(120.0 * static_cast<double>(residual[i]) -
                                                 (t + 5.0) * static_cast<double>(window));
                    EXPECT_LE(gap, 1e-5 * (t + 5.0) * static_cast<double>(window))
                        << "threshold " << t << " at (" << x << "," << y << ")";
                }
        }
    }
    // Without a single difference the check inside the loop would never have run.
    EXPECT_GE(differences, 1) << "the planted boundary case must part the two";
}

// Correcting inside the processor must give the same picture as handing it a frame that the CPU
// has already corrected. Threshold 100 has the factor 0.875, which a float holds exactly, so no
// boundary case can separate the two.
TEST_F(BadPixelPass, ProcessorDevelopsTheCorrectedFrame)
{
    const int w = 64, h = 32;
    RawFrame frame;
    frame.width = w;
    frame.height = h;
    frame.stride = w;
    frame.cfaPattern = CfaRGGB;
    frame.samples = std::make_shared<std::vector<uint16_t>>(frameWithDefects(w, h, 9));
    const BadPixelCorrectionParams params{true, true, true, 100};

    // Each call uses a new processor, so no setting or texture carries over from one run to the
    // next.
    auto develop = [&](const RawFrame& f, bool correctOnGpu) {
        RawISPProcessorGL processor;
        korvane::test::provideShaders(processor, false);
        if (correctOnGpu)
            processor.setBadPixelCorrectionParams(params);
        EXPECT_TRUE(processor.initialize(w, h));
        processor.process(f);
        // Four half floats per pixel, kept as raw 16-bit words, so the comparison is bit for bit.
        std::vector<uint16_t> half(static_cast<size_t>(w) * h * 4);
        gl::glBindTexture(GL_TEXTURE_2D, processor.outputTexture());
        gl::glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_HALF_FLOAT, half.data());
        gl::glBindTexture(GL_TEXTURE_2D, 0);
        return half;
    };
    // The copied frame shares its samples with the first one. It is given a new vector rather than
    // being changed in place, so frame keeps its defects.
    RawFrame cpuCorrected = frame;
    cpuCorrected.samples =
        std::make_shared<std::vector<uint16_t>>(correctBadPixelsCpu(*frame.samples, w, h, w, params));
    EXPECT_TRUE(develop(frame, true) == develop(cpuCorrected, false));
    // Shows that the defects are visible in the output at all; otherwise the equality above could
    // hold with the correction missing.
    EXPECT_FALSE(develop(frame, false) == develop(cpuCorrected, false));
}

TEST_F(BadPixelPass, PassesThroughWhenOffTinyOrUnbuilt)
{
    const int w = 64, h = 32;
    const auto samples = frameWithDefects(w, h, 3);
    RawTexture raw(samples, w, h);
    BadPixelPassGL pass;
    provideTexts(pass);

    // Off in any way: the raw texture comes back.
    EXPECT_EQ(pass.apply(raw.name(), w, h, {false, true, true, 100}), raw.name());
    // Enabled with neither kind to detect counts as off.
    EXPECT_EQ(pass.apply(raw.name(), w, h, {true, false, false, 100}), raw.name());
    EXPECT_EQ(pass.apply(0, w, h, {true, true, true, 100}), 0u);

    // An 8x8 frame runs the passes but changes nothing.
    const auto tiny = frameWithDefects(8, 8, 4);
    RawTexture tinyRaw(tiny, 8, 8);
    // A margin of four on each side leaves no sample of an 8 x 8 frame to correct. Threshold 20
    // has the lowest limit, so a missing margin would show most easily. The result is a texture of
    // its own with equal content, not the raw name.
    const unsigned tinyOut = pass.apply(tinyRaw.name(), 8, 8, {true, true, true, 20});
    EXPECT_NE(tinyOut, tinyRaw.name());
    EXPECT_EQ(readR16(tinyOut, 8, 8), tiny);

    // Missing texts: one message per program and the raw texture.
    BadPixelPassGL noVertex;
    noVertex.setShaderSources(shaderText("bad_pixel_residual.frag"), shaderText("bad_pixel_horizontal_sum.frag"),
                              shaderText("bad_pixel_correct_optimized.frag"));
    LogCheck log;
    EXPECT_EQ(noVertex.apply(raw.name(), w, h, {true, true, true, 100}), raw.name());
    // The vertex text is shared by the three programs, so leaving it out stops all of them.
    EXPECT_EQ(log.count("BadPixelPassGL: shader sources are missing"), 3);

    // A broken text is reported with the compiler's log.
    BadPixelPassGL broken;
    broken.setVertexShaderSource(shaderText("display.vert"));
    broken.setShaderSources("#version 410 core\nbroken", shaderText("bad_pixel_horizontal_sum.frag"),
                            shaderText("bad_pixel_correct_optimized.frag"));
    // Drops the three messages from above, so that the count below belongs to the broken text
    // alone.
    log.clear();
    EXPECT_EQ(broken.apply(raw.name(), w, h, {true, true, true, 100}), raw.name());
    // Only the residual text is broken; the other two are the regular ones and add no message.
    EXPECT_EQ(log.count("BadPixelPassGL: shader compile failed: "), 1);
}

// The pipeline message serves as a build counter: it must stay the same when resources are reused
// and rise by one when they are rebuilt.
TEST_F(BadPixelPass, KeepsResourcesPerSizeAndLeavesStateAsDocumented)
{
    const int w = 64, h = 32;
    const auto samples = frameWithDefects(w, h, 5);
    RawTexture raw(samples, w, h);
    BadPixelPassGL pass;
    provideTexts(pass);
    const BadPixelCorrectionParams on{true, true, true, 100};

    LogCheck log;
    const unsigned first = pass.apply(raw.name(), w, h, on);
    const unsigned second = pass.apply(raw.name(), w, h, on);
    EXPECT_EQ(first, second);
    EXPECT_EQ(log.count("BadPixelPassGL: using optimized 3-pass pipeline"), 1);

    // Equal texts keep the resources; a changed text rebuilds.
    provideTexts(pass);
    pass.apply(raw.name(), w, h, on);
    EXPECT_EQ(log.count("BadPixelPassGL: using optimized 3-pass pipeline"), 1);
    // An added newline leaves the shader's meaning alone, so this shows that the comparison is on
    // the text itself.
    pass.setShaderSources(shaderText("bad_pixel_residual.frag") + "\n", shaderText("bad_pixel_horizontal_sum.frag"),
                          shaderText("bad_pixel_correct_optimized.frag"));
    pass.apply(raw.name(), w, h, on);
    EXPECT_EQ(log.count("BadPixelPassGL: using optimized 3-pass pipeline"), 2);

    // Another size rebuilds as well.
    const auto other = frameWithDefects(32, 16, 6);
    RawTexture otherRaw(other, 32, 16);
    pass.apply(otherRaw.name(), 32, 16, on);
    EXPECT_EQ(log.count("BadPixelPassGL: using optimized 3-pass pipeline"), 3);

    // Bindings and viewport come back; scissor, blending and dithering stay off.
    gl::glEnable(GL_SCISSOR_TEST);
    gl::glEnable(GL_BLEND);
    // These values match no frame size used here, so a viewport left over from the pass would be
    // noticed.
    gl::glViewport(1, 2, 3, 4);
    // Unit 3 rather than the default 0, so that a pass which merely resets the unit to 0 fails the
    // check.
    gl::glActiveTexture(GL_TEXTURE3);
    // The previous call had a 32 x 16 frame, so the state is checked on a call that also changes
    // the size.
    pass.apply(raw.name(), w, h, on);
    GLint viewport[4] = {0, 0, 0, 0};
    GLint active = 0;
    gl::glGetIntegerv(GL_VIEWPORT, viewport);
    gl::glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(viewport[0], 1);
    EXPECT_EQ(viewport[3], 4);
    EXPECT_EQ(active, GL_TEXTURE3);
    // Starting at 1 makes a query that writes nothing fail the check for zero. A caller that needs
    // one of these three must enable it again after the pass.
    GLint scissor = 1, blend = 1, dither = 1;
    gl::glGetIntegerv(GL_SCISSOR_TEST, &scissor);
    gl::glGetIntegerv(GL_BLEND, &blend);
    gl::glGetIntegerv(GL_DITHER, &dither);
    EXPECT_EQ(scissor + blend + dither, 0);
    gl::glActiveTexture(GL_TEXTURE0);
    // GL keeps an error flag until it is read, so this also catches errors raised by earlier calls
    // in the test.
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
