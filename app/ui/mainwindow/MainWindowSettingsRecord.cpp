// The settings record and the controls: writing a clip's record into the
// settings panel, reading the panel back into a record, and the playback
// speed, mode and range label read from the transport. GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <vector>

#include "app/ui/mainwindow/AdjustmentRanges.h"
#include "app/ui/mainwindow/OutputFramingRules.h"
#include "app/ui/view/GLViewWindow.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/TimeRangeBar.h"
#include "core/isp/RawISPProcessorGL.h"
#include "core/playback/PlayerEngine.h"

namespace {

using korvane::app::ui::kContrastRange;
using korvane::app::ui::kExposureRange;
using korvane::app::ui::kLightnessRange;
using korvane::app::ui::kSaturationRange;
using korvane::app::ui::kWhiteBalanceRange;
// Carries clip settings between a UiParams record, the widgets and the engine.
// applyUiParamsToControls writes with the widgets' signals blocked and applyingUiParams set, so
// filling the panel does not look like user edits; what those signals would have caused, such as
// the engine's speed and direction, it does itself. settingsSnapshot goes the other way and reads
// the widgets, with the view scale and offset added. Sliders hold whole steps and value boxes the
// finer number, so the scale factors used for writing, snapshot and preview have to stay in
// agreement.
constexpr double kMinSpeed = korvane::app::ui::kPlaybackSpeedRange.minimum;
constexpr double kMaxSpeed = korvane::app::ui::kPlaybackSpeedRange.maximum;
// A speed this close to 1 counts as normal speed.
constexpr double kSpeedEpsilon = 1.0001;

// Blocks a widget's signals for a scope; a missing widget is skipped.
std::optional<QSignalBlocker> blockIfPresent(QObject* object)
{
    if (!object)
        return std::nullopt;
    // Built in place inside the optional; the signals return to their earlier state when the
    // optional is reset or destroyed, so nested blockers do no harm.
    return std::optional<QSignalBlocker>(std::in_place, object);
}

void selectByData(QComboBox* combo, const QVariant& data)
{
    // A value that the combo does not offer selects the first entry instead of leaving the
    // previous clip's choice.
    const int index = combo->findData(data);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

} // namespace

bool MainWindow::queueTabCurrent() const
{
    return ui.tabWidget && ui.tabWidget->currentIndex() == 1;
}

// Maps the index stored in emsubFPS to a rate: 3 gives 50.0, and anything outside 0 to 6 gives
// 24.0, the rate of index 0.
double MainWindow::frameRateOfFpsIndex(int emsubFps)
{
    static constexpr double kRates[] = {24.0, 25.0, 30.0, 50.0, 60.0, 100.0, 120.0};
    if (emsubFps < 0 || emsubFps > 6)
        return 24.0;
    return kRates[emsubFps];
}

// Shows a record in the panel and passes its playback settings to the engine. Missing widgets are
// skipped, and values out of range are limited or replaced by a default.
void MainWindow::applyUiParamsToControls(const UiParams& params)
{
    // The earlier value is put back at the end, so a call nested in another one does not clear the
    // outer call's flag.
    const bool wasApplying = applyingUiParams;
    applyingUiParams = true;

    // These blockers live until the function returns, so they also cover the helpers called below.
    // Widgets missing from the list are blocked where they are written.
    std::vector<std::optional<QSignalBlocker>> blockers;
    for (QObject* o : std::initializer_list<QObject*>{
             ui.horizontalSlider_Exposure, ui.horizontalSlider_Lightness, ui.horizontalSlider_WB,
             ui.horizontalSlider_Tint, ui.horizontalSlider_Contrast, ui.horizontalSlider_Saturation,
             ui.lineEdit_Exposure, ui.lineEdit_Lightness, ui.lineEdit_WB, ui.lineEdit_Tint, ui.lineEdit_Contrast,
             ui.lineEdit_Saturation, ui.comboBox_AnamorphicDirection, ui.comboBox_AnamorphicFactor, speedToggle,
             speedSpinBox, playbackModeCombo})
        blockers.push_back(blockIfPresent(o));

    applyAdjustmentsToControls(params);

    if (ui.comboBox_FPS) {
        const QSignalBlocker block(ui.comboBox_FPS);
        // An index outside the table falls back to entry 0, in line with frameRateOfFpsIndex,
        // which feeds the engine below.
        const int fps = params.emsubFPS;
        ui.comboBox_FPS->setCurrentIndex(fps >= 1 && fps <= 6 ? fps : 0);
    }
    if (ui.comboBox_AnamorphicDirection)
        selectByData(ui.comboBox_AnamorphicDirection, params.anamorphicDirection);
    applySqueezeRatioToControls(params.anamorphicSqueezeFactor);
    if (ui.comboBox_frame_fit_rule) {
        const QSignalBlocker block(ui.comboBox_frame_fit_rule);
        selectByData(ui.comboBox_frame_fit_rule, params.fitRule);
    }
    applyOutputSizeToControls(params.outputWidth, params.outputHeight);
    if (reverseButton) {
        const QSignalBlocker block(reverseButton);
        reverseButton->setChecked(params.playbackOrder == 1);
    }

    const double speed = std::clamp(static_cast<double>(params.playbackSpeedFactor), kMinSpeed, kMaxSpeed);
    if (speedToggle && speedSpinBox) {
        // At 1.0 the toggle is off and the speed box disabled; at 1.5 the toggle is on, and the
        // box can be edited if a clip is ready and the queue tab is not current.
        const bool fast = speed > kSpeedEpsilon;
        speedToggle->setChecked(fast);
        speedSpinBox->setValue(speed);
        speedSpinBox->setReadOnly(queueTabCurrent());
        speedSpinBox->setEnabled(clipReady && !queueTabCurrent() && fast);
        // Reads the rate from comboBox_FPS, so it has to follow the index set above; the blocked
        // combo does not announce that change.
        syncTimeBarFrameRate();
    }
    // The mode comes from the window's playbackModeFallback, not from the record.
    if (playbackModeCombo)
        selectByData(playbackModeCombo, playbackModeFallback);
    // The button was set with its signals blocked, so its icon is brought up to date here.
    updateReverseButtonIcon();
    if (engine) {
        // The engine is told directly, since the blocked controls pass nothing on.
        engine->setReverse(params.playbackOrder == 1);
        engine->setPlaybackSpeedFactor(speed);
        setTargetFps(frameRateOfFpsIndex(params.emsubFPS));
    }

    applyingUiParams = wasApplying;
    updateDesqueezeControls();
}

// Writes slider and box separately, because with blocked signals neither follows the other. It
// blocks nothing itself; the caller has to.
void MainWindow::applyAdjustmentsToControls(const UiParams& params)
{
    const double exposure =
        std::clamp(static_cast<double>(params.exposureCompensation), kExposureRange.minimum, kExposureRange.maximum);
    // One slider step is 0.05: an exposure of 1.25 becomes 25, and pushAdjustmentsToPreview
    // divides by 20 again. Rounding keeps a float just below a step from dropping to the one
    // before.
    if (ui.horizontalSlider_Exposure)
        ui.horizontalSlider_Exposure->setValue(static_cast<int>(std::lround(exposure * 20.0)));
    if (ui.lineEdit_Exposure)
        ui.lineEdit_Exposure->setValue(exposure);

    const int lightness = std::clamp(params.lightness, kLightnessRange.minimum, kLightnessRange.maximum);
    if (ui.horizontalSlider_Lightness)
        ui.horizontalSlider_Lightness->setValue(lightness);
    if (ui.lineEdit_Lightness)
        ui.lineEdit_Lightness->setValue(lightness);

    const int wb = std::clamp(params.whiteBalance, kWhiteBalanceRange.minimum, kWhiteBalanceRange.maximum);
    // The slider counts in hundreds and the division drops the rest: 5650 puts it at 56, while the
    // box keeps 5650.
    if (ui.horizontalSlider_WB)
        ui.horizontalSlider_WB->setValue(wb / 100);
    if (ui.lineEdit_WB)
        ui.lineEdit_WB->setValue(wb);

    // Tenths, cut toward zero: 12.37 gives 123 on the slider, and the box receives the value
    // itself.
    if (ui.horizontalSlider_Tint)
        ui.horizontalSlider_Tint->setValue(static_cast<int>(std::trunc(params.tint * 10.0)));
    if (ui.lineEdit_Tint)
        ui.lineEdit_Tint->setValue(params.tint);

    using korvane::app::ui::IntegerRange;
    const std::tuple<QSlider*, QSpinBox*, float, IntegerRange> percents[] = {
        {ui.horizontalSlider_Contrast, ui.lineEdit_Contrast, params.contrast, kContrastRange},
        {ui.horizontalSlider_Saturation, ui.lineEdit_Saturation, params.saturation, kSaturationRange}};
    for (const auto& [slider, box, value, range] : percents) {
        // Slider and box both hold whole numbers here, so 12.6 is shown as 13.
        const int v = std::clamp(static_cast<int>(std::lround(value)), range.minimum, range.maximum);
        if (slider)
            slider->setValue(v);
        if (box)
            box->setValue(v);
    }
}

// Selects a squeeze ratio by its two-decimal text, which is the key in the combo's data and in
// customSqueezeFactors: 1.333 is looked up as 1.33. The caller blocks the combo's signals.
void MainWindow::applySqueezeRatioToControls(float factor)
{
    if (!ui.comboBox_AnamorphicFactor)
        return;
    // The same limits as in settingsSnapshot, so a ratio survives the way through the panel.
    const double clamped = std::clamp(static_cast<double>(factor), 1.0, 2.5);
    const QString text = QString::number(clamped, 'f', 2);
    // A stored ratio is kept even when it was never entered here.
    if (!customSqueezeFactors.contains(text) && !isPresetSqueezeRatio(text)) {
        customSqueezeFactors.append(text);
        saveCustomSqueezeFactors();
    }
    // Filled again before the search, so that a ratio added just now can be found.
    populateCustomRatioCombo();
    const int index = ui.comboBox_AnamorphicFactor->findData(text);
    if (index >= 0)
        ui.comboBox_AnamorphicFactor->setCurrentIndex(index);
    // Taken from the text, not from the argument, so the factor in use equals the rounded one on
    // show.
    currentSqueezeFactor = text.toFloat();
}

void MainWindow::applyOutputSizeToControls(int width, int height)
{
    std::optional<QSignalBlocker> blockCombo = blockIfPresent(ui.comboBox_frame_resolution);
    std::optional<QSignalBlocker> blockWidth = blockIfPresent(ui.spinBox_frame_width);
    std::optional<QSignalBlocker> blockHeight = blockIfPresent(ui.spinBox_frame_height);
    // Both sides must be at least 1; otherwise the size counts as unset, the spin boxes keep their
    // values and the 0x0 entry is looked for.
    const bool sized = width >= 1 && height >= 1;
    if (ui.spinBox_frame_width && ui.spinBox_frame_height && sized) {
        ui.spinBox_frame_width->setValue(width);
        ui.spinBox_frame_height->setValue(height);
    }
    updateResolutionComboLabels(false);
    if (QComboBox* combo = ui.comboBox_frame_resolution) {
        const QString value = sized ? QStringLiteral("%1x%2").arg(width).arg(height) : QStringLiteral("0x0");
        // A size such as 1920x1080 selects its own entry if there is one, else the custom entry,
        // whose numbers are already in the spin boxes. If neither is found, the first entry is
        // taken.
        int index = combo->findData(value);
        if (index < 0 && sized)
            index = combo->findData(QStringLiteral("custom"));
        combo->setCurrentIndex(index >= 0 ? index : 0);
    }
    // The blockers end here, before the custom-size row is shown or hidden.
    blockCombo.reset();
    blockWidth.reset();
    blockHeight.reset();
    updateCustomSizeVisibility();
}

// Reads the panel into a new record. The value boxes, the contrast and saturation sliders and the
// frame rate combo are read without a check and must exist; the other controls may be missing and
// then leave their fields at the record's defaults.
UiParams MainWindow::settingsSnapshot() const
{
    UiParams p;
    p.whiteBalance = ui.lineEdit_WB->value();
    p.exposureCompensation = static_cast<float>(ui.lineEdit_Exposure->value());
    p.lightness = ui.lineEdit_Lightness->value();
    p.tint = static_cast<float>(ui.lineEdit_Tint->value());
    p.contrast = static_cast<float>(ui.horizontalSlider_Contrast->value());
    p.saturation = static_cast<float>(ui.horizontalSlider_Saturation->value());
    const int fps = ui.comboBox_FPS->currentIndex();
    // A combo without a selection reports -1, which is stored as 0.
    p.emsubFPS = fps >= 0 && fps <= 6 ? fps : 0;
    if (reverseButton)
        p.playbackOrder = reverseButton->isChecked() ? 1 : 0;
    p.playbackSpeedFactor = static_cast<float>(playbackSpeedFactor());
    p.playbackMode = currentPlaybackMode();
    if (ui.comboBox_frame_fit_rule)
        p.fitRule = ui.comboBox_frame_fit_rule->currentData().toInt();
    if (ui.comboBox_frame_resolution) {
        const QString value = ui.comboBox_frame_resolution->currentData().toString();
        // The custom entry carries no size of its own, so the numbers come from the spin boxes;
        // other entries have theirs in the data string.
        if (value == QLatin1String("custom")) {
            if (ui.spinBox_frame_width && ui.spinBox_frame_height) {
                p.outputWidth = ui.spinBox_frame_width->value();
                p.outputHeight = ui.spinBox_frame_height->value();
            }
        } else {
            const auto [w, h] = korvane::app::ui::parseResolutionValue(value);
            p.outputWidth = w;
            p.outputHeight = h;
        }
    }
    if (ui.comboBox_AnamorphicDirection)
        p.anamorphicDirection = ui.comboBox_AnamorphicDirection->currentData().toInt();
    if (ui.comboBox_AnamorphicFactor) {
        bool ok = false;
        const double ratio = currentSqueezeRatioText().toDouble(&ok);
        // A ratio text that is not a number is stored as 1.0, no squeeze.
        p.anamorphicSqueezeFactor = ok ? static_cast<float>(std::clamp(ratio, 1.0, 2.5)) : 1.0f;
    }
    if (glViewWindow) {
        p.viewScale = glViewWindow->viewScale();
        const QPointF offset = glViewWindow->viewOffset();
        p.viewOffsetX = static_cast<float>(offset.x());
        p.viewOffsetY = static_cast<float>(offset.y());
    }
    return p;
}

int MainWindow::currentPlaybackMode() const
{
    if (!playbackModeCombo)
        return playbackModeFallback;
    return playbackModeCombo->currentData().toInt();
}

double MainWindow::playbackSpeedFactor() const
{
    // With the toggle off the speed is 1.0, whatever number the box still shows.
    if (!speedToggle || !speedToggle->isChecked() || !speedSpinBox)
        return 1.0;
    return std::clamp(speedSpinBox->value(), kMinSpeed, kMaxSpeed);
}

void MainWindow::applyPlaybackSpeedToEngine()
{
    if (engine)
        engine->setPlaybackSpeedFactor(playbackSpeedFactor());
}

// Start, end and total are printed as passed in; only the current frame goes through
// displayFrameNumber.
QString MainWindow::formatRangeLabel(int start, int current, int end, int total) const
{
    return QStringLiteral("[%1, %2] \u2022 Current %3 - Total %4")
        .arg(start)
        .arg(end)
        .arg(displayFrameNumber(current))
        .arg(total);
}

// The preview follows the sliders, never the text of a value box.
void MainWindow::pushAdjustmentsToPreview()
{
    if (!previewIsp)
        return;
    // Starts from the parameters in use, so the fields without a slider here keep their values.
    korvane::core::ISPParams params = previewIsp->params();
    // The limits are slider steps: -100 to 240 gives -5.0 to 12.0.
    if (ui.horizontalSlider_Exposure)
        params.exposure = static_cast<float>(std::clamp(ui.horizontalSlider_Exposure->value(), -100, 240)) / 20.0f;
    if (ui.horizontalSlider_Lightness)
        params.lightness = static_cast<float>(ui.horizontalSlider_Lightness->value());
    if (ui.horizontalSlider_WB)
        params.kelvin = ui.horizontalSlider_WB->value() * 100;
    if (ui.horizontalSlider_Tint)
        params.tint = static_cast<float>(ui.horizontalSlider_Tint->value()) / 10.0f;
    if (ui.horizontalSlider_Contrast)
        params.contrast = static_cast<float>(ui.horizontalSlider_Contrast->value());
    if (ui.horizontalSlider_Saturation)
        params.saturation = static_cast<float>(ui.horizontalSlider_Saturation->value());
    previewIsp->setParams(params);
    // A paused engine has no next frame coming that would show the change, so a render is asked
    // for.
    if (engine && !engine->isPlaying()) {
        engine->requestRender();
        if (glViewWindow)
            glViewWindow->requestUpdate();
    }
}

void MainWindow::syncTimeBarFrameRate()
{
    if (!timeRangeBar)
        return;
    double fps = 24.0;
    if (QComboBox* combo = ui.comboBox_FPS) {
        fps = combo->currentData().toDouble();
        // An entry without a usable number in its data is read from its text, keeping digits and
        // dots: "25 fps" gives 25.
        if (fps <= 0.0) {
            QString digits;
            for (const QChar c : combo->currentText())
                if (c.isDigit() || c == QLatin1Char('.'))
                    digits.append(c);
            fps = digits.toDouble();
        }
    }
    // The lower limit also catches a text without digits, which reads as 0, so the time bar never
    // gets a rate of zero.
    timeRangeBar->setFrameRate(std::max(fps, 0.1));
}
