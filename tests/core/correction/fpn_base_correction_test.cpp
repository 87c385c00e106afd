/*
 * Checks the FPN correction at three levels: the noise field it adds, the formula for one sample,
 * and the in-place pass over a whole frame. The field is compared with known generator outputs and
 * the formula with hand-worked values. The frame test uses zero noise, so its results can be
 * worked out by hand too.
 */
#include "core/correction/CalibrationNoiseField.h"
#include "core/correction/FpnBaseCorrection.h"

#include <gtest/gtest.h>

using namespace korvane::core;

TEST(CalibrationNoiseField, FixedTriangularStream)
{
    // Joins the top 27 bits of one output and the top 26 of the next into a 53-bit fraction, then
    // shifts it down by 0.5. The four outputs below give about 0.3745 and 0.9507 before the shift,
    // so the single element is about 0.3253.
    auto u = [](uint32_t a, uint32_t b) {
        return (static_cast<double>(a >> 5) * 67108864.0 + static_cast<double>(b >> 6)) / 9007199254740992.0 - 0.5;
    };
    // Outputs 0..3 of a 32-bit Mersenne Twister seeded with 42.
    const std::vector<double> one = buildCalibrationNoiseField(1, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], u(1608637542u, 3421126067u) + u(4083286876u, 787846414u));

    const std::vector<double> a = buildCalibrationNoiseField(32, 16);
    EXPECT_EQ(a, buildCalibrationNoiseField(32, 16));
    EXPECT_EQ(a.size(), 512u);
    double sum = 0;
    for (double v : a) {
        ASSERT_GT(v, -1.0);
        ASSERT_LT(v, 1.0);
        sum += v;
    }
    EXPECT_NEAR(sum / a.size(), 0.0, 0.1);
    EXPECT_TRUE(buildCalibrationNoiseField(0, 5).empty());
}

TEST(FpnBaseCorrection, ModelRoundingAndClamps)
{
    struct Case {
        double v, mu, c0, c1, c2, n;
        double expected;
    };
    const Case cases[] = {
        {100, 32, 0, 0, 0, 0.5, 101},      // halves away from zero
        {100, 32, 0, 0, 0, -0.5, 100},     // 99.5 -> 100
        {100, 32, 10, 0.1, 0, 0, 96},      // x = 58: 5.8 + 58 + 32 = 95.8
        {100, 32, 0, 0, 0.01, 0, 146},     // 0.01 * 68 * 68 = 46.24
        {1023, 32, -500, 0, 0, 0, 1023},   // at white: white
        {5, 32, 500, 0, 0, 0, 0},          // below 0: 0
        {900, 32, -500, 0, 0, 0, 1023},    // above white: white
    };
    // c0 comes off before the polynomial is evaluated: with x = v - mu - c0, the result is x +
    // c1*x + c2*x*x + mu + n, then rounded and clamped.
    for (const Case& c : cases) {
        EXPECT_EQ(fpnBaseValue(c.v, c.mu, c.c0, c.c1, c.c2, c.n, 1023.0), c.expected) << c.v << " " << c.c0;
    }
}

TEST(FpnBaseCorrection, PaddedFrameHalvesAndCrop)
{
    // 8 x 4 frame with 2 samples of row padding; channel rows 0..1. With
    // cropY 1 and half 2, channel row 0 uses the top set and row 1 the
    // bottom one.
    const int W = 8, H = 4, stride = 10;
    std::vector<uint16_t> samples(static_cast<size_t>(stride) * H, 100);
    for (int y = 0; y < H; ++y) {
        samples[y * stride + 8] = samples[y * stride + 9] = 7;
    }
    std::vector<double> top(W / 2, 10.0), bottom(W / 2, -10.0), zero(W / 2, 0.0);
    FpnChannelCoefficients k[4];
    for (auto& v : k) {
        v = {top.data(), bottom.data(), zero.data(), zero.data(), zero.data(), zero.data(), 32.0};
    }
    const std::vector<double> noise((W / 2) * (H / 2), 0.0);
    applyFpnBaseCorrection(FpnBaseFrame{samples.data(), W, H, stride}, k, 1, 2, 1023, noise);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // The top set gives 100 - 32 - 10 + 32 = 90 and the bottom set 110. One channel row
            // spans two frame rows, so the change falls at y = 2.
            EXPECT_EQ(samples[y * stride + x], y < 2 ? 90 : 110) << x << "," << y;
        }
        EXPECT_EQ(samples[y * stride + 8], 7);
        EXPECT_EQ(samples[y * stride + 9], 7);
    }
}
