// Preparation of a frame correction for the GPU calibration pass.

#include "core/correction/CalibrationRawCorrector.h"

#include "core/correction/FpnCoefficientTableBuilder.h"
#include "core/correction/FpnChannelCoefficients.h"
#include "core/correction/ServoSolver.h"
#include "core/decode/RawFrame.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace korvane::core {

namespace {

// Empties both row vectors, so that a failed or bypassed record carries no partial Servo rows.
void clearRows(ServoFrameCorrection& r)
{
    r.greenRows.clear();
    r.redBlueRows.clear();
}

} // namespace

// Takes a snapshot of the settings, checks the frame, then follows one of two paths: Servo alone
// when FPN is off, or the FPN coefficient table with optional Servo rows when it is on. Each
// outcome, including a refusal, is reported through the status and text of the returned record.
std::shared_ptr<ServoFrameCorrection> CalibrationRawCorrector::prepareServoFrameCorrection(const RawFrame& frame)
{
    auto record = std::make_shared<ServoFrameCorrection>();
    ServoFrameCorrection& r = *record;
    r.frameIndex = frame.frameIndex;
    r.timestampUs = frame.timestampUs;
    r.width = frame.width;
    r.height = frame.height;
    r.halfWidth = frame.width >= 1 ? frame.width / 2 : 0;

    std::shared_ptr<const CalibrationData> calibration;
    bool fpn = false;
    bool servoSwitch = false;
    int mode = 0;
    int group = 0;
    {
        // One lock covers all the settings, so they belong together, and isoGroupForIso needs it
        // held. The copied pointer keeps the calibration alive for the rest of the call, even if
        // another one is installed meanwhile.
        std::lock_guard<std::mutex> lock(settingsMutex_);
        calibration = calibration_;
        fpn = correctionEnabled_;
        servoSwitch = servoEnabled_;
        mode = servoEnabled_ ? servoMode_ : 0;
        group = isoGroupForIso(frame.iso);
    }

    auto finish = [&](uint8_t status, const char* text) {
        r.status = status;
        r.statusText = text;
        return record;
    };

    if (!fpn && !servoSwitch) {
        return finish(ServoFrameNone, "disabled");
    }
    const int32_t W = frame.width;
    const int32_t H = frame.height;
    // The null test must come before the size test, which dereferences the samples. Multiples of
    // four keep the channel height even, so its halves are whole: H = 1120 gives 560 channel rows,
    // 280 in each half.
    if (!frame.samples || frame.cfaPattern != CfaGRBG || W < 1 || H < 1 || frame.stride != W || W % 4 != 0
        || H % 4 != 0 || frame.samples->size() < static_cast<size_t>(H) * static_cast<size_t>(frame.stride)) {
        return finish(ServoFrameRejected, "invalid_frame_geometry_or_format");
    }
    const int32_t chW = W / 2;
    const int32_t chH = H / 2;
    // Rounded and limited to the 16-bit sample range, with 1 as the floor: 0.3 rounds to 0 and
    // becomes 1.
    r.whiteLevel = static_cast<double>(std::clamp(std::lround(frame.whiteLevel), 1L, 65535L));

    if (!fpn) {
        if (mode == 0) {
            return finish(ServoFrameNone, "servo_disabled");
        }
        ServoParams params = defaultServoParams();
        params.enabled = 1;
        // Mode 1 lets the solver bypass itself; the other nonzero modes run without that
        // pre-check.
        params.autoBypass = mode == 1 ? 1 : 0;
        r.saturationProtect = r.whiteLevel - params.clipMargin;
        r.servoEnabled = true;
        int32_t rc = ServoResultOutOfMemory;
        try {
            // The rows get their full size first, because the view below holds raw pointers into
            // them; resizing them later would leave it dangling.
            r.greenRows.assign(static_cast<size_t>(chW), 0.0);
            r.redBlueRows.assign(static_cast<size_t>(chW), 0.0);
            // The float buffer is a member shared by all calls, so the lock is taken before it is
            // resized and held until the solver has finished reading it.
            std::lock_guard<std::mutex> servoLock(servoMutex_);
            const std::vector<uint16_t>& samples = *frame.samples;
            servoFloatSamples_.resize(samples.size());
            std::copy(samples.begin(), samples.end(), servoFloatSamples_.begin());
            ServoStats stats;
            ServoRowsView view{r.greenRows.data(), r.redBlueRows.data(), static_cast<uint64_t>(chW)};
            rc = solveServoRows(servoFloatSamples_.data(), H, W, static_cast<float>(r.whiteLevel), &params, &stats,
                                &view);
            if (rc == 0) {
                std::copy(view.firstCorrectedChannelRow, view.firstCorrectedChannelRow + 4, r.firstCorrectedChannelRow);
                r.saturationProtect = view.saturationProtect;
            }
        } catch (const std::bad_alloc&) {
            rc = ServoResultOutOfMemory;
        }
        if (rc != 0) {
            clearRows(r);
            return finish(ServoFrameFailed, "standalone_servo_solver_failed");
        }
        return finish(ServoFramePrepared, "");
    }

    if (!calibration) {
        return finish(ServoFrameRejected, "calibration_missing");
    }
    const int32_t cw = calibration->channelWidth;
    const int32_t ch = calibration->channelHeight;
    const int32_t half = calibration->half;
    // Must precede the doubling below, which could otherwise overflow 32 bits.
    if (!calibrationSizeFitsFrame(*calibration)) {
        return finish(ServoFrameRejected, "crop_geometry_mismatch");
    }
    r.calibrationWidth = 2 * cw;
    r.calibrationHeight = 2 * ch;
    // The frame must fit inside the calibration with an even difference, so that the centre crop
    // starts on a whole channel column and row: widths 1000 and 960 give an offset of 20.
    if (chW < 1 || chH < 1 || cw < chW || ch < chH || half < 1 || ch < half || (cw - chW) % 2 != 0
        || (ch - chH) % 2 != 0) {
        return finish(ServoFrameRejected, "crop_geometry_mismatch");
    }
    const int32_t cropX = (cw - chW) / 2;
    const int32_t cropY = (ch - chH) / 2;
    // The middle of the frame must fall on the calibration's boundary between top and bottom half.
    // With ch = 600, chH = 560 and half = 300, cropY is 20 and 20 + 280 matches.
    if (cropY + chH / 2 != half) {
        return finish(ServoFrameRejected, "");
    }
    ServoParams params = defaultServoParams();
    r.saturationProtect = r.whiteLevel - params.clipMargin;
    const int32_t q = chH / 2;
    // Default start rows, kept when only FPN runs and replaced by the solver's rows after a
    // successful Servo estimate. For H = 1120, q is 280 and the rows are 281, 281, 279 and 279.
    r.firstCorrectedChannelRow[0] = q + 1;
    r.firstCorrectedChannelRow[1] = q + 1;
    r.firstCorrectedChannelRow[2] = q - 1;
    r.firstCorrectedChannelRow[3] = q - 1;

    const auto groupIt = calibration->groups.find(group);
    if (groupIt == calibration->groups.end()) {
        return finish(ServoFrameRejected, "iso_group_missing");
    }
    const auto& channels = groupIt->second;
    for (const auto& c : channels) {
        const size_t n = static_cast<size_t>(cw);
        if (c.c0t.size() < n || c.c0b.size() < n || c.c1t.size() < n || c.c1b.size() < n || c.c2t.size() < n
            || c.c2b.size() < n) {
            return finish(ServoFrameRejected, "crop_geometry_mismatch");
        }
    }

    std::shared_ptr<const FpnSidecarCache> sidecar;
    try {
        // Held while the table is built, so simultaneous calls for the same geometry build it once
        // and the later ones find it in the cache.
        std::lock_guard<std::mutex> lock(sidecarMutex_);
        if (sidecarCache_ && sidecarCache_->calibration == calibration && sidecarCache_->isoGroup == group
            && sidecarCache_->width == W && sidecarCache_->height == H) {
            sidecar = sidecarCache_;
        } else {
            auto entry = std::make_shared<FpnSidecarCache>();
            entry->calibration = calibration;
            entry->isoGroup = group;
            entry->width = W;
            entry->height = H;
            entry->table = buildFpnCoefficientTable(channels, cropX, W);
            for (int c = 0; c < 4; ++c) {
                entry->fpnMu[c] = channels[c].mu;
            }
            // A key is drawn only for a new table; frames served from the cache repeat the key of
            // the table they share.
            entry->fpnTableKey = nextFpnTableKey();
            // Stored last, so running out of memory during the build leaves the previous entry in
            // place. A replaced entry lives on while a call still holds it.
            sidecarCache_ = entry;
            sidecar = entry;
        }
    } catch (const std::bad_alloc&) {
        return finish(ServoFrameFailed, "servo_solver_failed");
    }
    r.fpnCoefficients = sidecar->table;
    std::copy(sidecar->fpnMu, sidecar->fpnMu + 4, r.fpnMu);
    r.fpnTableKey = sidecar->fpnTableKey;
    r.fpnEnabled = true;
    r.servoEnabled = mode != 0;

    if (mode == 0) {
        return finish(ServoFramePrepared, "fpn_only");
    }

    params.enabled = 1;
    params.autoBypass = mode == 1 ? 1 : 0;
    FpnChannelCoefficients views[4];
    for (int c = 0; c < 4; ++c) {
        const ChannelCalibration& k = channels[c];
        // Index 0 of a view is the frame's first channel column. cropX + chW never exceeds cw, and
        // the arrays were checked to hold cw values, so the frame's columns stay in range.
        views[c] = {k.c0t.data() + cropX, k.c0b.data() + cropX, k.c1t.data() + cropX, k.c1b.data() + cropX,
                    k.c2t.data() + cropX, k.c2b.data() + cropX, k.mu};
    }
    ServoStats stats;
    ServoTimings timings;
    int32_t bypassed = 0;
    int32_t rc = ServoResultOutOfMemory;
    ServoRowsView view;
    try {
        r.greenRows.assign(static_cast<size_t>(chW), 0.0);
        r.redBlueRows.assign(static_cast<size_t>(chW), 0.0);
        view = ServoRowsView{r.greenRows.data(), r.redBlueRows.data(), static_cast<uint64_t>(chW)};
        std::lock_guard<std::mutex> servoLock(servoMutex_);
        rc = estimateServoCorrection(frame.samples->data(), H, W, H / 4, views, r.whiteLevel, &params, &stats,
                                     &servoScratch_, &view, &bypassed, &timings);
    } catch (const std::bad_alloc&) {
        rc = ServoResultOutOfMemory;
    }
    // Only the rows are dropped; the FPN table and its flag set above remain in the record.
    if (rc != 0) {
        clearRows(r);
        return finish(ServoFrameFailed, "servo_solver_failed");
    }
    {
        // The Servo lock was released with the try block. Timings are stored for a bypassed frame
        // too, but not for a failed one.
        std::lock_guard<std::mutex> lock(settingsMutex_);
        lastTimings_ = timings;
    }
    if (bypassed) {
        clearRows(r);
        return finish(ServoFrameBypassed, "servo_auto_bypass");
    }
    std::copy(view.firstCorrectedChannelRow, view.firstCorrectedChannelRow + 4, r.firstCorrectedChannelRow);
    r.saturationProtect = view.saturationProtect;
    r.status = ServoFramePrepared;
    if (r.halfWidth < 1 || r.greenRows.size() != static_cast<size_t>(r.halfWidth)
        || r.redBlueRows.size() != static_cast<size_t>(r.halfWidth)) {
        clearRows(r);
        return finish(ServoFrameFailed, "sidecar_rows_incomplete");
    }
    return record;
}

} // namespace korvane::core
