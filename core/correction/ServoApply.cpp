/*
 * Corrects a 16-bit frame with per-column FPN coefficients, then with solved column offsets around
 * the middle seam, and writes dithered 16-bit codes. After validation, control takes one of three
 * routes: FPN plus dither when the parameters switch the solve off, the same output when the
 * pre-check bypasses the frame, or the full solve. The full route reads the source twice, once to
 * fill the bands the solver measures and once in the output sweep. Since the destination may be
 * the source, the sweep must stay after the pre-check and the solve, which need unmodified
 * samples.
 */
#include "core/correction/ServoApply.h"

#include "core/correction/ServoDither.h"
#include "core/correction/ServoFpn.h"
#include "core/correction/ServoGeometry.h"
#include "core/correction/ServoKernels.h"
#include "core/correction/ServoPrecheck.h"
#include "core/correction/ServoSolver.h"
#include "core/correction/ServoStatistics.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <new>

namespace korvane::core {

namespace {

using Clock = std::chrono::steady_clock;

// Counts whole nanoseconds and scales them by 1e-6, so steps shorter than a millisecond still show
// as a fraction.
double elapsedMs(Clock::time_point start)
{
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count())
           * 1e-6;
}

// Index into FpnRowCoefficientSet::kinds, which must match the order buildFpnRowCoefficients
// fills. With halfRows 4, row 7 gives 2 + 0 = 2 (odd, top, since 7 / 2 = 3) and row 9 gives 2 + 1
// = 3 (odd, bottom).
int rowKind(int32_t y, int32_t halfRows)
{
    return ((y & 1) ? 2 : 0) + (y / 2 < halfRows ? 0 : 1);
}

// FPN correction plus dither, written straight to the destination.
void writeFpnWithDither(const uint16_t* source, uint16_t* destination, int32_t height, int32_t width,
                        int32_t halfRows, const FpnRowCoefficientSet& set, double white, const float* dither)
{
    const int32_t columns = width / 2;
    for (int32_t y = 0; y < height; ++y) {
        // Up to INT32_MAX cells of four samples each are accepted, so sample offsets need 64 bits.
        const int64_t offset = static_cast<int64_t>(y) * width;
        // The dither holds width / 2 values per channel row, so both pixel rows of a channel row
        // share one stretch of it: rows 6 and 7 both start at 3 * columns.
        fpnRowWithDither(source + offset, destination + offset, width, set.kinds[rowKind(y, halfRows)], white,
                         dither + static_cast<int64_t>(y / 2) * columns);
    }
}

// Per frame column, the correction of the even (G1, R) and the odd (B, G2)
// pixel rows: the parity times the row of the column's channel. `storage`
// receives both rows (even row first).
void buildRowCorrections(const std::vector<double>& green, const std::vector<double>& redBlue, int32_t width,
                         std::vector<double>& storage)
{
    const int32_t C = width / 2;
    storage.assign(2 * static_cast<size_t>(width), 0.0);
    double* evenRow = storage.data();
    double* oddRow = evenRow + width;
    for (int32_t j = 0; j < C; ++j) {
        // G1 and G2 share one solved value with opposite signs, and so do R and B. The output pass
        // subtracts these entries, so a green value of 3 lowers G1 by 3 and raises G2 by 3.
        evenRow[2 * j] = servoParity(ServoG1) * green[j];
        evenRow[2 * j + 1] = servoParity(ServoR) * redBlue[j];
        oddRow[2 * j] = servoParity(ServoB) * redBlue[j];
        oddRow[2 * j + 1] = servoParity(ServoG2) * green[j];
    }
}

} // namespace

