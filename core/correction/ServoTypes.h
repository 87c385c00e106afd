#pragma once
// Records shared by the Servo half-field correction routines: parameters,
// statistics, stage timings, the caller-owned output rows and the reusable
// float working buffer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvane::core {

// Servo parameters. Callers start from a zeroed record, apply the defaults
// with initServoParams and then set `enabled` and `autoBypass`.
struct ServoParams {
    int32_t enabled = 0;
    int32_t segments = 0;
    int32_t maxWindowRows = 0;
    int32_t fractionBits = 0;
    int32_t iterations = 0;
    double blackPedestal = 0.0;
    double clipMargin = 0.0;
    double brightFraction = 0.0;
    double minSignal = 0.0;
    double sigmaFloor = 0.0;
    double expectedSign = 0.0;
    int32_t autoBypass = 0;
    double bypassThreshold = 0.0;
};

// Writes the default parameters into `params` (nothing when null).
void initServoParams(ServoParams* params);
// A record holding the defaults.
ServoParams defaultServoParams();

constexpr int kServoMaxSegments = 16;

// Outcome codes of ServoStats::outcome.
enum ServoOutcome : int32_t {
    ServoOutcomeFailed = -1,
    ServoOutcomeCorrected = 0,
    ServoOutcomeBypassed = 1,
};

struct ServoStats {
    int32_t outcome = 0;
    int32_t segments = 0;
    int32_t windowRows = 0;
    int32_t segmentValueCount = 0;
    double greenStep[kServoMaxSegments] = {};
    double redBlueStep[kServoMaxSegments] = {};
    double combinedStep[kServoMaxSegments] = {};
    double uncertainty[kServoMaxSegments] = {};
    double directionConfidence[kServoMaxSegments] = {};
    double weight[kServoMaxSegments] = {};
    double appliedStep[kServoMaxSegments] = {};
    double precheckScore = 0.0;
    double precheckMaxStep = 0.0;
    double precheckBrightFraction = 0.0;
};

// Stage times in milliseconds.
struct ServoTimings {
    double totalMs = 0.0;
    double precheckMs = 0.0;
    double fpnMs = 0.0;
    double servoMs = 0.0;
    double quantizationMs = 0.0;
};

// Caller-owned output of a Servo solve.
struct ServoRowsView {
    double* greenRows = nullptr;
    double* redBlueRows = nullptr;
    uint64_t capacity = 0;
    int32_t columns = 0;
    int32_t firstCorrectedChannelRow[4] = {0, 0, 0, 0};
    double saturationProtect = 0.0;
};

// Working memory that the caller keeps across frames, so that a run of
// frames of one size allocates nothing after the first: the growable float
// plane (growth never throws: reserve() returns false when the memory
// cannot be obtained), the per-column rows of the output pass and the cell
// mask of the solve.
class ServoScratch {
public:
    bool reserve(size_t count);
    float* data() { return data_.get(); }
    size_t capacity() const { return capacity_; }

    std::vector<double>& coefficientRows() { return coefficientRows_; }
    std::vector<double>& correctionRows() { return correctionRows_; }
    std::vector<float>& narrowCoefficientRows() { return narrowCoefficientRows_; }
    std::vector<float>& narrowCorrectionRows() { return narrowCorrectionRows_; }
    std::vector<uint8_t>& cellMask() { return cellMask_; }
    std::vector<uint8_t>& clippedCells() { return clippedCells_; }

private:
    std::unique_ptr<float[]> data_;
    size_t capacity_ = 0;
    std::vector<double> coefficientRows_;
    std::vector<double> correctionRows_;
    std::vector<float> narrowCoefficientRows_;
    std::vector<float> narrowCorrectionRows_;
    std::vector<uint8_t> cellMask_;
    std::vector<uint8_t> clippedCells_;
};

// A float plane of count values: the scratch buffer when one is given and can
// grow to it, else a fresh buffer owned by `fallback`; nullptr when neither
// can be had.
float* servoFloatPlane(ServoScratch* scratch, size_t count, std::unique_ptr<float[]>& fallback);

// Status codes of the Servo entry points.
enum ServoResult : int32_t {
    ServoResultDone = 0,
    ServoResultRejected = -1,
    ServoResultOutOfMemory = -2,
};

} // namespace korvane::core
