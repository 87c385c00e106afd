// Output framing: the frame resolution selector with its custom size, the
// export resolution selector with its size limits and encoder notes, the
// enabled states of the desqueeze selectors and the preview's aspect mat.
// GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>

#include <cmath>
#include <vector>

#include "app/export/model/Desqueeze.h"
#include "app/ui/mainwindow/OutputFramingRules.h"
#include "app/ui/view/GLViewWindow.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "core/playback/PlayerEngine.h"

using namespace korvane::app::ui;

namespace {

const QString kOriginalValue = QStringLiteral("0x0");
const QString kCustomValue = QStringLiteral("custom");
const QString kDesqueezedValue = QStringLiteral("desqueezed:");
constexpr int kBlockedHintMs = 3500;

struct FrameEntry {
    QString text;
    QString popupText;
    QString value;
};

void addEntry(QComboBox* combo, const FrameEntry& e)
{
    combo->addItem(e.text, e.value);
    combo->setItemData(combo->count() - 1, e.popupText, Qt::AccessibleTextRole);
}

// The entries of the frame resolution selector for a source size.
std::vector<FrameEntry> frameResolutionEntries(int w, int h)
{
    std::vector<FrameEntry> list;
    const QString original = w >= 1 && h >= 1 ? MainWindow::tr("Original (%1x%2)").arg(w).arg(h)
                                               : MainWindow::tr("Original");
    list.push_back({original, original, kOriginalValue});
    const struct {
        int width;
        const char* shortName;
        const char* longName;
    } derived[] = {{3840, "Orig. 4K W", "Original 4K Width"}, {1920, "Orig. 2K W", "Original 2K Width"}};
    for (const auto& d : derived) {
        if (w <= d.width || h <= 0)
            continue;
        const int dh = derivedEvenHeight(w, h, d.width);
        const QString pattern = QStringLiteral("%1 (%2x%3)");
        list.push_back({pattern.arg(MainWindow::tr(d.shortName)).arg(d.width).arg(dh),
                        pattern.arg(MainWindow::tr(d.longName)).arg(d.width).arg(dh), resolutionValue(d.width, dh)});
    }
    const struct {
        const char* text;
        int width;
        int height;
    } fixed[] = {{"UHD 4K (3840x2160)", 3840, 2160},
                 {"DCI 4K (4096x2160)", 4096, 2160},
                 {"1080p (1920x1080)", 1920, 1080},
                 {"DCI 2K (2048x1080)", 2048, 1080},
                 {"720p (1280x720)", 1280, 720}};
    for (const auto& f : fixed) {
        const QString text = MainWindow::tr(f.text);
        list.push_back({text, text, resolutionValue(f.width, f.height)});
    }
    const QString custom = MainWindow::tr("Custom");
    list.push_back({custom, custom, kCustomValue});
    return list;
}

} // namespace

std::pair<int, int> MainWindow::engineSourceSize() const
{
    if (!engine)
        return {0, 0};
    return {engine->videoWidth(), engine->videoHeight()};
}

// The open clip's header first; the engine for a side the header leaves 0.
std::pair<int, int> MainWindow::frameSourceSize() const
{
    const auto [ew, eh] = engineSourceSize();
    if (!clipReady)
        return {ew, eh};
    const int hw = static_cast<int>(currentHeader.nWidth);
    const int hh = static_cast<int>(currentHeader.nHeight);
    return {hw > 0 ? hw : ew, hh > 0 ? hh : eh};
}

bool MainWindow::desqueezeActive(int* direction, double* ratio) const
{
    const UiParams p = settingsSnapshot();
    if (direction)
        *direction = p.anamorphicDirection;
    if (ratio)
        *ratio = p.anamorphicSqueezeFactor;
    return p.anamorphicDirection != 0 && p.anamorphicSqueezeFactor > 1.0f;
}

void MainWindow::updateResolutionComboLabels(bool keepSelection)
{
    QComboBox* combo = ui.comboBox_frame_resolution;
    if (!combo)
        return;
    const QString restore = keepSelection ? combo->currentData().toString() : kOriginalValue;
    const auto [w, h] = frameSourceSize();
    {
        const QSignalBlocker block(combo);
        combo->clear();
        for (const FrameEntry& e : frameResolutionEntries(w, h))
            addEntry(combo, e);
        const int index = combo->findData(restore);
        combo->setCurrentIndex(index >= 0 ? index : 0);
    }
    combo->setProperty("skipDisplayFit", false);
    reserveComboTextWidth(combo);
    fitDisplayFonts(combo);
    applyComboPopupWidth(combo, 40, true, true);
}

void MainWindow::updateCustomSizeVisibility()
{
    QComboBox* combo = ui.comboBox_frame_resolution;
    if (!combo || !ui.widget_custom_frame_resolution || !ui.spinBox_frame_width || !ui.spinBox_frame_height)
        return;
    ui.widget_custom_frame_resolution->setVisible(combo->currentData().toString() == kCustomValue);
}

void MainWindow::updateCustomSizeControls()
{
    updateCustomSizeVisibility();
}

