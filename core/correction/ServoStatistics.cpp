/*
 * Measures, for each column segment, how much brightness jumps at the middle seam of a Bayer frame
 * and how far that jump can be relied on. A mask first selects unclipped, moderately bright cells
 * in the rows near the seams; straight lines are then fitted to the masked samples above and below
 * each seam and compared at the seam itself. The same fits at reference seams give the step that
 * the scene shows anyway, which is subtracted, and their scatter gives the noise. Mask and
 * measurement must use the same geometry, since rows outside its bands stay zero in the mask.
 */
#include "core/correction/ServoStatistics.h"

#include <algorithm>
#include <cmath>

namespace korvane::core {

// Everything starts at zero, so a segment that measure gives up on keeps weight 0 and leads to no
// correction.
ServoSegmentStats::ServoSegmentStats(int segments)
    : greenStep(segments, 0.0), redBlueStep(segments, 0.0), combinedStep(segments, 0.0),
      uncertainty(segments, 0.0), directionConfidence(segments, 0.0), weight(segments, 0.0),
      disagreementWeight(segments, 0.0)
{
}

namespace {

template <typename T>
inline double channelSample(const T* p, int32_t width, int channel, int32_t i, int32_t j)
{
    // Each channel row spans two frame rows and each channel column two frame columns. For width
    // 8, i = 2, j = 3 and a channel at row offset 1, column offset 0, the index is 8 * 5 + 6 = 46.
    // The 64-bit arithmetic keeps large frames from overflowing.
    const int64_t index = static_cast<int64_t>(width) * (2 * static_cast<int64_t>(i) + servoRowOffset(channel))
                          + 2 * static_cast<int64_t>(j) + servoColumnOffset(channel);
    return static_cast<double>(p[index]);
}

// Channel rows inside the measured bands.
std::vector<uint8_t> servoMarkedRows(int32_t R, const ServoGeometry& g)
{
    std::vector<uint8_t> rowMarks(R > 0 ? R : 0, 0);
    const int64_t q = g.middleRow;
    const int64_t w = g.windowRows;
    auto markAround = [&](int64_t centre) {
        for (int64_t i = centre - w; i < centre + w; ++i) {
            // Bands that reach past the frame are cut here; the fits later refuse such a seam as a
            // whole.
            if (i >= 0 && i < R) {
                rowMarks[static_cast<size_t>(i)] = 1;
            }
        }
    };
    // The two channel parities have their seams at q - 1 and q + 1, so both bands are needed. For
    // q = 8 and w = 2 they cover rows 5 to 8 and 7 to 10.
    markAround(q - 1);
    markAround(q + 1);
    for (int32_t e : g.referenceOffsets) {
        markAround(q - e - 1);
        markAround(q - e + 1);
    }
    return rowMarks;
}

template <typename T>
void buildMask(const T* p, int32_t height, int32_t width, double white, const ServoParams& params,
               const ServoGeometry& g, std::vector<uint8_t>& mask, std::vector<uint8_t>& clipped)
{
    const int32_t R = height / 2;
    const int32_t C = width / 2;
    const double clip = white - params.clipMargin;
    const double bright = white * params.brightFraction;

    // assign clears old contents but can reuse the vector's capacity, which is what makes a
    // caller's scratch vector worthwhile.
    mask.assign(static_cast<size_t>(R) * C, 0);
    const std::vector<uint8_t> rowMarks = servoMarkedRows(R, g);

    // Clipped-cell marks, kept only for the rows that are marked or follow
    // a marked row.
    std::vector<int32_t> clipRow(R, -1);
    int32_t clipRows = 0;
    for (int32_t i = 0; i < R; ++i) {
        // A mask cell also looks at the row below it, so the row after each marked one needs clip
        // marks too. If only rows 5 and 6 are marked, rows 5, 6 and 7 get the compact indices 0, 1
        // and 2.
        if (rowMarks[i] || (i > 0 && rowMarks[i - 1])) {
            clipRow[i] = clipRows++;
        }
    }
    clipped.assign(static_cast<size_t>(clipRows) * C, 0);
    for (int32_t i = 0; i < R; ++i) {
        if (clipRow[i] < 0) {
            continue;
        }
        uint8_t* rowClip = clipped.data() + static_cast<size_t>(clipRow[i]) * C;
        for (int32_t j = 0; j < C; ++j) {
            for (int c = 0; c < 4; ++c) {
                // One clipped channel spoils the whole cell, so the four channels are always
                // fitted on the same set of cells.
                if (channelSample(p, width, c, i, j) >= clip) {
                    rowClip[j] = 1;
                    break;
                }
            }
        }
    }

    // The last row and the last column have no neighbour to test against and therefore stay 0.
    for (int32_t i = 0; i + 1 < R; ++i) {
        if (!rowMarks[i]) {
            continue;
        }
        const uint8_t* clip0 = clipped.data() + static_cast<size_t>(clipRow[i]) * C;
        const uint8_t* clip1 = clipped.data() + static_cast<size_t>(clipRow[i + 1]) * C;
        uint8_t* out = mask.data() + static_cast<size_t>(i) * C;
        for (int32_t j = 0; j + 1 < C; ++j) {
            if (clip0[j] || clip0[j + 1] || clip1[j] || clip1[j + 1]) {
                continue;
            }
            const double g1a = channelSample(p, width, ServoG1, i, j);
            const double g1d = channelSample(p, width, ServoG1, i + 1, j + 1);
            const double g2a = channelSample(p, width, ServoG2, i, j);
            const double g2d = channelSample(p, width, ServoG2, i + 1, j + 1);
            // The comparisons are negated so that a NaN in a float plane is refused as well.
            if (!(g1a < bright) || !(g1d < bright) || !(g2a < bright) || !(g2d < bright)) {
                continue;
            }
            const double g1b = channelSample(p, width, ServoG1, i, j + 1);
            const double g2b = channelSample(p, width, ServoG2, i, j + 1);
            const double g1c = channelSample(p, width, ServoG1, i + 1, j);
            const double g2c = channelSample(p, width, ServoG2, i + 1, j);
            const double mean = (g1a + g2a + g1b + g2b + g1c + g2c + g1d + g2d) * 0.125;
            // The mean covers the eight green samples of the 2 x 2 cell block, and only its height
            // above the black pedestal counts as signal. A NaN mean fails the test and leaves the
            // cell unused.
            if (mean - params.blackPedestal > params.minSignal) {
                out[j] = 1;
            }
        }
    }
}

template <typename T>
std::vector<uint8_t> buildMask(const T* p, int32_t height, int32_t width, double white,
                               const ServoParams& params, const ServoGeometry& g)
{
    std::vector<uint8_t> mask;
    std::vector<uint8_t> clipped;
    buildMask(p, height, width, white, params, g, mask, clipped);
    return mask;
}

// The fitted value at the seam and the coverage of one side's sums.
bool finishSide(const ServoLineFit& fit, int32_t j0, int32_t j1, int32_t w, double* value, double* coverage)
{
    // A side needs a quarter of its cells: 16 columns by 4 rows give 64 cells and a minimum of 16.
    // Coverage is the count relative to that minimum, capped at 1, so further cells do not raise
    // it.
    const double minCount = static_cast<double>(static_cast<int64_t>(j1 - j0) * w) * 0.25;
    if (!fit.valueAtZero(minCount, value)) {
        return false;
    }
    *coverage = std::min(fit.n / std::max(minCount, 1.0), 1.0);
    return true;
}

template <typename T>
bool fitSide(const T* p, const std::vector<uint8_t>& mask, int32_t width, int channel, int32_t r0,
             int32_t r1, int32_t j0, int32_t j1, double seam, int32_t w, double* value,
             double* coverage)
{
    const int32_t C = width / 2;
    ServoLineFit fit;
    for (int32_t i = r0; i < r1; ++i) {
        const uint8_t* m = mask.data() + static_cast<size_t>(i) * C;
        // Measuring rows from the seam makes the fitted value at t = 0 the brightness extrapolated
        // to the seam, so a smooth vertical gradient is not mistaken for a step.
        const double t = i - seam;
        for (int32_t j = j0; j < j1; ++j) {
            if (m[j]) {
                fit.add(channelSample(p, width, channel, i, j), t);
            }
        }
    }
    return finishSide(fit, j0, j1, w, value, coverage);
}

template <typename T>
ServoSeamFit fitSeam(const T* p, const std::vector<uint8_t>& mask, int32_t height, int32_t width,
                     int channel, int32_t d, int32_t w, int32_t j0, int32_t j1)
{
    ServoSeamFit result;
    const int32_t R = height / 2;
    const int32_t C = width / 2;
    if (d - w < 0 || d + w > R || j0 < 0 || j1 > C || j0 >= j1) {
        return result;
    }
    // The seam lies between two rows. For d = 10 it is 9.5, so row 9 has t = -0.5 and row 10 has t
    // = 0.5.
    const double seam = d - 0.5;
    double above = 0.0, below = 0.0, covAbove = 0.0, covBelow = 0.0;
    if (!fitSide(p, mask, width, channel, d - w, d, j0, j1, seam, w, &above, &covAbove)
        || !fitSide(p, mask, width, channel, d, d + w, j0, j1, seam, w, &below, &covBelow)) {
        return result;
    }
    result.step = below - above;
    // The weaker side decides, because a step is no better founded than the poorer of its two
    // fits.
    result.weight = std::min(covAbove, covBelow);
    result.valid = true;
    return result;
}

// fitSeam of `channel` (G1 or B) and of its row neighbour (R or G2) at the
// same seam, in one sweep over the rows above and below it: the four fits
// run side by side. Each fit's sums of v and v·t keep their order (rows,
// then columns, ascending); its count and sums of t and t² are exact in any
// order (t is a small half-integer), so every result is fitSeam's.
template <typename T>
void fitSeamPair(const T* p, const std::vector<uint8_t>& mask, int32_t height, int32_t width, int channel,
                 int32_t d, int32_t w, int32_t j0, int32_t j1, ServoSeamFit out[2])
{
    // Both results are reset first, so a channel whose fit fails does not keep values from an
    // earlier call.
    out[0] = ServoSeamFit{};
    out[1] = ServoSeamFit{};
    const int32_t R = height / 2;
    const int32_t C = width / 2;
    if (d - w < 0 || d + w > R || j0 < 0 || j1 > C || j0 >= j1) {
        return;
    }
    const double seam = d - 0.5;
    ServoLineFit fits[2][2]; // [above, below][channel, neighbour]
    for (int32_t r = 0; r < w; ++r) {
        const int32_t iAbove = d - w + r;
        const int32_t iBelow = d + r;
        const uint8_t* mAbove = mask.data() + static_cast<size_t>(iAbove) * C;
        const uint8_t* mBelow = mask.data() + static_cast<size_t>(iBelow) * C;
        // No column offset is added: the channel passed in must sit on the even frame columns,
        // with its neighbour one sample to the right. That holds for G1 and B, the two channels
        // fitSeamChannels passes.
        const T* sAbove = p + static_cast<int64_t>(width) * (2 * static_cast<int64_t>(iAbove) + servoRowOffset(channel));
        const T* sBelow = p + static_cast<int64_t>(width) * (2 * static_cast<int64_t>(iBelow) + servoRowOffset(channel));
        const double tAbove = iAbove - seam;
        const double tBelow = iBelow - seam;
        // The running sums are carried on from the previous row instead of starting at zero,
        // because separate row totals added later could round differently from fitSeam.
        double vA0 = fits[0][0].sumV, vtA0 = fits[0][0].sumVT, vA1 = fits[0][1].sumV, vtA1 = fits[0][1].sumVT;
        double vB0 = fits[1][0].sumV, vtB0 = fits[1][0].sumVT, vB1 = fits[1][1].sumV, vtB1 = fits[1][1].sumVT;
        int32_t nAbove = 0;
        int32_t nBelow = 0;
        for (int32_t j = j0; j < j1; ++j) {
            if (mAbove[j]) {
                const double a = static_cast<double>(sAbove[2 * static_cast<int64_t>(j)]);
                const double b = static_cast<double>(sAbove[2 * static_cast<int64_t>(j) + 1]);
                vA0 += a;
                vtA0 += a * tAbove;
                vA1 += b;
                vtA1 += b * tAbove;
                ++nAbove;
            }
            if (mBelow[j]) {
                const double a = static_cast<double>(sBelow[2 * static_cast<int64_t>(j)]);
                const double b = static_cast<double>(sBelow[2 * static_cast<int64_t>(j) + 1]);
                vB0 += a;
                vtB0 += a * tBelow;
                vB1 += b;
                vtB1 += b * tBelow;
                ++nBelow;
            }
        }
        const double sums[2][2][2] = {{{vA0, vtA0}, {vA1, vtA1}}, {{vB0, vtB0}, {vB1, vtB1}}};
        const double counts[2] = {static_cast<double>(nAbove), static_cast<double>(nBelow)};
        const double ts[2] = {tAbove, tBelow};
        for (int side = 0; side < 2; ++side) {
            for (int c = 0; c < 2; ++c) {
                ServoLineFit& f = fits[side][c];
                f.sumV = sums[side][c][0];
                f.sumVT = sums[side][c][1];
                // All cells of a row share one t, so the count is enough for these sums. Ten cells
                // at t = -1.5 add 10 to n, -15 to sumT and 22.5 to sumTT.
                f.n += counts[side];
                f.sumT += counts[side] * ts[side];
                f.sumTT += counts[side] * (ts[side] * ts[side]);
            }
        }
    }
    for (int c = 0; c < 2; ++c) {
        double above = 0.0, below = 0.0, covAbove = 0.0, covBelow = 0.0;
        if (finishSide(fits[0][c], j0, j1, w, &above, &covAbove)
            && finishSide(fits[1][c], j0, j1, w, &below, &covBelow)) {
            out[c].step = below - above;
            out[c].weight = std::min(covAbove, covBelow);
            out[c].valid = true;
        }
    }
}

// The seam fits of the four channels (G1, R, B, G2) for the seams of G1/R
// at dEven and of B/G2 at dOdd.
template <typename T>
void fitSeamChannels(const T* p, const std::vector<uint8_t>& mask, int32_t height, int32_t width, int32_t dEven,
                     int32_t dOdd, int32_t w, int32_t j0, int32_t j1, ServoSeamFit out[4])
{
    // G1 and R land in out[0] and out[1], B and G2 in out[2] and out[3]. measure indexes the
    // results by channel constant, so this order has to agree with those constants.
    fitSeamPair(p, mask, height, width, ServoG1, dEven, w, j0, j1, out);
    fitSeamPair(p, mask, height, width, ServoB, dOdd, w, j0, j1, out + 2);
}

template <typename T>
ServoSegmentStats measure(const T* p, const std::vector<uint8_t>& mask, int32_t height,
                          int32_t width, const ServoParams& params, const ServoGeometry& g)
{
    const int S = params.segments;
    const int32_t C = width / 2;
    const int32_t q = g.middleRow;
    const int32_t w = g.windowRows;
    const size_t offsetCount = g.referenceOffsets.size();
    ServoSegmentStats out(S);

    for (int k = 0; k < S; ++k) {
        const int32_t j0 = servoSegmentBegin(k, C, S);
        const int32_t j1 = servoSegmentBegin(k + 1, C, S);

        double steps[4] = {};
        bool seamValid = true;
        double h = 1.0;
        ServoSeamFit seamFits[4];
        fitSeamChannels(p, mask, height, width, q + servoParity(ServoG1), q + servoParity(ServoB), w, j0, j1,
                        seamFits);
        // The loop stops at the first invalid channel, since a segment is used only if all four
        // have a step; h ends up as the lowest coverage among them.
        for (int c = 0; c < 4 && seamValid; ++c) {
            const ServoSeamFit& f = seamFits[c];
            seamValid = f.valid;
            steps[c] = f.step;
            h = std::min(h, f.weight);
        }

        std::vector<double> greens;
        std::vector<double> redBlues;
        if (seamValid) {
            for (int32_t e : g.referenceOffsets) {
                double ref[4] = {};
                bool valid = true;
                double minWeight = 1.0;
                ServoSeamFit refFits[4];
                // Same windows and columns as at the middle seam, but shifted up by e rows, where
                // the result shows scene content and noise rather than the half-field step.
                fitSeamChannels(p, mask, height, width, q - e + servoParity(ServoG1), q - e + servoParity(ServoB), w,
                                j0, j1, refFits);
                for (int c = 0; c < 4 && valid; ++c) {
                    const ServoSeamFit& f = refFits[c];
                    valid = f.valid;
                    ref[c] = f.step;
                    minWeight = std::min(minWeight, f.weight);
                }
                if (valid && minWeight > 0.0) {
                    // Half the difference cancels a step common to both channels and keeps the
                    // opposed part: steps of 7 and 3 share 5 and give (7 - 3) / 2 = 2.
                    greens.push_back((ref[ServoG1] - ref[ServoG2]) / 2.0);
                    redBlues.push_back((ref[ServoR] - ref[ServoB]) / 2.0);
                }
            }
        }

        // Three usable references are required, or all of them when the geometry offers fewer than
        // three.
        const size_t needed = std::min<size_t>(3, offsetCount);
        if (!seamValid || offsetCount == 0 || greens.size() < needed || redBlues.size() < needed) {
            // The segment is marked as unknown, with a huge uncertainty and a confidence that
            // favours neither direction. Its weight remains 0, so the solver applies nothing here.
            out.uncertainty[k] = 1e6;
            out.directionConfidence[k] = 0.5;
            continue;
        }

        const double gSeam = (steps[ServoG1] - steps[ServoG2]) / 2.0;
        const double rbSeam = (steps[ServoR] - steps[ServoB]) / 2.0;

        auto robustSigma = [&](const std::vector<double>& list, double median) {
            std::vector<double> deviations;
            deviations.reserve(list.size());
            for (double x : list) {
                deviations.push_back(std::fabs(x - median));
            }
            // The factor 1.4826 turns a median absolute deviation into a standard deviation for
            // normally distributed noise. The floor keeps references that happen to agree exactly
            // from claiming zero noise.
            return 1.4826 * servoMedian(std::move(deviations)) + params.sigmaFloor;
        };
        const double mG = servoMedian(greens);
        const double mRB = servoMedian(redBlues);
        const double sigmaG = robustSigma(greens, mG);
        const double sigmaRB = robustSigma(redBlues, mRB);
        const double wG = 1.0 / std::max(sigmaG * sigmaG, 1e-12);
        const double wRB = 1.0 / std::max(sigmaRB * sigmaRB, 1e-12);
        const double L = 1.0 / std::max(wG + wRB, 1e-12);
        const double tG = gSeam - mG;
        const double tRB = rbSeam - mRB;
        // An inverse-variance mean, in which the quieter pair counts more. With sigmaG = 1,
        // sigmaRB = 2, tG = 5 and tRB = 10 the weights are 1 and 0.25, L is 0.8 and A is (2.5 + 5)
        // * 0.8 = 6.
        const double A = (wRB * tRB + wG * tG) * L;
        const double diff = tG - tRB;
        // Disagreement between the pairs adds to the statistical error. In the same example this
        // is the root of 0.8 + 6.25, about 2.66.
        const double U = std::hypot(std::sqrt(L), std::fabs(diff) * 0.5);
        const double sign = params.expectedSign < 0.0 ? -1.0 : 1.0;
        // Maps the step to 0..1, above 0.5 when its direction matches the expected sign. A = 6 and
        // U = 2.66 give about 0.96 for a positive sign and 0.04 for a negative one.
        const double D = (sign * A / std::sqrt(U * U + A * A) + 1.0) * 0.5;
        // D enters squared, so a step in the unexpected direction is nearly suppressed. With h = 1
        // the example gives about 0.88, against roughly 0.002 for the opposite sign.
        double weight = servoSigmoid(A, U) * D * (D * h);
        // Non-finite samples or overflowing fourth powers can end in NaN, and a zero weight keeps
        // that segment from being weighted as a real step.
        if (!std::isfinite(weight)) {
            weight = 0.0;
        }
        // Approaches 1 when the pairs differ by clearly more than their noise, which lets the
        // solver give green and red-blue different rows; the example's difference of -5 yields
        // about 0.96.
        const double disagreement = servoSigmoid(diff * 0.5, std::hypot(sigmaG, sigmaRB) * 0.5) * h;

        out.greenStep[k] = tG;
        out.redBlueStep[k] = tRB;
        out.combinedStep[k] = A;
        out.uncertainty[k] = U;
        out.directionConfidence[k] = D;
        out.weight[k] = weight;
        out.disagreementWeight[k] = disagreement;
    }
    return out;
}

} // namespace

std::vector<uint8_t> servoMeasuredChannelRows(int32_t channelRows, const ServoGeometry& geometry)
{
    const std::vector<uint8_t> marks = servoMarkedRows(channelRows, geometry);
    std::vector<uint8_t> rows(marks.size(), 0);
    for (size_t i = 0; i < marks.size(); ++i) {
        // Includes the row after each marked one because buildMask reads it for the lower half of
        // its cell blocks. Dropping it would leave the mask working on rows a caller had not
        // prepared.
        rows[i] = marks[i] || (i > 0 && marks[i - 1]);
    }
    return rows;
}

// Takes a copy because nth_element reorders the values. An empty list gives 0.
double servoMedian(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + mid, values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1) {
        return upper;
    }
    // After nth_element nothing before mid exceeds the upper middle value, so the largest of that
    // part is the lower middle. For {4, 1, 3, 2} the two are 3 and 2, and the result is 2.5.
    const double lower = *std::max_element(values.begin(), values.begin() + mid);
    return (lower + upper) / 2.0;
}

