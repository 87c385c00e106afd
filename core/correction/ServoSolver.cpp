/*
 * Turns the brightness step measured across the middle of a frame into per-column correction rows,
 * one for the green pair and one for red and blue. The entry for raw samples checks its input, may
 * finish early when correction is disabled or the pre-check finds none is needed, and otherwise
 * evaluates a float plane for the row solver it shares with the float entry. The solver measures
 * the segment steps once, spreads them over the columns, then refines the rows by what they still
 * leave uncorrected. Results go into row buffers that the caller owns, with room for width / 2
 * values each.
 */
#include "core/correction/ServoSolver.h"

#include "common/Environment.h"
#include "core/correction/ServoFpn.h"
#include "core/correction/ServoGeometry.h"
#include "core/correction/ServoPrecheck.h"
#include "core/correction/ServoResidual.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

namespace korvane::core {

namespace {

using Clock = std::chrono::steady_clock;

double solverElapsedMs(Clock::time_point start)
{
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count())
           * 1e-6;
}

bool servoTimingEnabled()
{
    // The variable is read on the first call only, so changing it later in the same process has no
    // effect.
    static const bool enabled = korvane::app::envIsSet("KORVANE_RAW_SERVO_TIMING");
    return enabled;
}

} // namespace

bool servoFrameSizeValid(int32_t height, int32_t width)
{
    return height >= 16 && width >= 16 && height % 4 == 0 && width % 4 == 0;
}

bool servoParamsValid(const ServoParams& params)
{
    // NaN compares unequal to zero and would pass the first sign test, hence the separate check.
    return params.segments >= 1 && params.segments <= kServoMaxSegments && params.maxWindowRows >= 2
           && params.expectedSign != 0.0 && !std::isnan(params.expectedSign);
}

std::vector<double> interpolateSegments(const std::vector<double>& values, int32_t columns)
{
    std::vector<double> out(columns > 0 ? columns : 0, 0.0);
    const int32_t S = static_cast<int32_t>(values.size());
    if (S == 0 || columns <= 0) {
        return out;
    }
    std::vector<double> centres(S);
    for (int32_t k = 0; k < S; ++k) {
        // A centre is the mean of a segment's first and last column. If two segments of 8 columns
        // begin at 0 and 4, the centres are 1.5 and 5.5, and column 3 gets t = 1.5 / 4 = 0.375,
        // that is 0.625 of the first value and 0.375 of the second.
        centres[k] = (servoSegmentBegin(k, columns, S) + servoSegmentBegin(k + 1, columns, S) - 1) * 0.5;
    }
    int32_t i = 1;
    for (int32_t j = 0; j < columns; ++j) {
        const double x = j;
        if (x <= centres[0]) {
            out[j] = values[0];
        } else if (x >= centres[S - 1]) {
            out[j] = values[S - 1];
        } else {
            // Columns ascend, so i never has to move back. With a single segment one of the
            // constant branches takes every column, and centres[1] is not read.
            while (i < S - 1 && !(x <= centres[i])) {
                ++i;
            }
            const double t = (x - centres[i - 1]) / (centres[i] - centres[i - 1]);
            out[j] = (1.0 - t) * values[i - 1] + t * values[i];
        }
    }
    return out;
}

ServoSolution solveServoCore(const float* plane, int32_t height, int32_t width, double white,
                             const ServoParams& params)
{
    return solveServoCore(plane, height, width, white, params, nullptr);
}

