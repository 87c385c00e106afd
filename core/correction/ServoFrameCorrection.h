#pragma once
// Per-frame correction prepared on the CPU for the GPU calibration pass:
// the FPN coefficients of the chosen ISO group laid out per frame column,
// and the Servo half-field rows. Immutable once handed out.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane::core {

// 24 rows of `width` coefficients, row (order * 2 + half) * 4 + channel with
// order 0..2 = c0, c1, c2; half 0 top, 1 bottom; channel G1, R, B, G2. Entry
// x holds the coefficient for frame column x (0 on the other channel's
// columns).
struct FpnCoefficientTable {
    static constexpr int kRows = 24;
    std::vector<double> rows[kRows];

    static int rowIndex(int order, int half, int channel) { return (order * 2 + half) * 4 + channel; }
};

enum ServoFrameCorrectionStatus : uint8_t {
    ServoFrameNone = 0,
    ServoFrameBypassed = 1,
    ServoFramePrepared = 2,
    ServoFrameRejected = 3,
    ServoFrameFailed = 4,
};

struct ServoFrameCorrection {
    uint8_t status = ServoFrameNone;
    int64_t frameIndex = 0;
    int64_t timestampUs = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t halfWidth = 0;
    int32_t calibrationWidth = 0;
    int32_t calibrationHeight = 0;
    std::string statusText;
    int32_t firstCorrectedChannelRow[4] = {0, 0, 0, 0};
    double whiteLevel = 0.0;
    double saturationProtect = 0.0;
    bool servoEnabled = false;
    bool fpnEnabled = false;
    std::vector<double> greenRows;
    std::vector<double> redBlueRows;
    std::shared_ptr<const FpnCoefficientTable> fpnCoefficients;
    double fpnMu[4] = {0.0, 0.0, 0.0, 0.0};
    uint64_t fpnTableKey = 0;

    // Prepared Servo rows of the full width are present.
    bool isServoSidecarComplete() const
    {
        return status == ServoFramePrepared && halfWidth > 0
               && greenRows.size() == static_cast<size_t>(halfWidth)
               && redBlueRows.size() == static_cast<size_t>(halfWidth);
    }
};

} // namespace korvane::core
