#include "core/correction/ServoKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace korvane::core;

// The kernels in use (wide where the processor has them) give the same
// bits as the portable loops, including white samples, clamps and odd
// widths, in place as well.
TEST(ServoKernels, KernelsMatchThePortableLoops)
{
    const int width = 4 * 37 + 2;
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> c0(-300, 300), c1(-0.2, 0.2), c2(-1e-3, 1e-3), dither(-1, 1);
    FpnRowCoefficients k;
    for (int x = 0; x < width; ++x) {
        k.mu.push_back(30 + x % 3);
        k.c0.push_back(c0(gen));
        k.c1.push_back(c1(gen));
        k.c2.push_back(c2(gen));
    }
    k.c0[5] = std::numeric_limits<double>::quiet_NaN();
    k.c1[9] = std::numeric_limits<double>::infinity();
    std::vector<uint16_t> in(width);
    std::vector<float> plane(width), d(width / 2 + 1);
    for (int x = 0; x < width; ++x) {
        in[x] = static_cast<uint16_t>(gen() % 1200);
        plane[x] = static_cast<float>(c0(gen) * 4);
    }
    in[3] = 4095;
    plane[7] = 2.5f;
    for (float& v : d) {
        v = static_cast<float>(dither(gen));
    }
    d[3] = 0.0f; // plane[7] + 0 is a tie

    for (const double white : {1023.0, 4095.0, 1023.5}) {
        std::vector<float> f1(width), f2(width);
        fpnRowToFloat(in.data(), f1.data(), width, k, white);
        servokernels::fpnRowToFloatPortable(in.data(), f2.data(), width, k, white);
        for (int x = 0; x < width; ++x) {
            ASSERT_TRUE(f1[x] == f2[x] || (std::isnan(f1[x]) && std::isnan(f2[x]))) << x;
        }

        std::vector<uint16_t> o1(width), o2(width);
        fpnRowWithDither(in.data(), o1.data(), width, k, white, d.data());
        servokernels::fpnRowWithDitherPortable(in.data(), o2.data(), width, k, white, d.data());
        EXPECT_EQ(o1, o2) << white;
        std::vector<uint16_t> inPlace = in;
        fpnRowWithDither(inPlace.data(), inPlace.data(), width, k, white, d.data());
        EXPECT_EQ(inPlace, o2) << white;

        quantizeRow(in.data(), plane.data(), o1.data(), width, white, d.data());
        servokernels::quantizeRowPortable(in.data(), plane.data(), o2.data(), width, white, d.data());
        EXPECT_EQ(o1, o2) << white;
        EXPECT_EQ(o1[7], 2); // 2.5 goes to the even neighbour
        EXPECT_EQ(o1[3], static_cast<uint16_t>(std::floor(white)));
    }
}
