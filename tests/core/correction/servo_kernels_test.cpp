#include "core/correction/ServoKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <random>

using namespace korvane::core;
using servokernels::KernelTier;

namespace {

// Runs the body once for every kernel tier this processor has, and puts the
// tier in use back afterwards.
template <typename Body>
void forEachTier(Body body)
{
    const KernelTier previous = servokernels::activeKernelTier();
    for (const KernelTier tier : {KernelTier::Portable, KernelTier::Avx2, KernelTier::Avx512}) {
        if (!servokernels::kernelTierAvailable(tier)) {
            continue;
        }
        servokernels::selectKernelTier(tier);
        SCOPED_TRACE(static_cast<int>(tier));
        body(tier);
    }
    servokernels::selectKernelTier(previous);
}

// Row coefficients over `width` columns that own their arrays.
struct RowFixture {
    std::vector<double> c0, c1, c2;
    FpnRowCoefficients k;

    explicit RowFixture(int width) : c0(width), c1(width), c2(width)
    {
        k.c0 = c0.data();
        k.c1 = c1.data();
        k.c2 = c2.data();
    }
};

// The rules written out plainly, sample by sample: the FPN model in double,
// the float plane value, the Servo correction, nearest integer with ties to
// even (the default rounding mode), clamps to 0 and the integer part of
// the white level.
double fpnReference(const FpnRowCoefficients& k, int x, double s)
{
    const double mu = k.mu[x % 2];
    const double t = s - mu - k.c0[x];
    return (t * k.c2[x] + k.c1[x] + 1.0) * t + mu;
}

uint16_t codeReference(double value, double white)
{
    double r = std::nearbyint(value);
    if (!(r > 0.0)) {
        r = 0.0;
    }
    return static_cast<uint16_t>(std::min(r, std::floor(white)));
}

uint16_t ditheredReference(const FpnRowCoefficients& k, int x, uint16_t s, double white, float d)
{
    if (s >= white) {
        return static_cast<uint16_t>(std::floor(white));
    }
    return codeReference(fpnReference(k, x, s) + static_cast<double>(d), white);
}

uint16_t servoReference(const FpnRowCoefficients& k, int x, uint16_t s, double white, float d,
                        const double* correction, double protect)
{
    if (s >= white) {
        return static_cast<uint16_t>(std::floor(white));
    }
    float v = static_cast<float>(fpnReference(k, x, s));
    if (correction && v < protect) {
        v = static_cast<float>(std::max(std::min(static_cast<double>(v) - correction[x], white), 0.0));
    }
    return codeReference(static_cast<double>(d) + v, white);
}

} // namespace

// Every tier gives the portable loop's bits on random rows (enough of them
// that a contracted multiply-add would show), with white samples, NaN and
// infinite coefficients, widths that leave a remainder, and in place.
TEST(ServoKernels, EveryTierMatchesThePortableLoops)
{
    const KernelTier original = servokernels::activeKernelTier();
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> c0(-300, 300), c1(-0.2, 0.2), c2(-1e-3, 1e-3), dither(-1, 1);
    for (const int width : {4 * 250, 8 * 37 + 4, 8 * 37 + 6, 3}) {
        RowFixture f(width);
        f.k.mu[0] = 30.25;
        f.k.mu[1] = 61.0;
        for (int x = 0; x < width; ++x) {
            f.c0[x] = c0(gen);
            f.c1[x] = c1(gen);
            f.c2[x] = c2(gen);
        }
        f.c0[width > 5 ? 5 : 0] = std::numeric_limits<double>::quiet_NaN();
        f.c1[width > 9 ? 9 : 1] = std::numeric_limits<double>::infinity();
        std::vector<float> d(width / 2 + 1);
        std::vector<double> correction(width);
        for (double& c : correction) {
            c = c1(gen) * 20;
        }
        correction[width - 1] = 300.0; // pushes below 0
        correction[0] = -900.0;        // pushes above white

        for (const double white : {1023.0, 4095.0, 1023.5}) {
            const double protect = white - 8.0;
            for (int row = 0; row < 40; ++row) {
                std::vector<uint16_t> in(width);
                for (uint16_t& s : in) {
                    s = static_cast<uint16_t>(gen() % 1200);
                }
                in[width / 2] = 4095;
                for (float& v : d) {
                    v = static_cast<float>(dither(gen));
                }
                std::vector<float> planePortable(width);
                std::vector<uint16_t> ditheredPortable(width), servoPortable(width), servoPlain(width);
                servokernels::selectKernelTier(KernelTier::Portable);
                fpnRowToFloat(in.data(), planePortable.data(), width, f.k, white);
                fpnRowWithDither(in.data(), ditheredPortable.data(), width, f.k, white, d.data());
                fpnServoQuantizeRow(in.data(), servoPortable.data(), width, f.k, white, d.data(), correction.data(),
                                    protect);
                fpnServoQuantizeRow(in.data(), servoPlain.data(), width, f.k, white, d.data(), nullptr, protect);

                forEachTier([&](KernelTier) {
                    std::vector<float> plane(width);
                    fpnRowToFloat(in.data(), plane.data(), width, f.k, white);
                    for (int x = 0; x < width; ++x) {
                        ASSERT_TRUE(plane[x] == planePortable[x]
                                    || (std::isnan(plane[x]) && std::isnan(planePortable[x])))
                            << x;
                    }
                    std::vector<uint16_t> out(width);
                    fpnRowWithDither(in.data(), out.data(), width, f.k, white, d.data());
                    ASSERT_EQ(out, ditheredPortable) << width << " " << white;
                    fpnServoQuantizeRow(in.data(), out.data(), width, f.k, white, d.data(), correction.data(),
                                        protect);
                    ASSERT_EQ(out, servoPortable) << width << " " << white;
                    std::vector<uint16_t> inPlace = in;
                    fpnServoQuantizeRow(inPlace.data(), inPlace.data(), width, f.k, white, d.data(), nullptr, protect);
                    ASSERT_EQ(inPlace, servoPlain) << width << " " << white;
                });
            }
        }
    }
    servokernels::selectKernelTier(original);
}

