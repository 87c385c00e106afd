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


// Clip list and files.

void MainWindow::updateFileWatcher() {}
void MainWindow::fitImportRowWidgets() {}
void MainWindow::pollMissingFiles() {}
void MainWindow::onFileSystemChanged(const QString& /*path*/) {}
void MainWindow::showImportItemContextMenu(const QPoint& /*pos*/) {}
void MainWindow::enterClipSelectMode() {}
void MainWindow::leaveImportSelectionMode() {}
void MainWindow::closeTransientPopup() {}

// Presets, folders, queue and export.

void MainWindow::loadPresets() {}
void MainWindow::restoreLastDirectoriesAndSettings() {}
bool MainWindow::isFilePrewarmEnabled()
{
    return false;
}
void MainWindow::saveCurrentAsPreset() {}
void MainWindow::openPresetWindow() {}
void MainWindow::resetCurrentSettings() {}
void MainWindow::addToQueueViaRenderSettings() {}
void MainWindow::relayoutQueueRows() {}

// Slots bound to the form by name.

void MainWindow::on_pushButton_delete_import_clicked() {}
void MainWindow::on_pushButton_delete_queue_clicked() {}
void MainWindow::on_pushButton_exportall_clicked() {}
void MainWindow::on_pushButton_addtoqueue_clicked() {}
void MainWindow::on_pushButton_exportone_clicked() {}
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
void MainWindow::storeViewTransformInQueueItem() {}
QString MainWindow::appendReverseSuffix(const QString& name) const
{
    return name;
}

// Output framing, desqueeze ratios and the export selectors.

void MainWindow::updatePreviewAspect() {}
void MainWindow::updateResolutionComboLabels(bool /*keepSelection*/) {}
void MainWindow::updateCustomSizeVisibility() {}
void MainWindow::updateCustomSizeControls() {}
void MainWindow::updateDesqueezeControls() {}
void MainWindow::populateResolutionCombo(bool /*keepSelection*/) {}
void MainWindow::loadCustomSqueezeFactors() {}
void MainWindow::saveCustomSqueezeFactors() {}
void MainWindow::populateCustomRatioCombo() {}
bool MainWindow::isPresetSqueezeRatio(const QString& text)
{
    static const QStringList kPresets = {"1.00", "1.25", "1.30", "1.33", "1.50", "1.65", "1.80", "1.85", "2.00"};
    return kPresets.contains(text);
}
QString MainWindow::currentSqueezeRatioText() const
{
    QComboBox* combo = ui.comboBox_AnamorphicFactor;
    if (!combo)
        return QString();
    const QVariant data = combo->currentData();
    if (data.toString() == QLatin1String("__add_custom__"))
        return QString::number(currentSqueezeFactor, 'f', 2);
    return data.isValid() ? data.toString() : combo->currentText();
}
void MainWindow::updateExportFormatSelector(bool /*keepSelection*/) {}
void MainWindow::startEncoderProbePolling() {}
void MainWindow::updateExportFormatHint() {}
void MainWindow::updateExportSelectorState() {}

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

// Clip list and missing files, time bar and List Loop, adjustment inputs.

void MainWindow::pollRowFileExistence() {}
void MainWindow::markMissingRows() {}
void MainWindow::recoverMissingCurrentFile(QListWidget* /*list*/, bool /*isClipList*/, FileScanPolicy /*policy*/,
                                           TabSwitchTrace* /*trace*/)
{
}
void MainWindow::relayoutQueueItemWidgets() {}
bool MainWindow::stepListLoop(int /*step*/)
{
    return false;
}
void MainWindow::showSpeedSamplingNotice() {}

// Adaptive layout.

void MainWindow::applyLeftPanelRequirement() {}

// File prewarm.

void MainWindow::scheduleFilePrewarm(const QString& /*path*/, int /*frame*/, bool /*reverse*/) {}
