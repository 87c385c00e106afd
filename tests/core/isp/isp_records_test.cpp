// White-balance model and packing, read-back buffer pool, output geometry.
#include "core/isp/ISPParams.h"
#include "core/isp/RawISPProcessorGL.h"
#include "core/isp/WhiteBalance.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvane::core;

TEST(WhiteBalance, WorkedExamplesFromAsShot6500K)
{
    struct Case {
        int kelvin;
        float tint;
        float adjR, adjB;
    };
    const Case cases[] = {
        {6500, 0.0f, 1.0f, 1.0f},
        {5600, 0.0f, 0.97929f, 0.97228f},
        {3200, 0.0f, 0.89725f, 0.91875f},
        {6500, 5.0f, 0.82584f, 0.89571f},
    };
    for (const Case& c : cases) {
        float r = 0, b = 0;
        whiteBalanceAdjust(c.kelvin, c.tint, 6500, 0.0f, r, b);
        EXPECT_NEAR(r, c.adjR, 5e-5) << c.kelvin << "K tint " << c.tint;
        EXPECT_NEAR(b, c.adjB, 5e-5) << c.kelvin << "K tint " << c.tint;
    }
}

TEST(WhiteBalance, DegenerateInputsFallBackToUnity)
{
    float r = 0, b = 0;
    // A tint that zeroes the red model of the as-shot setting: no division.
    whiteBalanceAdjust(5000, 0.0f, 6500, 1.045f / 0.0364f, r, b);
    EXPECT_EQ(r, 1.0f);
    whiteBalanceAdjust(5000, NAN, 6500, 0.0f, r, b);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(b, 1.0f);
    // 100 K and below are the same temperature.
    float r0, b0, r1, b1;
    whiteBalanceAdjust(50, 0.0f, 6500, 0.0f, r0, b0);
    whiteBalanceAdjust(100, 0.0f, 6500, 0.0f, r1, b1);
    EXPECT_EQ(r0, r1);
    EXPECT_EQ(b0, b1);
}

TEST(WhiteBalance, PackingPermutesChannelsToRasterPositions)
{
    // Channel order (G1, R, B, G2) with distinct values, white level high
    // enough that normalisation is a common factor.
    RawParameterBlock f;
    f.blackLevels[0] = 1; f.blackLevels[1] = 2; f.blackLevels[2] = 3; f.blackLevels[3] = 4;
    f.wbGains[0] = 1.0f; f.wbGains[1] = 2.0f; f.wbGains[2] = 3.0f; f.wbGains[3] = 4.0f;
    f.whiteLevel = 1e9f;
    struct Case {
        int cfa;
        int pattern;
        float raster[4]; // black levels by raster position
    };
    const Case cases[] = {
        {CfaRGGB, 0, {2, 1, 4, 3}},
        {CfaBGGR, 3, {3, 4, 1, 2}},
        {CfaGRBG, 1, {1, 2, 3, 4}},
        {CfaGBRG, 2, {4, 3, 2, 1}},
        // Unknown: developed as RGGB, positions and pattern alike.
        {CfaUnknown, 0, {2, 1, 4, 3}},
        {17, 0, {2, 1, 4, 3}},
    };
    ISPParams p; // 6500 K against as-shot 6500 K: ratios 1
    for (const Case& c : cases) {
        f.cfaPattern = c.cfa;
        const PackedWhiteBalance packed = packWhiteBalance(p, f);
        EXPECT_EQ(packed.pattern, c.pattern) << "cfa " << c.cfa;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(packed.blackLevels[i], c.raster[i]) << "cfa " << c.cfa << " pos " << i;
            // The gain of the same channel lands at the same position.
            EXPECT_NEAR(packed.gains[i], c.raster[i], 1e-5) << "cfa " << c.cfa << " pos " << i;
        }
        EXPECT_EQ(shaderBayerPattern(c.cfa), c.pattern);
    }
}