// The kernels against the plainly written rules on random planes that hold
// exact ties, values at and above the white level and negative values. With
// unit coefficients the FPN value is the sample itself less c0, so dither
// and c0 place values exactly on halves.
TEST(ServoKernels, QuantisationFollowsTheScalarRules)
{
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    std::mt19937 gen(3);
    const int width = 8 * 64 + 4;
    RowFixture f(width);
    f.k.mu[0] = 0.0;
    f.k.mu[1] = 0.0;
    std::vector<float> d(width / 2);
    std::vector<double> correction(width);
    // Exact halves, and dithers a float's step off a half: their float sum
    // with a plane value near 1000 lands on the half, the exact sum does not.
    const float halves[] = {0.5f,  -0.5f, 0.25f, -0.75f, 0.0f, std::nextafter(0.5f, 1.0f), std::nextafter(0.5f, 0.0f),
                            std::nextafter(-0.5f, -1.0f), std::nextafter(-0.5f, 0.0f)};

    forEachTier([&](KernelTier) {
        for (const double white : {1023.0, 1023.5, 65535.0}) {
            const double protect = white - 8.0;
            for (int row = 0; row < 50; ++row) {
                std::vector<uint16_t> in(width);
                for (int x = 0; x < width; ++x) {
                    switch (gen() % 6) {
                    case 0: // at or above white
                        in[x] = static_cast<uint16_t>(std::min(65535.0, std::floor(white) + gen() % 3));
                        f.c0[x] = 0.0;
                        break;
                    case 1: // a plane value far below 0
                        in[x] = static_cast<uint16_t>(gen() % 50);
                        f.c0[x] = 100.0 + gen() % 500;
                        break;
                    case 2: // a plane value above white from a sample below it
                        in[x] = static_cast<uint16_t>(std::floor(white) - 1 - gen() % 4);
                        f.c0[x] = -20.0 - gen() % 40;
                        break;
                    default: // ties: integer plus half dither, or a half-integer c0
                        in[x] = static_cast<uint16_t>(gen() % 1000);
                        f.c0[x] = (gen() % 2) ? 0.5 * (static_cast<int>(gen() % 9) - 4) : 0.0;
                        break;
                    }
                    f.c1[x] = 0.0;
                    f.c2[x] = (gen() % 4 == 0) ? 1e-7 * (gen() % 10) : 0.0;
                    correction[x] = (gen() % 3 == 0) ? 0.5 * (static_cast<int>(gen() % 9) - 4) : 0.0;
                }
                for (float& v : d) {
                    v = halves[gen() % std::size(halves)];
                }
                std::vector<uint16_t> out(width);
                fpnRowWithDither(in.data(), out.data(), width, f.k, white, d.data());
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(out[x], ditheredReference(f.k, x, in[x], white, d[x / 2])) << x << " " << white;
                }
                for (const double* corr : {static_cast<const double*>(nullptr), static_cast<const double*>(correction.data())}) {
                    fpnServoQuantizeRow(in.data(), out.data(), width, f.k, white, d.data(), corr, protect);
                    for (int x = 0; x < width; ++x) {
                        ASSERT_EQ(out[x], servoReference(f.k, x, in[x], white, d[x / 2], corr, protect))
                            << x << " " << white;
                    }
                }
            }
        }
        // 2.5 and 3.5 after dither: the even neighbours.
        RowFixture g(8);
        std::vector<uint16_t> in = {2, 3, 2, 3, 2, 3, 2, 3};
        const std::vector<float> half = {0.5f, 0.5f, 0.5f, 0.5f};
        std::vector<uint16_t> out(8);
        fpnRowWithDither(in.data(), out.data(), 8, g.k, 1023.0, half.data());
        EXPECT_EQ(out, (std::vector<uint16_t>{2, 4, 2, 4, 2, 4, 2, 4}));
    });
}
