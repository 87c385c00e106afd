#include "core/correction/ServoStatistics.h"

#include <algorithm>
#include <cmath>

namespace korvane::core {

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
            if (i >= 0 && i < R) {
                rowMarks[static_cast<size_t>(i)] = 1;
            }
        }
    };
    markAround(q - 1);
    markAround(q + 1);
    for (int32_t e : g.referenceOffsets) {
        markAround(q - e - 1);
        markAround(q - e + 1);
    }
    return rowMarks;
}

template <typename T>
std::vector<uint8_t> buildMask(const T* p, int32_t height, int32_t width, double white,
                               const ServoParams& params, const ServoGeometry& g)
{
    const int32_t R = height / 2;
    const int32_t C = width / 2;
    const double clip = white - params.clipMargin;
    const double bright = white * params.brightFraction;

    std::vector<uint8_t> mask(static_cast<size_t>(R) * C, 0);
    const std::vector<uint8_t> rowMarks = servoMarkedRows(R, g);

    // Clipped-cell marks, kept only for the rows that are marked or follow
    // a marked row.
    std::vector<int32_t> clipRow(R, -1);
    int32_t clipRows = 0;
    for (int32_t i = 0; i < R; ++i) {
        if (rowMarks[i] || (i > 0 && rowMarks[i - 1])) {
            clipRow[i] = clipRows++;
        }
    }
    std::vector<uint8_t> clipped(static_cast<size_t>(clipRows) * C, 0);
    for (int32_t i = 0; i < R; ++i) {
        if (clipRow[i] < 0) {
            continue;
        }
        uint8_t* rowClip = clipped.data() + static_cast<size_t>(clipRow[i]) * C;
        for (int32_t j = 0; j < C; ++j) {
            for (int c = 0; c < 4; ++c) {
                if (channelSample(p, width, c, i, j) >= clip) {
                    rowClip[j] = 1;
                    break;
                }
            }
        }
    }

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
            if (!(g1a < bright) || !(g1d < bright) || !(g2a < bright) || !(g2d < bright)) {
                continue;
            }
            const double g1b = channelSample(p, width, ServoG1, i, j + 1);
            const double g2b = channelSample(p, width, ServoG2, i, j + 1);
            const double g1c = channelSample(p, width, ServoG1, i + 1, j);
            const double g2c = channelSample(p, width, ServoG2, i + 1, j);
            const double mean = (g1a + g2a + g1b + g2b + g1c + g2c + g1d + g2d) * 0.125;
            if (mean - params.blackPedestal > params.minSignal) {
                out[j] = 1;
            }
        }
    }
    return mask;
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
        const double t = i - seam;
        for (int32_t j = j0; j < j1; ++j) {
            if (m[j]) {
                fit.add(channelSample(p, width, channel, i, j), t);
            }
        }
    }
    const double minCount = static_cast<double>(static_cast<int64_t>(j1 - j0) * w) * 0.25;
    if (!fit.valueAtZero(minCount, value)) {
        return false;
    }
    *coverage = std::min(fit.n / std::max(minCount, 1.0), 1.0);
    return true;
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
    const double seam = d - 0.5;
    double above = 0.0, below = 0.0, covAbove = 0.0, covBelow = 0.0;
    if (!fitSide(p, mask, width, channel, d - w, d, j0, j1, seam, w, &above, &covAbove)
        || !fitSide(p, mask, width, channel, d, d + w, j0, j1, seam, w, &below, &covBelow)) {
        return result;
    }
    result.step = below - above;
    result.weight = std::min(covAbove, covBelow);
    result.valid = true;
    return result;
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
        for (int c = 0; c < 4 && seamValid; ++c) {
            const ServoSeamFit f = fitSeam(p, mask, height, width, c, q + servoParity(c), w, j0, j1);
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
                for (int c = 0; c < 4 && valid; ++c) {
                    const ServoSeamFit f =
                        fitSeam(p, mask, height, width, c, q - e + servoParity(c), w, j0, j1);
                    valid = f.valid;
                    ref[c] = f.step;
                    minWeight = std::min(minWeight, f.weight);
                }
                if (valid && minWeight > 0.0) {
                    greens.push_back((ref[ServoG1] - ref[ServoG2]) / 2.0);
                    redBlues.push_back((ref[ServoR] - ref[ServoB]) / 2.0);
                }
            }
        }

        const size_t needed = std::min<size_t>(3, offsetCount);
        if (!seamValid || offsetCount == 0 || greens.size() < needed || redBlues.size() < needed) {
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
        const double A = (wRB * tRB + wG * tG) * L;
        const double diff = tG - tRB;
        const double U = std::hypot(std::sqrt(L), std::fabs(diff) * 0.5);
        const double sign = params.expectedSign < 0.0 ? -1.0 : 1.0;
        const double D = (sign * A / std::sqrt(U * U + A * A) + 1.0) * 0.5;
        double weight = servoSigmoid(A, U) * D * (D * h);
        if (!std::isfinite(weight)) {
            weight = 0.0;
        }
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
        rows[i] = marks[i] || (i > 0 && marks[i - 1]);
    }
    return rows;
}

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
    const double lower = *std::max_element(values.begin(), values.begin() + mid);
    return (lower + upper) / 2.0;
}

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
    stats->windowRows = 2 * (windowRows < 0 ? params.maxWindowRows : windowRows);
    stats->segmentValueCount = 5 * S;
    const int n = std::min(S, kServoMaxSegments);
    for (int k = 0; k < n; ++k) {
        stats->greenStep[k] = segmentStats.greenStep[k];
        stats->redBlueStep[k] = segmentStats.redBlueStep[k];
        stats->combinedStep[k] = segmentStats.combinedStep[k];
        stats->uncertainty[k] = segmentStats.uncertainty[k];
        stats->directionConfidence[k] = segmentStats.directionConfidence[k];
        stats->weight[k] = segmentStats.weight[k];
        stats->appliedStep[k] = k < static_cast<int>(appliedSteps.size()) ? appliedSteps[k] : 0.0;
    }
}

} // namespace korvane::core
