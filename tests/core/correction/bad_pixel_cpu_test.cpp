/*
 * Holds the CPU bad-pixel correction to its rule from two sides. Noisy planes from fixed seeds go
 * through correctBadPixelsCpu and through a slow reference that works sample by sample, and both
 * results must be equal. Small hand-built planes then pin down what can be worked out on paper:
 * one outlier in a flat field, ties between directions, rounding and the four-sample margin.
 * Further cases cover input that must come back unchanged, thresholds outside the range and
 * padding beyond the width.
 */
#include "core/correction/BadPixelCorrectionCpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

using namespace korvane::core;

namespace {

using Plane = std::vector<uint16_t>;

// The threshold is passed on unclamped, so a test can hand in 0 or 1000 and see what the
// correction makes of it.
BadPixelCorrectionParams enabledParams(int threshold = 100, bool hot = true, bool dead = true)
{
    BadPixelCorrectionParams p;
    p.enabled = true;
    p.detectHot = hot;
    p.detectDead = dead;
    p.threshold = threshold;
    return p;
}

// The rule written out directly: full sort for the median, the 5x5 window
// summed from scratch, the threshold factor as the program defines it.
Plane referenceCorrection(const Plane& in, int w, int h, int stride, const BadPixelCorrectionParams& p)
{
    // Starting from a copy keeps margins and padding as they are. Reads go to in and writes to
    // out, so a replaced sample never feeds the test of a later one.
    Plane out = in;
    const int t = std::clamp(p.threshold, 20, 200);
    // The limit as a factor on the sum of 24 residuals: 5/24 at threshold 20, 21/24 = 0.875 at
    // 100, 41/24 at 200. It stays in single precision because rounding decides the cases that sit
    // on the limit.
    const float f = (static_cast<float>(t) / 5.0f + 1.0f) / 24.0f;
    auto at = [&](int x, int y) { return static_cast<int>(in[static_cast<size_t>(y) * stride + x]); };
    // Steps of two stay on samples of the same Bayer colour. The centre is one of the nine, and
    // v[4] is the middle one after sorting.
    auto median = [&](int x, int y) {
        std::vector<int> v;
        for (int dy : {-2, 0, 2})
            for (int dx : {-2, 0, 2})
                v.push_back(at(x + dx, y + dy));
        std::sort(v.begin(), v.end());
        return v[4];
    };
    // The two outermost rows and columns count as zero, as their median would need samples outside
    // the frame.
    auto residual = [&](int x, int y) {
        if (x < 2 || y < 2 || x >= w - 2 || y >= h - 2)
            return 0;
        return std::abs(at(x, y) - median(x, y));
    };
    // The margin of four is two for the 5x5 window plus two for the medians at its rim. A frame
    // therefore needs at least 9 x 9 samples before one of them can change.
    for (int y = 4; y < h - 4; ++y) {
        for (int x = 4; x < w - 4; ++x) {
            const int d = at(x, y) - median(x, y);
            // A sample equal to its median is skipped whatever the flags say.
            if (!((d > 0 && p.detectHot) || (d < 0 && p.detectDead)))
                continue;
            int s = 0;
            for (int yy = y - 2; yy <= y + 2; ++yy)
                for (int xx = x - 2; xx <= x + 2; ++xx)
                    s += residual(xx, yy);
            // Taking out the centre leaves the 24 other residuals. With a sum of 40 at threshold
            // 100 the limit is 35, so a difference of 36 is corrected and one of 35 is not.
            s -= std::abs(d);
            if (!(static_cast<float>(std::abs(d)) > static_cast<float>(static_cast<uint32_t>(s)) * f))
                continue;
            const int dirs[4][2] = {{2, 0}, {0, 2}, {2, 2}, {2, -2}};
            int best = -1;
            int value = 0;
            for (const auto& dir : dirs) {
                const int a = at(x - dir[0], y - dir[1]);
                const int b = at(x + dir[0], y + dir[1]);
                // The strict comparison lets the earlier direction win a tie, so the order of dirs
                // is part of the rule.
                if (best < 0 || std::abs(a - b) < best) {
                    best = std::abs(a - b);
                    // Halves round up: 100 and 101 give 101.
                    value = (a + b + 1) / 2;
                }
            }
            out[static_cast<size_t>(y) * stride + x] = static_cast<uint16_t>(value);
        }
    }
    return out;
}

// Noisy Bayer-like plane with hot and dead samples and random padding.
Plane randomPlane(int w, int h, int stride, uint32_t seed)
{
    std::mt19937 rng(seed);
    Plane plane(static_cast<size_t>(h) * stride);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < stride; ++x) {
            uint16_t v = static_cast<uint16_t>(400 + 300 * ((x & 1) + (y & 1)) + rng() % 60);
            // Of 200 rolls, three brighten the sample, three make it dark and one saturates it.
            // Padding columns get the same treatment, so a stray read there would bring in
            // outliers too.
            const uint32_t roll = rng() % 200;
            if (roll < 3)
                v = static_cast<uint16_t>(v + 50 + rng() % 4000);
            else if (roll < 6)
                v = static_cast<uint16_t>(rng() % 200);
            else if (roll == 6)
                v = 65535;
            plane[static_cast<size_t>(y) * stride + x] = v;
        }
    }
    return plane;
}

