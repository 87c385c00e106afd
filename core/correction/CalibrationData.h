#pragma once
// The loaded fixed-pattern-noise calibration: per ISO group and Bayer channel
// (G1, R, B, G2 of a GRBG sensor) per-column polynomial coefficients for the
// top and the bottom half of the sensor, and the channel's dark mean.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace korvane::core {

inline constexpr int kCalibrationIsoGroupCount = 5;
inline constexpr int kCalibrationChannelCount = 4;

// ISO of group 0..4 (400, 640, 800, 1250, 1600); 0 for any other index.
constexpr int isoForGroup(int group)
{
    constexpr int kIso[kCalibrationIsoGroupCount] = {400, 640, 800, 1250, 1600};
    return (group >= 0 && group < kCalibrationIsoGroupCount) ? kIso[group] : 0;
}

struct ChannelCalibration {
    std::vector<double> c0t;
    std::vector<double> c0b;
    std::vector<double> c1t;
    std::vector<double> c1b;
    std::vector<double> c2t;
    std::vector<double> c2b;
    double mu = 32.0;
};

// Immutable once loaded; shared through std::shared_ptr by the corrector and
// every running correction.
struct CalibrationData {
    int32_t half = 0;          // first calibration channel row of the bottom half
    int32_t channelHeight = 0; // calibration channel height
    int32_t channelWidth = 0;  // coefficients per array
    std::map<int, std::array<ChannelCalibration, kCalibrationChannelCount>> groups;
};

// Whether twice the channel geometry, the calibration's full size, is a frame
// size at all (fits a frame's 32-bit width and height). The scalars are
// archive input.
inline bool calibrationSizeFitsFrame(const CalibrationData& calibration)
{
    constexpr int64_t kMaxSide = std::numeric_limits<int32_t>::max();
    return 2 * static_cast<int64_t>(calibration.channelWidth) <= kMaxSide
           && 2 * static_cast<int64_t>(calibration.channelHeight) <= kMaxSide;
}

// One channel's coefficients for one call, already advanced to the frame's
// first channel column; points into a CalibrationData the caller keeps alive.
struct FpnChannelCoefficients {
    const double* c0t = nullptr;
    const double* c0b = nullptr;
    const double* c1t = nullptr;
    const double* c1b = nullptr;
    const double* c2t = nullptr;
    const double* c2b = nullptr;
    double mu = 0.0;
};

} // namespace korvane::core
