/*
 * Tests the Servo correction from its small parts, the dither table, rounding, row hash and
 * fixed-point rows, up to whole frames through the standalone and the fused path. Frames with a
 * known offset in part of the rows go in, and the output is held against a reference: a flat
 * level, the calibration model worked out in double, recorded hashes or the portable kernel's
 * samples. The solver is also tested directly; its correction rows land in arrays the caller owns
 * and sizes. The active kernel tier is state shared between tests, so those that change it put the
 * original back at the end.
 */
#include "core/correction/ServoApply.h"
#include "core/correction/ServoDither.h"
#include "core/correction/ServoKernels.h"
#include "core/correction/ServoSolver.h"
#include "core/correction/StandaloneServo.h"

#include "servo_test_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace korvane::core;

namespace {

constexpr int W = 64;
constexpr int H = 64;

// enabled 0 switches the Servo off; enabled 1 with autoBypass 0 forces it on; with both at 1 a
// precheck may decide to bypass the frame. The other parameters stay at their defaults.
ServoParams paramsWith(int enabled, int autoBypass)
{
    ServoParams p = defaultServoParams();
    p.enabled = enabled;
    p.autoBypass = autoBypass;
    return p;
}

} // namespace

TEST(ServoDither, FixedStreamSharedPerLength)
{
    // First two outputs of a 32-bit Mersenne Twister seeded with 42.
    const float u1 = static_cast<float>(1608637542u >> 8) * (1.0f / 16777216.0f);
    // Dropping the low 8 bits leaves 24, which a float holds exactly, and the scale of 2^-24 maps
    // them to [0, 1). Here u1 is about 0.3745 and u2 about 0.7965, so the first entry is about
    // 0.1711.
    const float u2 = static_cast<float>(3421126067u >> 8) * (1.0f / 16777216.0f);
    const auto one = servoDitherTable(1);
    ASSERT_EQ(one->size(), 1u);
    // Compared without tolerance, so the order of the float operations has to agree with the
    // table's. The sum of two uniform values less 1 gives a triangular spread over [-1, 1).
    EXPECT_EQ((*one)[0], (u2 - 1.0f) + u1);
    const auto two = servoDitherTable(2);
    EXPECT_EQ((*two)[0], (*one)[0]);
    EXPECT_EQ(servoDitherTable(2).get(), two.get());

    const auto big = servoDitherTable(4096);
    double sum = 0;
    for (float v : *big) {
        ASSERT_GE(v, -1.0f);
        ASSERT_LT(v, 1.0f);
        sum += v;
    }
    EXPECT_NEAR(sum / big->size(), 0.0, 0.05);

    std::vector<float> copy(2, 9.0f);
    fillServoDitherTable(2, copy.data());
    EXPECT_EQ(copy[1], (*two)[1]);
    fillServoDitherTable(0, copy.data()); // no effect, no crash
    fillServoDitherTable(2, nullptr);
}

