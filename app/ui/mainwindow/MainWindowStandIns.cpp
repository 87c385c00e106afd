// Duties of the window that other groups of this class fill in: each keeps
// its final signature and, until then, does the least the window needs (or
// nothing), so that construction, import and restore already run.
#include "app/ui/mainwindow/MainWindow.h"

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

void MainWindow::initUI() {}
void MainWindow::initConnections() {}
void MainWindow::setupGLViewWindow() {}
void MainWindow::releasePlaybackForShutdown() {}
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
void MainWindow::onQueueItemRemoved(int /*index*/) {}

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
