// The window's roads from clips to exports: the render-settings dialog for
// the chosen clips, adding its records to the export queue in small steps,
// exporting at once, exporting the whole queue or the chosen queue items,
// and the export folder kept across runs. GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"
#include "app/ui/widgets/PreservingListWidget.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QPointer>
#include <QSettings>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

#include "app/export/model/ExportItemConversion.h"
#include "app/export/model/ExportQueueModel.h"
#include "app/files/FileInstanceManager.h"
#include "app/ui/export/ExportDialog.h"
#include "app/ui/export/RenderSettingsDialog.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/widgets/ExportDirectories.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/Toast.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "core/correction/RawPostProcessor.h"
#include "core/decode/Decoder.h"
#include "core/playback/PlayerEngine.h"

using korvane::app::ui::Toast;

namespace {

constexpr int kQueueAddStep = 4;
constexpr qint64 kQueueAddSliceMs = 40;
constexpr int kAddToQueueAction = 1;

// A range never set with both ends 0, or a reversed one, means the whole clip.
void widenRangeToWholeClip(RenderTaskSettings& record)
{
    if (record.sourceFrameCount == 0)
        return;
    const bool reversed = record.rangeEnd < record.rangeStart;
    const bool neverSet = !record.rangeInitialized && record.rangeStart == 0 && record.rangeEnd == 0 &&
                          record.sourceFrameCount > 1;
    if (!reversed && !neverSet)
        return;
    record.rangeStart = 0;
    record.rangeEnd = static_cast<int32_t>(record.sourceFrameCount - 1);
    record.rangeInitialized = true;
}

} // namespace

int MainWindow::runModalDialog(QDialog& dialog)
{
    return runKeepingKeyboard([&] { return modalDialogRunner ? modalDialogRunner(dialog) : dialog.exec(); });
}

bool MainWindow::isImportItemUsable(QListWidgetItem* item) const
{
    return item && (item->flags() & Qt::ItemIsEnabled) && (item->flags() & Qt::ItemIsUserCheckable) &&
           item->data(korvane::app::ui::AvailableRole).toBool();
}

void MainWindow::on_pushButton_addtoqueue_clicked()
{
    (void)addToQueueViaRenderSettings();
}

bool MainWindow::addToQueueViaRenderSettings()
{
    QListWidget* list = ui.listWidget_import;
    QList<int> rows = importQueueController ? importQueueController->checkedRows(list) : QList<int>();
    if (rows.isEmpty()) {
        const int current = list->currentRow();
        if (current < 0) {
            Toast::showMessage(this, tr("please choose export file"), 2500);
            return false;
        }
        if (!clipReady) {
            Toast::showMessage(this, tr("Cannot export: File error"), 2000);
            return false;
        }
        rows = {current};
    }
    const QStringList notReady = learnRenderSources(rows);
    std::vector<RenderTaskSettings> records;
    for (int row : rows)
        if (!collectRenderRecord(row, records))
            break;
    if (records.empty()) {
        updateUI();
        if (notReady.isEmpty())
            Toast::showMessage(this, tr("Cannot export: File error"), 2000);
        else
            showNotReadyClips(notReady);
        return false;
    }

    auto* dialog = new korvane::app::ui::RenderSettingsDialog(records, darkAppearance ? 1 : 0, this, false);
    showNotReadyClips(notReady, dialog);
    if (runModalDialog(*dialog) != QDialog::Accepted) {
        dialog->deleteLater();
        return false;
    }
    const int action = dialog->action();
    const std::vector<RenderTaskSettings> chosen = dialog->renderSettings();
    dialog->deleteLater();
    return queueRenderRecords(chosen, action);
}

