#pragma once
// The raw corrections of a headless render: calibration and Servo on the
// CPU, or, for the GPU validation, the sidecar and CPU reference only.

#include "app/startup/LaunchOptions.h"
#include "app/export/headless/ServoGpuValidation.h"
#include "core/correction/CalibrationRawCorrector.h"
#include "core/decode/RawFrame.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace korvane::app {

struct HeadlessRenderCorrection {
    std::shared_ptr<korvane::core::CalibrationRawCorrector> corrector; // empty: nothing corrected
    ServoValidationState validation;                                  // with servoGpuValidate
};

// Corrects `frame` in place as the options ask (or prepares the validation,
// leaving it uncorrected). False with `errorText` set on failure.
[[nodiscard]] bool applyHeadlessRenderCorrection(const HeadlessRenderOptions& options, korvane::core::RawFrame& frame,
                                   int64_t frameIndex, HeadlessRenderCorrection& correction, QString* errorText);

} // namespace korvane::app
