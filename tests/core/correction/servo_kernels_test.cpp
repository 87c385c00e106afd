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

// Row coefficients over `width` columns that own their arrays, with the
// float copies the wide kernels' float form uses (made again by narrow()
// once the coefficients are set).
struct RowFixture {
    std::vector<double> c0, c1, c2;
    std::vector<float> narrowCopies;
    FpnRowCoefficients k;

    explicit RowFixture(int width) : c0(width), c1(width), c2(width), narrowCopies(3 * width)
    {
        k.c0 = c0.data();
        k.c1 = c1.data();
        k.c2 = c2.data();
    }

    void narrow() { narrowFpnRowCoefficients(k, static_cast<int>(c0.size()), narrowCopies.data()); }
};

// A correction row that owns its float copy.
struct CorrectionFixture {
    std::vector<float> narrowCopy;
    ServoCorrectionRow row;

    explicit CorrectionFixture(const std::vector<double>& values) : narrowCopy(values.size())
    {
        row = narrowServoCorrectionRow(values.data(), static_cast<int>(values.size()), narrowCopy.data());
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

// The float value the dither is added to in the Servo output.
float servoValueReference(const FpnRowCoefficients& k, int x, uint16_t s, double white, const double* correction,
                          double protect)
{
    float v = static_cast<float>(fpnReference(k, x, s));
    if (correction && v < protect) {
        v = static_cast<float>(std::max(std::min(static_cast<double>(v) - correction[x], white), 0.0));
    }
    return v;
}

uint16_t servoReference(const FpnRowCoefficients& k, int x, uint16_t s, double white, float d,
                        const double* correction, double protect)
{
    if (s >= white) {
        return static_cast<uint16_t>(std::floor(white));
    }
    return codeReference(static_cast<double>(d) + servoValueReference(k, x, s, white, correction, protect), white);
}

} // namespace

// Every tier gives the portable loop's bits on random rows (enough of them
// that a contracted multiply-add would show), with white samples, NaN and
// infinite coefficients, widths that leave a remainder of every wide step
// (odd ones too) or cross a span of the float form, and in place.
TEST(ServoKernels, EveryTierMatchesThePortableLoops)
{
    const KernelTier original = servokernels::activeKernelTier();
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> c0(-300, 300), c1(-0.2, 0.2), c2(-1e-3, 1e-3), dither(-1, 1);
    for (const int width : {4 * 250, 8 * 37 + 4, 8 * 37 + 6, 3, 31, 33, 47, 2 * 2048 + 49}) {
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
        f.narrow();
        std::vector<float> d(width / 2 + 1);
        std::vector<double> correction(width);
        for (double& c : correction) {
            c = c1(gen) * 20;
        }
        correction[width - 1] = 300.0; // pushes below 0
        correction[0] = -900.0;        // pushes above white
        const CorrectionFixture corrections(correction);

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
                fpnServoQuantizeRow(in.data(), servoPortable.data(), width, f.k, white, d.data(), &corrections.row,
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
                    fpnServoQuantizeRow(in.data(), out.data(), width, f.k, white, d.data(), &corrections.row,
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
                f.narrow();
                const CorrectionFixture corrections(correction);
                std::vector<uint16_t> out(width);
                fpnRowWithDither(in.data(), out.data(), width, f.k, white, d.data());
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(out[x], ditheredReference(f.k, x, in[x], white, d[x / 2])) << x << " " << white;
                }
                for (const ServoCorrectionRow* corr : {static_cast<const ServoCorrectionRow*>(nullptr), &corrections.row}) {
                    fpnServoQuantizeRow(in.data(), out.data(), width, f.k, white, d.data(), corr, protect);
                    for (int x = 0; x < width; ++x) {
                        ASSERT_EQ(out[x], servoReference(f.k, x, in[x], white, d[x / 2], corr ? corr->values : nullptr,
                                                         protect))
                            << x << " " << white;
                    }
                }
            }
        }
        // 2.5 and 3.5 after dither: the even neighbours.
        RowFixture g(8);
        g.narrow();
        std::vector<uint16_t> in = {2, 3, 2, 3, 2, 3, 2, 3};
        const std::vector<float> half = {0.5f, 0.5f, 0.5f, 0.5f};
        std::vector<uint16_t> out(8);
        fpnRowWithDither(in.data(), out.data(), 8, g.k, 1023.0, half.data());
        EXPECT_EQ(out, (std::vector<uint16_t>{2, 4, 2, 4, 2, 4, 2, 4}));
    });
}