// The record of import row `row`, appended to `records` unless the row is not
// usable, has no clip or its clip is not known yet (not opened in this run,
// see learnRenderSources); false when there is no file manager at all. Its
// output size is the clip's own when set, else the export resolution choice
// (the source size while that selector is hidden).
bool MainWindow::collectRenderRecord(int row, std::vector<RenderTaskSettings>& records)
{
    QListWidget* list = ui.listWidget_import;
    if (row < 0 || row >= list->count() || !isImportItemUsable(list->item(row)))
        return true;
    if (!fileManager)
        return false;
    const FileInstance* stored = fileManager->fileAt(row);
    if (!stored)
        return true;
    FileInstance copy = *stored;
    if (row == list->currentRow() && clipReady) {
        // The open clip goes with its live in and out points and settings.
        copy.rangeStart = rangeStart;
        copy.rangeEnd = rangeEnd;
        copy.rangeInitialized = true;
        copy.uiParams = settingsSnapshot();
    }
    RenderTaskSettings record = renderSettingsFromFileInstance(copy, std::string(), 0);
    // What the clip list learned when the clip opened (learnRenderSources):
    // the window never asks the clip's disk here.
    if (copy.width < 1 || copy.height < 1 || copy.frameCount < 1)
        return true;
    record.sourceWidth = copy.width;
    record.sourceHeight = copy.height;
    widenRangeToWholeClip(record);
    const auto [width, height] =
        itemOutputSize(record.uiParams, record.sourceWidth, record.sourceHeight, exportSizeChoice());
    record.outputWidth = width;
    record.outputHeight = height;
    records.push_back(record);
    return true;
}

// What the accepted render-settings dialog chose: add to the queue in steps,
// or export at once.
bool MainWindow::queueRenderRecords(const std::vector<RenderTaskSettings>& records, int action)
{
    if (records.empty())
        return false;
    const QString folder = QString::fromStdString(records.front().outputDir).trimmed();
    // Asked off the GUI thread, as the dialog's own check: its share may
    // have stopped answering since.
    switch (korvane::app::ui::askOutputFolder(folder)) {
    case korvane::app::ui::OutputFolderAnswer::Folder:
        break;
    case korvane::app::ui::OutputFolderAnswer::NotAnswering:
        Toast::showMessage(this, korvane::app::ui::folderNotRespondingText(folder), 2500);
        return false;
    case korvane::app::ui::OutputFolderAnswer::NotFolder:
        Toast::showMessage(this, tr("Export folder not found or inaccessible"), 2500);
        return false;
    }
    lastExportDir = folder;
    std::vector<ExportItem> items;
    items.reserve(records.size());
    for (const RenderTaskSettings& record : records)
        items.push_back(exportItemFromRenderSettings(record));
    if (items.empty())
        return false;

    if (action == kAddToQueueAction) {
        if (!exportQueueModel) {
            updateUI();
            return false;
        }
        pendingQueueAdds = std::move(items);
        pendingQueueIndex = 0;
        queueAddSliced = false;
        queueingActive = true;
        showImportProgressDialog(tr("Add to Export Queue"), tr("Adding to export queue"),
                                 static_cast<int>(pendingQueueAdds.size()), false);
        queueAddNextBatch();
        return true;
    }
    stopPlaybackIfPlaying();
    LogStream(LogLevel::Info) << "MainWindow: launching export via render settings outpath=" << lastExportDir
                              << " count=" << items.size() << " batch=" << (items.size() > 1 ? 1 : 0);
    launchExportDialog(ExportLaunch::Now, items);
    return true;
}

// One step of the queue add, then, once the event loop has had its turn,
// steps back to back for up to a slice each: a paint of the window per step
// of four made a long add take minutes.
void MainWindow::queueAddNextBatch()
{
    QElapsedTimer slice;
    slice.start();
    const int total = static_cast<int>(pendingQueueAdds.size());
    if (pendingQueueIndex >= total) {
        finishQueueAdd();
        return;
    }
    do {
        const int end = std::min(pendingQueueIndex + kQueueAddStep, total);
        const std::vector<ExportItem> step(pendingQueueAdds.begin() + pendingQueueIndex,
                                           pendingQueueAdds.begin() + end);
        pendingQueueIndex = end;
        if (exportQueueModel)
            exportQueueModel->AddItems(step);
        updateImportProgressDialog(pendingQueueIndex, tr("Adding %1/%2").arg(pendingQueueIndex).arg(total));
    } while (queueAddSliced && pendingQueueIndex < total && slice.elapsed() < kQueueAddSliceMs);
    queueAddSliced = true;
    QTimer::singleShot(0, this, &MainWindow::queueAddNextBatch);
}

