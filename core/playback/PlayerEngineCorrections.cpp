// Raw corrections of PlayerEngine during playback. Each frame keeps its
// decoded samples in sourceSamples, so corrections can always be redone.
// With a developer whose calibration pass is on, the frame keeps the decoded
// samples and carries a per-frame sidecar that the GPU applies; while the
// Servo correction is on, a CPU result rides along and the GPU's corrected
// raw is shown only when it equals that result sample for sample. Otherwise
// a private copy is corrected on the CPU.

#include "core/playback/PlayerEngine.h"

#include <algorithm>

#include "common/Logging.h"
#include "core/correction/CalibrationRawCorrector.h"
#include "core/correction/RawPostProcessor.h"
#include "core/correction/ServoFrameCorrection.h"
#include "core/isp/ISPProcessor.h"
#include "core/isp/RawISPProcessorGL.h"

namespace korvane::core {

namespace {

const std::string kCorrectionSkipped = "RAW correction skipped: frame size or Bayer pattern does not match calibration";

// A sidecar the calibration pass can apply: prepared (or with the Servo
// bypassed automatically), and with a coefficient table of the frame width.
bool sidecarUsable(const ServoFrameCorrection* s)
{
    if (!s || (s->status != ServoFramePrepared && s->status != ServoFrameBypassed))
        return false;
    if (!s->fpnCoefficients)
        return true;
    if (s->width <= 0)
        return false;
    for (const std::vector<double>& row : s->fpnCoefficients->rows) {
        if (row.size() != static_cast<size_t>(s->width))
            return false;
    }
    return true;
}

} // namespace

void PlayerEngine::applyFrameCorrections(RawFrame& frame)
{
    frame.correctionGeneration = processingGeneration_.load();
    frame.servoCorrection.reset();
    frame.cpuCorrectedSamples.reset();
    if (!frame.sourceSamples && frame.samples)
        frame.sourceSamples = frame.samples;

    std::shared_ptr<RawPostProcessor> processor;
    DiagnosticCallback callback;
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        processor = rawPostProcessor_;
        callback = rawPostProcessDiagnosticCallback_;
    }

    if (!processor || !processor->isEnabled()) {
        if (frame.sourceSamples && frame.samples != frame.sourceSamples)
            frame.samples = frame.sourceSamples;
        return;
    }

    const std::shared_ptr<ISPProcessor> isp = ispProcessor_.load();
    const auto* gl = dynamic_cast<const RawISPProcessorGL*>(isp.get());
    const RawCalibrationPassSettings settings = gl ? gl->rawCalibrationPassSettings() : RawCalibrationPassSettings{};
    auto corrector = std::dynamic_pointer_cast<CalibrationRawCorrector>(processor);
    if (gl && corrector && settings.enabled && (settings.fpnEnabled || settings.servoEnabled)) {
        if (frame.sourceSamples)
            frame.samples = frame.sourceSamples; // the GPU pass works on the decoded samples
        const std::shared_ptr<ServoFrameCorrection> sidecar = corrector->prepareServoFrameCorrection(frame);
        frame.servoCorrection = sidecar;
        const bool active = sidecar && sidecar->servoEnabled && sidecar->status != ServoFrameBypassed;
        const bool complete = sidecar && sidecar->isServoSidecarComplete();
        if (sidecarUsable(sidecar.get()) && (!active || complete)) {
            if (settings.servoEnabled && complete) {
                // The reference the GPU result must reproduce.
                RawFrame reference = frame;
                reference.servoCorrection.reset();
                reference.samples = frame.sourceSamples
                                        ? std::make_shared<std::vector<uint16_t>>(*frame.sourceSamples)
                                        : nullptr;
                if (reference.samples && corrector->process(reference))
                    frame.cpuCorrectedSamples = reference.samples;
                else
                    frame.servoCorrection.reset();
            }
            if (frame.servoCorrection)
                return;
        }

        // The pass cannot be used for this frame: fall back to the CPU.
        const ServoFrameCorrection* s = frame.servoCorrection.get();
        const std::string reason = s && !s->statusText.empty() ? s->statusText : std::string("sidecar_not_prepared");
        const int selected = corrector->selectedIso(frame.iso);
        const std::string key = std::to_string(frame.width) + "x" + std::to_string(frame.height) + ":"
                              + std::to_string(frame.iso) + ":" + std::to_string(selected) + ":" + reason;
        bool changed = false;
        {
            std::lock_guard<std::mutex> queue(queueMutex_);
            if (key != lastServoBypassKey_) {
                lastServoBypassKey_ = key;
                changed = true;
            }
        }
        if (changed)
            LogStream(LogLevel::Warn) << "GPU Servo bypass: frame=" << frame.width << "x" << frame.height
                                      << " calibration=" << (s ? s->calibrationWidth : 0) << "x"
                                      << (s ? s->calibrationHeight : 0) << " iso=" << frame.iso
                                      << " selected_iso=" << selected
                                      << " status=" << (s ? static_cast<int>(s->status) : -1) << " reason=" << reason
                                      << " action=cpu_fallback";
        frame.servoCorrection.reset();
        frame.cpuCorrectedSamples.reset();
    }

