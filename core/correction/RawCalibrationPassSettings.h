#pragma once
// Switches of the GPU calibration pass: it runs only when enabled and at
// least one of the two corrections is on.

namespace korvane::core {

struct RawCalibrationPassSettings {
    bool enabled = false;
    bool fpnEnabled = false;
    bool servoEnabled = false;
};

} // namespace korvane::core