void MainWindow::finishQueueAdd()
{
    hideImportProgressDialog();
    const int count = static_cast<int>(pendingQueueAdds.size());
    pendingQueueAdds.clear();
    pendingQueueIndex = 0;
    queueingActive = false;
    updateFileWatcher();
    if (queuePanel && activeQueueIndex < 0)
        queuePanel->setCurrentRow(0);
    Toast::showMessage(this, tr("%1 item(s) added to export queue").arg(count), 2000);
    updateUI();
    LogStream(LogLevel::Info) << "MainWindow: added " << count << " item(s) to export queue via render settings";
}

void MainWindow::on_pushButton_exportall_clicked()
{
    if (!exportQueueModel || exportQueueModel->Count() == 0) {
        Toast::showMessage(this, tr("The output list is empty"), 2500);
        return;
    }
    std::vector<ExportItem> items = exportQueueModel->Items();
    if (items.empty()) {
        Toast::showMessage(this, tr("The output list is empty"), 2500);
        return;
    }
    const QStringList notReady = leaveOutOpeningItems(items);
    if (items.empty()) {
        showNotReadyClips(notReady);
        return;
    }
    stopPlaybackIfPlaying();
    LogStream(LogLevel::Info) << "MainWindow: launching ExportDialog exportall outpath=" << lastExportDir
                              << " queue_count=" << items.size();
    launchExportDialog(ExportLaunch::All, items, notReady);
}

void MainWindow::on_pushButton_exportone_clicked()
{
    if (!queueTabCurrent()) {
        if (addToQueueViaRenderSettings())
            refreshImportSelectionState(ui.listWidget_import, ui.checkBox_import_all);
        return;
    }
    QList<int> rows = chosenQueueRows();
    if (rows.isEmpty() && activeQueueIndex >= 0)
        rows = {activeQueueIndex};
    if (rows.isEmpty()) {
        Toast::showMessage(this, tr("please choose export file"), 2500);
        return;
    }
    QStringList notReady;
    const std::vector<ExportItem> items = exportItemsFromQueueRows(rows, notReady);
    if (items.empty()) {
        updateUI();
        if (notReady.isEmpty())
            Toast::showMessage(this, tr("Cannot export: File error"), 2000);
        else
            showNotReadyClips(notReady);
        return;
    }
    stopPlaybackIfPlaying();
    if (lastExportDir.isEmpty()) {
        QSettings settings;
        lastExportDir = korvane::app::ui::lastExportDirectory(settings);
    }
    LogStream(LogLevel::Info) << "MainWindow: launching ExportDialog export selection outpath=" << lastExportDir
                              << " count=" << items.size() << " batch=" << (items.size() > 1 ? 1 : 0)
                              << " source=queue";
    launchExportDialog(ExportLaunch::Selection, items, notReady);
}

// The rows the queue's delete and export buttons act on: the panel's chosen
// rows, else the checked rows of the queue list.
QList<int> MainWindow::chosenQueueRows() const
{
    if (!importQueueController)
        return {};
    return queuePanel ? queuePanel->selectedRows() : importQueueController->checkedRows(ui.listWidget_queue);
}