// The float form of the wide output passes against the plain rules on sums
// a few float steps either side of a rounding edge, and on plane values a few
// steps either side of the protect level. An error bound of the float form
// that is too tight shows here as a wrong code.
TEST(ServoKernels, FloatFormKeepsTheCodesNextToRoundingEdges)
{
    struct Case {
        const char* name;
        double mu0, mu1, c0, c1, c2, white, correction;
        int width;
    };
    const Case cases[] = {
        {"10-bit, small coefficients", 32.0, 32.0, 2.0, 0.01, 1e-5, 1023.0, 2.0, 8 * 64 + 4},
        {"12-bit, large gains", 240.25, 251.75, 40.0, 0.2, 1e-4, 4095.0, 30.0, 8 * 64 + 4},
        {"16-bit, full range, a row wider than the kernels' spans", 1000.5, 1003.125, 300.0, 0.05, 1e-6, 65535.0,
         500.0, 2 * 2048 + 36},
        {"white on a half", 60.0, 61.0, 5.0, 0.02, 1e-5, 1023.5, 4.0, 8 * 64 + 4},
        {"negative gains near -1", 10.0, 12.0, 3.0, 0.9, 2e-4, 1023.0, 3.0, 8 * 64 + 4},
        {"too wide for the float form", 0.0, 0.0, 10.0, 0.5, 1e-3, 65535.0, 10.0, 8 * 64 + 4},
    };
    // Steps of the value's float spacing off the edge.
    const int steps[] = {0, 1, -1, 2, -2, 3, -3, 5, -5, 8, -8, 13, -13, 24, -24, 60, -60, 150, -150, 600, -600};
    std::mt19937 gen(17);
    auto spacing = [](double v) {
        const float f = std::fabs(static_cast<float>(v));
        return static_cast<double>(std::nextafter(f, std::numeric_limits<float>::infinity()) - f);
    };
    // A dither putting value + dither `step` spacings off the half above.
    auto ditherNear = [&](double value, int step) {
        return static_cast<float>(std::floor(value) + 0.5 - value + step * spacing(value));
    };

    forEachTier([&](KernelTier) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const int width = c.width;
            RowFixture f(width);
            f.k.mu[0] = c.mu0;
            f.k.mu[1] = c.mu1;
            std::uniform_real_distribution<double> c0(-c.c0, c.c0), c1(-c.c1, c.c1), c2(-c.c2, c.c2),
                corr(-c.correction, c.correction);
            for (int row = 0; row < 30; ++row) {
                for (int x = 0; x < width; ++x) {
                    f.c0[x] = c0(gen);
                    f.c1[x] = c1(gen);
                    f.c2[x] = c2(gen);
                }
                std::vector<uint16_t> in(width);
                for (uint16_t& s : in) {
                    s = static_cast<uint16_t>(gen() % 50 == 0 ? c.white : gen() % static_cast<uint32_t>(c.white));
                }
                // A quarter of the columns repeat column 2 so that many values
                // share the one the protect level is placed next to.
                for (int x = 2; x < width; x += 8) {
                    in[x] = in[2];
                    f.c0[x] = f.c0[2];
                    f.c1[x] = f.c1[2];
                    f.c2[x] = f.c2[2];
                }
                f.narrow();
                std::vector<double> correction(width);
                for (double& v : correction) {
                    v = corr(gen);
                }
                const CorrectionFixture corrections(correction);
                const double shared = static_cast<float>(fpnReference(f.k, 2, in[2]));
                const double protect = shared + steps[row % std::size(steps)] * spacing(shared);

                std::vector<float> ditherFpn(width / 2), ditherPlain(width / 2), ditherServo(width / 2);
                for (int j = 0; j < width / 2; ++j) {
                    const int x = 2 * j + static_cast<int>(gen() % 2);
                    const int step = steps[gen() % std::size(steps)];
                    ditherFpn[j] = ditherNear(fpnReference(f.k, x, in[x]), step);
                    ditherPlain[j] = ditherNear(servoValueReference(f.k, x, in[x], c.white, nullptr, protect), step);
                    ditherServo[j] =
                        ditherNear(servoValueReference(f.k, x, in[x], c.white, correction.data(), protect), step);
                }
                std::vector<uint16_t> out(width);
                fpnRowWithDither(in.data(), out.data(), width, f.k, c.white, ditherFpn.data());
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(out[x], ditheredReference(f.k, x, in[x], c.white, ditherFpn[x / 2])) << x;
                }
                fpnServoQuantizeRow(in.data(), out.data(), width, f.k, c.white, ditherPlain.data(), nullptr, protect);
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(out[x], servoReference(f.k, x, in[x], c.white, ditherPlain[x / 2], nullptr, protect)) << x;
                }
                fpnServoQuantizeRow(in.data(), out.data(), width, f.k, c.white, ditherServo.data(), &corrections.row,
                                    protect);
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(out[x], servoReference(f.k, x, in[x], c.white, ditherServo[x / 2], correction.data(),
                                                     protect))
                        << x << " protect " << protect;
                }
            }
        }
    });
}

