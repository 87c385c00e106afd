// The banded CPU bad-pixel correction against the single pass it replaced,
// on frames tall enough for many bands, with odd widths and stride padding.
#include "core/correction/BadPixelCorrectionCpu.h"
#include "bad_pixel_single_pass.h"

#include <gtest/gtest.h>

#include <random>

using namespace korvane::core;

namespace {

using Plane = std::vector<uint16_t>;

// Bayer-like noise with clusters of hot and dead samples, saturated and
// zero samples, and padding beyond the width that must stay as it is.
Plane hotAndDeadFrame(int w, int h, int stride, uint32_t seed)
{
    std::mt19937 rng(seed);
    Plane plane(static_cast<size_t>(h) * stride);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < stride; ++x) {
            uint16_t v = static_cast<uint16_t>(300 + 250 * ((x & 1) + (y & 1)) + rng() % 80);
            const uint32_t roll = rng() % 400;
            if (x >= w)
                v = static_cast<uint16_t>(0xA000 + x);
            else if (roll < 2)
                v = 65535;
            else if (roll < 4)
                v = 0;
            else if (roll < 8)
                v = static_cast<uint16_t>(v + 200 + rng() % 3000);
            else if (roll < 10)
                v = static_cast<uint16_t>(rng() % 150);
            plane[static_cast<size_t>(y) * stride + x] = v;
        }
    }
    // A hot pair and a dead pair next to each other, across a band edge.
    for (int y : {67, 68, 131, 132}) {
        if (w <= 26 || y >= h)
            continue;
        plane[static_cast<size_t>(y) * stride + 20] = 4095;
        plane[static_cast<size_t>(y) * stride + 22] = 1;
    }
    return plane;
}

BadPixelCorrectionParams params(int threshold, bool hot, bool dead)
{
    BadPixelCorrectionParams p;
    p.enabled = true;
    p.detectHot = hot;
    p.detectDead = dead;
    p.threshold = threshold;
    return p;
}

} // namespace

TEST(BadPixelBandsTest, SameSamplesAsTheSinglePass)
{
    struct Case {
        int w, h, stride;
    };
    // Heights around band multiples, odd widths, stride above the width,
    // and one frame with trailing samples beyond its last row.
    const Case cases[] = {{331, 200, 331}, {333, 72, 340}, {129, 73, 129}, {257, 261, 263},
                          {64, 32, 64},    {515, 140, 600}, {9, 300, 11}};
    uint32_t seed = 11;
    for (const Case& c : cases) {
        for (int flags = 1; flags <= 3; ++flags) {
            for (int t : {20, 100, 175}) {
                SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " stride " << c.stride << " flags "
                                                << flags << " t " << t);
                Plane in = hotAndDeadFrame(c.w, c.h, c.stride, seed++);
                in.resize(in.size() + 5, 0x7777);
                const auto p = params(t, flags & 1, flags & 2);
                const Plane before = korvane::test::single_pass::correctBadPixelsCpu(in, c.w, c.h, c.stride, p);
                if (c.w > 30)
                    ASSERT_NE(before, in); // the frame holds outliers the rule replaces
                EXPECT_EQ(correctBadPixelsCpu(in, c.w, c.h, c.stride, p), before);

                Plane into(in.size(), 0xDEAD);
                correctBadPixelsCpuInto(in, c.w, c.h, c.stride, p, into.data(), into.size());
                EXPECT_EQ(into, before);
            }
        }
    }
}

TEST(BadPixelBandsTest, IntoAShorterOrUnusableBuffer)
{
    const int w = 201, h = 150, stride = 205;
    const Plane in = hotAndDeadFrame(w, h, stride, 3);
    const auto p = params(100, true, true);
    const Plane before = korvane::test::single_pass::correctBadPixelsCpu(in, w, h, stride, p);

    // Up to the last sample of the last row: the padding of that row is left out.
    const size_t needed = static_cast<size_t>(stride) * (h - 1) + w;
    Plane out(needed + 3, 0xBEEF);
    correctBadPixelsCpuInto(in, w, h, stride, p, out.data(), needed);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + needed, before.begin()));
    EXPECT_EQ(out[needed], 0xBEEF);

    // Too short for the last row: the unchanged copy of what fits.
    Plane shorter(needed - 1, 0xBEEF);
    correctBadPixelsCpuInto(in, w, h, stride, p, shorter.data(), shorter.size());
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), in.begin()));

    // Switched off: the copy.
    Plane off(in.size(), 0);
    correctBadPixelsCpuInto(in, w, h, stride, BadPixelCorrectionParams{}, off.data(), off.size());
    EXPECT_EQ(off, in);
}