Plane flat(int w, int h, uint16_t value)
{
    return Plane(static_cast<size_t>(w) * h, value);
}

} // namespace

TEST(BadPixelCpuTest, DefaultsOfTheSettings)
{
    const BadPixelCorrectionParams p;
    EXPECT_FALSE(p.enabled);
    EXPECT_TRUE(p.detectHot);
    EXPECT_TRUE(p.detectDead);
    EXPECT_EQ(p.threshold, 100);
    BadPixelCorrectionParams raw;
    raw.threshold = 5;
    EXPECT_EQ(raw.threshold, 5); // kept as given, clamped only where used
}

// Bit 0 of flags stands for hot and bit 1 for dead; 0 is left out because nothing would be
// detected. The 9 x 9 frame has a single sample inside the margin.
TEST(BadPixelCpuTest, MatchesTheRuleOnRandomFrames)
{
    struct Geometry {
        int w, h, stride;
    };
    const Geometry geometries[] = {{9, 9, 9}, {16, 12, 16}, {37, 23, 41}, {64, 32, 64}, {10, 30, 13}};
    const int thresholds[] = {20, 57, 100, 145, 200};
    uint32_t seed = 1;
    for (const Geometry& g : geometries) {
        for (int t : thresholds) {
            for (int flags = 1; flags <= 3; ++flags) {
                SCOPED_TRACE(testing::Message() << g.w << "x" << g.h << " stride " << g.stride << " t " << t
                                                << " flags " << flags);
                const Plane in = randomPlane(g.w, g.h, g.stride, seed++);
                const auto p = enabledParams(t, flags & 1, flags & 2);
                const Plane out = correctBadPixelsCpu(in, g.w, g.h, g.stride, p);
                EXPECT_EQ(out, referenceCorrection(in, g.w, g.h, g.stride, p));
                // Counts the samples inside the margin: 29 * 15 = 435 for 37 x 23 and 56 * 24 =
                // 1344 for 64 x 32. The other frames have 1, 32 and 44, too few to count on an
                // outlier.
                if ((g.w - 8) * (g.h - 8) >= 300) {
                    EXPECT_NE(out, in); // the larger frames always hold outliers
                }
            }
        }
    }
}