TEST(WhiteBalance, PackingNormalisesToWhiteLevelAndClampsGains)
{
    RawParameterBlock f;
    f.cfaPattern = CfaGRBG; // stored order
    f.wbGains[0] = 1.0f; f.wbGains[1] = 100.0f; f.wbGains[2] = -1.0f; f.wbGains[3] = 0.0f;
    for (float& b : f.blackLevels)
        b = 32.0f;
    f.whiteLevel = 1023.0f;
    ISPParams p;
    PackedWhiteBalance packed = packWhiteBalance(p, f);
    EXPECT_NEAR(packed.gains[0], 1023.0f / 991.0f, 1e-6);
    EXPECT_EQ(packed.gains[1], 64.0f);
    EXPECT_EQ(packed.gains[2], 0.001f);
    EXPECT_EQ(packed.gains[3], 0.001f);

    // A black level at or above the white level never divides by zero.
    f.wbGains[1] = 0.01f;
    f.blackLevels[1] = 2000.0f;
    packed = packWhiteBalance(p, f);
    EXPECT_NEAR(packed.gains[1], 20.01f, 1e-3); // w = z + 1: gain * (z + 1) / 1

    // The user's temperature scales red and blue only.
    f = RawParameterBlock{};
    f.cfaPattern = CfaGRBG;
    p.kelvin = 3200;
    packed = packWhiteBalance(p, f);
    const float norm = 1023.0f / 991.0f;
    EXPECT_NEAR(packed.gains[0], 1.0f * norm, 1e-5);
    EXPECT_NEAR(packed.gains[1], f.wbGains[1] * 0.89725f * norm, 1e-3);
    EXPECT_NEAR(packed.gains[2], f.wbGains[2] * 0.91875f * norm, 1e-3);
    EXPECT_NEAR(packed.gains[3], 1.0f * norm, 1e-5);
}

TEST(IspRecords, DefaultParams)
{
    const ISPParams p;
    EXPECT_EQ(p.gamma, 2.2f);
    EXPECT_EQ(p.kelvin, 6500);
    EXPECT_EQ(p.exposure, 0.0f);
    EXPECT_EQ(p.lightness + p.contrast + p.saturation + p.tint, 0.0f);
    EXPECT_FALSE(p.reservedFlag);
    EXPECT_EQ(p.reserved, 0u);
}

TEST(BufferPool, KeepsAtMostFourAndOutlivesItsProcessor)
{
    auto pool = std::make_shared<RawISPProcessorGL::BufferPool>();
    std::vector<std::shared_ptr<std::vector<uint8_t>>> frames;
    for (int i = 0; i < 5; ++i)
        frames.push_back(RawISPProcessorGL::BufferPool::take(pool, 64));
    EXPECT_EQ(frames[0]->size(), 64u);
    frames.clear();
    EXPECT_EQ(pool->free.size(), 4u);

    // A reused vector keeps its capacity; a smaller request keeps the size.
    auto reused = RawISPProcessorGL::BufferPool::take(pool, 16);
    EXPECT_EQ(reused->size(), 64u);
    EXPECT_EQ(pool->free.size(), 3u);

    // The buffer keeps the pool alive after every other owner is gone.
    std::weak_ptr<RawISPProcessorGL::BufferPool> weak = pool;
    pool.reset();
    ASSERT_FALSE(weak.expired());
    reused.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(OutputGeometry, FitFillAndStretchScales)
{
    struct Case {
        double aspect;
        int ow, oh, mode;
        float sx, sy;
    };
    const Case cases[] = {
        {2.0, 1920, 1080, 0, 1.0f, static_cast<float>((1920.0 / 1080.0) / 2.0)}, // letterbox
        {2.0, 1920, 1080, 2, static_cast<float>(2.0 / (1920.0 / 1080.0)), 1.0f},  // crop sides
        {1.0, 1920, 1080, 0, static_cast<float>(1.0 / (1920.0 / 1080.0)), 1.0f},  // pillarbox
        {2.0, 1920, 1080, 1, 1.0f, 1.0f},                                          // stretch
        {0.0, 1920, 1080, 0, 1.0f, 1.0f},
        {2.0, 0, 1080, 2, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        float sx = 0, sy = 0;
        outputGeometryScale(c.aspect, c.ow, c.oh, c.mode, sx, sy);
        EXPECT_NEAR(sx, c.sx, 1e-6) << c.aspect << " mode " << c.mode;
        EXPECT_NEAR(sy, c.sy, 1e-6) << c.aspect << " mode " << c.mode;
    }
    EXPECT_NEAR(1.125f, 2.0 / (1920.0 / 1080.0), 1e-6);
}

TEST(OutputGeometry, SettingGeometryInvalidatesConfiguration)
{
    RawISPProcessorGL processor; // no GL needed: the setters only store
    processor.setOutputGeometry(1920, 1080, 1920, 1080, 0.0, 0);
    EXPECT_FALSE(processor.isConfigured());
    processor.setBadPixelCorrectionParams({true, true, true, 5});
    EXPECT_EQ(processor.badPixelCorrectionParams().threshold, 20);
    processor.setBadPixelCorrectionParams({true, true, true, 500});
    EXPECT_EQ(processor.badPixelCorrectionParams().threshold, 200);
}
