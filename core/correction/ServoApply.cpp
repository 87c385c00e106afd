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

double elapsedMs(Clock::time_point start)
{
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count())
           * 1e-6;
}

// FPN correction plus dither, written straight to the destination.
void writeFpnWithDither(const uint16_t* source, uint16_t* destination, int32_t height, int32_t width,
                        int32_t halfRows, const FpnChannelCoefficients* coefficients, double white,
                        const float* dither)
{
    const FpnRowCoefficientSet set = buildFpnRowCoefficients(coefficients, width);
    const int32_t columns = width / 2;
    for (int32_t y = 0; y < height; ++y) {
        const int kind = ((y & 1) ? 2 : 0) + (y / 2 < halfRows ? 0 : 1);
        const int64_t offset = static_cast<int64_t>(y) * width;
        fpnRowWithDither(source + offset, destination + offset, width, set.kinds[kind], white,
                         dither + static_cast<int64_t>(y / 2) * columns);
    }
}

// Quantises the corrected plane with dither; raw samples at or above white
// stay white.
void quantizePlane(const uint16_t* source, const float* plane, uint16_t* destination, int32_t height,
                   int32_t width, double white, const float* dither)
{
    const int32_t columns = width / 2;
    for (int32_t y = 0; y < height; ++y) {
        const int64_t offset = static_cast<int64_t>(y) * width;
        quantizeRow(source + offset, plane + offset, destination + offset, width, white,
                    dither + static_cast<int64_t>(y / 2) * columns);
    }
}

// Applies the solved rows to the plane in the rows below the seams.
void applyRowsToPlane(float* plane, int32_t height, int32_t width, double white, double protect,
                      const std::vector<double>& green, const std::vector<double>& redBlue)
{
    const int32_t R = height / 2;
    const int32_t C = width / 2;
    const int32_t q = height / 4;
    auto correct = [&](int channel, int32_t r) {
        const std::vector<double>& row = (channel == ServoG1 || channel == ServoG2) ? green : redBlue;
        const double parity = servoParity(channel);
        float* p = plane + static_cast<int64_t>(width) * (2 * static_cast<int64_t>(r) + servoRowOffset(channel))
                   + servoColumnOffset(channel);
        for (int32_t j = 0; j < C; ++j) {
            const double v = p[2 * j];
            if (v < protect) {
                double corrected = std::min(v - parity * row[j], white);
                corrected = std::max(corrected, 0.0);
                p[2 * j] = static_cast<float>(corrected);
            }
        }
    };
    if (q - 1 >= 0) {
        correct(ServoB, q - 1);
        correct(ServoG2, q - 1);
    }
    for (int32_t r = q; r < R; ++r) {
        if (r >= q + 1) {
            correct(ServoG1, r);
            correct(ServoR, r);
        }
        correct(ServoB, r);
        correct(ServoG2, r);
    }
}

} // namespace

int32_t applyServoCorrection(const uint16_t* source, uint16_t* destination, int32_t height,
                             int32_t width, int32_t halfRows, const FpnChannelCoefficients* coefficients,
                             double white, const ServoParams* params, ServoStats* stats,
                             ServoScratch* scratch, ServoTimings* timings)
{
    if (timings) {
        *timings = ServoTimings{};
    }
    if (!source || !destination || !fpnCoefficientsComplete(coefficients)
        || !servoFrameSizeValid(height, width) || halfRows != height / 4) {
        return ServoResultRejected;
    }
    const int64_t cells = static_cast<int64_t>(width / 2) * (height / 2);
    if (cells > INT32_MAX) {
        return ServoResultRejected;
    }

    try {
        const std::shared_ptr<const ServoDitherTable> dither = servoDitherTable(static_cast<int32_t>(cells));

        if (params && params->enabled == 0) {
            const Clock::time_point t0 = Clock::now();
            writeFpnWithDither(source, destination, height, width, halfRows, coefficients, white, dither->data());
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
            if (pre.bypass) {
                const Clock::time_point t1 = Clock::now();
                writeFpnWithDither(source, destination, height, width, halfRows, coefficients, white,
                                   dither->data());
                if (timings) {
                    timings->quantizationMs = elapsedMs(t1);
                }
                if (stats) {
                    *stats = ServoStats{};
                    stats->outcome = ServoOutcomeBypassed;
                    stats->segments = pre.segments;
                    stats->windowRows = 2 * servoWindowRows(height / 4, p.maxWindowRows);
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
        std::unique_ptr<float[]> temporary;
        float* plane = nullptr;
        if (scratch && scratch->reserve(count)) {
            plane = scratch->data();
        } else {
            temporary.reset(new (std::nothrow) float[count]);
            if (!temporary) {
                return ServoResultOutOfMemory;
            }
            plane = temporary.get();
        }

        Clock::time_point t0 = Clock::now();
        evaluateFpnPlane(source, plane, height, width, halfRows, coefficients, white);
        if (timings) {
            timings->fpnMs = elapsedMs(t0);
        }

        t0 = Clock::now();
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
        const ServoSolution s =
            solveServoCore(plane, height, width, static_cast<double>(static_cast<float>(white)), p);
        applyRowsToPlane(plane, height, width, white, s.saturationProtect, s.greenRows, s.redBlueRows);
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
        quantizePlane(source, plane, destination, height, width, white, dither->data());
        if (timings) {
            timings->quantizationMs = elapsedMs(t0);
        }
        return ServoResultDone;
    } catch (const std::bad_alloc&) {
        return ServoResultOutOfMemory;
    }
}

int32_t applyServoCorrection(const uint16_t* source, uint16_t* destination, int32_t height,
                             int32_t width, int32_t halfRows, const FpnChannelCoefficients* coefficients,
                             double white, const ServoParams* params, ServoStats* stats)
{
    return applyServoCorrection(source, destination, height, width, halfRows, coefficients, white, params,
                                stats, nullptr, nullptr);
}

} // namespace korvane::core
