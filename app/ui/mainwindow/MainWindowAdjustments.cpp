// The six image adjustments of the open clip: slider and value box in step,
// live checks of typed text, corrections when editing ends, the throttled
// hint for rejected keys, the desqueeze selectors' reactions and the speed
// sampling notice. GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "app/ui/mainwindow/AdjustmentRanges.h"
#include "app/ui/view/GLViewWindow.h"
#include "app/ui/widgets/NumberInput.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/SpeedSamplingNotice.h"
#include "app/ui/widgets/UiFormatting.h"

using korvane::app::ui::kContrastRange;
using korvane::app::ui::kCustomHeightRange;
using korvane::app::ui::kCustomWidthRange;
using korvane::app::ui::kExposureRange;
using korvane::app::ui::kLightnessRange;
using korvane::app::ui::kPlaybackSpeedRange;
using korvane::app::ui::kSaturationRange;
using korvane::app::ui::kTintRange;
using korvane::app::ui::kWhiteBalanceRange;

namespace {

constexpr int kCorrectionHintMs = 1800;
constexpr int kRejectedHintMs = 1400;
constexpr int kSpeedNoticeMs = 2200;
// Longest run of refusals that gets no new hint. It is shorter than kRejectedHintMs (1000 against
// 1400), so a key that keeps being refused renews the hint before its requested time is up.
constexpr qint64 kRejectedHintThrottleMs = 1000;
const char* const kRejectedHintProperty = "lastInputRejectedHintMs";

// "up to 1 decimal", "up to 2 decimals".
QString decimalsText(int decimals)
{
    // The singular has a string of its own because tr() is called here without a count, so it
    // could not choose a plural form itself.
    return decimals == 1 ? MainWindow::tr("up to 1 decimal") : MainWindow::tr("up to %1 decimals").arg(decimals);
}

// "Lightness must be between -100 and 100".
template <class Range>
QString rangeText(const QString& label, const Range& range)
{
    // The three-argument arg() replaces all places in one pass, so a percent sign inside a
    // translated label is not taken for a placeholder.
    return MainWindow::tr("%1 must be between %2 and %3").arg(label, range.minimumText(), range.maximumText());
}

QString exposureRangeText()
{
    return MainWindow::tr("Exposure must be between %1 and %2 EV")
        .arg(kExposureRange.minimumText(), kExposureRange.maximumText());
}

// Reads the limits back from the box, so messages built from them name the range the box enforces
// at that moment.
korvane::app::ui::IntegerRange integerRange(const QSpinBox* box)
{
    return {box->minimum(), box->maximum(), box->singleStep()};
}

// Slider positions are a value's fixed-point form: tenths of tint, hundreds
// of kelvin.
int tintSliderPosition(double tint)
{
    // Rounds halves away from zero: 2.25 becomes 22.5 and then position 23, and -2.5 becomes -25.
    // A plain cast would lose a step whenever the product landed just under a whole number.
    return static_cast<int>(std::lround(tint * 10.0));
}

// The number in a combo's text (digits and points only), as in "24 FPS".
double numberInText(const QString& text)
{
    // "23.976 FPS" gives 23.976. Text without digits, or with two points, does not convert and
    // gives 0, so a caller has to treat 0 as no number.
    QString digits;
    for (const QChar c : text)
        if (c.isDigit() || c == QLatin1Char('.'))
            digits.append(c);
    return digits.toDouble();
}

} // namespace

// Inverse of exposureSliderPosition. The position is clamped first, so one outside the slider's
// scale yields an end of the range. With 20 steps per unit, position 7 is 0.35 EV.
float MainWindow::exposureFromSlider(int position)
{
    const int clamped = std::clamp(position, kExposureRange.minimumPosition(), kExposureRange.maximumPosition());
    return static_cast<float>(clamped) / static_cast<float>(kExposureRange.stepsPerUnit());
}

// Clamping comes before the scaling, so the product stays within the slider's positions. Rounding
// then picks the nearest step: with 20 steps per unit, 1.23 EV gives 24.6 and so position 25.
// Running the result through exposureFromSlider snaps any exposure to the grid, here to 1.25, and
// both the live check and the end of editing rely on that.
int MainWindow::exposureSliderPosition(float ev)
{
    const float clamped =
        std::clamp(ev, static_cast<float>(kExposureRange.minimum), static_cast<float>(kExposureRange.maximum));
    return static_cast<int>(std::lroundf(clamped * static_cast<float>(kExposureRange.stepsPerUnit())));
}

// Gives a value box its common look and input behaviour. Ranges and signal connections are set by
// the caller; a null box is ignored.
void MainWindow::setupAdjustmentSpinBox(QAbstractSpinBox* box)
{
    if (!box)
        return;
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        // QWidget::setStyle does not take ownership, so the style is parented to the box and goes
        // away with it.
        fusion->setParent(box);
        box->setStyle(fusion);
    }
    box->setButtonSymbols(QAbstractSpinBox::PlusMinus);
    box->setAccelerated(true);
    // Without keyboard tracking valueChanged stays silent while the user types, so half-typed
    // numbers do not reach the clip. Live feedback comes from textEdited instead, see
    // connectAdjustmentInput.
    box->setKeyboardTracking(false);
    // When editing ends on text that is not acceptable, the box takes the nearest value rather
    // than going back to the previous one.
    box->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    box->setAlignment(Qt::AlignCenter);
    box->setWrapping(false);
    box->setFrame(false);
    box->setAttribute(Qt::WA_Hover, true);
    box->installEventFilter(this);
    if (QLineEdit* edit = spinBoxLineEdit(box)) {
        edit->setFrame(false);
        edit->setAlignment(Qt::AlignCenter);
        edit->setTextMargins(0, 0, 0, 0);
        edit->setAttribute(Qt::WA_Hover, false);
        // The inner line edit is a widget of its own and receives its own events, so the filter on
        // the box alone would miss them.
        edit->installEventFilter(this);
    }
}