ServoSolution solveServoCore(const float* plane, int32_t height, int32_t width, double white,
                             const ServoParams& params, ServoScratch* scratch)
{
    const int32_t C = width / 2;
    const int32_t R = height / 2;
    const ServoGeometry geometry = buildServoGeometry(R, params.maxWindowRows);
    const int32_t q = geometry.middleRow;
    const int32_t w = geometry.windowRows;
    std::vector<uint8_t> localMask;
    std::vector<uint8_t> localClipped;
    std::vector<uint8_t>& mask = scratch ? scratch->cellMask() : localMask;
    buildServoMask(plane, height, width, white, params, geometry, mask,
                   scratch ? scratch->clippedCells() : localClipped);

    // The initializer follows the member order of ServoSolution, so reordering or inserting
    // members there means changing this line too.
    ServoSolution s{measureServoSegments(plane, mask, height, width, params, geometry), {}, {}, {},
                    R, C, w, 0.0};
    const ServoSegmentStats& st = s.segmentStats;
    const int S = st.segments();
    s.appliedStep.resize(S);
    for (int k = 0; k < S; ++k) {
        // The weight lies between 0 and 1 and shrinks doubtful steps: a combined step of 8 with
        // weight 0.5 is applied as 4.
        s.appliedStep[k] = st.combinedStep[k] * st.weight[k];
    }
    s.greenRows = interpolateSegments(s.appliedStep, C);
    // Both pairs start from the combined step, so with zero iterations they receive identical
    // rows.
    s.redBlueRows = s.greenRows;

    for (int32_t it = 0; it < params.iterations; ++it) {
        std::vector<double> greenIncrement(S, 0.0);
        std::vector<double> redBlueIncrement(S, 0.0);
        const std::vector<double>& green = s.greenRows;
        const std::vector<double>& redBlue = s.redBlueRows;
        // The row argument is ignored because one correction value per column serves every
        // corrected row of the band.
        auto greenValue = [&](int32_t, int32_t j) { return green[j]; };
        auto redBlueValue = [&](int32_t, int32_t j) { return redBlue[j]; };
        for (int k = 0; k < S; ++k) {
            const int32_t j0 = servoSegmentBegin(k, C, S);
            const int32_t j1 = servoSegmentBegin(k + 1, C, S);
            const double gFit = servoResidualPairStep(mask, R, C, q, w, j0, j1, greenValue);
            const double rbFit = servoResidualPairStep(mask, R, C, q, w, j0, j1, redBlueValue);
            // The target is the combined step plus the part of the green deviation that counts as
            // real; what the current rows already produce is subtracted. With green 6, combined 5,
            // disagreement weight 0.5, fit 4 and weight 0.8 the increment is (0.5 + 5 - 4) * 0.8 =
            // 1.2.
            greenIncrement[k] = ((st.greenStep[k] - st.combinedStep[k]) * st.disagreementWeight[k]
                                 + st.combinedStep[k] - gFit)
                                * st.weight[k];
            redBlueIncrement[k] = ((st.redBlueStep[k] - st.combinedStep[k]) * st.disagreementWeight[k]
                                   + st.combinedStep[k] - rbFit)
                                  * st.weight[k];
        }
        const std::vector<double> gAdd = interpolateSegments(greenIncrement, C);
        const std::vector<double> rbAdd = interpolateSegments(redBlueIncrement, C);
        // Rows change only after all segments are fitted, because the lambdas above read them by
        // reference and each segment must see the same state.
        for (int32_t j = 0; j < C; ++j) {
            s.greenRows[j] += gAdd[j];
            s.redBlueRows[j] += rbAdd[j];
        }
    }
    // This is the same limit from which the mask treats a sample as clipped.
    s.saturationProtect = white - params.clipMargin;
    return s;
}

namespace {

int32_t solveRows(const float* plane, int32_t height, int32_t width, float white, const ServoParams* params,
                  ServoStats* stats, ServoRowsView* view, ServoScratch* scratch)
{
    const ServoParams p = params ? *params : defaultServoParams();
    // Everything is checked before the view is written, so a rejected call leaves it as it was and
    // reports failure only through the stats and the return code.
    if (!plane || !view || !view->greenRows || !view->redBlueRows || !servoFrameSizeValid(height, width)
        || !servoParamsValid(p) || p.enabled == 0 || view->capacity < static_cast<uint64_t>(width / 2)) {
        if (stats) {
            *stats = ServoStats{};
            stats->outcome = ServoOutcomeFailed;
        }
        return ServoResultRejected;
    }
    const ServoSolution s = solveServoCore(plane, height, width, static_cast<double>(white), p, scratch);
    const int32_t C = s.channelColumns;
    std::copy(s.greenRows.begin(), s.greenRows.end(), view->greenRows);
    std::copy(s.redBlueRows.begin(), s.redBlueRows.end(), view->redBlueRows);
    view->columns = C;
    const int32_t q = height / 4;
    // The seam lies one row later for the first two channels and one row earlier for the last two,
    // matching servoFieldValue. For height 16, q is 4 and correction starts at channel rows 5 and
    // 3.
    view->firstCorrectedChannelRow[0] = q + 1;
    view->firstCorrectedChannelRow[1] = q + 1;
    view->firstCorrectedChannelRow[2] = q - 1;
    view->firstCorrectedChannelRow[3] = q - 1;
    view->saturationProtect = s.saturationProtect;
    fillServoStats(s.segmentStats, s.appliedStep, p, stats, s.windowRows, ServoOutcomeCorrected);
    return ServoResultDone;
}

} // namespace