// Corrected rows whose samples all lie in one band, so that whole steps of
// the wide kernels hold only such samples: next to the clamps of the
// correction at 0 and at white, and around the protect level. Steps the
// float form takes as needing no test but the rounding edge's must not hold
// a sample whose correction clamps or whose plane value lies near protect.
TEST(ServoKernels, CorrectedStepsNextToTheClampsAndProtect)
{
    struct Case {
        const char* name;
        int lowest, highest; // the samples' band
        double mu, c0, correctionFrom, correctionTo, white, protect;
    };
    const Case cases[] = {
        {"clamped at 0", 0, 12, 2.0, 1.0, 0.5, 6.0, 1023.0, 1015.0},
        {"just above the clamp at 0", 4, 30, 3.0, 1.5, 1.0, 4.0, 1023.0, 1015.0},
        {"clamped at white", 990, 1014, 32.0, 1.0, -30.0, -5.0, 1023.0, 1015.0},
        {"around protect", 1005, 1022, 32.0, 1.0, -2.0, 2.0, 1023.0, 1015.0},
        {"12-bit, clamped at white", 4060, 4087, 240.0, 3.0, -25.0, -2.0, 4095.0, 4087.0},
    };
    const int width = 8 * 64 + 4;
    std::mt19937 gen(23);
    std::uniform_real_distribution<double> dither(-1.0, 1.0);
    forEachTier([&](KernelTier) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::uniform_real_distribution<double> c0(-c.c0, c.c0), correction(c.correctionFrom, c.correctionTo);
            std::uniform_int_distribution<int> sample(c.lowest, c.highest);
            for (int row = 0; row < 20; ++row) {
                RowFixture f(width);
                f.k.mu[0] = c.mu;
                f.k.mu[1] = c.mu + 0.25;
                std::vector<uint16_t> in(width);
                std::vector<double> corr(width);
                for (int x = 0; x < width; ++x) {
                    in[x] = static_cast<uint16_t>(sample(gen));
                    f.c0[x] = c0(gen);
                    f.c1[x] = 1e-3 * c0(gen);
                    f.c2[x] = 1e-6 * c0(gen);
                    corr[x] = correction(gen);
                }
                f.narrow();
                const CorrectionFixture corrections(corr);
                std::vector<float> d(width / 2);
                for (float& v : d) {
                    v = static_cast<float>(dither(gen));
                }
                std::vector<uint16_t> out(width);
                fpnServoQuantizeRow(in.data(), out.data(), width, f.k, c.white, d.data(), &corrections.row, c.protect);
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(out[x], servoReference(f.k, x, in[x], c.white, d[x / 2], corr.data(), c.protect))
                        << x << " sample " << in[x];
                }
            }
        }
    });
}