// Configures the boxes first and connects their valueChanged signals afterwards. setRange can move
// a box's current value and emit valueChanged, and with this order that does not reach the
// follow-ups connected below and write into the open clip.
void MainWindow::setupSettingsInputValidation()
{
    const std::pair<QDoubleSpinBox*, korvane::app::ui::DecimalRange> decimals[] = {
        {ui.lineEdit_Exposure, kExposureRange},
        {ui.lineEdit_Tint, kTintRange},
    };
    for (const auto& [box, range] : decimals) {
        if (!box)
            continue;
        // The C locale makes the point the decimal separator whatever the system language is,
        // which matches the QLocale::c() parsing used when the text is checked and committed.
        box->setLocale(QLocale::c());
        // Decimals are set before step and range because QDoubleSpinBox rounds its limits to the
        // decimals in force.
        box->setDecimals(range.decimals);
        box->setSingleStep(range.step);
        box->setRange(range.minimum, range.maximum);
    }
    const std::pair<QSpinBox*, korvane::app::ui::IntegerRange> integers[] = {
        {ui.lineEdit_Lightness, kLightnessRange},
        {ui.lineEdit_WB, kWhiteBalanceRange},
        {ui.lineEdit_Contrast, kContrastRange},
        {ui.lineEdit_Saturation, kSaturationRange},
    };
    for (const auto& [box, range] : integers) {
        if (!box)
            continue;
        box->setSingleStep(range.step);
        box->setRange(range.minimum, range.maximum);
    }
    const QList<QAbstractSpinBox*> inputs = {ui.lineEdit_Exposure, ui.lineEdit_Lightness, ui.lineEdit_WB,
                                              ui.lineEdit_Tint,     ui.lineEdit_Contrast,  ui.lineEdit_Saturation};
    // Missing boxes need no check here: setupAdjustmentSpinBox returns on null, and
    // connectAdjustmentInput finds no line edit for null and returns too.
    for (QAbstractSpinBox* box : inputs) {
        setupAdjustmentSpinBox(box);
        connectAdjustmentInput(box);
    }

    if (QDoubleSpinBox* box = ui.lineEdit_Exposure)
        connect(box, &QDoubleSpinBox::valueChanged, this, [this](double v) {
            const float ev = static_cast<float>(v);
            adjustmentFollowUp(ui.horizontalSlider_Exposure, exposureSliderPosition(ev),
                               [ev](ExportItem& item) { item.uiParams.exposureCompensation = ev; });
        });
    if (QSpinBox* box = ui.lineEdit_Lightness)
        connect(box, &QSpinBox::valueChanged, this, [this](int v) {
            adjustmentFollowUp(ui.horizontalSlider_Lightness, v,
                               [v](ExportItem& item) { item.uiParams.lightness = v; });
        });
    if (QSpinBox* box = ui.lineEdit_WB)
        connect(box, &QSpinBox::valueChanged, this, [this](int v) {
            // The slider counts hundreds of kelvin, so 5600 puts it at 56. The division cuts off:
            // 5650 gives 56 here while the item gets 5650, until on_lineEdit_WB_editingFinished
            // rounds both to the 100 K grid.
            adjustmentFollowUp(ui.horizontalSlider_WB, v / 100,
                               [v](ExportItem& item) { item.uiParams.whiteBalance = v; });
        });
    if (QDoubleSpinBox* box = ui.lineEdit_Tint)
        connect(box, &QDoubleSpinBox::valueChanged, this, [this](double v) {
            const float tint = static_cast<float>(v);
            adjustmentFollowUp(ui.horizontalSlider_Tint, tintSliderPosition(v),
                               [tint](ExportItem& item) { item.uiParams.tint = tint; });
        });
    if (QSpinBox* box = ui.lineEdit_Contrast)
        connect(box, &QSpinBox::valueChanged, this, [this](int v) {
            adjustmentFollowUp(ui.horizontalSlider_Contrast, v,
                               [v](ExportItem& item) { item.uiParams.contrast = static_cast<float>(v); });
        });
    if (QSpinBox* box = ui.lineEdit_Saturation)
        connect(box, &QSpinBox::valueChanged, this, [this](int v) {
            adjustmentFollowUp(ui.horizontalSlider_Saturation, v,
                               [v](ExportItem& item) { item.uiParams.saturation = static_cast<float>(v); });
        });

    // Keys and clicks on the groove step a slider without dragging it: the
    // new position applies as a drag's does.
    for (QSlider* slider : {ui.horizontalSlider_Exposure, ui.horizontalSlider_Lightness, ui.horizontalSlider_WB,
                            ui.horizontalSlider_Tint, ui.horizontalSlider_Contrast, ui.horizontalSlider_Saturation}) {
        if (!slider)
            continue;
        // When actionTriggered is emitted, sliderPosition() already holds the new position while
        // value() still holds the old one, hence the choice of getter. SliderMove is left out
        // because dragging is handled by the sliderMoved slots.
        connect(slider, &QAbstractSlider::actionTriggered, this, [this, slider](int action) {
            if (action != QAbstractSlider::SliderNoAction && action != QAbstractSlider::SliderMove)
                applySettingsSliderValue(slider, slider->sliderPosition());
        });
    }

    if (QComboBox* direction = ui.comboBox_AnamorphicDirection)
        connect(direction, &QComboBox::currentIndexChanged, this, &MainWindow::onAnamorphicDirectionChanged);
    if (QComboBox* factor = ui.comboBox_AnamorphicFactor)
        connect(factor, &QComboBox::currentIndexChanged, this, &MainWindow::onAnamorphicFactorSelected);
}