void MainWindow::populateResolutionCombo(bool keepSelection)
{
    QComboBox* combo = ui.comboBox_export_resolution_main;
    if (!combo)
        return;
    const QString restore = keepSelection ? combo->currentData().toString() : QString();
    {
        const QSignalBlocker block(combo);
        combo->clear();
        combo->addItem(tr("Original"), kOriginalValue);
        int direction = 0;
        double ratio = 1.0;
        const bool desqueeze = desqueezeActive(&direction, &ratio);
        const auto [w, h] = engineSourceSize();
        if (w > 0 && h > 0)
            combo->setItemText(0, tr("Original (%1x%2)").arg(w).arg(h));
        if (desqueeze && w > 0 && h > 0 && desqueezedOriginalEnabled()) {
            const auto [dw, dh] = desqueezedOutputSize(w, h, direction, ratio);
            if (dw > 0 && dh > 0 && !exceedsDesqueezedSizeLimit(dw, dh))
                combo->addItem(tr("Desqueezed (%1x%2)").arg(dw).arg(dh), kDesqueezedValue);
        }
        const struct {
            const char* text;
            int width;
            int height;
        } fixed[] = {{"UHD 2K (1920x1080)", 1920, 1080},
                     {"DCI 2K (2048x1080)", 2048, 1080},
                     {"UHD 4K (3840x2160)", 3840, 2160},
                     {"DCI 4K (4096x2160)", 4096, 2160}};
        for (const auto& f : fixed)
            combo->addItem(tr(f.text), resolutionValue(f.width, f.height));
        int index = combo->findData(restore);
        if (index < 0 && keepSelection) {
            const auto [kw, kh] = parseResolutionValue(restore);
            if (kw > 0 && kh > 0) {
                combo->insertItem(1, tr("Custom (%1x%2)").arg(kw).arg(kh), restore);
                index = 1;
            }
        }
        combo->setCurrentIndex(index >= 0 ? index : 0);
    }
    updateOutputSizeHints();
    applyComboPopupWidth(combo, 8, true, true);
    fitDisplayFonts(combo);
}

void MainWindow::updateOutputSizeHints()
{
    QComboBox* format = ui.comboBox_export_format_main;
    QComboBox* combo = ui.comboBox_export_resolution_main;
    if (!format || !combo)
        return;
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    const int formatId = format->currentData().toInt();
    int direction = 0;
    double ratio = 1.0;
    (void)desqueezeActive(&direction, &ratio);
    const auto [w, h] = engineSourceSize();
    const bool intel = intelIntegratedGpu();
    const QString limitNote = tr("No-black-bar export. Max: 4608 px per side.");
    const QString blockedReason =
        tr("Desqueezed export is limited to 4608 px per side. Use 4K/2K or reduce desqueeze ratio.");

    int lastUsable = -1;
    bool currentBlocked = false;
    QString currentReason;
    for (int i = 0; i < combo->count(); ++i) {
        const QString value = combo->itemData(i).toString();
        std::pair<int, int> target{0, 0};
        if (value == kOriginalValue)
            target = {w, h};
        else if (value == kDesqueezedValue)
            target = desqueezedOutputSize(w, h, direction, ratio);
        else
            target = parseResolutionValue(value);
        const bool blocked = value == kDesqueezedValue && exceedsDesqueezedSizeLimit(target.first, target.second);

        if (QStandardItem* item = model ? model->item(i) : nullptr) {
            item->setEnabled(!blocked);
            if (blocked)
                item->setForeground(QColor(darkAppearance ? QStringLiteral("#8A929A") : QStringLiteral("#8A8F96")));
            else
                item->setData(QVariant(), Qt::ForegroundRole);
        }

        QString tip = value == kDesqueezedValue ? limitNote : QString();
        if (blocked) {
            tip = QStringLiteral("%1\n%2").arg(blockedReason, limitNote);
        } else if (target.first > 4096 || target.second > 4096) {
            const QString note = largeSizeEncoderNote(formatId, intel);
            if (!note.isEmpty())
                tip = tip.isEmpty() ? note : QStringLiteral("%1\n%2").arg(tip, note);
        }
        combo->setItemData(i, tip.isEmpty() ? QVariant() : QVariant(tip), Qt::ToolTipRole);

        if (!blocked)
            lastUsable = i;
        if (i == combo->currentIndex()) {
            currentBlocked = blocked;
            currentReason = blocked ? blockedReason : QString();
        }
    }
    if (!currentBlocked)
        return;
    combo->setCurrentIndex(lastUsable >= 0 ? lastUsable : 0);
    if (combo->isEnabled())
        showSettingsInputHint(combo, currentReason, false, kBlockedHintMs);
    else
        hideInputHint(combo);
}