// Computes a^4 / (a^4 + b^4), a soft threshold for a signal a against noise b that ignores the
// sign. Equal sizes give about 0.5 and a = 2b gives 16 / 17, about 0.94; the small constant makes
// two zeros yield 0 rather than NaN.
double servoSigmoid(double a, double b)
{
    if (!std::isfinite(a) || !std::isfinite(b)) {
        return 0.0;
    }
    const double a2 = a * a;
    const double b2 = b * b;
    const double a4 = a2 * a2;
    const double b4 = b2 * b2;
    return a4 / (b4 + a4 + 1e-12);
}

std::vector<uint8_t> buildServoMask(const uint16_t* samples, int32_t height, int32_t width,
                                    double white, const ServoParams& params,
                                    const ServoGeometry& geometry)
{
    return buildMask(samples, height, width, white, params, geometry);
}

std::vector<uint8_t> buildServoMask(const float* samples, int32_t height, int32_t width,
                                    double white, const ServoParams& params,
                                    const ServoGeometry& geometry)
{
    return buildMask(samples, height, width, white, params, geometry);
}

// Overwrites both vectors completely, so the caller may hand in the same ones for frame after
// frame, whatever their previous size.
void buildServoMask(const float* samples, int32_t height, int32_t width, double white, const ServoParams& params,
                    const ServoGeometry& geometry, std::vector<uint8_t>& mask, std::vector<uint8_t>& clippedCells)
{
    buildMask(samples, height, width, white, params, geometry, mask, clippedCells);
}