TEST(ServoDither, RoundsHalvesToEven)
{
    // The halves are exact in binary, so they are true ties. For -0.5 the result may be negative
    // zero, which compares equal to 0.
    const std::pair<double, double> cases[] = {{2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {7.0, 7}};
    for (auto [in, out] : cases) {
        EXPECT_EQ(roundHalfEven(in), out) << in;
    }
}

TEST(StandaloneServo, RowHashAndFixedPointIncrements)
{
    // Reference values of the row hash.
    EXPECT_EQ(servoRowHash(0, 1), 1753845952u);
    EXPECT_EQ(servoRowHash(5, 18), 504894869u);
    EXPECT_EQ(servoRowHash(1000, 1), 179247936u);

    // The increments of a row sum to floor(u + cum[last]) and each column's
    // running sum tracks the exact correction within one code value.
    const std::vector<double> row = {0.3, 0.3, 0.3, 0.3, 1.7, -0.2, 0.05, 0.0};
    // Entries are running sums of the quantised row, here with 3 fraction bits: 0.3 is 2.4 eighths
    // and becomes 2 eighths, 0.25.
    const auto cum = servoFixedPointCumulative(row, 3);
    EXPECT_DOUBLE_EQ(cum[0], 0.25); // 0.3 quantised to eighths
    std::vector<int16_t> inc(row.size());
    // The 7 and 1 must be the pair hashed again below, since the threshold u of the row comes from
    // them.
    servoRowIncrements(cum, 7, 1, inc.data());
    int running = 0;
    for (size_t j = 0; j < row.size(); ++j) {
        running += inc[j];
        // For u in [0, 1), floor(u + c) lies above c - 1 and at most u above c, which is where the
        // bound of 1 comes from.
        EXPECT_LE(std::fabs(running - cum[j]), 1.0) << j;
    }
    const double u = servoRowHash(7, 1) / 4294967296.0;
    EXPECT_EQ(running, std::floor(u + cum.back()));

    // Zero fraction bits: whole code values before spreading.
    EXPECT_EQ(servoFixedPointCumulative({0.4, 0.6, 1.5}, 0), (std::vector<double>{0, 1, 3}));
    // Negative bits count as 0; 35 counts as 3.
    EXPECT_EQ(servoFixedPointCumulative({0.4}, -2), servoFixedPointCumulative({0.4}, 0));
    EXPECT_EQ(servoFixedPointCumulative({0.3}, 35), servoFixedPointCumulative({0.3}, 3));
}

TEST(StandaloneServo, RemovesTheHalfFieldOffsetExactly)
{
    const auto frame = servotest::offsetFrame(W, H, 200, -2);
    std::vector<uint16_t> out(frame.size(), 0);
    const ServoParams p = paramsWith(1, 0);
    ServoStats stats;
    ASSERT_EQ(runStandaloneServo(frame.data(), out.data(), H, W, 1023, &p, &stats), 0);
    EXPECT_EQ(stats.outcome, 0);
    EXPECT_EQ(stats.segments, 8);
    EXPECT_EQ(stats.windowRows, 4);
    EXPECT_EQ(stats.segmentValueCount, 40);
    EXPECT_NEAR(stats.appliedStep[0], -2.0, 0.1);
    // The step is an estimate and gets a tolerance, yet the samples must return to exactly 200, so
    // what is left of the error may not move a sample by a code value.
    EXPECT_EQ(out, std::vector<uint16_t>(frame.size(), 200));

    // In place gives the same; a second run is bit-identical.
    std::vector<uint16_t> inPlace = frame;
    ASSERT_EQ(runStandaloneServo(inPlace.data(), inPlace.data(), H, W, 1023, &p, nullptr), 0);
    EXPECT_EQ(inPlace, out);
}

TEST(StandaloneServo, DisabledCopiesAndNearWhiteSamplesKeepTheirValue)
{
    auto frame = servotest::offsetFrame(W, H, 200, -2);
    // Filled with 7 so that a disabled run has to copy the frame to pass; below, outcome gets a
    // stale 5 so that it has to be reset.
    std::vector<uint16_t> out(frame.size(), 7);
    const ServoParams off = paramsWith(0, 1);
    ServoStats stats;
    stats.outcome = 5;
    ASSERT_EQ(runStandaloneServo(frame.data(), out.data(), H, W, 1023, &off, &stats), 0);
    EXPECT_EQ(out, frame);
    EXPECT_EQ(stats.outcome, 0);

    // A sample at white - clipMargin in the corrected rows stays as it is.
    const size_t at = static_cast<size_t>(2 * (H / 4 + 4)) * W + 10; // G1, lower half
    // 1015 is 1023 minus a margin of 8. The sample sits in mosaic row 40, channel row 20, past the
    // first corrected row 17, so without the protection the correction would shift it by about 2.
    frame[at] = 1015;
    const ServoParams force = paramsWith(1, 0);
    ASSERT_EQ(runStandaloneServo(frame.data(), out.data(), H, W, 1023, &force, nullptr), 0);
    EXPECT_EQ(out[at], 1015);
}

TEST(ServoApply, FusedPathRemovesOffsetAndMatchesFpnDither)
{
    const servotest::Coefficients k(W);
    const auto flat = std::vector<uint16_t>(static_cast<size_t>(W) * H, 200);
    const auto frame = servotest::offsetFrame(W, H, 200, -2);

    // Servo off: FPN (identity here) plus dither.
    std::vector<uint16_t> reference(flat.size());
    const ServoParams off = paramsWith(0, 0);
    ServoTimings t;
    ASSERT_EQ(applyServoCorrection(flat.data(), reference.data(), H, W, H / 4, k.views, 1023.0, &off, nullptr,
                                   nullptr, &t),
              0);
    int changed = 0;
    for (uint16_t v : reference) {
        // Dither lies in [-1, 1), so 200 can round to 199, 200 or 201.
        EXPECT_GE(v, 199);
        EXPECT_LE(v, 201);
        changed += v != 200;
    }
    EXPECT_GT(changed, 0); // the dither is in effect

    // Servo forced on the offset frame: the offset goes, the dither stays.
    const ServoParams force = paramsWith(1, 0);
    std::vector<uint16_t> out(frame.size());
    ServoStats stats;
    ServoScratch scratch;
    ASSERT_EQ(applyServoCorrection(frame.data(), out.data(), H, W, H / 4, k.views, 1023.0, &force, &stats,
                                   &scratch, &t),
              0);
    EXPECT_EQ(stats.outcome, 0);
    EXPECT_EQ(t.precheckMs, 0.0);
    EXPECT_GE(scratch.capacity(), flat.size());
    // Exact equality needs the offset gone to the last code value and the same dither entry for
    // each sample as with the Servo off.
    EXPECT_EQ(out, reference);

    // A flat frame in auto mode is bypassed and gets FPN plus dither only.
    const ServoParams autoMode = paramsWith(1, 1);
    ASSERT_EQ(applyServoCorrection(flat.data(), out.data(), H, W, H / 4, k.views, 1023.0, &autoMode, &stats,
                                   &scratch, &t),
              0);
    EXPECT_EQ(stats.outcome, 1);
    EXPECT_EQ(stats.windowRows, 4);
    EXPECT_LT(stats.precheckScore, 0.2);
    EXPECT_EQ(out, reference);
}

TEST(ServoApply, WhiteSamplesStayWhiteAndClampsHold)
{
    // c0 = -900 lifts every value by 900: most samples clamp at white, and
    // samples at white are written as white whatever the correction.
    const servotest::Coefficients lift(W, -900.0);
    std::vector<uint16_t> frame(static_cast<size_t>(W) * H, 200);
    frame[5] = 1023;
    frame[6] = 1200;
    std::vector<uint16_t> out(frame.size());
    const ServoParams off = paramsWith(0, 0);
    ASSERT_EQ(applyServoCorrection(frame.data(), out.data(), H, W, H / 4, lift.views, 1023.0, &off, nullptr), 0);
    for (uint16_t v : out) {
        ASSERT_EQ(v, 1023);
    }
    // c0 = +500 pushes the values below 0.
    const servotest::Coefficients sink(W, 500.0);
    ASSERT_EQ(applyServoCorrection(frame.data(), out.data(), H, W, H / 4, sink.views, 1023.0, &off, nullptr), 0);
    // 200 - 500 is below 0 and clamps, while the white sample skips the model, which would have
    // given 523.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[5], 1023);
}

TEST(ServoApply, RejectionsLeaveTheDestinationUntouched)
{
    const servotest::Coefficients k(W);
    const auto frame = servotest::offsetFrame(W, H, 200, -2);
    const std::vector<uint16_t> sentinel(frame.size(), 4321);
    ServoParams badSegments = paramsWith(1, 0);
    badSegments.segments = 17;
    ServoParams zeroSign = paramsWith(1, 0);
    zeroSign.expectedSign = 0.0;
    FpnChannelCoefficients missing[4];
    std::copy(k.views, k.views + 4, missing);
    missing[2].c1b = nullptr;

    struct Case {
        const char* name;
        const uint16_t* source;
        int height;
        int width;
        int halfRows;
        const FpnChannelCoefficients* coefficients;
        const ServoParams* params;
        int outcome; // expected stats outcome, or 99 when untouched
    };
    // The last column separates two stages. Bad arguments return before the stats are touched and
    // leave 99; bad parameters are found later and set the outcome to -1. Null params are
    // accepted, so the rows that pass them fail for their stated reason alone.
    const Case cases[] = {
        {"null source", nullptr, H, W, H / 4, k.views, nullptr, 99},
        {"null coefficients", frame.data(), H, W, H / 4, nullptr, nullptr, 99},
        {"missing array", frame.data(), H, W, H / 4, missing, nullptr, 99},
        {"height below 16", frame.data(), 12, W, 3, k.views, nullptr, 99},
        {"width not multiple of 4", frame.data(), H, 62, H / 4, k.views, nullptr, 99},
        {"halfRows not H/4", frame.data(), H, W, H / 4 + 1, k.views, nullptr, 99},
        {"segments 17", frame.data(), H, W, H / 4, k.views, &badSegments, -1},
        {"expected sign 0", frame.data(), H, W, H / 4, k.views, &zeroSign, -1},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> out = sentinel;
        ServoStats stats;
        stats.outcome = 99;
        EXPECT_EQ(applyServoCorrection(c.source, out.data(), c.height, c.width, c.halfRows, c.coefficients, 1023.0,
                                       c.params, &stats),
                  -1)
            << c.name;
        EXPECT_EQ(out, sentinel) << c.name;
        EXPECT_EQ(stats.outcome, c.outcome) << c.name;

        out = sentinel;
        stats.outcome = 99;
        const int standalone = runStandaloneServo(c.source, out.data(), c.height, c.width, 1023,
                                                  c.params, &stats);
        // The standalone path takes neither coefficients nor halfRows, so cases that break those
        // are valid calls for it and are left out. For the rest it sets the outcome to -1 even on
        // bad arguments, unlike the fused path.
        if (c.coefficients == k.views && c.halfRows == c.height / 4) {
            EXPECT_EQ(standalone, -1) << c.name;
            EXPECT_EQ(stats.outcome, -1) << c.name;
            EXPECT_EQ(out, sentinel) << c.name;
        }
    }
}

TEST(ServoSolver, RowsViewsAndEstimateResults)
{
    const servotest::Coefficients k(W);
    const auto frame = servotest::offsetFrame(W, H, 200, -2);
    // The solver works on a float plane; the raw frame can serve as one here because the
    // coefficients are the identity.
    std::vector<float> plane(frame.begin(), frame.end());
    std::vector<double> green(W / 2, 9.0), redBlue(W / 2, 9.0);

    // One element short of the 32 channel columns, to show that the capacity is checked before a
    // write; the 9.0 fill would reveal one.
    ServoRowsView view{green.data(), redBlue.data(), W / 2 - 1};
    ServoStats stats;
    EXPECT_EQ(solveServoRows(plane.data(), H, W, 1023.0f, nullptr, &stats, &view), -1);
    EXPECT_EQ(stats.outcome, -1);
    EXPECT_EQ(green, std::vector<double>(W / 2, 9.0));

    view.capacity = W / 2;
    ASSERT_EQ(solveServoRows(plane.data(), H, W, 1023.0f, nullptr, &stats, &view), 0);
    EXPECT_EQ(view.columns, W / 2);
    // The first corrected row differs by parity: the channels of even mosaic rows start one past
    // the middle row 16, those of odd rows one before it.
    const int32_t rows[4] = {17, 17, 15, 15};
    EXPECT_TRUE(std::equal(rows, rows + 4, view.firstCorrectedChannelRow));
    EXPECT_EQ(view.saturationProtect, 1015.0);
    for (int j = 0; j < W / 2; ++j) {
        EXPECT_NEAR(green[j], -2.0, 0.05) << j;
        EXPECT_NEAR(redBlue[j], -2.0, 0.05) << j;
    }

    // Zero refinement passes give the interpolated applied steps.
    ServoParams noRefine = defaultServoParams();
    noRefine.iterations = 0;
    ASSERT_EQ(solveServoRows(plane.data(), H, W, 1023.0f, &noRefine, &stats, &view), 0);
    // Without refinement the row must be equal, with no tolerance, to the 8 applied steps spread
    // over 32 columns, so the test recomputes it with interpolateSegments.
    EXPECT_EQ(green, interpolateSegments(std::vector<double>(stats.appliedStep, stats.appliedStep + 8), W / 2));

    // The estimate: halfRows off by one is refused, the bypass flag reset.
    int32_t bypassed = 7;
    EXPECT_EQ(estimateServoCorrection(frame.data(), H, W, H / 4 + 1, k.views, 1023.0, nullptr, nullptr, nullptr,
                                      &view, &bypassed, nullptr),
              -1);
    EXPECT_EQ(bypassed, 0);

    // Disabled: reported as bypassed, the view cleared but its arrays kept.
    const ServoParams off = paramsWith(0, 1);
    // Assigning the same length keeps the vector's storage, so the pointer held by view stays
    // valid.
    green.assign(W / 2, 5.0);
    EXPECT_EQ(estimateServoCorrection(frame.data(), H, W, H / 4, k.views, 1023.0, &off, &stats, nullptr, &view,
                                      &bypassed, nullptr),
              0);
    EXPECT_EQ(bypassed, 1);
    EXPECT_EQ(view.columns, 0);
    EXPECT_EQ(view.firstCorrectedChannelRow[0], 0);
    EXPECT_EQ(green[0], 5.0);

    // Forced: solved through the FPN plane, same rows as the direct solve.
    const ServoParams force = paramsWith(1, 0);
    ServoScratch scratch;
    ServoTimings timings;
    // The view was cleared by the disabled call but keeps its pointers and capacity, so it can be
    // used again without being set up anew.
    ASSERT_EQ(estimateServoCorrection(frame.data(), H, W, H / 4, k.views, 1023.0, &force, &stats, &scratch,
                                      &view, &bypassed, &timings),
              0);
    EXPECT_EQ(bypassed, 0);
    EXPECT_NEAR(green[3], -2.0, 0.05);

    // A frame of only clipped samples is never bypassed in auto mode.
    const std::vector<uint16_t> clipped(frame.size(), 1023);
    const ServoParams autoMode = paramsWith(1, 1);
    ASSERT_EQ(estimateServoCorrection(clipped.data(), H, W, H / 4, k.views, 1023.0, &autoMode, &stats, &scratch,
                                      &view, &bypassed, &timings),
              0);
    EXPECT_EQ(bypassed, 0);
    // With no sample below the protection level of 1015 there is no step to measure; the solve
    // still succeeds and yields rows of exact zeros.
    EXPECT_EQ(green, std::vector<double>(W / 2, 0.0));
}

TEST(ServoApply, FpnPlusDitherFollowsTheCalibrationModelPerHalf)
{
    // Random coefficients per channel and half, random samples: every
    // output sample equals the model evaluated in double, plus its cell's
    // dither, rounded half to even and clamped.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> c0d(-20, 20), c1d(-0.05, 0.05), c2d(-1e-4, 1e-4);
    std::vector<double> arrays[4][6];
    FpnChannelCoefficients k[4];
    for (int c = 0; c < 4; ++c) {
        for (int a = 0; a < 6; ++a) {
            arrays[c][a].resize(W / 2);
            for (double& v : arrays[c][a]) {
                // Indices run c0 top, c0 bottom, c1 top, c1 bottom, c2 top, c2 bottom; the
                // pointers below and the lookup further down depend on this order.
                v = a < 2 ? c0d(gen) : a < 4 ? c1d(gen) : c2d(gen);
            }
        }
        k[c] = {arrays[c][0].data(), arrays[c][1].data(), arrays[c][2].data(),
                arrays[c][3].data(), arrays[c][4].data(), arrays[c][5].data(), 30.0 + c};
    }
    std::vector<uint16_t> frame(static_cast<size_t>(W) * H);
    for (uint16_t& v : frame) {
        v = static_cast<uint16_t>(gen() % 1100);
    }
    std::vector<uint16_t> out(frame.size());
    const ServoParams off = paramsWith(0, 0);
    ASSERT_EQ(applyServoCorrection(frame.data(), out.data(), H, W, H / 4, k, 1023.0, &off, nullptr), 0);

    // One table entry per channel position, 32 x 32 = 1024, so the four samples of a 2 x 2 mosaic
    // cell share an entry.
    const auto dither = servoDitherTable((W / 2) * (H / 2));
    int mismatches = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int c = (y & 1) * 2 + (x & 1);
            const bool top = y / 2 < H / 4;
            const double* c0 = arrays[c][top ? 0 : 1].data();
            const double* c1 = arrays[c][top ? 2 : 3].data();
            const double* c2 = arrays[c][top ? 4 : 5].data();
            const double s = frame[static_cast<size_t>(y) * W + x];
            double expected = 1023;
            if (s < 1023) {
                const double t = s - k[c].mu - c0[x / 2];
                // Horner form of c2 t^2 + (1 + c1) t + mu. With s = 200, mu = 30, c0 = 10, c1 =
                // 0.01 and c2 = 0, t is 160 and v is 191.6.
                const double v = (t * c2[x / 2] + c1[x / 2] + 1.0) * t + k[c].mu;
                expected = std::nearbyint(v + (*dither)[(y / 2) * (W / 2) + x / 2]);
                expected = std::clamp(expected, 0.0, 1023.0);
            }
            mismatches += out[static_cast<size_t>(y) * W + x] != expected;
        }
    }
    EXPECT_EQ(mismatches, 0);

    // In place gives the same result.
    std::vector<uint16_t> inPlace = frame;
    ASSERT_EQ(applyServoCorrection(inPlace.data(), inPlace.data(), H, W, H / 4, k, 1023.0, &off, nullptr), 0);
    EXPECT_EQ(inPlace, out);
}

