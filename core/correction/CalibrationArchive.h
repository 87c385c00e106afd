#pragma once
// Reading and validation of a calibration archive (a zip of .npy entries
// named "corr_v12__<group>__..."). Throws std::exception on every failure.

#include "core/correction/CalibrationData.h"

#include <memory>
#include <string>

namespace korvane::core {

// The complete, validated calibration of the archive at path.
std::shared_ptr<CalibrationData> readCalibrationArchive(const std::string& path);

// "group=0(ISO=400), group=2(ISO=800)" for the loaded groups, ascending.
std::string calibrationGroupList(const CalibrationData& calibration);

} // namespace korvane::core
