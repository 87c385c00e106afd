#include "core/correction/ServoKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    std::vector<float> d(width / 2 + 1);
    for (int x = 0; x < width; ++x) {
        in[x] = static_cast<uint16_t>(gen() % 1200);
    }
    in[3] = 4095;
    for (float& v : d) {
        v = static_cast<float>(dither(gen));
    }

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

        // The one-pass output row equals the three steps it replaces: the
        // float plane value, the Servo correction in double stored as float,
        // then dither and quantisation.
        std::vector<double> correction(width);
        for (double& c : correction) {
            c = c1(gen) * 20;
        }
        correction[11] = 300.0; // pushes below 0
        correction[12] = -900.0; // pushes above white
        const double protect = white - 8.0;
        for (const double* corr : {static_cast<const double*>(nullptr), static_cast<const double*>(correction.data())}) {
            fpnServoQuantizeRow(in.data(), o1.data(), width, k, white, d.data(), corr, protect);
            servokernels::fpnServoQuantizeRowPortable(in.data(), o2.data(), width, k, white, d.data(), corr, protect);
            EXPECT_EQ(o1, o2) << white;
            fpnRowToFloat(in.data(), f1.data(), width, k, white);
            for (int x = 0; x < width; ++x) {
                float v = f1[x];
                if (corr && v < protect) {
                    v = static_cast<float>(std::max(std::min(static_cast<double>(v) - corr[x], white), 0.0));
                }
                double expected = std::nearbyint(static_cast<double>(d[x / 2]) + v);
                if (!(expected > 0)) {
                    expected = 0;
                }
                expected = std::min(expected, std::floor(white));
                if (in[x] >= white) {
                    expected = std::floor(white);
                }
                ASSERT_EQ(o1[x], expected) << x;
            }
        }
        fpnServoQuantizeRow(in.data(), o1.data(), width, k, white, d.data(), nullptr, white);
        EXPECT_EQ(o1[3], static_cast<uint16_t>(std::floor(white)));
    }
}
