/*
 * Checks the numeric steps of the Servo measurement: row geometry, segment interpolation, the
 * precheck stride setting, per-segment statistics, and the median and sigmoid helpers. The
 * statistics tests run the chain in the order it needs: a synthetic frame, the geometry, the mask
 * built from both, then the measurement of the segments. Expected values are fixed numbers, so a
 * change in rounding, limits or fallback values shows here.
 */
#include "core/correction/ServoGeometry.h"
#include "core/correction/ServoPrecheck.h"
#include "core/correction/ServoSolver.h"
#include "core/correction/ServoStatistics.h"
#include "core/correction/ServoTypes.h"

#include "servo_test_frames.h"
#include "support/EnvScope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

using namespace korvane::core;

TEST(ServoGeometry, WindowAndReferenceOffsets)
{
    struct Case {
        int height;
        int window;
        std::vector<int32_t> offsets;
    };
    const Case cases[] = {
        {2160, 11, {34, 56, 90, 135, 203}},
        {1080, 6, {17, 28, 45, 68, 101}},
        {64, 2, {4, 6}},
        {16, 2, {}},
    };
    for (const Case& c : cases) {
        // The first argument counts channel rows, not frame rows: height 2160 gives 1080 of them
        // with the middle at 540. No window here reaches the limit of 16.
        const ServoGeometry g = buildServoGeometry(c.height / 2, 16);
        EXPECT_EQ(g.middleRow, c.height / 4) << c.height;
        EXPECT_EQ(g.windowRows, c.window) << c.height;
        EXPECT_EQ(g.referenceOffsets, c.offsets) << c.height;
    }
}

TEST(ServoGeometry, InterpolationBetweenSegmentCentres)
{
    EXPECT_EQ(interpolateSegments({3.5}, 5), std::vector<double>(5, 3.5));
    // Two segments over 8 columns: centres 1.5 and 5.5.
    const std::vector<double> v = interpolateSegments({0.0, 4.0}, 8);
    // Column 2 lies 0.5 past the first centre on a span of 4, giving 4 * 0.5 / 4 = 0.5. Columns
    // outside the two centres hold the nearest segment's value.
    const std::vector<double> expected = {0, 0, 0.5, 1.5, 2.5, 3.5, 4, 4};
    EXPECT_EQ(v, expected);
}

TEST(ServoGeometry, PrecheckStrideFromEnvironment)
{
    struct Case {
        const char* value;
        int32_t stride;
    };
    // Unset, empty and non-numeric text fall back to 4, while parsed numbers are clamped to 1..16.
    // Leading digits are enough, so "3x" gives 3.
    const Case cases[] = {{nullptr, 4}, {"", 4}, {"abc", 4}, {"0", 1}, {"-5", 1},
                          {"7", 7},     {"40", 16}, {"99999", 16}, {"3x", 3}};
    for (const Case& c : cases) {
        const korvane::test::SwitchScope env({{"KORVANE_RAW_SERVO_PRECHECK_STRIDE", c.value}});
        EXPECT_EQ(servoPrecheckStride(), c.stride) << (c.value ? c.value : "(unset)");
    }
}

TEST(ServoStatistics, OffsetFrameMeasuresTheHalfFieldStep)
{
    const int W = 64, H = 64;
    // Delta -2 lowers even rows to 198 from channel row 17 on and raises odd rows to 202 from row
    // 15 on.
    const auto frame = servotest::offsetFrame(W, H, 200, -2);
    const ServoParams p = defaultServoParams();
    const ServoGeometry g = buildServoGeometry(H / 2, p.maxWindowRows);
    const auto mask = buildServoMask(frame.data(), H, W, 1023.0, p, g);
    const ServoSegmentStats st = measureServoSegments(frame.data(), mask, H, W, p, g);
    // Stops the test here on a wrong count, since the loops below index eight segments.
    ASSERT_EQ(st.segments(), 8);
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(st.greenStep[k], -2.0, 1e-9) << k;
        EXPECT_NEAR(st.redBlueStep[k], -2.0, 1e-9) << k;
        EXPECT_NEAR(st.combinedStep[k], -2.0, 1e-9) << k;
        EXPECT_GT(st.directionConfidence[k], 0.99) << k;
        EXPECT_GT(st.weight[k], 0.9) << k;
    }

    // The unexpected direction is not corrected.
    const auto wrongWay = servotest::offsetFrame(W, H, 200, 2);
    // The first frame's mask is reused, so both measurements select the same samples and only the
    // step's sign differs.
    const ServoSegmentStats st2 = measureServoSegments(wrongWay.data(), mask, H, W, p, g);
    for (int k = 0; k < 8; ++k) {
        EXPECT_LT(st2.directionConfidence[k], 0.01) << k;
        EXPECT_LT(st2.weight[k], 0.01) << k;
    }
}

TEST(ServoStatistics, UnmeasurableFramesFailEverySegment)
{
    const ServoParams p = defaultServoParams();
    struct Case {
        const char* name;
        int height;
        int value;
    };
    // H = 16 has no reference offsets; 1020 is clipped (white 1023, margin
    // 8); 36 is dark (pedestal 32 plus 6).
    const Case cases[] = {{"no references", 16, 200}, {"clipped", 64, 1020}, {"dark", 64, 36}};
    for (const Case& c : cases) {
        const int W = 64;
        const auto frame = servotest::offsetFrame(W, c.height, c.value, -2);
        const ServoGeometry g = buildServoGeometry(c.height / 2, p.maxWindowRows);
        const auto mask = buildServoMask(frame.data(), c.height, W, 1023.0, p, g);
        const ServoSegmentStats st = measureServoSegments(frame.data(), mask, c.height, W, p, g);
        for (int k = 0; k < st.segments(); ++k) {
            // An unmeasurable segment gets weight 0, so its step cannot count, and a confidence of
            // 0.5 that favours neither direction.
            EXPECT_EQ(st.weight[k], 0.0) << c.name;
            EXPECT_EQ(st.uncertainty[k], 1e6) << c.name;
            EXPECT_EQ(st.directionConfidence[k], 0.5) << c.name;
        }
    }
}

TEST(ServoStatistics, MedianAndSigmoidEdges)
{
    EXPECT_EQ(servoMedian({5, 1, 3}), 3.0);
    // An even count averages the middle pair: (2 + 3) / 2.
    EXPECT_EQ(servoMedian({4, 1, 3, 2}), 2.5);
    // Non-finite input yields 0 instead of spreading NaN into the weights.
    EXPECT_EQ(servoSigmoid(std::numeric_limits<double>::quiet_NaN(), 1.0), 0.0);
    EXPECT_EQ(servoSigmoid(1.0, std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_NEAR(servoSigmoid(1.0, 1.0), 0.5, 1e-12);
}
