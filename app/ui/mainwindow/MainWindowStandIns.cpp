// Duties of the window that other groups of this class fill in: each keeps
// its final signature and, until then, does the least the window needs (or
// nothing), so that construction, import and restore already run.
#include "app/ui/mainwindow/MainWindow.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidgetItem>
#include <QMenuBar>

#include "app/files/FileInstanceManager.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "core/playback/PlayerEngine.h"

#include <algorithm>

// Engine, preview and wiring.

void MainWindow::updatePlayPauseIcon() {}
void MainWindow::syncCurrentFileState() {}
void MainWindow::updateUI() {}

// Clip list and files.


// Presets, folders, queue and export.


// Presets, folders, queue and export.


// Slots bound to the form by name.

void MainWindow::on_listWidget_import_itemClicked(QListWidgetItem* /*item*/) {}
void MainWindow::on_listWidget_queue_itemClicked(QListWidgetItem* /*item*/) {}
void MainWindow::on_tabWidget_currentChanged(int /*index*/) {}
void MainWindow::on_pushButton_to1_clicked() {}
void MainWindow::on_pushButton_is1_clicked() {}
void MainWindow::on_pushButton_back1_clicked() {}
void MainWindow::on_pushButton_playpause_clicked() {}
void MainWindow::on_pushButton_forward1_clicked() {}
void MainWindow::on_pushButton_is2_clicked() {}
void MainWindow::on_pushButton_to2_clicked() {}
void MainWindow::on_comboBox_FPS_currentIndexChanged(int /*index*/) {}

// Transport, playback status and the playback panel's reactions.

void MainWindow::onEngineFrameReady() {}
void MainWindow::onRawPostProcessDiagnostic(const std::string& /*text*/) {}
void MainWindow::on_playbackUIUpdate() {}
void MainWindow::on_reverseClipButton_toggled(bool /*checked*/) {}
void MainWindow::updateReverseButtonIcon() {}
void MainWindow::cycleGlobalPlaybackMode() {}
void MainWindow::onSpeedToggled(bool /*on*/) {}
void MainWindow::onSpeedValueChanged(double /*value*/) {}
void MainWindow::onSpeedInputRejected() {}
void MainWindow::onSpeedEditingFinished() {}
void MainWindow::syncPlaybackOptionsToActiveItem() {}
void MainWindow::minimizeFromShortcut() {}
void MainWindow::onMainSplitterMoved(int /*pos*/, int /*index*/) {}
void MainWindow::onExportFormatChanged(int /*index*/) {}
void MainWindow::syncExportResolutionEnabled(int /*formatIndex*/) {}
void MainWindow::setupEvenSizeSpinBox(QSpinBox* /*box*/, const QString& /*hint*/) {}
void MainWindow::onOutputSizeChanged() {}
void MainWindow::onFitRuleChanged() {}
void MainWindow::updateInfoPanelAndTitle() {}
void MainWindow::updateExpandAllButton() {}
void MainWindow::clearVideoPlaceholder() {}

// Time bar, settings inputs, event filter and small window services.

void MainWindow::updateClipsSelectedLabel() {}

// Settings inputs: the hint under an input.


// Per-item edits of the export queue are never applied.

// Transport: pause for the release of the playback objects.
void MainWindow::pausePlaybackIfPlaying(bool /*updateUi*/) {}


// Transport, activation and the central refresh.

void MainWindow::updateUIImpl(FileScanPolicy /*policy*/)
{
    deferredUiRefreshPending = false;
}
void MainWindow::releaseDecoderCacheFor(const QString& path)
{
    if (fileManager && !path.isEmpty())
        fileManager->releaseDecoderForPath(path.toStdString());
}
QString MainWindow::showFileNotFound(const QString& fileName)
{
    return fileName.isEmpty() ? tr("File Not Found") : tr("File Not Found:\n%1").arg(fileName);
}
void MainWindow::setCurrentFrameUi(int frame)
{
    currentFrame = frame;
}
void MainWindow::showSettingsInputHint(QWidget* /*input*/, const QString& /*text*/, bool /*isError*/,
                                       int /*durationMs*/)
{
}
void MainWindow::setInputState(QWidget* input, const QString& state)
{
    if (input && input->property("inputState").toString() != state)
        input->setProperty("inputState", state);
}
void MainWindow::hideInputHint(QWidget* /*anchor*/) {}
void MainWindow::updateContinuousRendering(bool /*playing*/) {}
void MainWindow::applyPlayRangeToEngine(int frame)
{
    if (!engine)
        return;
    endOfRangeHandled = false;
    const int last = std::max(frameCount - 1, 0);
    engine->setPlayRange(rangeStart, rangeEnd);
    engine->seek(std::clamp(frame, 0, last));
}
void MainWindow::layoutFpsWarning() {}

namespace korvane::app::ui {

void setRowAvailability(QListWidgetItem* item, bool available, const QString& reason)
{
    if (!item)
        return;
    item->setData(AvailableRole, available);
    item->setData(UnavailableReasonRole, reason);
    item->setFlags(item->flags() | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
}
void markRowFailed(QListWidgetItem* item, const QString& text)
{
    if (!item)
        return;
    const QString marker = text.isEmpty() ? QStringLiteral("Failed to open file") : text;
    item->setData(FailureMarkerRole, marker);
    setRowAvailability(item, false, marker);
}
void clearFailureMarker(QListWidgetItem* item)
{
    if (item)
        item->setData(FailureMarkerRole, QVariant());
}

} // namespace korvane::app::ui

// Output framing and the custom ratio popup.

