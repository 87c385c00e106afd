// Bad-pixel detection settings of the window: the four settings keys, the
// widgets that show them and the parameter set handed to the preview and to
// exports (always with the correction off). The window holds no raw
// corrector, so its raw-correction status and settings do nothing. GUI
// thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QCheckBox>
#include <QFrame>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include "app/ui/view/GLViewWindow.h"
#include "core/isp/RawISPProcessorGL.h"
#include "core/playback/PlayerEngine.h"

namespace {

const char* const kEnabledKey = "badPixelCorrection/enabled";
const char* const kDetectHotKey = "badPixelCorrection/detectHot";
const char* const kDetectDeadKey = "badPixelCorrection/detectDead";
const char* const kThresholdKey = "badPixelCorrection/threshold";
constexpr int kDefaultThreshold = 100;

} // namespace

void MainWindow::loadBadPixelSettings()
{
    QSettings settings;
    const bool enabled = settings.value(kEnabledKey, false).toBool();
    const bool detectHot = settings.value(kDetectHotKey, true).toBool();
    const bool detectDead = settings.value(kDetectDeadKey, true).toBool();
    // A value that is not a number reads as 0 and so becomes the minimum.
    const int threshold =
        korvane::core::clampedBadPixelThreshold(settings.value(kThresholdKey, kDefaultThreshold).toInt());

    if (QCheckBox* box = ui.checkBox_BadPixelHot) {
        const QSignalBlocker block(box);
        box->setChecked(detectHot);
    }
    if (QCheckBox* box = ui.checkBox_BadPixelDead) {
        const QSignalBlocker block(box);
        box->setChecked(detectDead);
    }
    if (QSlider* slider = ui.horizontalSlider_BadPixelThreshold) {
        const QSignalBlocker block(slider);
        slider->setValue(threshold);
    }
    if (QSpinBox* spin = ui.spinBox_BadPixelThreshold) {
        const QSignalBlocker block(spin);
        spin->setValue(threshold);
    }
    if (ui.frame_BadPixelSettings)
        ui.frame_BadPixelSettings->setVisible(enabled);
    pushBadPixelSettingsToPreview();
}

void MainWindow::saveBadPixelSettings()
{
    QSettings settings;
    settings.setValue(kEnabledKey, false);
    settings.setValue(kDetectHotKey, ui.checkBox_BadPixelHot ? ui.checkBox_BadPixelHot->isChecked() : true);
    settings.setValue(kDetectDeadKey, ui.checkBox_BadPixelDead ? ui.checkBox_BadPixelDead->isChecked() : true);
    settings.setValue(kThresholdKey,
                      ui.spinBox_BadPixelThreshold ? ui.spinBox_BadPixelThreshold->value() : kDefaultThreshold);
}

korvane::core::BadPixelCorrectionParams MainWindow::currentBadPixelParams() const
{
    korvane::core::BadPixelCorrectionParams params;
    params.enabled = false;
    params.detectHot = ui.checkBox_BadPixelHot && ui.checkBox_BadPixelHot->isChecked();
    params.detectDead = ui.checkBox_BadPixelDead && ui.checkBox_BadPixelDead->isChecked();
    params.threshold = ui.spinBox_BadPixelThreshold ? ui.spinBox_BadPixelThreshold->value() : kDefaultThreshold;
    return params;
}

void MainWindow::pushBadPixelSettingsToPreview()
{
    if (previewIsp)
        previewIsp->setBadPixelCorrectionParams(currentBadPixelParams());
    if (engine && !engine->isPlaying()) {
        engine->requestRender();
        if (glViewWindow)
            glViewWindow->requestUpdate();
    }
}

// Without a raw corrector there is no status to show and nothing to store.
void MainWindow::updateRawCorrectionStatus()
{
    if (!rawPostProcessor)
        return;
}

void MainWindow::saveRawCorrectionSettings()
{
    if (!rawPostProcessor)
        return;
}