    // The decoded buffer may be shared by other copies of the frame: correct
    // a private copy.
    if (frame.sourceSamples)
        frame.samples = std::make_shared<std::vector<uint16_t>>(*frame.sourceSamples);
    if (processor->process(frame)) {
        std::lock_guard<std::mutex> queue(queueMutex_);
        lastRawPostProcessDiagnostic_.clear();
        return;
    }
    bool changed = false;
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        if (lastRawPostProcessDiagnostic_ != kCorrectionSkipped) {
            lastRawPostProcessDiagnostic_ = kCorrectionSkipped;
            changed = true;
        }
    }
    if (changed && callback)
        callback(kCorrectionSkipped);
}

void PlayerEngine::developFrame(const RawFrame& frame)
{
    const std::shared_ptr<ISPProcessor> isp = ispProcessor_.load();
    if (!isp)
        return;
    auto* gl = dynamic_cast<RawISPProcessorGL*>(isp.get());
    if (!gl) {
        isp->process(frame);
        return;
    }
    gl->processWithCorrection(frame, frame.servoCorrection);
    if (!frame.cpuCorrectedSamples)
        return;

    // The GPU result stands only when it equals the CPU result exactly.
    std::vector<uint16_t> candidate;
    const bool captured = gl->validateCalibrationReadback(candidate);
    const std::vector<uint16_t>& strict = *frame.cpuCorrectedSamples;
    size_t mismatch = 0;
    bool differs = false;
    if (captured) {
        const size_t common = std::min(candidate.size(), strict.size());
        const auto first = std::mismatch(candidate.begin(), candidate.begin() + static_cast<std::ptrdiff_t>(common),
                                         strict.begin());
        if (first.first != candidate.begin() + static_cast<std::ptrdiff_t>(common)) {
            differs = true;
            mismatch = static_cast<size_t>(first.first - candidate.begin());
        }
    }
    if (captured && !differs && candidate.size() == strict.size()) {
        LogStream(LogLevel::Info) << "RawCalibrationServo GPU candidate matched CPU strict RAW"
                                  << " frame=" << frame.frameIndex;
        return;
    }
    LogStream(LogLevel::Error) << "RawCalibrationServo GPU candidate rejected; using CPU correction"
                               << " frame=" << frame.frameIndex << " capture=" << (captured ? 1 : 0)
                               << " candidate_pixels=" << candidate.size() << " strict_pixels=" << strict.size()
                               << " mismatch_index=" << mismatch;
    RawFrame cpu = frame;
    cpu.samples = std::make_shared<std::vector<uint16_t>>(strict);
    cpu.servoCorrection.reset();
    cpu.cpuCorrectedSamples.reset();
    isp->process(cpu);
}

} // namespace korvane::core