void MainWindow::updateDesqueezeControls()
{
    QComboBox* direction = ui.comboBox_AnamorphicDirection;
    QComboBox* ratio = ui.comboBox_AnamorphicFactor;
    if (!direction || !ratio)
        return;
    QComboBox* fit = ui.comboBox_frame_fit_rule;
    const bool fill = fit && fit->currentData().toInt() == 1;
    const bool active = !queueTabCurrent() && fit && fit->isEnabled();
    direction->setEnabled(active && !fill);
    ratio->setEnabled(direction->isEnabled() && direction->currentData().toInt() != 0);
    for (QComboBox* combo : {direction, ratio}) {
        if (combo->isEnabled())
            combo->setCursor(Qt::PointingHandCursor);
        else
            combo->unsetCursor();
    }
    if (active && fill) {
        const QString tip = tr("Desqueeze is inactive in Fill mode: Fill stretches the frame to the target, so the "
                               "desqueeze ratio has no visible effect. Choose Fit or Crop to apply desqueeze.");
        direction->setToolTip(tip);
        ratio->setToolTip(tip);
    } else {
        direction->setToolTip(tr("Choose which axis should be desqueezed for preview and RGB exports."));
        ratio->setToolTip(tr("Desqueeze ratio presets and custom values from 1.00 to 2.50. Disabled while "
                             "direction is Off; the stored ratio is retained."));
    }
}

// Width over height of the chosen frame resolution; the source's for
// "Original", 1.5 without a size.
double MainWindow::targetFrameAspect() const
{
    QComboBox* combo = ui.comboBox_frame_resolution;
    if (!combo)
        return 1.5;
    const QString value = combo->currentData().toString();
    if (value == kCustomValue && ui.spinBox_frame_width && ui.spinBox_frame_height) {
        const int cw = ui.spinBox_frame_width->value();
        const int ch = ui.spinBox_frame_height->value();
        if (cw > 0 && ch > 0)
            return static_cast<double>(cw) / ch;
    }
    const auto [vw, vh] = parseResolutionValue(value);
    if (vw > 0 && vh > 0)
        return static_cast<double>(vw) / vh;
    const auto [w, h] = engineSourceSize();
    if (w > 0 && h > 0)
        return static_cast<double>(w) / h;
    return 1.5;
}

void MainWindow::updatePreviewAspect()
{
    QLabel* area = ui.label_video;
    QWidget* mat = videoAspectMat;
    if (!area || !mat)
        return;
    const QRect contents = area->contentsRect();
    if (contents.width() <= 0 || contents.height() <= 0)
        return;
    const double aspect = targetFrameAspect();
    const auto [w, h] = engineSourceSize();
    double displayAspect = 0.0;
    if (w > 0 && h > 0) {
        const int direction = ui.comboBox_AnamorphicDirection ? ui.comboBox_AnamorphicDirection->currentData().toInt()
                                                              : 0;
        displayAspect = desqueezedAspectRatio(w, h, direction, currentSqueezeRatioText().toFloat());
    }
    const int fitRule = ui.comboBox_frame_fit_rule ? ui.comboBox_frame_fit_rule->currentData().toInt() : 0;
    if (glViewWindow) {
        glViewWindow->setDisplayAspectRatio(displayAspect);
        glViewWindow->setAspectModes(fitRule == 0, fitRule == 2);
    }

    int matW = contents.width();
    int matH = static_cast<int>(std::lround(matW / aspect));
    if (matH > contents.height()) {
        matH = contents.height();
        matW = static_cast<int>(std::lround(matH * aspect));
    }
    if (matW <= 0 || matH <= 0 || placeholderShown) {
        mat->hide();
        return;
    }
    if (!clipReady && glContainer)
        glContainer->hide();
    const QString style = clipReady ? QStringLiteral("QWidget#video_aspect_mat { background: #000000; border: none; }")
                                    : QStringLiteral("QWidget#video_aspect_mat { background: #3E3E42; border: none; }");
    if (mat->styleSheet() != style)
        mat->setStyleSheet(style);
    if (mat->isHidden())
        mat->show();
    const int x = contents.left() + (contents.width() - matW) / 2;
    const int y = contents.top() + (contents.height() - matH) / 2;
    mat->setGeometry(x, y, matW, matH);
    const QRect inner(0, 0, matW > 1 ? matW - 1 : matW, matH);
    if (glContainer)
        glContainer->setGeometry(inner);
    if (videoRightDivider) {
        if (fullView) {
            videoRightDivider->hide();
        } else {
            videoRightDivider->setGeometry(x + inner.width(), y, 1, matH);
            videoRightDivider->show();
            videoRightDivider->raise();
        }
    }
    mat->raise();
    if (glContainer && glContainer->parentWidget() == mat) {
        glContainer->setGeometry(inner);
        glContainer->raise();
        if (videoRightDivider)
            videoRightDivider->raise();
    }
}

// What the export resolution selector stands for; the source size while the
// selector is hidden. It copies the last frame resolution chosen for any
// clip, so a choice the user cannot see must never size another clip.
ExportSizeChoice MainWindow::exportSizeChoice() const
{
    const QComboBox* combo = ui.comboBox_export_resolution_main;
    if (!combo || !combo->isVisibleTo(this))
        return {};
    const QString value = combo->currentData().toString();
    if (value == kDesqueezedValue)
        return {ExportSizeChoice::Kind::Desqueezed};
    const auto [w, h] = parseResolutionValue(value);
    if (w > 0 && h > 0)
        return {ExportSizeChoice::Kind::Fixed, w, h};
    return {};
}