ServoSeamFit fitSeamStep(const uint16_t* samples, const std::vector<uint8_t>& mask,
                         int32_t height, int32_t width, int channel, int32_t d, int32_t w,
                         int32_t j0, int32_t j1)
{
    return fitSeam(samples, mask, height, width, channel, d, w, j0, j1);
}

ServoSeamFit fitSeamStep(const float* samples, const std::vector<uint8_t>& mask, int32_t height,
                         int32_t width, int channel, int32_t d, int32_t w, int32_t j0, int32_t j1)
{
    return fitSeam(samples, mask, height, width, channel, d, w, j0, j1);
}

ServoSegmentStats measureServoSegments(const uint16_t* samples, const std::vector<uint8_t>& mask,
                                       int32_t height, int32_t width, const ServoParams& params,
                                       const ServoGeometry& geometry)
{
    return measure(samples, mask, height, width, params, geometry);
}

ServoSegmentStats measureServoSegments(const float* samples, const std::vector<uint8_t>& mask,
                                       int32_t height, int32_t width, const ServoParams& params,
                                       const ServoGeometry& geometry)
{
    return measure(samples, mask, height, width, params, geometry);
}

void fillServoStats(const ServoSegmentStats& segmentStats, const std::vector<double>& appliedSteps,
                    const ServoParams& params, ServoStats* stats, int32_t windowRows,
                    int32_t outcome)
{
    if (!stats) {
        return;
    }
    *stats = ServoStats{};
    stats->outcome = outcome;
    const int S = segmentStats.segments();
    stats->segments = S;
    // The window counts rows on one side of the seam, so it is doubled to report both sides: 8
    // becomes 16. A negative value means the caller has none to report, and the configured maximum
    // stands in.
    stats->windowRows = 2 * (windowRows < 0 ? params.maxWindowRows : windowRows);
    stats->segmentValueCount = 5 * S;
    // Limits the copy to the maximum segment count, while `segments` above still reports the full
    // number.
    const int n = std::min(S, kServoMaxSegments);
    for (int k = 0; k < n; ++k) {
        stats->greenStep[k] = segmentStats.greenStep[k];
        stats->redBlueStep[k] = segmentStats.redBlueStep[k];
        stats->combinedStep[k] = segmentStats.combinedStep[k];
        stats->uncertainty[k] = segmentStats.uncertainty[k];
        stats->directionConfidence[k] = segmentStats.directionConfidence[k];
        stats->weight[k] = segmentStats.weight[k];
        // A caller may pass fewer applied steps than segments, or none; the missing ones read as
        // 0.
        stats->appliedStep[k] = k < static_cast<int>(appliedSteps.size()) ? appliedSteps[k] : 0.0;
    }
}

} // namespace korvane::core
