// Reactions of the playback panel and the output controls, connected by the
// window's construction: engine callbacks, the splitter, the export format,
// output size and fit, the speed field and the even-size fields. GUI thread
// only, apart from onEngineFrameReady (the engine's decode thread).
#include "app/ui/mainwindow/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTimer>

#include "app/export/model/ExportFormats.h"
#include "app/ui/view/GLViewWindow.h"
#include "common/Logging.h"
#include "common/QtFormat.h"

namespace {

constexpr qint64 kRejectedHintIntervalMs = 1000;
constexpr int kSpeedRejectedHintMs = 1400;
constexpr int kCorrectedSizeHintMs = 1600;
constexpr char kLastRejectedHintProperty[] = "lastInputRejectedHintMs";

} // namespace

// Decode thread: the view repaints by itself while continuous rendering is
// on; otherwise one repaint is posted to the GUI thread.
void MainWindow::onEngineFrameReady()
{
    if (previewView.load(std::memory_order_relaxed) && continuousRenderActive.load(std::memory_order_relaxed))
        return;
    QMetaObject::invokeMethod(this, [this] { repaintForNewFrame(); }, Qt::QueuedConnection);
}

void MainWindow::repaintForNewFrame()
{
    ++frameRepaintsRequested;
    if (glViewWindow)
        glViewWindow->requestUpdate();
}

void MainWindow::onRawPostProcessDiagnostic(const std::string& text)
{
    LogStream(LogLevel::Warn) << "RAW post-process diagnostic: " << text;
}

void MainWindow::minimizeFromShortcut()
{
    if (fullView)
        setFullView(false);
    showMinimized();
}

void MainWindow::onMainSplitterMoved(int /*pos*/, int index)
{
    auto* splitter = qobject_cast<QSplitter*>(sender());
    if (splitter && (QApplication::mouseButtons() & Qt::LeftButton)) {
        QSplitterHandle* handle = splitter->handle(index);
        if (handle && handle->underMouse())
            splitterUserSized = true;
    }
    if (splitterDragging) {
        if (index == 1 && relayoutTimer)
            relayoutTimer->start(16);
        return;
    }
    relayoutMainSplitter();
    if (index == 1 && relayoutTimer)
        relayoutTimer->start(24);
}

void MainWindow::onExportFormatChanged(int index)
{
    syncExportResolutionEnabled(index);
    populateResolutionCombo(true);
    updateExportFormatHint();
    if (QComboBox* format = ui.comboBox_export_format_main) {
        QSettings settings;
        settings.setValue(QStringLiteral("exportFormatId"), format->currentData());
        settings.setValue(QStringLiteral("exportFormatIndex"), format->currentIndex());
        pendingExportFormatId = -1;
        fitDisplayFonts(format);
    }
}

// The export size applies to rendered (video) formats only.
void MainWindow::syncExportResolutionEnabled(int formatIndex)
{
    QComboBox* format = ui.comboBox_export_format_main;
    QComboBox* resolution = ui.comboBox_export_resolution_main;
    if (!format || !resolution)
        return;
    bool ok = false;
    const int id = format->itemData(formatIndex).toInt(&ok);
    const ExportFormatInfo* info = ok ? exportFormatById(id) : nullptr;
    if (info && info->requiresEncoder) {
        resolution->setEnabled(true);
        return;
    }
    if (resolution->isEnabled()) {
        resolution->setCurrentIndex(0);
        populateResolutionCombo(true);
    }
    resolution->setEnabled(false);
}

void MainWindow::onOutputSizeChanged()
{
    if (queueTabCurrent())
        return;
    updateCustomSizeControls();
    syncExportResolutionFromFrame();
    updatePreviewAspect();
    if (glViewWindow)
        glViewWindow->requestUpdate();
}

