// Settings, ISO-group choice and the per-frame entry of the corrector.

#include "core/correction/CalibrationRawCorrector.h"

#include "core/correction/IsoGroupChoice.h"
#include "core/correction/StandaloneServo.h"
#include "core/decode/RawFrame.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace korvane::core {

bool CalibrationRawCorrector::isCorrectionEnabled() const
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return correctionEnabled_;
}

void CalibrationRawCorrector::setCorrectionEnabled(bool enabled)
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    correctionEnabled_ = enabled;
}

bool CalibrationRawCorrector::isServoEnabled() const
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return servoEnabled_;
}

void CalibrationRawCorrector::setServoEnabled(bool enabled)
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    servoEnabled_ = enabled;
}

int CalibrationRawCorrector::servoMode() const
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return servoMode_;
}

// The mode is stored as given and takes effect only while the Servo is enabled; process() treats a
// disabled Servo as mode 0.
void CalibrationRawCorrector::setServoMode(int mode)
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    servoMode_ = mode;
}

bool CalibrationRawCorrector::isAutoIso() const
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return autoIso_;
}

void CalibrationRawCorrector::setAutoIso(bool enabled)
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    autoIso_ = enabled;
}

int CalibrationRawCorrector::manualIso() const
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return manualIso_;
}

// Choosing an ISO by hand also ends automatic choice. Both fields change under one lock, so
// process() cannot pair the new ISO with the old switch.
void CalibrationRawCorrector::setManualIso(int iso)
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    manualIso_ = iso;
    autoIso_ = false;
}

int CalibrationRawCorrector::selectedIso(int frameIso) const
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return isoForGroup(isoGroupForIso(frameIso));
}

int CalibrationRawCorrector::lastServoStatus() const
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return lastServoStatus_;
}

ServoTimings CalibrationRawCorrector::lastTimings() const
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return lastTimings_;
}

// Each getter takes the non-recursive mutex itself, so this method must be called without holding
// it.
bool CalibrationRawCorrector::isEnabled() const
{
    return isCorrectionEnabled() || isServoEnabled();
}

// Reads the settings without locking: the caller must hold settingsMutex_, as selectedIso() and
// process() do. A frame ISO of 0 or less counts as unknown and falls back to the manual ISO.
int CalibrationRawCorrector::isoGroupForIso(int frameIso) const
{
    const int iso = (autoIso_ && frameIso > 0) ? frameIso : manualIso_;
    std::vector<int> groups;
    if (calibration_) {
        for (const auto& entry : calibration_->groups) {
            groups.push_back(entry.first);
        }
    }
    return nearestIsoGroup(iso, groups);
}

// Takes the mutex, so process() calls it only after its own locked block has ended.
void CalibrationRawCorrector::setLastServoStatus(int32_t status)
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    lastServoStatus_ = status;
}

bool CalibrationRawCorrector::process(RawFrame& frame)
{
    std::shared_ptr<const CalibrationData> calibration;
    bool fpn = false;
    int group = 0;
    int mode = 0;
    {
        // One locked snapshot gives the frame a consistent set of settings. The copied shared
        // pointer keeps this calibration alive even if loadCalibration() replaces it during the
        // work.
        std::lock_guard<std::mutex> lock(settingsMutex_);
        if (!frame.samples) {
            return false;
        }
        calibration = calibration_;
        fpn = correctionEnabled_;
        group = isoGroupForIso(frame.iso);
        mode = servoEnabled_ ? servoMode_ : 0;
        lastServoStatus_ = mode == 0 ? ServoStatusNotRequested : ServoStatusPending;
    }

    // With the correction on, the Servo mode is handed on to applyCalibration(); without a
    // calibration the frame is refused and the standalone Servo is not tried.
    if (fpn) {
        return calibration ? applyCalibration(frame, calibration, group, mode) : false;
    }

    // Standalone Servo on the raw samples.
    const int32_t width = frame.width;
    const int32_t height = frame.height;
    // The size tests stand before the sample count, so the casts to size_t see positive values.
    // Padded rows are refused because the routine is given no stride. A NaN white level fails the
    // comparison as well.
    const bool qualifies = mode != 0 && frame.cfaPattern == CfaGRBG && width == frame.stride && width >= 16
                           && height >= 16 && width % 4 == 0 && height % 4 == 0 && frame.whiteLevel > 0.0f
                           && frame.samples->size() >= static_cast<size_t>(width) * static_cast<size_t>(height);
    if (!qualifies) {
        setLastServoStatus(ServoStatusSkipped);
        return false;
    }
    ServoParams params = defaultServoParams();
    params.enabled = 1;
    // Only mode 1 turns on automatic bypass; other nonzero modes run without it.
    params.autoBypass = mode == 1 ? 1 : 0;
    ServoStats stats;
    // Clamped to what fits a nonzero uint16_t: 0.3 rounds to 0 and becomes 1, 70000 becomes 65535.
    const long white = std::clamp(std::lround(frame.whiteLevel), 1L, 65535L);
    int32_t rc = ServoResultOutOfMemory;
    try {
        uint16_t* samples = frame.samples->data();
        // Source and destination are the same buffer, so the frame is corrected in place.
        rc = runStandaloneServo(samples, samples, height, width, static_cast<uint16_t>(white), &params, &stats);
    } catch (const std::bad_alloc&) {
        rc = ServoResultOutOfMemory;
    }
    setLastServoStatus(rc != 0 ? ServoStatusSkipped : ServoStatusApplied);
    return rc == 0;
}

} // namespace korvane::core
