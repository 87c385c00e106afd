// The developed image of the GL ISP processor against a CPU reference of the
// shader arithmetic, for both demosaic programs.
#include "core/decode/RawFrame.h"
#include "core/gl/GLFunctions.h"
#include "core/isp/RawISPProcessorGL.h"
#include "isp_reference.h"
#include "support/GLTestContext.h"
#include "support/LogCheck.h"
#include "support/ShaderSources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace korvane::core;
using korvane::test::LogCheck;
namespace gl = korvane::gl;

namespace {

constexpr int kW = 64;
constexpr int kH = 32;

// A frame with smooth gradients, texture, clipped highlights and samples
// below the black level.
std::shared_ptr<std::vector<uint16_t>> syntheticRaw(int w, int h, uint32_t seed)
{
    auto raw = std::make_shared<std::vector<uint16_t>>(static_cast<size_t>(w) * h);
    uint32_t state = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = static_cast<int>((state >> 16) % 31) - 15;
            int v = 36 + x * 3 + y * 2 + ((x / 3 + y / 2) % 2) * 40 + noise;
            if (x > 48 && y < 10)
                v = 1000 + (x % 3) * 20; // near and above white
            if (x < 4 && y > 26)
                v = 10 + x; // below black
            (*raw)[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(std::clamp(v, 0, 1023));
        }
    return raw;
}

std::vector<float> readProcessedTexture(unsigned texture, int w, int h)
{
    std::vector<float> rgba(static_cast<size_t>(w) * h * 4);
    gl::glBindTexture(GL_TEXTURE_2D, texture);
    gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl::glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, rgba.data());
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    return rgba;
}

struct DevelopCase {
    const char* name;
    int cfa;
    ISPParams params;
    float shotTint;
    int shotKelvin;
    float whiteLevel = 1023.0f;
};

ISPParams makeParams(float exposure, float lightness, float contrast, float saturation, float gamma,
                     float tint, int kelvin)
{
    ISPParams p;
    p.exposure = exposure;
    p.lightness = lightness;
    p.contrast = contrast;
    p.saturation = saturation;
    p.gamma = gamma;
    p.tint = tint;
    p.kelvin = kelvin;
    return p;
}

const DevelopCase kCases[] = {
    {"defaults_rggb", CfaRGGB, ISPParams{}, 0.0f, 6500},
    {"defaults_bggr", CfaBGGR, ISPParams{}, 0.0f, 6500},
    {"defaults_grbg", CfaGRBG, ISPParams{}, 0.0f, 6500},
    {"defaults_gbrg", CfaGBRG, ISPParams{}, 0.0f, 6500},
    {"defaults_unknown", CfaUnknown, ISPParams{}, 0.0f, 6500},
    {"brighter_warm_gamma25", CfaRGGB, makeParams(0.5f, 40, -30, 50, 2.5f, 3, 4000), 0.0f, 5600},
    {"darker_punchy", CfaGRBG, makeParams(-1.0f, -60, 70, -40, 2.3f, -2, 9000), 1.5f, 6500},
    {"hot_exposure", CfaBGGR, makeParams(0.8f, 20, 25, 80, 1.8f, 0, 6500), 0.0f, 3200},
};

// Develops the case's frame (kW x kH unless given) with its settings and
// compares it with the CPU reference.
void expectCaseMatches(RawISPProcessorGL& processor, const DevelopCase& c, bool amaze, int kW = ::kW,
                       int kH = ::kH)
{
    processor.setParams(c.params);

    RawFrame frame;
    frame.width = kW;
    frame.height = kH;
    frame.stride = kW;
    frame.samples = syntheticRaw(kW, kH, 7u + static_cast<uint32_t>(c.cfa));
    frame.cfaPattern = c.cfa;
    frame.colourTemperature = c.shotKelvin;
    frame.tint = c.shotTint;
    frame.blackLevels[0] = 30.0f; // unequal levels show a wrong permutation
    frame.blackLevels[3] = 34.0f;
    frame.whiteLevel = c.whiteLevel;
    processor.process(frame);
    const unsigned texture = processor.outputTexture();
    ASSERT_NE(texture, 0u);

    const auto gpu = readProcessedTexture(texture, kW, kH);
    const auto cpu = korvane::test::ref::developReference(*frame.samples, kW, kH, c.params,
                                                         frame.parameterBlock(), amaze);
    int mismatches = 0;
    double worst = 0;
    for (int i = 0; i < kW * kH; ++i) {
        for (int ch = 0; ch < 3; ++ch) {
            const double d = std::fabs(gpu[i * 4 + ch] - cpu[i * 3 + ch]);
            worst = std::max(worst, d);
            if (d > 2e-3 && mismatches++ < 5)
                ADD_FAILURE() << "pixel (" << i % kW << "," << i / kW << ") channel " << ch
                              << " gpu=" << gpu[i * 4 + ch] << " cpu=" << cpu[i * 3 + ch];
        }
        EXPECT_EQ(gpu[i * 4 + 3], 1.0f);
    }
    EXPECT_EQ(mismatches, 0) << "worst difference " << worst;
    // The full-size frame must exercise the curves, not just clip (smaller
    // ones hold only the dark corner of its gradient).
    if (kW != ::kW || kH != ::kH)
        return;
    int midTones = 0;
    for (int i = 0; i < kW * kH * 3; ++i)
        midTones += cpu[i] > 0.05f && cpu[i] < 0.95f ? 1 : 0;
    EXPECT_GT(midTones, kW * kH * 3 / 3);
}

