#pragma once
// Raw corrector driven by a per-camera calibration archive. Settings and the
// installed calibration are shared between the user-interface thread and the
// decode and export threads, guarded by the settings mutex.

#include "core/correction/CalibrationData.h"

#include <memory>
#include <mutex>
#include <string>

namespace korvane::core {

class CalibrationRawCorrector {
public:
    using CalibrationData = core::CalibrationData;

    CalibrationRawCorrector();
    ~CalibrationRawCorrector();
    CalibrationRawCorrector(const CalibrationRawCorrector&) = delete;
    CalibrationRawCorrector& operator=(const CalibrationRawCorrector&) = delete;

    // Reads and validates the whole archive, then replaces the calibration
    // and its path at once. On failure the previous calibration stays and
    // error (when given) receives the reason.
    bool loadCalibration(const std::string& path, std::string* error = nullptr);

    std::string calibrationPath() const;
    // "group 0 (ISO 400), group 2 (ISO 800)"; empty without calibration.
    std::string describeIsoGroups() const;

private:
    mutable std::mutex settingsMutex_;
    std::shared_ptr<const CalibrationData> calibration_;
    std::string calibrationPath_;
};

} // namespace korvane::core
