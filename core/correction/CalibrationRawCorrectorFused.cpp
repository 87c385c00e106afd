// The fused FPN and Servo correction of the corrector, with the centre crop
// of a frame on the calibration and the base-correction fallback.

#include "core/correction/CalibrationRawCorrector.h"

#include "common/Logging.h"
#include "core/correction/CalibrationNoiseField.h"
#include "core/correction/FpnBaseCorrection.h"
#include "core/correction/FpnChannelCoefficients.h"
#include "core/correction/ServoApply.h"
#include "core/decode/RawFrame.h"

#include <algorithm>
#include <cmath>

namespace korvane::core {

namespace {

// Shifts each coefficient pointer by the crop, so that with cropX = 20 view index 0 reads
// calibration column 20. The views own nothing: the group must outlive them, and its arrays must
// hold at least cropX plus the frame's channel width.
void buildChannelViews(const std::array<CalibrationRawCorrector::ChannelCalibration, 4>& channels, int32_t cropX,
                       FpnChannelCoefficients* views)
{
    for (int c = 0; c < 4; ++c) {
        const CalibrationRawCorrector::ChannelCalibration& ch = channels[c];
        views[c].c0t = ch.c0t.data() + cropX;
        views[c].c0b = ch.c0b.data() + cropX;
        views[c].c1t = ch.c1t.data() + cropX;
        views[c].c1b = ch.c1b.data() + cropX;
        views[c].c2t = ch.c2t.data() + cropX;
        views[c].c2b = ch.c2b.data() + cropX;
        views[c].mu = ch.mu;
    }
}

// Every array of the group holds the calibration width.
bool channelsHoldWidth(const std::array<CalibrationRawCorrector::ChannelCalibration, 4>& channels, int32_t width)
{
    const size_t n = static_cast<size_t>(width);
    for (const auto& ch : channels) {
        if (ch.c0t.size() < n || ch.c0b.size() < n || ch.c1t.size() < n || ch.c1b.size() < n
            || ch.c2t.size() < n || ch.c2b.size() < n) {
            return false;
        }
    }
    return true;
}

} // namespace

// Keeps the field of one geometry only. Another size replaces it, while callers still using the
// old field keep it alive through their own pointer. The mutex stays held during the build, so two
// threads do not build the same field.
std::shared_ptr<const CalibrationRawCorrector::NoiseCache> CalibrationRawCorrector::noiseCacheFor(
    int32_t channelWidth, int32_t channelHeight)
{
    std::lock_guard<std::mutex> lock(noiseMutex_);
    if (noiseCache_ && noiseCache_->width == channelWidth && noiseCache_->height == channelHeight) {
        return noiseCache_;
    }
    auto cache = std::make_shared<NoiseCache>();
    cache->width = channelWidth;
    cache->height = channelHeight;
    cache->values = buildCalibrationNoiseField(channelWidth, channelHeight);
    noiseCache_ = cache;
    return cache;
}

// Corrects the frame in place. The checks all come before the first write, so false means the
// samples were left untouched. True means that either the fused routine or the base correction
// ran, which may be FPN alone even though Servo was requested.
bool CalibrationRawCorrector::applyCalibration(RawFrame& frame,
                                               const std::shared_ptr<const CalibrationData>& calibration,
                                               int group, int servoMode)
{
    const auto groupIt = calibration->groups.find(group);
    if (groupIt == calibration->groups.end()) {
        return false;
    }
    if (frame.cfaPattern != CfaGRBG) {
        LogStream(LogLevel::Warn) << "CalibrationRawCorrector: skip non-GRBG frame";
        return false;
    }
    const int32_t W = frame.width;
    const int32_t H = frame.height;
    const int32_t stride = frame.stride;
    if (!frame.samples || W <= 0 || H <= 0 || stride < W || W % 2 != 0 || H % 2 != 0) {
        return false;
    }
    const int32_t chW = W / 2;
    const int32_t chH = H / 2;
    const int32_t cw = calibration->channelWidth;
    const int32_t ch = calibration->channelHeight;
    const int32_t half = calibration->half;
    if (ch < 1 || half < 1 || ch < half || ch < chH || !calibrationSizeFitsFrame(*calibration)) {
        LogStream(LogLevel::Warn) << "CalibrationRawCorrector: skip size mismatch frame=" << W << "x" << H
                                  << " coeffChH=" << ch << " half=" << half;
        return false;
    }
    if (cw < chW) {
        LogStream(LogLevel::Warn) << "CalibrationRawCorrector: skip width mismatch chW=" << chW << " coeffChW=" << cw;
        return false;
    }
    // An odd difference cannot be split evenly: 1001 calibration columns against 960 leave 41, and
    // the crop would start half a channel column off.
    if ((cw - chW) % 2 != 0 || (ch - chH) % 2 != 0) {
        LogStream(LogLevel::Warn) << "CalibrationRawCorrector: skip non-Bayer-aligned center crop frame=" << W << "x"
                                  << H << " coeff=" << 2 * int64_t(cw) << "x" << 2 * int64_t(ch);
        return false;
    }
    const int32_t cropX = (cw - chW) / 2;
    const int32_t cropY = (ch - chH) / 2;
    // Counted by stride, not width, since rows may carry padding here.
    if (frame.samples->size() < static_cast<size_t>(H) * static_cast<size_t>(stride)) {
        return false;
    }
    // A loaded calibration always holds cw values per array; refuse a record
    // that does not rather than read past its arrays.
    if (!channelsHoldWidth(groupIt->second, cw)) {
        return false;
    }
    const int32_t white = static_cast<int32_t>(std::clamp(std::lround(frame.whiteLevel), 1L, 65535L));

    // The fused routine gets no stride, so it can only take rows that follow each other directly.
    // Other frames still get the base correction, which is given the stride.
    const bool contiguousAligned = stride == W && W % 4 == 0 && H % 4 == 0;
    if (servoMode != 0 && !contiguousAligned) {
        setLastServoStatus(ServoStatusSkipped);
        LogStream(LogLevel::Warn) << "CalibrationRawCorrector: Servo requires a contiguous "
                                  << "four-pixel-aligned frame; applying FPN only";
    }

    FpnChannelCoefficients views[4];
    buildChannelViews(groupIt->second, cropX, views);
    uint16_t* samples = frame.samples->data();

    // Shared by the unaligned path and the fallback. The dither field has the size of the frame's
    // channels, not of the calibration, while cropY and half place the frame's rows on the
    // calibration.
    auto baseCorrection = [&]() {
        const std::shared_ptr<const NoiseCache> noise = noiseCacheFor(chW, chH);
        applyFpnBaseCorrection(FpnBaseFrame{samples, W, H, stride}, views, cropY, half, white, noise->values);
    };

    if (!contiguousAligned) {
        baseCorrection();
        return true;
    }

    ServoParams params = defaultServoParams();
    // Mode 0 still goes through the fused routine, with Servo turned off, and is then reported as
    // not requested.
    params.enabled = servoMode != 0 ? 1 : 0;
    params.autoBypass = servoMode == 1 ? 1 : 0;
    ServoStats stats;
    ServoTimings timings;
    {
        // Guards the shared scratch memory. The settings mutex is taken inside it, and this order
        // must be kept: the reverse nesting elsewhere could deadlock.
        std::lock_guard<std::mutex> servoLock(servoMutex_);
        const int32_t rc = applyServoCorrection(samples, samples, H, W, H / 4, views, static_cast<double>(white),
                                                &params, &stats, &servoScratch_, &timings);
        if (rc == 0) {
            std::lock_guard<std::mutex> lock(settingsMutex_);
            lastTimings_ = timings;
            // Mode 0 is tested first, so the outcome in the statistics counts only when Servo was
            // requested.
            lastServoStatus_ = servoMode == 0                         ? ServoStatusNotRequested
                               : stats.outcome == ServoOutcomeBypassed ? ServoStatusBypassed
                                                                       : ServoStatusApplied;
            return true;
        }
        {
            std::lock_guard<std::mutex> lock(settingsMutex_);
            lastServoStatus_ = ServoStatusSkipped;
        }
        LogStream(LogLevel::Warn) << "CalibrationRawCorrector: fused Servo failed, falling back to base correction";
    }
    // Runs after the Servo lock is released, as it does not use the scratch memory. The status
    // stays at skipped, although the frame still receives its FPN correction.
    baseCorrection();
    return true;
}

} // namespace korvane::core
