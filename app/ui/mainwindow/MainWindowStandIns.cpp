// Duties of the window that other groups of this class fill in: each keeps
// its final signature and, until then, does the least the window needs (or
// nothing), so that construction, import and restore already run.
#include "app/ui/mainwindow/MainWindow.h"

#include <QComboBox>
#include <QFrame>
#include <QMenuBar>

#include "app/ui/widgets/ExpandingTabWidget.h"

// Window shell.

void MainWindow::restoreWindowGeometry()
{
    // The window keeps the form's size.
}

QMenuBar* MainWindow::setupTitleBar()
{
    // A plain menu bar until the custom title bar carries it.
    return menuBar();
}

void MainWindow::setupAppearanceMenu(QMenuBar* /*bar*/) {}

void MainWindow::setupNativeFrame()
{
    setWindowFlags(windowFlags() | Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground, true);
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(ui.mainContainer),
                       static_cast<QWidget*>(ui.rightPanelFrame)}) {
        if (!w)
            continue;
        w->setAttribute(Qt::WA_NoSystemBackground, false);
        w->setAutoFillBackground(true);
    }
    if (ui.mainContainer) {
        ui.mainContainer->setAttribute(Qt::WA_StyledBackground, true);
        ui.mainContainer->setMouseTracking(true);
    }
    setMouseTracking(true);
}

void MainWindow::handleColorSchemeChanged(int /*scheme*/) {}

void MainWindow::applyComboPopupWidth(QComboBox* /*combo*/, int /*extraWidth*/, bool /*lockWidth*/,
                                      bool /*allowNarrower*/)
{
}

// Engine, preview and wiring.

void MainWindow::updatePlayPauseIcon() {}
void MainWindow::syncCurrentFileState() {}
void MainWindow::updateUI() {}

// Clip list and files.

void MainWindow::updateFileWatcher() {}
void MainWindow::fitImportRowWidgets() {}
void MainWindow::pollMissingFiles() {}
void MainWindow::onFileSystemChanged(const QString& /*path*/) {}
void MainWindow::showImportItemContextMenu(const QPoint& /*pos*/) {}
void MainWindow::enterClipSelectMode() {}
void MainWindow::leaveImportSelectionMode() {}

// Presets, folders, queue and export.

void MainWindow::loadPresets() {}
void MainWindow::restoreLastDirectoriesAndSettings() {}
bool MainWindow::isFilePrewarmEnabled()
{
    return false;
}
void MainWindow::saveCurrentAsPreset() {}
void MainWindow::openPresetWindow() {}
void MainWindow::addToQueueViaRenderSettings() {}

// Slots bound to the form by name.

void MainWindow::on_pushButton_delete_import_clicked() {}
void MainWindow::on_listWidget_import_itemClicked(QListWidgetItem* /*item*/) {}
void MainWindow::on_pushButton_delete_queue_clicked() {}
void MainWindow::on_listWidget_queue_itemClicked(QListWidgetItem* /*item*/) {}
void MainWindow::on_pushButton_exportall_clicked() {}
void MainWindow::on_pushButton_addtoqueue_clicked() {}
void MainWindow::on_pushButton_exportone_clicked() {}
void MainWindow::on_tabWidget_currentChanged(int /*index*/) {}
void MainWindow::on_pushButton_to1_clicked() {}
void MainWindow::on_pushButton_is1_clicked() {}
void MainWindow::on_pushButton_back1_clicked() {}
void MainWindow::on_pushButton_playpause_clicked() {}
void MainWindow::on_pushButton_forward1_clicked() {}
void MainWindow::on_pushButton_is2_clicked() {}
void MainWindow::on_pushButton_to2_clicked() {}
void MainWindow::on_pushButton_reset_clicked() {}
void MainWindow::on_horizontalSlider_Exposure_sliderMoved(int /*position*/) {}
void MainWindow::on_horizontalSlider_Exposure_sliderReleased() {}
void MainWindow::on_horizontalSlider_Lightness_sliderMoved(int /*position*/) {}
void MainWindow::on_horizontalSlider_Lightness_sliderReleased() {}
void MainWindow::on_horizontalSlider_WB_sliderMoved(int /*position*/) {}
void MainWindow::on_horizontalSlider_WB_sliderReleased() {}
void MainWindow::on_horizontalSlider_Tint_sliderMoved(int /*position*/) {}
void MainWindow::on_horizontalSlider_Tint_sliderReleased() {}
void MainWindow::on_horizontalSlider_Contrast_sliderMoved(int /*position*/) {}
void MainWindow::on_horizontalSlider_Contrast_sliderReleased() {}
void MainWindow::on_horizontalSlider_Saturation_sliderMoved(int /*position*/) {}
void MainWindow::on_horizontalSlider_Saturation_sliderReleased() {}
void MainWindow::on_lineEdit_Exposure_editingFinished() {}
void MainWindow::on_lineEdit_Lightness_editingFinished() {}
void MainWindow::on_lineEdit_WB_editingFinished() {}
void MainWindow::on_lineEdit_Tint_editingFinished() {}
void MainWindow::on_lineEdit_Contrast_editingFinished() {}
void MainWindow::on_lineEdit_Saturation_editingFinished() {}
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

void MainWindow::handleTimeBarScrubStarted(int /*value*/) {}
void MainWindow::handleTimeBarScrubMoved(int /*value*/) {}
void MainWindow::handleTimeBarScrubFinished(int /*value*/) {}
void MainWindow::handleTimeBarSelectionChanged(int /*start*/, int /*end*/) {}
void MainWindow::setupSettingsInputValidation() {}
void MainWindow::validateSettingsInput(QAbstractSpinBox* /*input*/) {}
bool MainWindow::clearCheckedRowsOnEscape()
{
    return false;
}
void MainWindow::scheduleDeferredUiRefresh() {}
void MainWindow::updateClipsSelectedLabel() {}
void MainWindow::fitDisplayFonts(QComboBox* /*combo*/) {}
void MainWindow::updateWindowTitle() {}
QString MainWindow::appendReverseSuffix(const QString& name) const
{
    return name;
}

// Settings inputs: the hint under an input.

void MainWindow::showSettingsInputHint(QWidget* /*input*/, const QString& /*text*/, bool /*isError*/,
                                       int /*durationMs*/)
{
}
void MainWindow::hideSettingsInputHint(QWidget* /*owner*/) {}

// Per-item edits of the export queue are never applied.
bool MainWindow::applyToActiveQueueItem(const std::function<void(ExportItem&)>& /*modifier*/)
{
    return false;
}

// Transport: pause for the release of the playback objects.
void MainWindow::pausePlaybackIfPlaying(bool /*updateUi*/) {}

// Window shell: theme, layout, full view.

void MainWindow::applyTheme() {}
void MainWindow::fitSplitterToScreen(bool /*force*/) {}
void MainWindow::relayoutMainSplitter() {}
void MainWindow::setupRightPanelSplitter() {}
void MainWindow::toggleFullscreen() {}
void MainWindow::setFullView(bool /*on*/) {}

// Export queue rows.

void MainWindow::setAllQueueRowsExpanded(bool /*expanded*/) {}
void MainWindow::applyQueueOutputNameOverride(const QString& /*id*/, const QString& /*name*/) {}
void MainWindow::refitQueueRow(QListWidgetItem* /*row*/, bool /*animate*/) {}
int MainWindow::queueRowAfterRemoval(int current, int /*count*/, const QList<int>& /*rows*/) const
{
    return current;
}
void MainWindow::handleQueueEmptied() {}
void MainWindow::refreshImportSelectionState(QListWidget* /*list*/, QCheckBox* /*selectAll*/) {}
