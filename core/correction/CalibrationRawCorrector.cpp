/*
 * Answers queries about the loaded calibration: its path and a readable list of its ISO groups.
 * Both methods hold the settings mutex while they read and return their own string, so the caller
 * needs no lock to use the result.
 */
#include "core/correction/CalibrationRawCorrector.h"

#include <sstream>

namespace korvane::core {

CalibrationRawCorrector::CalibrationRawCorrector() = default;

CalibrationRawCorrector::~CalibrationRawCorrector() = default;

std::string CalibrationRawCorrector::calibrationPath() const
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return calibrationPath_;
}

std::string CalibrationRawCorrector::describeIsoGroups() const
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    if (!calibration_)
        return std::string();
    std::ostringstream text;
    bool first = true;
    for (const auto& [group, channels] : calibration_->groups) {
        if (!first)
            text << ", ";
        first = false;
        text << "group " << group << " (ISO " << isoForGroup(group) << ")";
    }
    return text.str();
}

} // namespace korvane::core
