// The restore of the saved clip list after start-up, the import-list rows it
// shares with the import, and the one progress dialog of import, restore and
// the add to the export queue.
#include "app/ui/mainwindow/MainWindow.h"

#include <utility>
#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "app/files/FileInstanceManager.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/lists/ListSelectionAnchor.h"
#include "app/ui/widgets/BusyProgressDialog.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "core/decode/SourceType.h"

namespace {

// Rebuilds the import list from the saved records in small batches, so the event loop gets a turn
// between them. startRestore resets the restore state and posts the first step, and
// restoreNextBatch turns records into rows and posts itself again until restoreNextIndex reaches
// the end. finishRestore then clears that state and goes on to waiting open requests or to the
// saved row. restoreGeneration changes at both ends of a restore, so a delayed dialog check from a
// finished one can tell that it is stale. The progress dialog exists at most once as
// progressDialog, and its kind is taken from the in-progress flags when it is shown.
constexpr int kRestoreRowsPerStep = 4;
// Compared with the total number of records, not with those still left: 6 records may schedule the
// delayed dialog, 5 do not. The dialog that startRestore opens at once does not depend on it.
constexpr int kProgressDialogThreshold = 6;
constexpr int kRestoreDialogDelayMs = 300;
constexpr int kSavedRowReopenDelayMs = 200;

int kindNumber(ImportProgressKind kind)
{
    return static_cast<int>(kind);
}

// Marks a restored row whose file is gone: the missing marker before its
// name, red, and unavailable with the reason.
void markRowMissing(QListWidgetItem* item, const QString& reason)
{
    using namespace korvane::app::ui;
    // The marker has to go to the role that carries the name on this row: DisplayNameRole where it
    // is set, the plain item text otherwise.
    const bool cardRow = item->data(DisplayNameRole).isValid();
    const int nameRole = cardRow ? static_cast<int>(DisplayNameRole) : static_cast<int>(Qt::DisplayRole);
    const QString name = item->data(nameRole).toString();
    // Marking the same row a second time must not stack a second prefix.
    if (!name.startsWith(kMissingPrefix))
        item->setData(nameRole, QString(kMissingPrefix) + name);
    item->setForeground(QBrush(QColor(Qt::red)));
    item->setData(AvailableRole, false);
    item->setData(UnavailableReasonRole, reason);
    // The row stays enabled, selectable and checkable; that it is unavailable is told by
    // AvailableRole alone, not by the item flags.
    item->setFlags(item->flags() | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
}

} // namespace

// Appends one row per spec at the end of the list and fills its roles from the record at
// row.index. The specs must come in the manager's order, because the row's position in the list
// later stands for that index.
void MainWindow::appendImportRows(const QList<ImportRowSpec>& rows)
{
    using namespace korvane::app::ui;
    if (rows.isEmpty())
        return;
    QListWidget* list = ui.listWidget_import;
    // Taken before the insertion, so spec i lands on item first + i: with 8 rows present and 4
    // specs, the new items are 8 to 11.
    const int first = list->count();
    QStringList names;
    names.reserve(rows.size());
    for (const ImportRowSpec& row : rows)
        names << row.fileName;
    if (importQueueController)
        importQueueController->setImportCheckBoxesVisible(importSelectionMode);
    // One insertion for the step: every insertion lays the list out again.
    // The rows are new and unchecked, so the item-changed reactions of their
    // set-up writes are held; the step brings the select-all box up to date.
    const QSignalBlocker blocker(list);
    list->insertItems(first, names);
    for (int i = 0; i < rows.size(); ++i) {
        const ImportRowSpec& row = rows.at(i);
        QListWidgetItem* item = list->item(first + i);
        item->setToolTip(row.fileName);
        item->setData(PathRole, row.filePath);
        // Without a manager or a record the row still appears, only without its entry id and its
        // time text.
        if (const FileInstance* instance = fileManager ? fileManager->fileAt(row.index) : nullptr) {
            item->setData(RowEntryIdRole, QString::fromStdString(instance->clipId));
            item->setData(DetailTextRole, importTimeText(static_cast<int64_t>(instance->importedAt),
                                                         instance->sourceImportIndex));
        }
        item->setData(BadgeTextRole, korvane::core::isDngSourceType(row.sourceType) ? QStringLiteral("DNG")
                                                                                    : QStringLiteral("KRVC"));
        if (importQueueController)
            importQueueController->setupImportItem(item);
        // The mark follows setupImportItem because markRowMissing picks the name role from what
        // the item carries by then. The list's signals are blocked here, so the row's widget has
        // to be refreshed by hand.
        if (!row.missingReason.isEmpty()) {
            markRowMissing(item, row.missingReason);
            if (importQueueController)
                importQueueController->refreshItemWidget(item);
        }
    }
}

void MainWindow::startRestore(int count)
{
    initialPopulationDone = false;
    // Must be set before showImportProgressDialog, which derives the dialog's kind from this flag;
    // the progress updates look for the Restore kind.
    restoreInProgress = true;
    restoreDialogScheduled = false;
    // Makes any delayed dialog check of an earlier restore stale.
    ++restoreGeneration;
    restoreRows.clear();
    for (int i = 0; i < count; ++i)
        restoreRows.append(i);
    restoreNextIndex = 0;
    // Remembered for finishRestore, which reopens this row; -1 stands for no saved row.
    savedIndex = fileManager ? fileManager->currentFileIndex() : -1;
    LogStream(LogLevel::Info) << "[ImportProgress] restore_start total=" << count
                              << " threshold=" << kProgressDialogThreshold << " delayMs=" << kRestoreDialogDelayMs
                              << " savedIndex=" << savedIndex;
    // An empty list skips the dialog and the steps, but still runs finishRestore, so that the
    // population is marked as done and waiting open requests are served.
    if (count >= 1) {
        showImportProgressDialog(tr("Loading Files"), tr("Restoring import list"), count, false);
        postImportStep(&MainWindow::restoreNextBatch);
    } else {
        finishRestore();
    }
}

// One saved record becomes one row, also when its file is gone: rows are the
// manager's index, so a record without its row would shift every later row
// onto another clip's record. The row is made from the record alone: a
// listed clip's share that does not answer must not hold the restore, and
// the availability checks mark the row once its file system answers.
std::optional<MainWindow::ImportRowSpec> MainWindow::restoreRowSpec(int index)
{
    // The caller must have checked fileManager, as restoreNextBatch does. An index without a
    // record gives no row.
    const FileInstance* instance = fileManager->fileAt(index);
    if (!instance)
        return std::nullopt;
    ImportRowSpec row;
    row.index = index;
    row.filePath = QString::fromStdString(instance->filePath);
    row.fileName = QString::fromStdString(instance->fileName);
    row.sourceType = korvane::core::sourceTypeByName(instance->filePath);
    // Type 0 means that the type could not be told from the file name. This is the one reason set
    // here; whether the file exists is not asked.
    if (row.sourceType == 0)
        row.missingReason = QCoreApplication::translate("QObject", "Unsupported file type");
    return row;
}

// Takes up to four records, appends their rows in one go, reports progress and posts the next
// step. Ten records take three steps, with 4, 8 and 10 done. A step that arrives after the restore
// has ended returns at once, which ends the chain.
void MainWindow::restoreNextBatch()
{
    if (!restoreInProgress || !fileManager)
        return;
    ui.listWidget_import->setUpdatesEnabled(false);
    int taken = 0;
    QList<ImportRowSpec> stepRows;
    while (restoreNextIndex < restoreRows.size() && taken < kRestoreRowsPerStep) {
        const int index = restoreRows.at(restoreNextIndex);
        // Advanced before the record is looked up, so an index without a record still counts as
        // done and cannot hold the loop.
        ++restoreNextIndex;
        ++taken;
        if (std::optional<ImportRowSpec> row = restoreRowSpec(index))
            stepRows << *row;
    }
    appendImportRows(stepRows);
    ui.listWidget_import->setUpdatesEnabled(true);

    const int total = static_cast<int>(restoreRows.size());
    const int done = std::min(restoreNextIndex, total);
    // With the dialog gone or hidden, the delayed path is asked to bring it back.
    if (progressDialogVisibleOfKind(ImportProgressKind::Restore))
        updateImportProgressDialog(done, tr("Restoring %1/%2").arg(done).arg(total));
    else
        scheduleRestoreProgressDialog();
    if (ui.label_import_name)
        ui.label_import_name->setText(tr("0/%1").arg(ui.listWidget_import->count()));
    if (restoreNextIndex < total)
        postImportStep(&MainWindow::restoreNextBatch);
    else
        finishRestore();
}

void MainWindow::scheduleRestoreProgressDialog()
{
    if (!restoreInProgress)
        return;
    const int total = static_cast<int>(restoreRows.size());
    if (total < kProgressDialogThreshold) {
        if (restoreNextIndex == 0)
            LogStream(LogLevel::Info) << "[ImportProgress] restore_skip_below_threshold total=" << total
                                      << " threshold=" << kProgressDialogThreshold;
        return;
    }
    // One pending timer is enough; the batches that run during the delay would otherwise each
    // start their own.
    if (progressDialogVisibleOfKind(ImportProgressKind::Restore) || restoreDialogScheduled)
        return;
    restoreDialogScheduled = true;
    // Captured by value: the member may have moved on by the time the timer fires, and that
    // difference is what the check looks for.
    const uint64_t generation = restoreGeneration;
    LogStream(LogLevel::Info) << "[ImportProgress] restore_schedule_show total=" << total
                              << " delayMs=" << kRestoreDialogDelayMs << " generation=" << generation;
    QTimer::singleShot(kRestoreDialogDelayMs, this, [this, generation] { checkRestoreProgressDialog(generation); });
}

void MainWindow::checkRestoreProgressDialog(uint64_t generation)
{
    restoreDialogScheduled = false;
    // Either the restore has ended or another one has begun since the timer was started.
    if (!restoreInProgress || generation != restoreGeneration) {
        LogStream(LogLevel::Info) << "[ImportProgress] restore_skip_stale generation=" << generation;
        return;
    }
    const int total = static_cast<int>(restoreRows.size());
    if (total < kProgressDialogThreshold) {
        LogStream(LogLevel::Info) << "[ImportProgress] restore_skip_below_threshold_after_delay total=" << total
                                  << " threshold=" << kProgressDialogThreshold;
        return;
    }
    if (restoreNextIndex >= total) {
        LogStream(LogLevel::Info) << "[ImportProgress] restore_skip_completed_before_delay total=" << total;
        return;
    }
    const int done = std::min(restoreNextIndex, total);
    LogStream(LogLevel::Info) << "[ImportProgress] restore_show current=" << done << " total=" << total;
    // A new dialog starts at 0, so the progress reached so far is written right after it.
    showImportProgressDialog(tr("Loading Files"), tr("Restoring import list"), total, false);
    updateImportProgressDialog(done, tr("Restoring %1/%2").arg(done).arg(total));
}

// Ends the restore in a fixed order: dialog and flags first, then layout, header and availability
// checks, and last the choice between waiting open requests, the saved row and an empty list.
void MainWindow::finishRestore()
{
    hideImportProgressDialog();
    restoreInProgress = false;
    restoreDialogScheduled = false;
    ++restoreGeneration;
    QListWidget* list = ui.listWidget_import;
    const int rows = list->count();
    LogStream(LogLevel::Info) << "[ImportProgress] restore_finish restored=" << rows << " savedIndex=" << savedIndex;
    fitImportRowWidgets();
    // Fitted once more from the event loop, when layout work still pending at this point has had
    // its turn.
    QTimer::singleShot(0, this, [this] { fitImportRowWidgets(); });
    // The rows were added with the list's signals blocked, so the select-all box has not followed
    // them yet.
    if (importQueueController)
        importQueueController->syncSelectAllCheckState(list, ui.checkBox_import_all);
    if (ui.checkBox_import_all) {
        ui.checkBox_import_all->setVisible(rows > 0);
        ui.checkBox_import_all->setEnabled(rows > 0);
    }
    setImportHeaderCount();
    // Every restored row's file is asked about off the GUI thread now, not
    // at the next round of the poll.
    pollMissingFiles();
    updateFileWatcher();
    // The clip header and the workflow buttons as every later refresh shows
    // them, now that the population and the first layout are done.
    updateUIImpl(FileScanPolicy::Cached);

    // Files handed over by the system during start-up take precedence: the population counts as
    // done before importFiles runs, and the saved row is not reopened.
    if (!pendingOsOpenPaths.isEmpty()) {
        initialPopulationDone = true;
        restoreRows.clear();
        restoreNextIndex = 0;
        savedIndex = -1;
        const QStringList waiting = pendingOsOpenPaths;
        importFiles(waiting);
        pendingOsOpenPaths.clear();
    } else if (rows > 0) {
        // A saved index outside the list falls back to the first row: with 3 rows, index 5 gives
        // row 0.
        const int row = (savedIndex >= 0 && savedIndex < rows) ? savedIndex : 0;
        // The sentinel that reopenSavedRow tests; any other value by then means that a clip was
        // opened during the delay.
        activeImportRow = -1;
        list->clearSelection();
        korvane::app::ui::setCurrentRowWithAnchor(list, -1);
        list->scrollToItem(list->item(row), QAbstractItemView::EnsureVisible);
        // The row is captured by value because savedIndex is reset below, before the timer fires.
        // initialPopulationDone stays false until reopenSavedRow has run.
        QTimer::singleShot(kSavedRowReopenDelayMs, this, [this, row] { reopenSavedRow(row); });
    } else {
        initialPopulationDone = true;
    }
    restoreRows.clear();
    restoreNextIndex = 0;
    savedIndex = -1;
}

// Opens the saved row, unless the user opened one in the meantime.
void MainWindow::reopenSavedRow(int row)
{
    QListWidget* list = ui.listWidget_import;
    // Rows may have been removed during the delay, so the range is checked again.
    if (activeImportRow == -1 && row < list->count()) {
        korvane::app::ui::setCurrentRowWithAnchor(list, row);
        setupGLViewWindow();
        // Setting the current row does not emit itemClicked, so the click handler is called
        // directly.
        on_listWidget_import_itemClicked(list->item(row));
    }
    // Set also when nothing was opened; otherwise the population would never count as done.
    initialPopulationDone = true;
}

void MainWindow::setImportHeaderCount()
{
    if (ui.label_import_name)
        ui.label_import_name->setText(tr("0/%1").arg(ui.listWidget_import->count()));
}

bool MainWindow::progressDialogVisibleOfKind(ImportProgressKind kind) const
{
    // A dialog that exists but is hidden counts as not there.
    return progressDialog && progressDialogKind == kind && progressDialog->isVisible();
}

// Replaces any dialog still up with a new one at value 0 and returns without waiting for it, so
// the posted steps keep running behind it.
void MainWindow::showImportProgressDialog(const QString& title, const QString& text, int maximum, bool cancelable)
{
    if (progressDialog) {
        korvane::app::ui::BusyProgressDialog* old = progressDialog;
        // Cleared before the old dialog is reset and hidden, so a cancelImport set off by that
        // finds no dialog and returns. deleteLater leaves the object alive until the event loop
        // runs again.
        progressDialog = nullptr;
        old->reset();
        old->hide();
        old->deleteLater();
    } else {
        // Asked only when no dialog is up yet: on a replacement, the keyboard may already have
        // moved to the old dialog and the first answer has to stand.
        progressTookListKeyboard = keyboardInListPanel();
    }
    auto* dialog = new korvane::app::ui::BusyProgressDialog(this, darkAppearance);
    progressDialog = dialog;
    connect(dialog, &korvane::app::ui::BusyProgressDialog::canceled, this, &MainWindow::cancelImport);
    // Restore wins when both flags are set.
    progressDialogKind = restoreInProgress  ? ImportProgressKind::Restore
                         : importInProgress ? ImportProgressKind::Import
                                            : ImportProgressKind::None;
    dialog->setCancelVisible(cancelable);
    dialog->setTitle(title);
    dialog->setText(text);
    dialog->setRange(0, std::max(maximum, 0));
    dialog->setValue(0);
    dialog->show();
    LogStream(LogLevel::Info) << "[ImportProgress] dialog_show kind=" << kindNumber(progressDialogKind)
                              << " title=" << title << " max=" << maximum << " cancelable=" << (cancelable ? 1 : 0);
}

void MainWindow::hideImportProgressDialog()
{
    if (!progressDialog)
        return;
    LogStream(LogLevel::Info) << "[ImportProgress] dialog_hide kind=" << kindNumber(progressDialogKind);
    korvane::app::ui::BusyProgressDialog* dialog = progressDialog;
    progressDialog = nullptr;
    dialog->reset();
    dialog->hide();
    dialog->deleteLater();
    progressDialogKind = ImportProgressKind::None;
    // Read and cleared in one go, so the keyboard is handed back once per dialog sequence.
    if (std::exchange(progressTookListKeyboard, false))
        returnKeyboardToList();
}

void MainWindow::updateImportProgressDialog(int value, const QString& text)
{
    if (!progressDialog)
        return;
    // An empty text keeps the one on show and moves only the value.
    if (!text.isEmpty())
        progressDialog->setText(text);
    progressDialog->setValue(std::max(value, 0));
}

void MainWindow::cancelImport()
{
    if (!progressDialog)
        return;
    // Nothing is running that could be cancelled, so the dialog is just closed. The object stays
    // in progressDialog until the next show or hide call replaces or deletes it.
    if (progressDialogKind == ImportProgressKind::None || (!importInProgress && !restoreInProgress)) {
        progressDialog->reset();
        progressDialog->hide();
        progressDialogKind = ImportProgressKind::None;
        return;
    }
    // A restore cannot be cancelled; the dialog is brought back and the steps go on.
    if (progressDialogKind == ImportProgressKind::Restore) {
        progressDialog->show();
        return;
    }
    if (importInProgress) {
        // Only notes the request; nothing is stopped here. The dialog stays up with its value at
        // importNextIndex.
        importCancelRequested = true;
        updateImportProgressDialog(importNextIndex, tr("Canceling import..."));
        progressDialog->show();
    }
}
