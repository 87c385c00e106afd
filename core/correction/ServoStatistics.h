#pragma once
// Half-field statistics of the Servo correction: the usable-cell mask, the
// line fit across a seam and the per-segment step estimates. Every routine
// exists for the raw 16-bit frame and for a plane of FPN-corrected floats;
// both run the identical computation in double.

#include "core/correction/ServoGeometry.h"
#include "core/correction/ServoTypes.h"

#include <cstdint>
#include <vector>

namespace korvane::core {

struct ServoSegmentStats {
    std::vector<double> greenStep;
    std::vector<double> redBlueStep;
    std::vector<double> combinedStep;
    std::vector<double> uncertainty;
    std::vector<double> directionConfidence;
    std::vector<double> weight;
    std::vector<double> disagreementWeight;

    explicit ServoSegmentStats(int segments = 0);
    int segments() const { return static_cast<int>(weight.size()); }
};

struct ServoSeamFit {
    double step = 0.0;
    double weight = 0.0;
    bool valid = false;
};

// The channel rows whose samples the mask reads: the rows of the measured
// bands around the seams and reference positions, and the row after each.
std::vector<uint8_t> servoMeasuredChannelRows(int32_t channelRows, const ServoGeometry& geometry);

// One byte per cell of the (H/2) x (W/2) channel plane, 1 = usable.
std::vector<uint8_t> buildServoMask(const uint16_t* samples, int32_t height, int32_t width,
                                    double white, const ServoParams& params,
                                    const ServoGeometry& geometry);
std::vector<uint8_t> buildServoMask(const float* samples, int32_t height, int32_t width,
                                    double white, const ServoParams& params,
                                    const ServoGeometry& geometry);
// The same into `mask`, with `clippedCells` as its working memory; both
// vectors keep their memory for the next frame.
void buildServoMask(const float* samples, int32_t height, int32_t width, double white, const ServoParams& params,
                    const ServoGeometry& geometry, std::vector<uint8_t>& mask, std::vector<uint8_t>& clippedCells);

// Step of `channel` across the seam between channel rows d - 1 and d, over
// the columns [j0, j1), fitted over w rows on each side.
ServoSeamFit fitSeamStep(const uint16_t* samples, const std::vector<uint8_t>& mask,
                         int32_t height, int32_t width, int channel, int32_t d, int32_t w,
                         int32_t j0, int32_t j1);
ServoSeamFit fitSeamStep(const float* samples, const std::vector<uint8_t>& mask,
                         int32_t height, int32_t width, int channel, int32_t d, int32_t w,
                         int32_t j0, int32_t j1);

ServoSegmentStats measureServoSegments(const uint16_t* samples, const std::vector<uint8_t>& mask,
                                       int32_t height, int32_t width, const ServoParams& params,
                                       const ServoGeometry& geometry);
ServoSegmentStats measureServoSegments(const float* samples, const std::vector<uint8_t>& mask,
                                       int32_t height, int32_t width, const ServoParams& params,
                                       const ServoGeometry& geometry);

// Writes the caller's statistics record (nothing when null). A negative
// window stands for the parameters' maxWindowRows.
void fillServoStats(const ServoSegmentStats& segmentStats, const std::vector<double>& appliedSteps,
                    const ServoParams& params, ServoStats* stats, int32_t windowRows,
                    int32_t outcome);

// The median of a list (mean of the two middle values for an even count).
double servoMedian(std::vector<double> values);

// a^4 / (b^4 + a^4 + 1e-12); 0 when either is infinite or not a number.
double servoSigmoid(double a, double b);

} // namespace korvane::core
