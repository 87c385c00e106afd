#include "core/correction/ServoApply.h"

#include "core/correction/ServoDither.h"
#include "core/correction/ServoFpn.h"
#include "core/correction/ServoGeometry.h"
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

// Rounded value clamped to 0..whiteInt (not-a-number gives 0).
inline uint16_t toCode(double value, double whiteInt)
{
    double r = roundHalfEven(value);
    if (!(r > 0.0)) {
        r = 0.0;
    }
    if (r > whiteInt) {
        r = whiteInt;
    }
    return static_cast<uint16_t>(r);
}

inline double fpnValue(double s, double mu, double c0, double c1, double c2)
{
    const double x = s - mu - c0;
    return (x * c2 + c1 + 1.0) * x + mu;
}

// FPN correction plus dither, written straight to the destination.
void writeFpnWithDither(const uint16_t* source, uint16_t* destination, int32_t height, int32_t width,
                        int32_t halfRows, const FpnChannelCoefficients* coefficients, double white,
                        const float* dither)
{
    const int32_t columns = width / 2;
    const double whiteInt = std::floor(std::min(white, 65535.0));
    for (int32_t y = 0; y < height; ++y) {
        const int32_t r = y / 2;
        const bool top = r < halfRows;
        const int odd = y & 1;
        const FpnChannelCoefficients& ka = coefficients[odd ? ServoB : ServoG1];
        const FpnChannelCoefficients& kb = coefficients[odd ? ServoG2 : ServoR];
        const double* a0 = top ? ka.c0t : ka.c0b;
        const double* a1 = top ? ka.c1t : ka.c1b;
        const double* a2 = top ? ka.c2t : ka.c2b;
        const double* b0 = top ? kb.c0t : kb.c0b;
        const double* b1 = top ? kb.c1t : kb.c1b;
        const double* b2 = top ? kb.c2t : kb.c2b;
        const float* d = dither + static_cast<int64_t>(r) * columns;
        const uint16_t* in = source + static_cast<int64_t>(y) * width;
        uint16_t* out = destination + static_cast<int64_t>(y) * width;
        for (int32_t j = 0; j < columns; ++j) {
            const double sa = in[2 * j];
            const double sb = in[2 * j + 1];
            const double dj = d[j];
            out[2 * j] = sa >= white ? toCode(white, whiteInt)
                                     : toCode(fpnValue(sa, ka.mu, a0[j], a1[j], a2[j]) + dj, whiteInt);
            out[2 * j + 1] = sb >= white ? toCode(white, whiteInt)
                                         : toCode(fpnValue(sb, kb.mu, b0[j], b1[j], b2[j]) + dj, whiteInt);
        }
    }
}

// Quantises the corrected plane with dither; raw samples at or above white
// stay white.
void quantizePlane(const uint16_t* source, const float* plane, uint16_t* destination, int32_t height,
                   int32_t width, double white, const float* dither)
{
    const int32_t columns = width / 2;
    const double whiteInt = std::floor(std::min(white, 65535.0));
    const uint16_t whiteCode = toCode(white, whiteInt);
    for (int32_t y = 0; y < height; ++y) {
        const float* d = dither + static_cast<int64_t>(y / 2) * columns;
        const uint16_t* in = source + static_cast<int64_t>(y) * width;
        const float* v = plane + static_cast<int64_t>(y) * width;
        uint16_t* out = destination + static_cast<int64_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            out[x] = static_cast<double>(in[x]) >= white
                         ? whiteCode
                         : toCode(static_cast<double>(d[x >> 1]) + static_cast<double>(v[x]), whiteInt);
        }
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