void MainWindow::connectAdjustmentInput(QAbstractSpinBox* box)
{
    QLineEdit* edit = spinBoxLineEdit(box);
    if (!edit)
        return;
    // textEdited reports the user's edits and not setText(), so values written by the program do
    // not start a check. inputRejected reports keys the line edit refused, which leave the text
    // unchanged and so cause no textEdited.
    connect(edit, &QLineEdit::textEdited, this, [this, box] { validateSettingsInput(box); });
    connect(edit, &QLineEdit::inputRejected, this, [this, box] { showInputRejectedHint(box); });
}

// A value box changed: its slider follows (without running the slider's own
// slot), then the clip's state and the preview.
void MainWindow::adjustmentFollowUp(QSlider* slider, int position, const std::function<void(ExportItem&)>& modifier)
{
    // Does nothing while settings are being committed or loaded into the controls, or while the
    // queue tab is current, so value changes made by the program in those phases are not written
    // back to the active item.
    if (settingsCommitInProgress || applyingUiParams || queueTabCurrent())
        return;
    if (slider) {
        // The earlier blocking state is restored rather than simply cleared, so a caller that had
        // already blocked the slider keeps it blocked.
        const bool wasBlocked = slider->blockSignals(true);
        slider->setValue(position);
        slider->blockSignals(wasBlocked);
    }
    applyToActiveQueueItem(modifier);
    syncCurrentFileState();
    updatePreviewAspect();
    pushAdjustmentsToPreview();
    if (glViewWindow)
        glViewWindow->requestUpdate();
}

// After a slider wrote its value into the value box.
void MainWindow::sliderMovedFollowUp(const std::function<void(ExportItem&)>& modifier)
{
    // Setting the value box normally emits valueChanged, and adjustmentFollowUp has then done this
    // work once. It is repeated because the box stays silent when its value did not change, and
    // because the box may not exist.
    applyToActiveQueueItem(modifier);
    syncCurrentFileState();
    pushAdjustmentsToPreview();
    if (glViewWindow)
        glViewWindow->requestUpdate();
}

// The slider is the source here: its position becomes a value, the box shows it and the item
// stores it. The other five sliderMoved slots follow the same path and differ in the conversion.
void MainWindow::on_horizontalSlider_Exposure_sliderMoved(int position)
{
    if (queueTabCurrent())
        return;
    const float ev = exposureFromSlider(position);
    if (ui.lineEdit_Exposure)
        ui.lineEdit_Exposure->setValue(ev);
    sliderMovedFollowUp([ev](ExportItem& item) { item.uiParams.exposureCompensation = ev; });
}

// Applies the final position once more through the moved slot, so a press and release without any
// movement is committed as well.
void MainWindow::on_horizontalSlider_Exposure_sliderReleased()
{
    if (ui.horizontalSlider_Exposure)
        on_horizontalSlider_Exposure_sliderMoved(ui.horizontalSlider_Exposure->value());
}

void MainWindow::on_horizontalSlider_Lightness_sliderMoved(int position)
{
    if (queueTabCurrent())
        return;
    if (ui.lineEdit_Lightness)
        ui.lineEdit_Lightness->setValue(position);
    sliderMovedFollowUp([position](ExportItem& item) { item.uiParams.lightness = position; });
}

void MainWindow::on_horizontalSlider_Lightness_sliderReleased()
{
    if (ui.horizontalSlider_Lightness)
        on_horizontalSlider_Lightness_sliderMoved(ui.horizontalSlider_Lightness->value());
}

void MainWindow::on_horizontalSlider_WB_sliderMoved(int position)
{
    if (queueTabCurrent())
        return;
    // Slider steps are hundreds of kelvin: position 56 is 5600 K.
    const int kelvin = position * 100;
    if (ui.lineEdit_WB)
        ui.lineEdit_WB->setValue(kelvin);
    sliderMovedFollowUp([kelvin](ExportItem& item) { item.uiParams.whiteBalance = kelvin; });
}

void MainWindow::on_horizontalSlider_WB_sliderReleased()
{
    if (ui.horizontalSlider_WB)
        on_horizontalSlider_WB_sliderMoved(ui.horizontalSlider_WB->value());
}

void MainWindow::on_horizontalSlider_Tint_sliderMoved(int position)
{
    if (queueTabCurrent())
        return;
    // Slider steps are tenths: position -25 is a tint of -2.5.
    const float tint = static_cast<float>(position) / 10.0f;
    if (ui.lineEdit_Tint)
        ui.lineEdit_Tint->setValue(tint);
    sliderMovedFollowUp([tint](ExportItem& item) { item.uiParams.tint = tint; });
}

void MainWindow::on_horizontalSlider_Tint_sliderReleased()
{
    if (ui.horizontalSlider_Tint)
        on_horizontalSlider_Tint_sliderMoved(ui.horizontalSlider_Tint->value());
}

void MainWindow::on_horizontalSlider_Contrast_sliderMoved(int position)
{
    if (queueTabCurrent())
        return;
    if (ui.lineEdit_Contrast)
        ui.lineEdit_Contrast->setValue(position);
    sliderMovedFollowUp([position](ExportItem& item) { item.uiParams.contrast = static_cast<float>(position); });
}

void MainWindow::on_horizontalSlider_Contrast_sliderReleased()
{
    if (ui.horizontalSlider_Contrast)
        on_horizontalSlider_Contrast_sliderMoved(ui.horizontalSlider_Contrast->value());
}