std::vector<ExportItem> MainWindow::exportItemsFromQueueRows(const QList<int>& rows, QStringList& notReady)
{
    std::vector<ExportItem> items;
    if (!exportQueueModel)
        return items;
    std::vector<ExportItem> chosen;
    QStringList paths;
    for (int row : rows) {
        ExportItem item;
        if (!exportQueueModel->GetItem(row, &item))
            continue;
        // A row whose item failed to open, or whose file is gone, stays out.
        const QListWidgetItem* listRow = ui.listWidget_queue->item(row);
        if (listRow && !listRow->data(korvane::app::ui::FailureMarkerRole).toString().isEmpty())
            continue;
        chosen.push_back(std::move(item));
    }
    notReady << leaveOutOpeningItems(chosen);
    for (const ExportItem& item : chosen)
        paths << QString::fromStdString(item.filePath);
    // The window does not ask the clips' disks itself (the export's own
    // thread reads them).
    const std::vector<std::optional<korvane::app::ui::ClipAvailability>> found = sourceAvailabilities(paths);
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (!found[i])
            notReady << QString::fromStdString(chosen[i].fileName);
        else if (found[i]->reason.isEmpty())
            items.push_back(std::move(chosen[i]));
    }
    return items;
}

// An item whose clip the window shows as opening (its own open under way,
// or its share not answering) is left out as Render Selected leaves it out:
// the export would wait on the same file system.
QStringList MainWindow::leaveOutOpeningItems(std::vector<ExportItem>& items)
{
    QStringList notReady;
    std::erase_if(items, [&](const ExportItem& item) {
        if (!isClipStillOpening(QString::fromStdString(item.filePath)))
            return false;
        notReady << QString::fromStdString(item.fileName);
        return true;
    });
    if (!notReady.isEmpty())
        LogStream(LogLevel::Warn) << "MainWindow: not ready for the export (their files have not answered): "
                                  << notReady.join(QStringLiteral(", "));
    return notReady;
}

void MainWindow::launchExportDialog(ExportLaunch variant, const std::vector<ExportItem>& items,
                                    const QStringList& notReady)
{
    auto* dialog = new ExportDialog(this, exportQueueModelRef, darkAppearance ? 1 : 0);
    const QPointer<ExportDialog> guard(dialog);
    showNotReadyClips(notReady, dialog);
    if (variant != ExportLaunch::Now) {
        // Queue exports run without RAW post-processing; their bad-pixel
        // settings follow the window's controls.
        dialog->setRawPostProcessorProvider([] { return std::shared_ptr<korvane::core::RawPostProcessor>(); });
        dialog->setBadPixelCorrectionParamsProvider([this] { return currentBadPixelParams(); });
    }
    if (variant == ExportLaunch::All || (variant == ExportLaunch::Selection && exportQueueModel)) {
        connect(dialog, &ExportDialog::RemoveQueueItemRequested, this,
                &MainWindow::onExportDialogRemoveQueueItemRequested, Qt::UniqueConnection);
        connect(dialog, &ExportDialog::RemoveQueueItemsRequested, this,
                &MainWindow::onExportDialogRemoveQueueItemsRequested, Qt::UniqueConnection);
    }
    connect(dialog, &ExportDialog::OutPathSelected, this, &MainWindow::UpdateExportPath, Qt::UniqueConnection);
    const bool batch = variant == ExportLaunch::All || items.size() > 1;
    dialog->SetOutPath(items, variant == ExportLaunch::Now ? lastExportDir : QString(), batch, -1);
    if (variant != ExportLaunch::Now) {
        refreshImportSelectionState(ui.listWidget_queue, ui.checkBox_queue_all);
        updateUI();
    }
    runModalDialog(*dialog);
    if (guard)
        guard->deleteLater();
}

void MainWindow::UpdateExportPath(const QString& path)
{
    lastExportDir = path;
    QSettings settings;
    korvane::app::ui::saveLastExportDirectory(settings, path);
}

void MainWindow::restoreLastDirectoriesAndSettings()
{
    QSettings settings;
    lastImportDir = settings.value(QStringLiteral("lastImportDir"), QDir::homePath()).toString();
    lastExportDir = korvane::app::ui::lastExportDirectory(settings);
    resetRawPostProcessor();
    loadBadPixelSettings();
}

void MainWindow::resetRawPostProcessor()
{
    if (engine)
        engine->setRawPostProcessor(nullptr);
    rawPostProcessor.reset();
}