// Nothing is caught here, so std::bad_alloc from the solver reaches the caller.
int32_t solveServoRows(const float* plane, int32_t height, int32_t width, float white,
                       const ServoParams* params, ServoStats* stats, ServoRowsView* view)
{
    return solveRows(plane, height, width, white, params, stats, view, nullptr);
}

int32_t estimateServoCorrection(const uint16_t* samples, int32_t height, int32_t width,
                                int32_t halfRows, const FpnChannelCoefficients* coefficients,
                                double white, const ServoParams* params, ServoStats* stats,
                                ServoScratch* scratch, ServoRowsView* view, int32_t* bypassed,
                                ServoTimings* timings)
{
    const bool timing = timings && servoTimingEnabled();
    const Clock::time_point start = Clock::now();
    if (timing) {
        *timings = ServoTimings{};
    }
    // The destructor records the total on every return path, including rejections and the
    // out-of-memory exit.
    struct TotalTimer {
        bool on;
        ServoTimings* t;
        Clock::time_point start;
        ~TotalTimer()
        {
            if (on) {
                t->totalMs = solverElapsedMs(start);
            }
        }
    } totalTimer{timing, timings, start};

    if (bypassed) {
        *bypassed = 0;
    }
    if (!samples || !fpnCoefficientsComplete(coefficients) || !view || !view->greenRows
        || !view->redBlueRows || !servoFrameSizeValid(height, width) || halfRows != height / 4) {
        return ServoResultRejected;
    }
    const ServoParams p = params ? *params : defaultServoParams();
    if (p.enabled == 0) {
        // Zero columns tell the caller that there are no rows to apply; the call still counts as
        // done.
        view->columns = 0;
        for (int c = 0; c < 4; ++c) {
            view->firstCorrectedChannelRow[c] = 0;
        }
        view->saturationProtect = 0.0;
        if (stats) {
            *stats = ServoStats{};
        }
        if (bypassed) {
            *bypassed = 1;
        }
        return ServoResultDone;
    }

    try {
        if (p.autoBypass) {
            const Clock::time_point t0 = Clock::now();
            const ServoPrecheck pre = runServoPrecheck(samples, height, width, halfRows, coefficients, white, p);
            if (timing) {
                timings->precheckMs = solverElapsedMs(t0);
            }
            // The view is not written on this path, so callers must look at `bypassed` before they
            // use its rows.
            if (pre.bypass) {
                if (stats) {
                    *stats = ServoStats{};
                    stats->outcome = ServoOutcomeBypassed;
                    stats->segments = pre.segments;
                    for (size_t k = 0; k < pre.steps.size() && k < kServoMaxSegments; ++k) {
                        stats->greenStep[k] = pre.steps[k];
                    }
                    stats->precheckScore = pre.score;
                    stats->precheckMaxStep = pre.maxScaledStep;
                    stats->precheckBrightFraction = pre.brightFraction;
                }
                if (bypassed) {
                    *bypassed = 1;
                }
                return ServoResultDone;
            }
        }

        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        // Declared outside the call so that a buffer placed in it stays alive until solveRows has
        // finished with the plane.
        std::unique_ptr<float[]> temporary;
        float* plane = servoFloatPlane(scratch, count, temporary);
        if (!plane) {
            return ServoResultOutOfMemory;
        }

        Clock::time_point t0 = Clock::now();
        evaluateFpnPlane(samples, plane, height, width, halfRows, coefficients, white);
        if (timing) {
            timings->fpnMs = solverElapsedMs(t0);
        }
        t0 = Clock::now();
        const int32_t rc = solveRows(plane, height, width, static_cast<float>(white), &p, stats, view, scratch);
        if (timing) {
            timings->servoMs = solverElapsedMs(t0);
        }
        return rc;
    } catch (const std::bad_alloc&) {
        // Rows are copied out only after the solving core has returned, so an allocation failure
        // inside it leaves the caller's rows unchanged.
        return ServoResultOutOfMemory;
    }
}

} // namespace korvane::core