void MainWindow::on_horizontalSlider_Saturation_sliderMoved(int position)
{
    if (queueTabCurrent())
        return;
    if (ui.lineEdit_Saturation)
        ui.lineEdit_Saturation->setValue(position);
    sliderMovedFollowUp([position](ExportItem& item) { item.uiParams.saturation = static_cast<float>(position); });
}

void MainWindow::on_horizontalSlider_Saturation_sliderReleased()
{
    if (ui.horizontalSlider_Saturation)
        on_horizontalSlider_Saturation_sliderMoved(ui.horizontalSlider_Saturation->value());
}

// Editing finished: the typed value is brought onto the slider's range and
// grid; a changed or unreadable value says what it became.

void MainWindow::finishAdjustmentEdit(const std::function<void(ExportItem&)>& modifier)
{
    // Runs after box and slider hold the corrected value. The item is written even when the box
    // did not change, so it ends up with the value on the grid and not with one that an earlier
    // valueChanged stored.
    applyToActiveQueueItem(modifier);
    syncCurrentFileState();
    pushAdjustmentsToPreview();
    if (glViewWindow)
        glViewWindow->requestUpdate();
}

// The spin box interprets its text before it emits editingFinished, so adjustmentFollowUp may
// already have stored the value off the grid. This slot replaces it with the one on the grid. When
// repeatsCommittedEdit reports true, it returns before anything is written or hinted.
void MainWindow::on_lineEdit_Exposure_editingFinished()
{
    QDoubleSpinBox* box = ui.lineEdit_Exposure;
    if (queueTabCurrent() || !box || repeatsCommittedEdit(box))
        return;
    bool valid = false;
    float typed = QLocale::c().toFloat(box->cleanText().trimmed(), &valid);
    // Unreadable text falls back to the slider's position, the last value known to be on the grid.
    // Without a slider the failed conversion leaves 0, which is then clamped like typed input.
    if (!valid && ui.horizontalSlider_Exposure)
        typed = exposureFromSlider(ui.horizontalSlider_Exposure->value());
    const int position = exposureSliderPosition(typed);
    const float value = exposureFromSlider(position);
    // The tolerance absorbs float noise from scaling and dividing, so a value already on the grid
    // does not count as corrected. With steps of 0.05, 1.23 becomes 1.25 and gets the hint, while
    // 1.25 does not.
    if (!valid || std::fabs(value - typed) > 0.0001f) {
        box->setValue(value);
        showSettingsInputHint(box, tr("Adjusted to a valid Exposure value: %1 EV").arg(value, 0, 'f', 2), false,
                              kCorrectionHintMs);
    } else {
        hideInputHint(box);
    }
    setInputState(box, QString());
    // QSlider::setValue emits valueChanged but neither sliderMoved nor actionTriggered, so this
    // does not run the handlers for dragging and stepping.
    if (ui.horizontalSlider_Exposure)
        ui.horizontalSlider_Exposure->setValue(position);
    // Also reached when the text was accepted: the box is then set to the grid value, so box,
    // slider and item agree. Setting an equal value emits no valueChanged.
    box->setValue(value);
    finishAdjustmentEdit([value](ExportItem& item) { item.uiParams.exposureCompensation = value; });
}

// Lightness, contrast and saturation: integers in the box's range.
int MainWindow::finishIntegerEdit(QSpinBox* box, QSlider* slider, const QString& hintFormat)
{
    // Text that is no decimal integer, or too large for int, leaves valid false and takes the
    // slider's value, or 0 without a slider. Even then the value counts as a correction and gets
    // the hint.
    bool valid = false;
    int typed = box->cleanText().trimmed().toInt(&valid, 10);
    if (!valid && slider)
        typed = slider->value();
    // Uses the box's own limits: in a box from -100 to 100 a typed 150 becomes 100, and the hint
    // names 100.
    const int value = std::clamp(typed, box->minimum(), box->maximum());
    if (valid && typed == value) {
        hideInputHint(box);
    } else {
        box->setValue(value);
        showSettingsInputHint(box, hintFormat.arg(value), false, kCorrectionHintMs);
    }
    setInputState(box, QString());
    if (slider)
        slider->setValue(value);
    box->setValue(value);
    return value;
}

void MainWindow::on_lineEdit_Lightness_editingFinished()
{
    if (queueTabCurrent() || !ui.lineEdit_Lightness || repeatsCommittedEdit(ui.lineEdit_Lightness))
        return;
    // The hint is passed as a whole translated sentence with its %1 still open; finishIntegerEdit
    // fills in the value it settled on.
    const int v = finishIntegerEdit(ui.lineEdit_Lightness, ui.horizontalSlider_Lightness,
                                    tr("Adjusted to a valid Lightness value: %1"));
    finishAdjustmentEdit([v](ExportItem& item) { item.uiParams.lightness = v; });
}

void MainWindow::on_lineEdit_Contrast_editingFinished()
{
    if (queueTabCurrent() || !ui.lineEdit_Contrast || repeatsCommittedEdit(ui.lineEdit_Contrast))
        return;
    const int v = finishIntegerEdit(ui.lineEdit_Contrast, ui.horizontalSlider_Contrast,
                                    tr("Adjusted to a valid Contrast value: %1"));
    finishAdjustmentEdit([v](ExportItem& item) { item.uiParams.contrast = static_cast<float>(v); });
}

void MainWindow::on_lineEdit_Saturation_editingFinished()
{
    if (queueTabCurrent() || !ui.lineEdit_Saturation || repeatsCommittedEdit(ui.lineEdit_Saturation))
        return;
    const int v = finishIntegerEdit(ui.lineEdit_Saturation, ui.horizontalSlider_Saturation,
                                    tr("Adjusted to a valid Saturation value: %1"));
    finishAdjustmentEdit([v](ExportItem& item) { item.uiParams.saturation = static_cast<float>(v); });
}

