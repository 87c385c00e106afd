// Raw corrections of PlayerEngine on the decode side: each frame keeps its
// decoded samples in sourceSamples and, with a corrector enabled, shows a
// corrected private copy.

#include "core/playback/PlayerEngine.h"

#include "core/correction/RawPostProcessor.h"

namespace korvane::core {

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

    // The decoded buffer may be shared by other copies of the frame: correct
    // a private copy.
    if (frame.sourceSamples)
        frame.samples = std::make_shared<std::vector<uint16_t>>(*frame.sourceSamples);
    if (processor->process(frame)) {
        std::lock_guard<std::mutex> queue(queueMutex_);
        lastRawPostProcessDiagnostic_.clear();
        return;
    }
    static const std::string kSkipped =
        "RAW correction skipped: frame size or Bayer pattern does not match calibration";
    bool changed = false;
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        if (lastRawPostProcessDiagnostic_ != kSkipped) {
            lastRawPostProcessDiagnostic_ = kSkipped;
            changed = true;
        }
    }
    if (changed && callback)
        callback(kSkipped);
}

} // namespace korvane::core
