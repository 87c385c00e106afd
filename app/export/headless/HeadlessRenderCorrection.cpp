/*
 * Sets up one corrector from the render options, then either runs it on the frame or uses it to
 * prepare the GPU validation. The corrector is stored in the result before either step, so the
 * caller can go on using it, for instance in a benchmark.
 */
#include "app/export/headless/HeadlessRenderCorrection.h"

namespace korvane::app {

bool applyHeadlessRenderCorrection(const HeadlessRenderOptions& o, korvane::core::RawFrame& frame,
                                   int64_t frameIndex, HeadlessRenderCorrection& correction, QString* errorText)
{
    const auto fail = [errorText](const QString& text) {
        if (errorText)
            *errorText = text;
        return false;
    };
    if (!o.rawCorrection && !o.rawServoEnabled)
        return true;

    const QString calibration = o.rawCalib.trimmed();
    // Servo can work without a calibration file; only a correction without Servo insists on one.
    if (calibration.isEmpty() && !o.rawServoEnabled)
        return fail(QStringLiteral("RAW correction requires --raw-calib <file.bin>."));
    auto corrector = std::make_shared<korvane::core::CalibrationRawCorrector>();
    if (!calibration.isEmpty()) {
        std::string message;
        if (!corrector->loadCalibration(o.rawCalib.toUtf8().toStdString(), &message))
            return fail(QStringLiteral("Failed to load RAW calibration: %1").arg(QString::fromStdString(message)));
    }
    // With Servo on and no file given, the calibration part stays off even if it was asked for.
    corrector->setCorrectionEnabled(o.rawCorrection && !calibration.isEmpty());
    corrector->setServoEnabled(o.rawServoEnabled);
    corrector->setServoMode(o.rawServoMode == 2 ? 2 : (o.rawServoMode != 0 ? 1 : 0));
    corrector->setAutoIso(o.rawIsoAuto);
    if (!o.rawIsoAuto)
        corrector->setManualIso(o.rawIso);
    correction.corrector = corrector;

    if (o.servoGpuValidate)
        return prepareServoValidation(*corrector, frame, frameIndex, correction.validation, errorText);
    if (!corrector->process(frame))
        return fail(QStringLiteral("RAW correction did not process frame %1").arg(frameIndex));
    return true;
}

} // namespace korvane::app