void MainWindow::on_lineEdit_WB_editingFinished()
{
    QSpinBox* box = ui.lineEdit_WB;
    if (queueTabCurrent() || !box || repeatsCommittedEdit(box))
        return;
    bool valid = false;
    int typed = box->cleanText().trimmed().toInt(&valid, 10);
    // The slider holds hundreds, so its value is scaled back to kelvin before it goes through the
    // same clamping and rounding as typed text.
    if (!valid && ui.horizontalSlider_WB)
        typed = ui.horizontalSlider_WB->value() * 100;
    // Clamping precedes rounding, and the result stays inside the range as long as both limits are
    // multiples of 100. Dividing by 100.0 keeps the fraction for lround: 5680 gives 56.8 and so
    // 57, or 5700 K, where integer division would give 56.
    const int clamped = std::clamp(typed, kWhiteBalanceRange.minimum, kWhiteBalanceRange.maximum);
    const int position = static_cast<int>(std::lround(clamped / 100.0));
    const int kelvin = position * 100;
    if (valid && typed == kelvin) {
        hideInputHint(box);
    } else {
        // This emits valueChanged when the kelvin value differs, and adjustmentFollowUp then moves
        // the slider too; a multiple of 100 divides without a remainder there.
        box->setValue(kelvin);
        showSettingsInputHint(box, tr("Adjusted to the nearest 100K white balance: %1K").arg(kelvin), false,
                              kCorrectionHintMs);
    }
    setInputState(box, QString());
    if (ui.horizontalSlider_WB)
        ui.horizontalSlider_WB->setValue(position);
    finishAdjustmentEdit([kelvin](ExportItem& item) { item.uiParams.whiteBalance = kelvin; });
}

void MainWindow::on_lineEdit_Tint_editingFinished()
{
    QDoubleSpinBox* box = ui.lineEdit_Tint;
    if (queueTabCurrent() || !box || repeatsCommittedEdit(box))
        return;
    bool valid = false;
    float typed = QLocale::c().toFloat(box->cleanText().trimmed(), &valid);
    if (!valid && ui.horizontalSlider_Tint)
        typed = static_cast<float>(ui.horizontalSlider_Tint->value()) / 10.0f;
    const float clamped =
        std::clamp(typed, static_cast<float>(kTintRange.minimum), static_cast<float>(kTintRange.maximum));
    // Snaps to tenths by way of the slider position: 3.27 gives 32.7, position 33 and the value
    // 3.3. The difference of 0.03 exceeds the tolerance below, so the correction is announced;
    // float noise stays under it.
    const int position = static_cast<int>(std::roundf(clamped * 10.0f));
    const float value = static_cast<float>(position) / 10.0f;
    if (!valid || std::fabs(value - typed) > 0.001f) {
        box->setValue(value);
        showSettingsInputHint(box, tr("Adjusted to a valid CC value: %1").arg(value, 0, 'f', 1), false,
                              kCorrectionHintMs);
    } else {
        hideInputHint(box);
    }
    setInputState(box, QString());
    if (ui.horizontalSlider_Tint)
        ui.horizontalSlider_Tint->setValue(position);
    finishAdjustmentEdit([value](ExportItem& item) { item.uiParams.tint = value; });
}

// Inputs and their hints.

bool MainWindow::isSettingsInput(const QObject* object) const
{
    // Must come before the search: inputs that do not exist are null entries in the list, and a
    // null object would match one of them.
    if (!object)
        return false;
    const QObject* inputs[] = {ui.lineEdit_Exposure, ui.lineEdit_Lightness, ui.lineEdit_WB,
                               ui.lineEdit_Tint,     ui.lineEdit_Contrast,  ui.lineEdit_Saturation,
                               ui.spinBox_frame_width, ui.spinBox_frame_height, speedSpinBox};
    return std::find(std::begin(inputs), std::end(inputs), object) != std::end(inputs);
}

QAbstractSpinBox* MainWindow::settingsInputForWidget(QObject* object) const
{
    // Starts at the object itself and climbs through its parents, so both a box and the line edit
    // inside it lead to the box. Spin boxes outside the list of settings inputs are passed over,
    // and an object that is no widget gives null.
    for (QWidget* w = qobject_cast<QWidget*>(object); w; w = w->parentWidget()) {
        if (auto* box = qobject_cast<QAbstractSpinBox*>(w); box && isSettingsInput(box))
            return box;
    }
    return nullptr;
}

QLineEdit* MainWindow::spinBoxLineEdit(QObject* spinBox)
{
    // QAbstractSpinBox::lineEdit() is protected, so the editor is looked up as a child object
    // instead.
    return spinBox ? spinBox->findChild<QLineEdit*>() : nullptr;
}

void MainWindow::setSpinBoxEditText(QAbstractSpinBox* spinBox, const QString& text)
{
    if (QLineEdit* edit = spinBoxLineEdit(spinBox))
        edit->setText(text);
}

void MainWindow::setInputHovered(QWidget* input, bool hovered)
{
    if (!input)
        return;
    // The validity test lets a first call with false through, so the property gets defined. Later
    // calls with an unchanged state return early and save the restyling.
    const QVariant current = input->property("hovered");
    if (current.isValid() && current.toBool() == hovered)
        return;
    input->setProperty("hovered", hovered);
    // A style sheet does not re-evaluate selectors on a dynamic property by itself; unpolishing
    // and polishing makes the new value of "hovered" take effect.
    input->style()->unpolish(input);
    input->style()->polish(input);
    input->update();
}