// The export size follows the frame size; a size the export selector does
// not offer is added once at index 1.
void MainWindow::syncExportResolutionFromFrame()
{
    if (queueTabCurrent())
        return;
    QComboBox* frame = ui.comboBox_frame_resolution;
    QComboBox* exportSize = ui.comboBox_export_resolution_main;
    if (!frame || !exportSize)
        return;
    QString value = frame->currentData().toString();
    QString label = frame->currentText();
    if (value == QLatin1String("custom")) {
        value = QStringLiteral("%1x%2")
                    .arg(ui.spinBox_frame_width ? ui.spinBox_frame_width->value() : 0)
                    .arg(ui.spinBox_frame_height ? ui.spinBox_frame_height->value() : 0);
        label = tr("Custom (%1)").arg(value);
    }
    {
        const QSignalBlocker block(exportSize);
        int index = exportSize->findData(value, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0) {
            exportSize->insertItem(1, QIcon(), label, value);
            index = 1;
        }
        exportSize->setCurrentIndex(index);
    }
    syncCurrentFileState();
}

void MainWindow::onFitRuleChanged()
{
    if (queueTabCurrent())
        return;
    syncCurrentFileState();
    updateDesqueezeControls();
    updatePreviewAspect();
    if (glViewWindow)
        glViewWindow->requestUpdate();
}

// At most one hint per second for rejected keys.
void MainWindow::onSpeedInputRejected()
{
    if (!speedSpinBox)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 last = speedSpinBox->property(kLastRejectedHintProperty).toLongLong();
    if (now - last < kRejectedHintIntervalMs)
        return;
    speedSpinBox->setProperty(kLastRejectedHintProperty, now);
    setInputState(speedSpinBox, QString());
    showSettingsInputHint(speedSpinBox, rejectedKeyHint(speedSpinBox), true, kSpeedRejectedHintMs);
}

void MainWindow::onSpeedEditingFinished()
{
    if (!speedSpinBox)
        return;
    validateSettingsInput(speedSpinBox);
    if (speedSpinBox->hasAcceptableInput()) {
        setInputState(speedSpinBox, QString());
        hideInputHint(speedSpinBox);
    }
}

void MainWindow::onSpeedToggled(bool on)
{
    if (queueTabCurrent())
        return;
    if (speedSpinBox)
        speedSpinBox->setEnabled(on);
    if (on)
        showSpeedSamplingNotice();
    syncTimeBarFrameRate();
    applyPlaybackSpeedToEngine();
    syncPlaybackOptionsToActiveItem();
}

void MainWindow::onSpeedValueChanged(double /*value*/)
{
    if (queueTabCurrent())
        return;
    if (speedToggle && speedToggle->isChecked())
        showSpeedSamplingNotice();
    syncTimeBarFrameRate();
    applyPlaybackSpeedToEngine();
    syncPlaybackOptionsToActiveItem();
}

bool MainWindow::validateEvenSizeInput(QSpinBox* box) const
{
    bool ok = false;
    const int v = box->text().toInt(&ok, 10);
    return box->hasAcceptableInput() && ok && v >= box->minimum() && v <= box->maximum() && v % 2 == 0;
}

void MainWindow::setupEvenSizeSpinBox(QSpinBox* box, const QString& hint)
{
    if (!box)
        return;
    box->setKeyboardTracking(false);
    box->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    box->setAttribute(Qt::WA_Hover, true);
    box->installEventFilter(this);
    if (QLineEdit* edit = box->findChild<QLineEdit*>()) {
        edit->setAttribute(Qt::WA_Hover, false);
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textEdited, this, [this, box, hint](const QString&) {
            const bool valid = validateEvenSizeInput(box);
            setInputState(box, valid ? QString() : QStringLiteral("error"));
            showSettingsInputHint(box, hint, !valid, 0);
        });
        connect(edit, &QLineEdit::inputRejected, this,
                [this, box, hint] { showSettingsInputHint(box, hint, true, kSpeedRejectedHintMs); });
    }
    connect(box, &QSpinBox::editingFinished, this, [this, box, hint] { onEvenSizeEditingFinished(box, hint); });
}

// An odd size is made even (downwards, not below the minimum) and the hint
// says why.
void MainWindow::onEvenSizeEditingFinished(QSpinBox* box, const QString& hint)
{
    if (queueTabCurrent() || box->isReadOnly())
        return;
    const int value = box->value();
    if (value % 2 != 0) {
        box->setValue(std::max(value - 1, box->minimum()));
        setInputState(box, QStringLiteral("error"));
        showSettingsInputHint(box, hint, true, kCorrectedSizeHintMs);
        return;
    }
    setInputState(box, QString());
    hideInputHint(box);
}