void expectMatchesReference(bool amaze)
{
    korvane::test::GLTestContext ctx;
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    for (const DevelopCase& c : kCases) {
        SCOPED_TRACE(c.name);
        RawISPProcessorGL processor;
        korvane::test::provideShaders(processor, amaze);
        ASSERT_TRUE(processor.initialize(kW, kH));
        expectCaseMatches(processor, c, amaze);
    }
}

} // namespace

TEST(IspDevelop, AdaptiveThreeByThreeMatchesCpuReference)
{
    expectMatchesReference(false);
}

TEST(IspDevelop, AmazeMatchesCpuReference)
{
    expectMatchesReference(true);
}

// One processor going back and forth between settings that switch the
// sliders and the display curve on and off, and between white levels (the
// colour chain's terms that follow the white level are set per frame; the
// lower levels clip the frame's highlights, the higher ones none), develops
// each frame as a fresh processor would: nothing of the previous frame stays
// behind.
TEST(IspDevelop, ChangingSettingsBetweenFramesMatchesCpuReference)
{
    korvane::test::GLTestContext ctx;
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    auto withWhiteLevel = [](DevelopCase c, float whiteLevel) {
        c.whiteLevel = whiteLevel;
        return c;
    };
    // The white level changes between frames of one program too.
    const DevelopCase sequence[] = {kCases[5], kCases[0], withWhiteLevel(kCases[0], 4095.0f),
                                    withWhiteLevel(kCases[0], 700.0f), kCases[6], kCases[7],
                                    kCases[0], kCases[5]};
    for (bool amaze : {false, true}) {
        RawISPProcessorGL processor;
        korvane::test::provideShaders(processor, amaze);
        ASSERT_TRUE(processor.initialize(kW, kH));
        for (const DevelopCase& c : sequence) {
            SCOPED_TRACE(std::string(c.name) + " white " + std::to_string(c.whiteLevel) +
                         (amaze ? " amaze" : " 3x3"));
            expectCaseMatches(processor, c, amaze);
        }
    }
}

// Frames of odd and of very small sizes: every sample is near an edge or a
// cell that the frame does not fill.
TEST(IspDevelop, OddAndSmallFramesMatchCpuReference)
{
    korvane::test::GLTestContext ctx;
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    const struct {
        int w, h;
    } sizes[] = {{63, 31}, {37, 18}, {40, 9}, {6, 5}, {3, 2}, {1, 1}};
    for (bool amaze : {false, true}) {
        RawISPProcessorGL processor;
        korvane::test::provideShaders(processor, amaze);
        for (const auto& size : sizes) {
            for (int i : {0, 1, 6}) {
                SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " " + kCases[i].name +
                             (amaze ? " amaze" : " 3x3"));
                ASSERT_TRUE(processor.initialize(size.w, size.h));
                expectCaseMatches(processor, kCases[i], amaze, size.w, size.h);
            }
        }
    }
}

// A broken first candidate costs one warning and the next one is used.
TEST(IspDevelop, BrokenFirstCandidateFallsBack)
{
    korvane::test::GLTestContext ctx;
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    RawISPProcessorGL processor;
    processor.setIspShaderSources(
        korvane::test::shaderText("display.vert"),
        {{"broken.frag", "#version 410 core\nvoid main() { this is not glsl; }\n"},
         {"empty.frag", ""},
         {"isp_adaptive_3x3.frag", korvane::test::shaderText("isp_adaptive_3x3.frag")}});
    LogCheck log;
    ASSERT_TRUE(processor.initialize(kW, kH));
    EXPECT_EQ(log.count("[Strategy:Fragment]"), 2);
    EXPECT_EQ(log.count("[Strategy:Fragment] Failed to compile provided fragment shader candidate:broken.frag"), 1);
    EXPECT_EQ(log.count("[Strategy:Fragment] Using fragment shader:isp_adaptive_3x3.frag"), 1);
    EXPECT_FALSE(log.contains("empty.frag"));

    // Without any usable candidate initialisation fails.
    RawISPProcessorGL broken;
    broken.setIspShaderSources(korvane::test::shaderText("display.vert"), {{"broken.frag", "nope"}});
    log.clear();
    EXPECT_FALSE(broken.initialize(kW, kH));
    EXPECT_EQ(log.count("[Strategy:Fragment] Failed to compile any fragment shader candidate"), 1);

    RawISPProcessorGL noText;
    log.clear();
    EXPECT_FALSE(noText.initialize(kW, kH));
    EXPECT_EQ(log.count("[Strategy:Fragment] No provided vertex shader available"), 1);
}

// The packed white-balance line is logged when the packed values change, not
// on every frame.
TEST(IspDevelop, PackedParamsLoggedOnlyWhenTheyChange)
{
    korvane::test::GLTestContext ctx;
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    RawISPProcessorGL processor;
    korvane::test::provideShaders(processor, false);
    ASSERT_TRUE(processor.initialize(kW, kH));
    RawFrame frame;
    frame.width = kW;
    frame.height = kH;
    frame.stride = kW;
    frame.samples = syntheticRaw(kW, kH, 3);
    frame.cfaPattern = CfaGBRG;
    ISPParams params;
    params.kelvin = 4321; // a setting no other test uses
    processor.setParams(params);
    LogCheck log;
    processor.process(frame);
    EXPECT_EQ(log.count("FragmentISPStrategy: ISP packed params pattern=2 k=4.321"), 1);
    processor.process(frame);
    processor.process(frame);
    EXPECT_EQ(log.count("FragmentISPStrategy: ISP packed params"), 1);
    params.kelvin = 5321;
    processor.setParams(params);
    processor.process(frame);
    EXPECT_EQ(log.count("FragmentISPStrategy: ISP packed params"), 2);
}