// Each case breaks one condition and leaves the others met. With stride 19, for example, 19 * 19 =
// 361 samples are needed and 400 are there, so the stride alone is at fault.
TEST(BadPixelCpuTest, UnchangedCopyWhenNothingMayBeDone)
{
    const Plane in = randomPlane(20, 20, 20, 99);
    BadPixelCorrectionParams off = enabledParams();
    off.enabled = false;
    struct Case {
        const char* name;
        Plane samples;
        int w, h, stride;
        BadPixelCorrectionParams params;
    };
    const Case cases[] = {
        {"disabled", in, 20, 20, 20, off},
        {"no detection", in, 20, 20, 20, enabledParams(100, false, false)},
        {"stride below width", in, 20, 19, 19, enabledParams()},
        {"input shorter than height x stride", Plane(in.begin(), in.end() - 1), 20, 20, 20, enabledParams()},
        {"zero width", in, 0, 20, 20, enabledParams()},
        {"width 8", in, 8, 20, 8, enabledParams()},
        {"height 8", in, 20, 8, 20, enabledParams()},
        {"8 x 8", in, 8, 8, 8, enabledParams()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(correctBadPixelsCpu(c.samples, c.w, c.h, c.stride, c.params), c.samples);
    }
}

// The other 24 residuals are zero here, so the limit is zero and a difference of one count is
// enough at any threshold.
TEST(BadPixelCpuTest, SingleSampleInFlatFieldIsReplaced)
{
    // Differences of one count in a flat field; the hot one at (5, 5), the
    // dead one at (12, 12), too far apart to share a window.
    Plane in = flat(18, 18, 1000);
    in[5 * 18 + 5] = 1001;
    in[12 * 18 + 12] = 999;
    Plane both = correctBadPixelsCpu(in, 18, 18, 18, enabledParams());
    EXPECT_EQ(both, flat(18, 18, 1000));

    const Plane deadOnly = correctBadPixelsCpu(in, 18, 18, 18, enabledParams(100, false, true));
    EXPECT_EQ(deadOnly[5 * 18 + 5], 1001);
    EXPECT_EQ(deadOnly[12 * 18 + 12], 1000);
    const Plane hotOnly = correctBadPixelsCpu(in, 18, 18, 18, enabledParams(100, true, false));
    EXPECT_EQ(hotOnly[5 * 18 + 5], 1000);
    EXPECT_EQ(hotOnly[12 * 18 + 12], 999);

    // Within four samples of an edge nothing is corrected.
    Plane edge = flat(18, 18, 1000);
    // Row 3 is the last one above the corrected area, and column 14 = 18 - 4 is the first one to
    // its right.
    edge[3 * 18 + 8] = 9000;
    edge[8 * 18 + 14] = 9000;
    EXPECT_EQ(correctBadPixelsCpu(edge, 18, 18, 18, enabledParams()), edge);
}

// In the first case horizontal and vertical both differ by 1; horizontal comes first and gives
// (100 + 101 + 1) / 2 = 101. In the second, horizontal differs by 3, so vertical wins with 201.
TEST(BadPixelCpuTest, DirectionChoiceTiesAndRounding)
{
    // Hot sample at (8, 8); the neighbour pairs of the four directions are set,
    // everything else is 150.
    struct Case {
        const char* name;
        int pairs[4][2]; // horizontal, vertical, (2, 2), (2, -2): value at -dir, value at +dir
        int expected;
    };
    const Case cases[] = {
        {"tie keeps horizontal, rounds up", {{100, 101}, {200, 201}, {150, 170}, {150, 170}}, 101},
        {"vertical when strictly smoother", {{100, 103}, {200, 201}, {150, 170}, {150, 170}}, 201},
        {"tie of diagonals keeps (2, 2)", {{100, 110}, {200, 210}, {160, 164}, {140, 144}}, 162},
        {"(2, -2) when smoothest", {{100, 110}, {200, 210}, {160, 164}, {140, 141}}, 141},
    };
    const int dirs[4][2] = {{2, 0}, {0, 2}, {2, 2}, {2, -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plane in = flat(17, 17, 150);
        in[8 * 17 + 8] = 5000;
        for (int d = 0; d < 4; ++d) {
            in[(8 - dirs[d][1]) * 17 + (8 - dirs[d][0])] = static_cast<uint16_t>(c.pairs[d][0]);
            in[(8 + dirs[d][1]) * 17 + (8 + dirs[d][0])] = static_cast<uint16_t>(c.pairs[d][1]);
        }
        const Plane out = correctBadPixelsCpu(in, 17, 17, 17, enabledParams());
        EXPECT_EQ(out[8 * 17 + 8], c.expected);
        Plane rest = out;
        // The eight planted neighbours stay because the hot sample lies in each of their windows,
        // and its residual of over 4800 lifts their limit far above their own difference.
        rest[8 * 17 + 8] = in[8 * 17 + 8];
        EXPECT_EQ(rest, in); // only the hot sample changed
    }
}

TEST(BadPixelCpuTest, ThresholdIsClampedWhereUsed)
{
    const Plane in = randomPlane(40, 40, 40, 5);
    const Plane t20 = correctBadPixelsCpu(in, 40, 40, 40, enabledParams(20));
    const Plane t200 = correctBadPixelsCpu(in, 40, 40, 40, enabledParams(200));
    // If both ends of the range gave the same plane, the comparisons below would prove nothing.
    ASSERT_NE(t20, t200);
    EXPECT_EQ(correctBadPixelsCpu(in, 40, 40, 40, enabledParams(0)), t20);
    EXPECT_EQ(correctBadPixelsCpu(in, 40, 40, 40, enabledParams(-7)), t20);
    EXPECT_EQ(correctBadPixelsCpu(in, 40, 40, 40, enabledParams(1000)), t200);
}

// Column 19 is the last one corrected, and the medians of its window reach column 23, the last
// real one. One step further would pick up the 65535 of the padding and upset the comparison with
// the contiguous plane.
TEST(BadPixelCpuTest, StridePaddingIsNeitherReadNorWritten)
{
    const int w = 24, h = 20, stride = 29;
    const Plane contiguous = randomPlane(w, h, w, 11);
    Plane padded(static_cast<size_t>(h) * stride + 7, 65535); // padding and tail: bright outliers
    for (int y = 0; y < h; ++y)
        std::copy_n(contiguous.begin() + y * w, w, padded.begin() + y * stride);

    const Plane a = correctBadPixelsCpu(contiguous, w, h, w, enabledParams(60));
    const Plane b = correctBadPixelsCpu(padded, w, h, stride, enabledParams(60));
    ASSERT_EQ(b.size(), padded.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < stride; ++x) {
            const uint16_t got = b[static_cast<size_t>(y) * stride + x];
            if (x < w)
                EXPECT_EQ(got, a[static_cast<size_t>(y) * w + x]) << x << "," << y;
            else
                EXPECT_EQ(got, 65535) << x << "," << y;
        }
    }
    EXPECT_TRUE(std::all_of(b.end() - 7, b.end(), [](uint16_t v) { return v == 65535; }));
}