int32_t applyServoCorrection(const uint16_t* source, uint16_t* destination, int32_t height,
                             int32_t width, int32_t halfRows, const FpnChannelCoefficients* coefficients,
                             double white, const ServoParams* params, ServoStats* stats,
                             ServoScratch* scratch, ServoTimings* timings)
{
    // Cleared before validation, so a rejected call leaves zeros and not the times of an earlier
    // frame.
    if (timings) {
        *timings = ServoTimings{};
    }
    // halfRows must be height / 4 because the FPN coefficients have to switch from top to bottom
    // at the same channel row the Servo geometry uses as its middle: a height of 3000 gives 1500
    // channel rows and a middle row of 750.
    if (!source || !destination || !fpnCoefficientsComplete(coefficients)
        || !servoFrameSizeValid(height, width) || halfRows != height / 4) {
        return ServoResultRejected;
    }
    // One cell is a 2 x 2 pixel block and takes one dither value; the table length is an int32_t,
    // hence the limit below.
    const int64_t cells = static_cast<int64_t>(width / 2) * (height / 2);
    if (cells > INT32_MAX) {
        return ServoResultRejected;
    }

    // Running out of memory in the tables, rows or solve arrives as std::bad_alloc and becomes a
    // return code at the end of this block.
    try {
        const std::shared_ptr<const ServoDitherTable> dither = servoDitherTable(static_cast<int32_t>(cells));
        std::vector<double> localCoefficients;
        std::vector<double> localCorrections;
        std::vector<float> localNarrowCoefficients;
        std::vector<float> localNarrowCorrections;
        // The returned views point into the storage passed here, so the local vectors are declared
        // at this level to outlive every row pass, and the storage must not be resized before the
        // last one.
        FpnRowCoefficientSet rowCoefficients = buildFpnRowCoefficients(
            coefficients, width, scratch ? scratch->coefficientRows() : localCoefficients);
        narrowFpnRowCoefficients(rowCoefficients, width,
                                 scratch ? scratch->narrowCoefficientRows() : localNarrowCoefficients);

        // Null params do not mean disabled: they select the defaults further down. This route
        // returns before servoParamsValid, so the other parameters are not checked when enabled is
        // 0.
        if (params && params->enabled == 0) {
            const Clock::time_point t0 = Clock::now();
            writeFpnWithDither(source, destination, height, width, halfRows, rowCoefficients, white,
                               dither->data());
            if (timings) {
                timings->quantizationMs = elapsedMs(t0);
            }
            if (stats) {
                *stats = ServoStats{};
            }
            return ServoResultDone;
        }

        const ServoParams p = params ? *params : defaultServoParams();
        ServoPrecheck pre;
        if (p.autoBypass) {
            const Clock::time_point t0 = Clock::now();
            pre = runServoPrecheck(source, height, width, halfRows, coefficients, white, p);
            if (timings) {
                timings->precheckMs = elapsedMs(t0);
            }
            // A bypassed frame gets the same samples as a disabled one; only the statistics tell
            // the two apart.
            if (pre.bypass) {
                const Clock::time_point t1 = Clock::now();
                writeFpnWithDither(source, destination, height, width, halfRows, rowCoefficients, white,
                                   dither->data());
                if (timings) {
                    timings->quantizationMs = elapsedMs(t1);
                }
                if (stats) {
                    *stats = ServoStats{};
                    stats->outcome = ServoOutcomeBypassed;
                    stats->segments = pre.segments;
                    // height / 4 equals the middle row buildServoGeometry derives from height / 2
                    // channel rows, so both routes share one window formula. A height of 3072 and
                    // a maximum of 32 give a window of 32, reported as 64.
                    stats->windowRows = 2 * servoWindowRows(height / 4, p.maxWindowRows);
                    // Steps beyond kServoMaxSegments are dropped, and entries without a step keep
                    // their ServoStats default.
                    for (size_t k = 0; k < pre.steps.size() && k < kServoMaxSegments; ++k) {
                        stats->greenStep[k] = pre.steps[k];
                    }
                    stats->precheckScore = pre.score;
                    stats->precheckMaxStep = pre.maxScaledStep;
                    stats->precheckBrightFraction = pre.brightFraction;
                }
                return ServoResultDone;
            }
        }

        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        // Handed over as a possible owner of the plane, so it has to stay in scope until the solve
        // has finished reading.
        std::unique_ptr<float[]> temporary;
        float* plane = servoFloatPlane(scratch, count, temporary);
        if (!plane) {
            return ServoResultOutOfMemory;
        }

        // The solve reads the float plane only in the measured bands, so only
        // those rows are evaluated here; the output pass below evaluates every
        // row again exactly as the plane holds it, applies the rows and
        // quantises in one sweep.
        Clock::time_point t0 = Clock::now();
        const ServoGeometry geometry = buildServoGeometry(height / 2, p.maxWindowRows);
        const std::vector<uint8_t> measured = servoMeasuredChannelRows(height / 2, geometry);
        // Channel row i covers pixel rows 2i and 2i + 1. Skipped rows are not initialised here, so
        // the solver must not read outside the bands servoMeasuredChannelRows marks.
        for (int32_t i = 0; i < height / 2; ++i) {
            if (!measured[i]) {
                continue;
            }
            for (int32_t y = 2 * i; y <= 2 * i + 1; ++y) {
                const int64_t offset = static_cast<int64_t>(y) * width;
                fpnRowToFloat(source + offset, plane + offset, width, rowCoefficients.kinds[rowKind(y, halfRows)], white);
            }
        }
        if (timings) {
            timings->fpnMs = elapsedMs(t0);
        }

        t0 = Clock::now();
        // Nothing has been written to the destination yet, so a rejection here leaves the frame as
        // it was.
        if (!servoParamsValid(p)) {
            if (stats) {
                *stats = ServoStats{};
                stats->outcome = ServoOutcomeFailed;
            }
            if (timings) {
                timings->servoMs = elapsedMs(t0);
            }
            return ServoResultRejected;
        }
        // The plane stores clamped samples as float, so white takes the same rounding before the
        // solver sees it. A white of 16000.1 is held as 16000.099609375, and comparing against the
        // unrounded double would miss the clamped samples.
        const ServoSolution s =
            solveServoCore(plane, height, width, static_cast<double>(static_cast<float>(white)), p, scratch);
        std::vector<double>& corrections = scratch ? scratch->correctionRows() : localCorrections;
        buildRowCorrections(s.greenRows, s.redBlueRows, width, corrections);
        std::vector<float>& narrowCorrections = scratch ? scratch->narrowCorrectionRows() : localNarrowCorrections;
        // Two rows of floats plus the 15 that alignedToLine may skip. The resize comes first
        // because it can move the buffer and leave an aligned pointer dangling.
        narrowCorrections.resize(2 * static_cast<size_t>(width) + 15);
        float* narrowEven = alignedToLine(narrowCorrections.data());
        const ServoCorrectionRow evenRow = narrowServoCorrectionRow(corrections.data(), width, narrowEven);
        // The odd row follows directly after the even one, so it starts on a cache line only when
        // width is a multiple of 16.
        const ServoCorrectionRow oddRow =
            narrowServoCorrectionRow(corrections.data() + width, width, narrowEven + width);
        fillServoStats(s.segmentStats, s.appliedStep, p, stats, s.windowRows, ServoOutcomeCorrected);
        if (timings) {
            timings->servoMs = elapsedMs(t0);
        }
        if (p.autoBypass && stats) {
            stats->precheckScore = pre.score;
            stats->precheckMaxStep = pre.maxScaledStep;
            stats->precheckBrightFraction = pre.brightFraction;
        }

        t0 = Clock::now();
        const int32_t q = height / 4;
        const int32_t columns = width / 2;
        for (int32_t y = 0; y < height; ++y) {
            const int32_t r = y / 2;
            // The correction starts at a different row for each parity: odd pixel rows from
            // channel row q - 1, even ones from q + 1. With height 3000 and q = 750, row 1499 is
            // the first corrected, 1500 is not, 1501 is, and from 1502 on every row is. A null
            // correction leaves FPN and dither only.
            const ServoCorrectionRow* correction =
                (y & 1) ? (r >= q - 1 ? &oddRow : nullptr) : (r >= q + 1 ? &evenRow : nullptr);
            const int64_t offset = static_cast<int64_t>(y) * width;
            fpnServoQuantizeRow(source + offset, destination + offset, width, rowCoefficients.kinds[rowKind(y, halfRows)], white,
                                dither->data() + static_cast<int64_t>(r) * columns, correction, s.saturationProtect);
        }
        if (timings) {
            timings->quantizationMs = elapsedMs(t0);
        }
        return ServoResultDone;
    } catch (const std::bad_alloc&) {
        return ServoResultOutOfMemory;
    }
}

// Without a scratch the working rows are allocated anew for each call.
int32_t applyServoCorrection(const uint16_t* source, uint16_t* destination, int32_t height,
                             int32_t width, int32_t halfRows, const FpnChannelCoefficients* coefficients,
                             double white, const ServoParams* params, ServoStats* stats)
{
    return applyServoCorrection(source, destination, height, width, halfRows, coefficients, white, params,
                                stats, nullptr, nullptr);
}

} // namespace korvane::core