QString MainWindow::settingsInputHintText(const QObject* input)
{
    if (!input)
        return QString();
    // Inputs are recognised by object name, so renaming a widget without changing the name here
    // leaves it with an empty hint.
    const QString name = input->objectName();
    if (name == QLatin1String("lineEdit_Exposure"))
        return tr("Exposure: %1 to %2, %3 steps, %4")
            .arg(kExposureRange.minimumText(), kExposureRange.maximumText(), kExposureRange.stepText(),
                 decimalsText(kExposureRange.decimals));
    if (name == QLatin1String("lineEdit_WB"))
        return tr("WB/K: %1-%2, %3K steps, digits only (up to %4)")
            .arg(kWhiteBalanceRange.minimumText(), kWhiteBalanceRange.maximumText(), kWhiteBalanceRange.stepText())
            .arg(kWhiteBalanceRange.digits());
    if (name == QLatin1String("lineEdit_Tint"))
        return tr("CC: %1 to %2, %3")
            .arg(kTintRange.minimumText(), kTintRange.maximumText(), decimalsText(kTintRange.decimals));
    if (name == QLatin1String("playbackSpeedSpinBox"))
        return tr("Speed: number from %1x to %2x, %3")
            .arg(kPlaybackSpeedRange.minimumText(), kPlaybackSpeedRange.maximumText(),
                 decimalsText(kPlaybackSpeedRange.decimals));
    const struct {
        const char* name;
        const char* format;
        korvane::app::ui::IntegerRange range;
    } integers[] = {
        {"lineEdit_Lightness", QT_TR_NOOP("Lightness: %1 to %2, integers only"), kLightnessRange},
        {"lineEdit_Contrast", QT_TR_NOOP("Contrast: %1 to %2, integers only"), kContrastRange},
        {"lineEdit_Saturation", QT_TR_NOOP("Saturation: %1 to %2, integers only"), kSaturationRange},
        {"spinBox_frame_width", QT_TR_NOOP("Width: even integer from %1 to %2 pixels"), kCustomWidthRange},
        {"spinBox_frame_height", QT_TR_NOOP("Height: even integer from %1 to %2 pixels"), kCustomHeightRange},
    };
    // QT_TR_NOOP only marks the formats in the table for translation; the translated text is
    // fetched here, when the hint is needed.
    for (const auto& entry : integers)
        if (name == QLatin1String(entry.name))
            return tr(entry.format).arg(entry.range.minimumText(), entry.range.maximumText());
    return QString();
}

// What the typed text of an input deserves: a state ("", "warning",
// "error") and the message of the hint.
QString MainWindow::validationMessage(QAbstractSpinBox* input, const QString& text, QString* state,
                                      bool* isError) const
{
    *state = QString();
    *isError = false;
    // The format hint is the default message. Branches that can name a range or a rounding replace
    // it with something more precise.
    const QString hint = settingsInputHintText(input);
    auto error = [&](const QString& message) {
        *state = QStringLiteral("error");
        *isError = true;
        return message;
    };
    // An empty box is a normal stage of retyping a number, so it is a warning with the format hint
    // and not an error.
    if (text.isEmpty()) {
        *state = QStringLiteral("warning");
        return hint;
    }
    const QLocale c = QLocale::c();
    bool ok = false;
    // A number outside the range is named by its range below; other text
    // the box cannot take gets the format hint.
    QString number = text;
    if (input == speedSpinBox && number.endsWith(QLatin1Char('x')))
        number.chop(1);
    korvane::app::ui::parseNumberText(number, &ok);
    if (!input->hasAcceptableInput() && !ok)
        return error(hint);

    // The speed may be typed with its unit: "1.5x" is checked as 1.5. A single trailing x is
    // removed, so "1.5xx" does not convert and is an error.
    if (input == speedSpinBox) {
        QString number = text;
        if (number.endsWith(QLatin1Char('x')))
            number.chop(1);
        const double v = c.toDouble(number.trimmed(), &ok);
        return (!ok || v < kPlaybackSpeedRange.minimum || v > kPlaybackSpeedRange.maximum) ? error(hint) : QString();
    }
    // Sizes have to be even as well as in range: 1921 leaves a remainder of 1 and gets the format
    // hint, which states that rule.
    if (input == ui.spinBox_frame_width || input == ui.spinBox_frame_height) {
        auto* box = static_cast<QSpinBox*>(input);
        const int v = text.toInt(&ok, 10);
        return (!ok || v < box->minimum() || v > box->maximum() || v % 2 != 0) ? error(hint) : QString();
    }
    if (input == ui.lineEdit_Exposure) {
        const double b = c.toDouble(text, &ok);
        if (b < kExposureRange.minimum || b > kExposureRange.maximum)
            return error(exposureRangeText());
        // Previews what the end of editing will do by using the same two conversions. With steps
        // of 0.05, 1.23 is announced as 1.25. The small tolerance is needed because q is a float
        // and b a double, so equal decimals can differ slightly.
        const float q = exposureFromSlider(exposureSliderPosition(static_cast<float>(b)));
        if (std::fabs(q - b) > 0.0001) {
            *state = QStringLiteral("warning");
            return tr("Will round to the nearest 0.05 EV: %1").arg(q, 0, 'f', 2);
        }
        return QString();
    }
    if (input == ui.lineEdit_WB) {
        const int b = text.toInt(&ok, 10);
        if (b < kWhiteBalanceRange.minimum || b > kWhiteBalanceRange.maximum)
            return error(tr("White balance must be between %1K and %2K")
                             .arg(kWhiteBalanceRange.minimumText(), kWhiteBalanceRange.maximumText()));
        // The same rounding as in on_lineEdit_WB_editingFinished, so the value announced is the
        // one the box will get: 5650 is announced as 5700. Change both together.
        const int rounded = static_cast<int>(std::lround(b / 100.0)) * 100;
        if (rounded != b) {
            *state = QStringLiteral("warning");
            return tr("Will round to the nearest 100K: %1K").arg(rounded);
        }
        return QString();
    }
    if (input == ui.lineEdit_Tint) {
        const double b = c.toDouble(text, &ok);
        return (b < kTintRange.minimum || b > kTintRange.maximum) ? error(rangeText(tr("CC"), kTintRange))
                                                                  : QString();
    }
    const std::pair<QAbstractSpinBox*, const char*> integers[] = {{ui.lineEdit_Lightness, QT_TR_NOOP("Lightness")},
                                                                  {ui.lineEdit_Contrast, QT_TR_NOOP("Contrast")},
                                                                  {ui.lineEdit_Saturation, QT_TR_NOOP("Saturation")}};
    for (const auto& [box, label] : integers) {
        if (input != box)
            continue;
        const auto* spin = static_cast<const QSpinBox*>(box);
        const int v = text.toInt(&ok, 10);
        return (v < spin->minimum() || v > spin->maximum()) ? error(rangeText(tr(label), integerRange(spin)))
                                                            : QString();
    }
    return QString();
}

