#pragma once
// The development check of the GPU calibration and Servo pass in the
// headless render: the per-frame correction is prepared on the CPU, a CPU
// reference of the corrected samples is made, and the samples the GPU pass
// wrote are compared with it.

#include "core/correction/CalibrationRawCorrector.h"
#include "core/correction/ServoFrameCorrection.h"
#include "core/decode/RawFrame.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace korvane::app {

struct ServoValidationState {
    std::shared_ptr<korvane::core::ServoFrameCorrection> sidecar;
    // The frame's samples as the CPU corrects them.
    std::shared_ptr<std::vector<uint16_t>> cpuReference;
};

// "G1", "R", "B", "G2" for channels 0..3, else "unknown".
const char* servoChannelName(int channel);

// Prepares the sidecar and the CPU reference; `frame` stays uncorrected.
bool prepareServoValidation(korvane::core::CalibrationRawCorrector& corrector, const korvane::core::RawFrame& frame,
                            int64_t frameIndex, ServoValidationState& state, QString* errorText);

// Compares the GPU samples with the CPU reference (`captured` false: the
// read-back failed). A difference fails when the sidecar carries FPN
// coefficients; with Servo alone it is logged as a warning and the render
// goes on.
bool checkServoCandidate(const korvane::core::RawFrame& frame, const ServoValidationState& state, bool captured,
                         const std::vector<uint16_t>& candidate, int64_t frameIndex, QString* errorText);

// Logs up to 8 differing samples with both arithmetics recomputed.
void dumpServoMismatch(const korvane::core::RawFrame& frame, const korvane::core::ServoFrameCorrection& sidecar,
                       const std::vector<uint16_t>& gpu, const std::vector<uint16_t>& cpu);

} // namespace korvane::app
