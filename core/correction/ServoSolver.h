#pragma once
// Servo solver: turns the half-field statistics into one correction row for
// the green pair and one for the red-blue pair, and the two entry points
// used by the calibration corrector.

#include "core/correction/FpnChannelCoefficients.h"
#include "core/correction/ServoStatistics.h"
#include "core/correction/ServoTypes.h"

#include <cstdint>
#include <vector>

namespace korvane::core {

struct ServoSolution {
    ServoSegmentStats segmentStats;
    std::vector<double> appliedStep;
    std::vector<double> greenRows;
    std::vector<double> redBlueRows;
    int32_t channelRows = 0;
    int32_t channelColumns = 0;
    int32_t windowRows = 0;
    double saturationProtect = 0.0;
};

// Per-column values from per-segment values (linear between segment
// centres, constant beyond the outer centres).
std::vector<double> interpolateSegments(const std::vector<double>& values, int32_t columns);

// The solving core on a validated W x H float plane. Throws std::bad_alloc
// when memory runs out.
ServoSolution solveServoCore(const float* plane, int32_t height, int32_t width, double white,
                             const ServoParams& params);
// The same with the cell mask kept in the caller's scratch memory (none: a
// mask of its own).
ServoSolution solveServoCore(const float* plane, int32_t height, int32_t width, double white,
                             const ServoParams& params, ServoScratch* scratch);

// Solves rows from a float plane: 0 solved, -1 rejected.
int32_t solveServoRows(const float* plane, int32_t height, int32_t width, float white,
                       const ServoParams* params, ServoStats* stats, ServoRowsView* view);

// FPN-evaluates the frame, runs the pre-check (auto mode) and solves: 0
// done (see `bypassed`), -1 rejected, -2 out of memory.
int32_t estimateServoCorrection(const uint16_t* samples, int32_t height, int32_t width,
                                int32_t halfRows, const FpnChannelCoefficients* coefficients,
                                double white, const ServoParams* params, ServoStats* stats,
                                ServoScratch* scratch, ServoRowsView* view, int32_t* bypassed,
                                ServoTimings* timings);

// True when the frame size suits the Servo routines (at least 16, multiples
// of 4 in both directions).
bool servoFrameSizeValid(int32_t height, int32_t width);
// True when the parameters can be solved with.
bool servoParamsValid(const ServoParams& params);

} // namespace korvane::core
