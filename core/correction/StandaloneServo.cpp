/*
 * Measures the step between the two halves of a 16-bit frame and takes it out of the rows from the
 * middle downward, in whole code values. Weighted segment steps become one coefficient per column,
 * are refined against the step that integer rounding really yields near the middle, and are then
 * summed along the row. Each row's increments are differences of those sums after a row-dependent
 * phase is added and the result floored, so fractions appear as scattered whole counts. Refinement
 * and final pass use the same seeds, so a given row has the same phase in both.
 */
#include "core/correction/StandaloneServo.h"

#include "core/correction/ServoDither.h"
#include "core/correction/ServoGeometry.h"
#include "core/correction/ServoResidual.h"
#include "core/correction/ServoSolver.h"
#include "core/correction/ServoStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane::core {

namespace {

constexpr uint32_t kGreenSeed = 1;
constexpr uint32_t kRedBlueSeed = 18;

// Casting to int64_t cuts toward zero, so negative fractions need one step down: -1.5 becomes -1,
// which is above x, and then -2. NaN and magnitudes from 2^52 up fail the test and go to
// std::floor, which keeps the cast within range.
inline double floorValue(double x)
{
    if (std::fabs(x) < 4503599627370496.0) { // 2^52
        const double t = static_cast<double>(static_cast<int64_t>(x));
        return t > x ? t - 1.0 : t;
    }
    return std::floor(x);
}

// Converting NaN or an out-of-range double to int16_t is undefined, so NaN becomes 0 and the rest
// is clamped before the cast.
int16_t toIncrement(double v)
{
    if (!(v == v)) {
        return 0;
    }
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// Fixed-point increments of the band of channel rows [start, start + count);
// rows above the middle row stay 0.
struct RowTable {
    int32_t firstRow = 0;
    int32_t rows = 0;
    int32_t columns = 0;
    std::vector<int16_t> values;

    double at(int32_t r, int32_t j) const
    {
        const int32_t k = r - firstRow;
        if (k < 0 || k >= rows) {
            return 0.0;
        }
        return values[static_cast<size_t>(k) * columns + j];
    }
};

RowTable buildRowTable(const std::vector<double>& row, int32_t fractionBits, int32_t q, int32_t w,
                       uint32_t seed)
{
    RowTable t;
    // The band runs from q - w - 1 to q + w. With q = 100 and w = 16 it holds 34 rows, 83 to 116,
    // of which 100 to 116 get increments.
    t.firstRow = q - w - 1;
    t.rows = 2 * w + 2;
    t.columns = static_cast<int32_t>(row.size());
    t.values.assign(static_cast<size_t>(t.rows) * t.columns, 0);
    const std::vector<double> cumulative = servoFixedPointCumulative(row, fractionBits);
    for (int32_t k = 0; k < t.rows; ++k) {
        const int32_t r = t.firstRow + k;
        if (r >= q) {
            servoRowIncrements(cumulative, static_cast<uint32_t>(r), seed,
                               t.values.data() + static_cast<size_t>(k) * t.columns);
        }
    }
    return t;
}

} // namespace

// Unsigned arithmetic wraps by definition, so a row and seed give the same phase on every run.
// Each step can be inverted (xor-shifts and odd multipliers), so for one seed no two rows share a
// hash.
uint32_t servoRowHash(uint32_t r, uint32_t z)
{
    uint32_t x = z ^ (r * 0x9e3779b1u);
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

std::vector<double> servoFixedPointCumulative(const std::vector<double>& row, int32_t fractionBits)
{
    // Bit counts wrap at 32 and negative remainders count as 0, which keeps the scale between 1
    // and 2^31.
    int32_t b = fractionBits % 32;
    if (b < 0) {
        b = 0;
    }
    const double f = std::ldexp(1.0, b);
    const double inverse = 1.0 / f;
    std::vector<double> cumulative(row.size());
    double sum = 0.0;
    for (size_t j = 0; j < row.size(); ++j) {
        // Each value is rounded before it is summed, so the sums stay on the fixed-point grid.
        // With 3 bits, 0.3 becomes 2.4, rounds to 2 and adds 0.25.
        sum += roundHalfEven(f * row[j]) * inverse;
        cumulative[j] = sum;
    }
    return cumulative;
}

void servoRowIncrements(const std::vector<double>& cumulative, uint32_t r, uint32_t seed, int16_t* out)
{
    // The phase lies in [0, 1), so a row's increments add up to its last cumulative sum rounded
    // down or up. With sums 0.25, 0.5, 0.75, 1.0 and a phase of 0.6 the floors are 0, 1, 1, 1 and
    // the increments 0, 1, 0, 0.
    const double u = static_cast<double>(servoRowHash(r, seed)) * (1.0 / 4294967296.0);
    double previous = 0.0;
    for (size_t j = 0; j < cumulative.size(); ++j) {
        const double current = floorValue(u + cumulative[j]);
        out[j] = toIncrement(current - previous);
        previous = current;
    }
}

int32_t runStandaloneServo(const uint16_t* source, uint16_t* destination, int32_t height, int32_t width,
                           uint16_t white, const ServoParams* params, ServoStats* stats)
{
    const ServoParams p = params ? *params : defaultServoParams();
    if (!source || !destination || !servoFrameSizeValid(height, width) || !servoParamsValid(p)) {
        if (stats) {
            *stats = ServoStats{};
            stats->outcome = ServoOutcomeFailed;
        }
        return ServoResultRejected;
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (p.enabled == 0) {
        if (source != destination) {
            std::memmove(destination, source, count * sizeof(uint16_t));
        }
        if (stats) {
            *stats = ServoStats{};
        }
        return ServoResultDone;
    }

    const int32_t R = height / 2;
    const int32_t C = width / 2;
    const double whiteD = static_cast<double>(white);
    const ServoGeometry geometry = buildServoGeometry(R, p.maxWindowRows);
    const int32_t q = geometry.middleRow;
    const int32_t w = geometry.windowRows;
    const std::vector<uint8_t> mask = buildServoMask(source, height, width, whiteD, p, geometry);
    const ServoSegmentStats st = measureServoSegments(source, mask, height, width, p, geometry);
    const int S = st.segments();

    std::vector<double> applied(S);
    for (int k = 0; k < S; ++k) {
        applied[k] = st.combinedStep[k] * st.weight[k];
    }
    std::vector<double> green = interpolateSegments(applied, C);
    // Both colour groups start from the combined step. Their separate green and red/blue
    // measurements enter only in the loop below, so with zero iterations the two rows stay equal.
    std::vector<double> redBlue = green;

    for (int32_t it = 0; it < p.iterations; ++it) {
        const RowTable gt = buildRowTable(green, p.fractionBits, q, w, kGreenSeed);
        const RowTable rbt = buildRowTable(redBlue, p.fractionBits, q, w, kRedBlueSeed);
        auto greenValue = [&](int32_t r, int32_t j) { return gt.at(r, j); };
        auto redBlueValue = [&](int32_t r, int32_t j) { return rbt.at(r, j); };
        std::vector<double> gInc(S, 0.0);
        std::vector<double> rbInc(S, 0.0);
        for (int k = 0; k < S; ++k) {
            const int32_t j0 = servoSegmentBegin(k, C, S);
            const int32_t j1 = servoSegmentBegin(k + 1, C, S);
            const double gFit = servoResidualPairStep(mask, R, C, q, w, j0, j1, greenValue);
            const double rbFit = servoResidualPairStep(mask, R, C, q, w, j0, j1, redBlueValue);
            // The target is the combined step moved toward the green one by the disagreement
            // weight; what the rounded table already yields is subtracted. With combined 1.0,
            // green 1.4, disagreement weight 0.5, a fit of 0.9 and weight 1, the increment is 0.2
            // + 1.0 - 0.9 = 0.3.
            gInc[k] = ((st.greenStep[k] - st.combinedStep[k]) * st.disagreementWeight[k]
                       + st.combinedStep[k] - gFit)
                      * st.weight[k];
            rbInc[k] = ((st.redBlueStep[k] - st.combinedStep[k]) * st.disagreementWeight[k]
                        + st.combinedStep[k] - rbFit)
                       * st.weight[k];
        }
        const std::vector<double> gAdd = interpolateSegments(gInc, C);
        const std::vector<double> rbAdd = interpolateSegments(rbInc, C);
        for (int32_t j = 0; j < C; ++j) {
            green[j] += gAdd[j];
            redBlue[j] += rbAdd[j];
        }
    }

    // Everything the application needs is allocated before the destination
    // is touched.
    const std::vector<double> greenCum = servoFixedPointCumulative(green, p.fractionBits);
    const std::vector<double> redBlueCum = servoFixedPointCumulative(redBlue, p.fractionBits);
    std::vector<int16_t> greenInc(C);
    std::vector<int16_t> redBlueInc(C);

    // The copy supplies every sample that the correction below skips: the upper rows and the cells
    // at or above the clip level.
    if (source != destination) {
        std::memmove(destination, source, count * sizeof(uint16_t));
    }

    const double clip = whiteD - p.clipMargin;
    const int32_t whiteI = white;
    auto correct = [&](int channel, int32_t r) {
        const int16_t* inc = (channel == ServoG1 || channel == ServoG2) ? greenInc.data() : redBlueInc.data();
        const int32_t parity = servoParity(channel);
        const int64_t base = static_cast<int64_t>(width) * (2 * static_cast<int64_t>(r) + servoRowOffset(channel))
                             + servoColumnOffset(channel);
        const uint16_t* in = source + base;
        uint16_t* out = destination + base;
        for (int32_t j = 0; j < C; ++j) {
            const int32_t s = in[2 * j];
            if (static_cast<double>(s) < clip) {
                // With parity 1, a sample of 100 and an increment of 3 give 97; parity -1 gives
                // 103. The result is held between 0 and white before it is narrowed to 16 bits.
                int32_t v = std::min(s - parity * static_cast<int32_t>(inc[j]), whiteI);
                if (v <= 0) {
                    v = 0;
                }
                out[2 * j] = static_cast<uint16_t>(v);
            }
        }
    };

    servoRowIncrements(greenCum, static_cast<uint32_t>(q), kGreenSeed, greenInc.data());
    servoRowIncrements(redBlueCum, static_cast<uint32_t>(q), kRedBlueSeed, redBlueInc.data());
    // Rows q - 1 and q share the increments of row q, and only B and G2 change there; G1 and R
    // start at q + 1. No channel row is corrected twice, which in-place use depends on, since each
    // sample is read from the buffer being written.
    for (int32_t r = q - 1; r <= q; ++r) {
        correct(ServoB, r);
        correct(ServoG2, r);
    }
    for (int32_t r = q + 1; r < R; ++r) {
        servoRowIncrements(greenCum, static_cast<uint32_t>(r), kGreenSeed, greenInc.data());
        servoRowIncrements(redBlueCum, static_cast<uint32_t>(r), kRedBlueSeed, redBlueInc.data());
        correct(ServoG1, r);
        correct(ServoR, r);
        correct(ServoB, r);
        correct(ServoG2, r);
    }

    // The applied steps reported are the weighted combined ones from before the refinement loop.
    fillServoStats(st, applied, p, stats, w, ServoOutcomeCorrected);
    return ServoResultDone;
}

} // namespace korvane::core