namespace {

// Integer mixing modulo 2^32: the shifts and odd multipliers are invertible, so different inputs
// give different outputs, and 0 stays 0. The recorded hashes further down depend on the constants
// used here.
uint32_t fixtureHash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

double fixtureUnit(uint32_t seed)
{
    return fixtureHash(seed) / 4294967296.0;
}

// A gradient with noise, the half-field offset, clipped and deep-shadow
// samples scattered over it.
std::vector<uint16_t> fixtureFrame(int width, int height)
{
    std::vector<uint16_t> f(static_cast<size_t>(width) * height);
    const int q = height / 4;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int r = y / 2;
            const bool odd = y & 1;
            // With height 48, q is 12: even rows drop by 2 from channel row 13 on, odd rows rise
            // by 2 from channel row 11 on. These starts agree with the solver's first corrected
            // rows, one past and one before the middle.
            const double shift = (odd ? r >= q - 1 : r >= q + 1) ? (odd ? 2.0 : -2.0) : 0.0;
            double v = 150.0 + 300.0 * x / width + 100.0 * y / height + shift
                       + 6.0 * (fixtureUnit(y * 7919u + x) - 0.5);
            const uint32_t h = fixtureHash(y * 131u + x * 17u + 5u);
            // The order of the two replacements matters: when the hash is a multiple of both 97
            // and 89, the shadow value of 0 to 19 wins over the clipped value of 1023 to 1062.
            if (h % 97 == 0) {
                v = 1023.0 + h % 40;
            }
            if (h % 89 == 0) {
                v = h % 20;
            }
            f[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(v < 0 ? 0 : v);
        }
    }
    return f;
}

