#pragma once
// Raw corrector driven by a per-camera calibration archive: per-ISO
// fixed-pattern-noise correction and the Servo half-field correction of
// GRBG frames. Settings and the installed calibration are shared between the
// user-interface thread and the decode and export threads, guarded by the
// settings mutex.

#include "core/correction/CalibrationData.h"
#include "core/correction/RawPostProcessor.h"
#include "core/correction/ServoFrameCorrection.h"
#include "core/correction/ServoTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvane::core {

// Last Servo status values of the corrector.
enum ServoStatus : int32_t {
    ServoStatusPending = 0,     // requested, not finished
    ServoStatusNotRequested = 1, // FPN only
    ServoStatusApplied = 2,
    ServoStatusBypassed = 3,    // the automatic pre-check found no need
    ServoStatusSkipped = 4,     // frame unsuitable or the correction failed
};

class CalibrationRawCorrector : public RawPostProcessor {
public:
    using CalibrationData = core::CalibrationData;
    using ChannelCalibration = core::ChannelCalibration;

    // Dither field of the base FPN correction for one channel geometry.
    struct NoiseCache {
        int32_t width = 0;
        int32_t height = 0;
        std::vector<double> values;
    };

    // The last coefficient table built for the GPU pass. It holds the
    // calibration record it was built from, so a record loaded later can
    // never be taken for it.
    struct FpnSidecarCache {
        std::shared_ptr<const CalibrationData> calibration;
        int32_t isoGroup = 0;
        int32_t width = 0;
        int32_t height = 0;
        std::shared_ptr<const FpnCoefficientTable> table;
        double fpnMu[4] = {0.0, 0.0, 0.0, 0.0};
        uint64_t fpnTableKey = 0;
    };

    CalibrationRawCorrector();
    ~CalibrationRawCorrector() override;
    CalibrationRawCorrector(const CalibrationRawCorrector&) = delete;
    CalibrationRawCorrector& operator=(const CalibrationRawCorrector&) = delete;

    // Reads and validates the whole archive, then replaces the calibration
    // and its path at once. On failure the previous calibration stays and
    // error (when given) receives the reason.
    [[nodiscard]] bool loadCalibration(const std::string& path, std::string* error = nullptr);

    std::string calibrationPath() const;
    // "group 0 (ISO 400), group 2 (ISO 800)"; empty without calibration.
    std::string describeIsoGroups() const;

    bool isCorrectionEnabled() const;
    void setCorrectionEnabled(bool enabled);
    bool isServoEnabled() const;
    void setServoEnabled(bool enabled);
    int servoMode() const;
    void setServoMode(int mode);
    bool isAutoIso() const;
    void setAutoIso(bool enabled);
    int manualIso() const;
    // Stores the ISO and switches automatic ISO off.
    void setManualIso(int iso);
    // ISO of the group a frame of this ISO would use.
    int selectedIso(int frameIso) const;
    int lastServoStatus() const;
    ServoTimings lastTimings() const;

    // The CPU part of the GPU calibration pass for one frame; never empty,
    // never modifies the frame.
    std::shared_ptr<ServoFrameCorrection> prepareServoFrameCorrection(const RawFrame& frame);

    bool isEnabled() const override;
    bool process(RawFrame& frame) override;

private:
    // Called with the settings mutex held.
    int isoGroupForIso(int frameIso) const;
    bool applyCalibration(RawFrame& frame, const std::shared_ptr<const CalibrationData>& calibration, int group,
                          int servoMode);
    std::shared_ptr<const NoiseCache> noiseCacheFor(int32_t channelWidth, int32_t channelHeight);
    void setLastServoStatus(int32_t status);

    mutable std::mutex settingsMutex_;
    std::shared_ptr<const CalibrationData> calibration_;
    std::string calibrationPath_;
    bool correctionEnabled_ = false;
    bool autoIso_ = true;
    int32_t manualIso_ = 400;
    bool servoEnabled_ = false;
    int32_t servoMode_ = 1;
    int32_t lastServoStatus_ = ServoStatusPending;
    ServoTimings lastTimings_;

    std::mutex noiseMutex_;
    std::shared_ptr<const NoiseCache> noiseCache_;

    std::mutex sidecarMutex_;
    std::shared_ptr<const FpnSidecarCache> sidecarCache_;

    // Held around the Servo routines, which share the scratch memory. The
    // settings mutex may be taken while it is held, never the reverse.
    std::mutex servoMutex_;
    ServoScratch servoScratch_;
    std::vector<float> servoFloatSamples_;
};

} // namespace korvane::core