void MainWindow::validateSettingsInput(QAbstractSpinBox* input)
{
    if (!isSettingsInput(input))
        return;
    // Reads the raw editor text, since that is what the user sees while typing; the box's value is
    // not updated until the edit is committed.
    QLineEdit* edit = spinBoxLineEdit(input);
    const QString text = (edit ? edit->text() : input->text()).trimmed();
    QString state;
    bool isError = false;
    const QString message = validationMessage(input, text, &state, &isError);
    // The speed box has its state cleared whatever the check found; its problems show in the hint
    // alone.
    setInputState(input, input == speedSpinBox ? QString() : state);
    // Focus may be reported by the box or by its inner editor, so both are asked. A message for an
    // input without focus is dropped and its hint hidden.
    const bool focused = input->hasFocus() || (edit && edit->hasFocus());
    if (message.isEmpty() || !focused)
        hideInputHint(input);
    else
        showSettingsInputHint(input, message, isError, 0);
}

void MainWindow::showInputRejectedHint(QAbstractSpinBox* input)
{
    if (!input)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The time of the last hint is kept on the input itself, so each box is throttled separately.
    // A box without the property reads as 0 and shows its hint at once. Refusals 400 or 999 ms
    // after a hint are dropped, one after 1000 ms is shown; dropped ones do not move the time.
    if (now - input->property(kRejectedHintProperty).toLongLong() < kRejectedHintThrottleMs)
        return;
    input->setProperty(kRejectedHintProperty, now);
    showSettingsInputHint(input, rejectedKeyHint(input), true, kRejectedHintMs);
}

// The hint names the rule that refused the key: a character that is no part
// of a number, one decimal too many, or a whole digit that no value in range
// has.
QString MainWindow::rejectedKeyHint(QAbstractSpinBox* input) const
{
    using korvane::app::ui::InputRefusal;
    // Reads the refusal recorded for this input, which selects the message below. White balance is
    // answered first with one text, whatever the reason was.
    const InputRefusal refusal = korvane::app::ui::lastInputRefusal(input);
    if (input == ui.lineEdit_WB)
        return tr("WB/K only accepts up to %1 digits (%2-%3)")
            .arg(kWhiteBalanceRange.digits())
            .arg(kWhiteBalanceRange.minimumText(), kWhiteBalanceRange.maximumText());
    // A decimal input names itself for a key that is no part of a number.
    const std::pair<const QAbstractSpinBox*, const char*> labels[] = {
        {speedSpinBox, QT_TR_NOOP("Speed")}, {ui.lineEdit_Exposure, QT_TR_NOOP("Exposure")},
        {ui.lineEdit_Tint, QT_TR_NOOP("CC")}};
    for (const auto& [box, label] : labels) {
        if (input != box || refusal != InputRefusal::Character)
            continue;
        const auto* decimal = static_cast<const QDoubleSpinBox*>(input);
        // Limits and decimals come from the box, so the text matches what it currently accepts.
        // Refusals for other reasons skip this loop and go on to the range and rule messages.
        return korvane::app::ui::numberRefusalText(
            tr(label), {decimal->decimals(), decimal->minimum(), decimal->maximum()}, refusal);
    }
    // Otherwise: the range for a whole digit too many, the rule for the rest.
    const bool digits = refusal == InputRefusal::Digits;
    if (input == speedSpinBox)
        return tr("Speed accepts %1x to %2x with %3")
            .arg(kPlaybackSpeedRange.minimumText(), kPlaybackSpeedRange.maximumText(),
                 decimalsText(kPlaybackSpeedRange.decimals));
    if (input == ui.lineEdit_Exposure)
        return digits ? exposureRangeText()
                      : tr("Exposure supports %1 to %2 with %3")
                            .arg(kExposureRange.minimumText(), kExposureRange.maximumText(),
                                 decimalsText(kExposureRange.decimals));
    if (input == ui.lineEdit_Tint)
        return digits ? rangeText(tr("CC"), kTintRange)
                      : tr("CC supports %1 to %2 with %3")
                            .arg(kTintRange.minimumText(), kTintRange.maximumText(),
                                 decimalsText(kTintRange.decimals));
    const std::pair<const QAbstractSpinBox*, const char*> integers[] = {
        {ui.lineEdit_Lightness, QT_TR_NOOP("Lightness")},
        {ui.lineEdit_Contrast, QT_TR_NOOP("Contrast")},
        {ui.lineEdit_Saturation, QT_TR_NOOP("Saturation")}};
    for (const auto& [box, label] : integers) {
        if (input != box)
            continue;
        const korvane::app::ui::IntegerRange range = integerRange(static_cast<const QSpinBox*>(input));
        return digits ? rangeText(tr(label), range)
                      : tr("%1 only accepts integers from %2 to %3")
                            .arg(tr(label), range.minimumText(), range.maximumText());
    }
    // The custom width and height boxes match none of the branches above and get an empty text.
    return QString();
}