// Per channel c0t, c0b, c1t, c1b, c2t, c2b over `columns` channel columns.
struct FixtureCoefficients {
    std::vector<double> arrays[4][6];
    // These point into arrays of the same object, so a plain copy of the struct would still refer
    // to the original's storage.
    FpnChannelCoefficients views[4];

    explicit FixtureCoefficients(int columns)
    {
        for (int c = 0; c < 4; ++c) {
            for (int k = 0; k < 6; ++k) {
                arrays[c][k].resize(columns);
                for (int j = 0; j < columns; ++j) {
                    const double u = fixtureUnit(c * 100003u + k * 1009u + j) - 0.5;
                    arrays[c][k][j] = k < 2 ? 4.0 * u : k < 4 ? 0.02 * u : 2e-5 * u;
                }
            }
            views[c] = {arrays[c][0].data(), arrays[c][1].data(), arrays[c][2].data(), arrays[c][3].data(),
                        arrays[c][4].data(), arrays[c][5].data(), 28.0 + 2.5 * c};
        }
    }
};

// Each byte is XORed in before the multiplication, as in FNV-1a. Shifting takes the low byte of a
// sample first, so the result does not depend on the machine's byte order.
uint64_t fnv1a(const std::vector<uint16_t>& samples)
{
    uint64_t h = 1469598103934665603ull;
    for (const uint16_t s : samples) {
        for (int b = 0; b < 2; ++b) {
            h ^= (s >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

} // namespace

// The fused output of a fixed frame, Servo off and applied, is the one
// recorded for it: every kernel tier, and widths with and without a
// remainder of the widest step, give exactly these samples.
TEST(ServoApply, FusedOutputMatchesTheRecordedFixture)
{
    struct Case {
        int width;
        int enabled;
        uint64_t expected;
    };
    const Case cases[] = {
        {64, 0, 0x881a948d1de4e67aull},
        {64, 1, 0x995c890699bf69c9ull},
        {68, 0, 0x56cf151b3178f1fdull},
        {68, 1, 0x985ff57d75084736ull},
    };
    constexpr int kHeight = 48;
    const servokernels::KernelTier original = servokernels::activeKernelTier();
    for (const auto tier : {servokernels::KernelTier::Portable, servokernels::KernelTier::Avx2,
                            servokernels::KernelTier::Avx512}) {
        if (!servokernels::kernelTierAvailable(tier)) {
            continue;
        }
        servokernels::selectKernelTier(tier);
        for (const Case& c : cases) {
            const auto frame = fixtureFrame(c.width, kHeight);
            const FixtureCoefficients k(c.width / 2);
            const ServoParams p = paramsWith(c.enabled, 0);
            ServoStats stats;
            // Declared per case, so the first run starts with fresh scratch memory and the second
            // finds it already used.
            ServoScratch scratch;
            std::vector<uint16_t> out(frame.size());
            for (int run = 0; run < 2; ++run) { // the second run reuses the scratch memory
                ASSERT_EQ(applyServoCorrection(frame.data(), out.data(), kHeight, c.width, kHeight / 4, k.views,
                                               1023.0, &p, &stats, &scratch, nullptr),
                          0);
                EXPECT_EQ(fnv1a(out), c.expected)
                    << "tier " << static_cast<int>(tier) << " width " << c.width << " enabled " << c.enabled;
            }
            if (c.enabled) {
                EXPECT_NE(stats.appliedStep[0], 0.0); // the correction rows are in effect
            }
        }
    }
    servokernels::selectKernelTier(original);
}

// Every kernel tier gives the portable tier's samples, Servo off and
// applied, over widths that leave every kind of remainder of the wide
// kernels' blocks (16 columns) and steps (32), and one wider than the span
// their float form notes left samples in.
TEST(ServoApply, EveryTierGivesThePortableSamples)
{
    constexpr int kHeight = 48;
    const servokernels::KernelTier original = servokernels::activeKernelTier();
    // Halved, these are 32, 34, 42, 46, 62 and 2066 channel columns. Beyond whole steps of 32 they
    // leave 0, 2, 10, 14, 30 and 18, so a further block of 16 fits with 30 and 18 and not with the
    // others.
    for (const int width : {64, 68, 84, 92, 124, 2 * 2048 + 36}) {
        const auto frame = fixtureFrame(width, kHeight);
        const FixtureCoefficients k(width / 2);
        for (const int enabled : {0, 1}) {
            const ServoParams p = paramsWith(enabled, 0);
            std::vector<uint16_t> expected(frame.size());
            // The portable result comes first and serves as the reference, written to a separate
            // buffer; the wide tiers then run in place, so this also compares the two ways of
            // calling.
            servokernels::selectKernelTier(servokernels::KernelTier::Portable);
            ASSERT_EQ(applyServoCorrection(frame.data(), expected.data(), kHeight, width, kHeight / 4, k.views, 1023.0,
                                           &p, nullptr),
                      0);
            for (const auto tier : {servokernels::KernelTier::Avx2, servokernels::KernelTier::Avx512}) {
                if (!servokernels::kernelTierAvailable(tier)) {
                    continue;
                }
                servokernels::selectKernelTier(tier);
                ServoStats stats;
                std::vector<uint16_t> out = frame; // in place, as the corrector runs it
                ASSERT_EQ(applyServoCorrection(out.data(), out.data(), kHeight, width, kHeight / 4, k.views, 1023.0,
                                               &p, &stats),
                          0);
                EXPECT_EQ(out, expected) << "tier " << static_cast<int>(tier) << " width " << width << " enabled "
                                         << enabled;
                if (enabled) {
                    EXPECT_NE(stats.appliedStep[0], 0.0); // the correction rows are in effect
                }
            }
        }
    }
    servokernels::selectKernelTier(original);
}