// The desqueeze selectors.

void MainWindow::onAnamorphicDirectionChanged(int /*index*/)
{
    if (settingsCommitInProgress || applyingUiParams || queueTabCurrent())
        return;
    // The direction is the integer stored with the combo's entry, not the entry's index, so
    // entries can be reordered without changing what a clip stores. A missing combo or an entry
    // without such data counts as 0.
    const int direction = ui.comboBox_AnamorphicDirection ? ui.comboBox_AnamorphicDirection->currentData().toInt() : 0;
    applyToActiveQueueItem([direction](ExportItem& item) { item.uiParams.anamorphicDirection = direction; });
    updateDesqueezeControls();
    populateResolutionCombo(true);
    syncCurrentFileState();
    updatePreviewAspect();
    pushAdjustmentsToPreview();
    if (glViewWindow)
        glViewWindow->requestUpdate();
}

void MainWindow::onAnamorphicFactorSelected(int index)
{
    QComboBox* combo = ui.comboBox_AnamorphicFactor;
    // The index is -1 when the combo has no current entry, for example after it was cleared; that
    // must not be taken for a choice.
    if (settingsCommitInProgress || applyingUiParams || queueTabCurrent() || index < 0 || !combo)
        return;
    const QString value = combo->itemData(index).toString();
    if (value == QLatin1String("__add_custom__")) {
        // Two decimals, as in the combo's "1.00" entry data, because this text is later searched
        // with findData: a factor of 2 has to become "2.00" to be found. It is formed now, before
        // the delay.
        const QString text = QString::number(currentSqueezeFactor, 'f', 2);
        combo->hidePopup();
        combo->clearFocus();
        // The combo may be destroyed during the delay, so the lambda holds a QPointer, which then
        // reads as null. Passing this as context drops the call if the window itself is gone.
        const QPointer<QComboBox> guarded(combo);
        QTimer::singleShot(120, this, [this, guarded, text] { reopenCustomRatioPopup(guarded, text); });
        return;
    }
    bool ok = false;
    const double factor = value.toDouble(&ok);
    if (ok)
        applyAnamorphicFactorToActiveItem(static_cast<float>(factor));
}

// The combo goes back to the ratio in use (so "Custom..." never stays
// chosen), then the custom ratio popup opens.
void MainWindow::reopenCustomRatioPopup(const QPointer<QComboBox>& combo, const QString& ratioText)
{
    // Conditions are tested again because the tab or the combo may have changed while the timer
    // ran.
    if (queueTabCurrent() || !combo || combo != ui.comboBox_AnamorphicFactor)
        return;
    // A ratio in use that has no entry of its own falls back to the 1.00 entry. If that is missing
    // too, the selection stays as it is and the popup still opens.
    int index = combo->findData(ratioText);
    if (index < 0)
        index = combo->findData(QStringLiteral("1.00"));
    if (index >= 0) {
        // Signals are blocked because restoring the entry would otherwise run
        // onAnamorphicFactorSelected and apply the fallback ratio to the active item.
        const bool wasBlocked = combo->blockSignals(true);
        combo->setCurrentIndex(index);
        combo->blockSignals(wasBlocked);
    }
    showCustomRatioPopup();
}

// The speed sampling notice: how many frames a sampled play range gives.
void MainWindow::showSpeedSamplingNotice()
{
    auto* detail = speedNotice ? speedNotice->findChild<QLabel*>(QStringLiteral("speedSamplingNoticeDetail")) : nullptr;
    if (!speedNotice || !detail)
        return;
    // In full view the notice is not shown, and one already visible is taken down together with
    // its pending timer.
    if (fullView) {
        if (speedNoticeTimer)
            speedNoticeTimer->stop();
        speedNotice->hide();
        return;
    }
    const double speed = playbackSpeedFactor();
    if (speed <= 1.0001)
        return;
    // Both ends of the range count: 100 to 199 is 100 frames. The output is rounded up, so at
    // speed 1.5 those give 66.67 and thus 67 frames. Both counts are at least 1, even for a
    // reversed range.
    const int source = std::max(rangeEnd - rangeStart + 1, 1);
    const int output = std::max(static_cast<int>(std::ceil(source / speed)), 1);
    double fps = 24.0;
    if (QComboBox* combo = ui.comboBox_FPS) {
        // The rate stored with the entry comes first. An entry without a positive one is read from
        // its caption, so "24 FPS" gives 24; the initial 24.0 serves when there is no combo.
        fps = combo->currentData().toDouble();
        if (fps <= 0.0)
            fps = numberInText(combo->currentText());
    }
    // Each arg() call fills the lowest placeholder still open, so the order of the calls has to
    // follow %1 to %6.
    detail->setText(tr("%1 uses frame sampling in preview and export\nSource [%2-%3] \u00B7 %4 frames \u2192 Output "
                       "%5 frames \u00B7 %6")
                        .arg(speed, 0, 'f', 2)
                        .arg(rangeStart)
                        .arg(rangeEnd)
                        .arg(source)
                        .arg(output)
                        .arg(korvane::app::ui::formatTimecode(static_cast<uint64_t>(output), fps, false, false)));
    speedNotice->show();
    placeSpeedSamplingNotice();
    // Starting a running timer restarts it, so a further change of speed keeps the notice up for
    // the full time from that change.
    if (speedNoticeTimer)
        speedNoticeTimer->start(kSpeedNoticeMs);
}
