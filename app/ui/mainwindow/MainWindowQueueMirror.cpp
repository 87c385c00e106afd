// The hidden queue list mirrors the export-queue model: one row per entry,
// in model order, built, refreshed and removed by the model's signals; the
// queue panel's requests (edit, remove, export a selection, activate a row).
// GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QListWidget>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>

#include "app/export/model/ExportItemConversion.h"
#include "app/export/model/ExportQueueModel.h"
#include "app/ui/export/RenderSettingsDialog.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/ListSelectionAnchor.h"
#include "app/ui/lists/QueueItemWidget.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/TimeRangeBar.h"
#include "common/Logging.h"

namespace {

// Keeps the list's rows in step with the export queue model and turns the panel's requests into
// model changes or calls to the window's handlers. A row number doubles as a model index, so each
// handler relies on earlier additions and removals having already been applied to the list.
// Removals and edits requested by the panel go to the model, and the rows are changed in the
// handlers of the model's signals. The handlers also keep the current row, activeQueueIndex and
// clipReady consistent when the list shrinks or empties.
constexpr int kIdRole = Qt::UserRole;
constexpr int kNameRole = Qt::UserRole + 1;
// Holds the source path as last shown, which lets onQueueItemUpdated tell a path change from other
// edits.
constexpr int kPathRole = Qt::UserRole + 2;

} // namespace

// Must run once per model: a second call would connect every slot twice, and each added entry
// would then get two rows.
void MainWindow::connectQueueModel()
{
    connect(exportQueueModel, &ExportQueueModel::ItemAdded, this, &MainWindow::onQueueItemAdded);
    connect(exportQueueModel, &ExportQueueModel::ItemsAdded, this, &MainWindow::onQueueItemsAdded);
    connect(exportQueueModel, &ExportQueueModel::ItemRemoved, this, &MainWindow::onQueueItemRemoved);
    connect(exportQueueModel, &ExportQueueModel::ModelReset, this, &MainWindow::onQueueModelReset);
    connect(exportQueueModel, &ExportQueueModel::ItemUpdated, this, &MainWindow::onQueueItemUpdated);
}

void MainWindow::connectQueuePanel()
{
    if (!queuePanel)
        return;
    // While the splitter is being dragged the relayout is skipped, so the sizes set by the drag
    // are not overridden.
    connect(queuePanel, &QueuePanelWidget::layoutRequirementsChanged, this, [this] {
        if (!splitterDragging)
            relayoutMainSplitter();
    });
    connect(queuePanel, &QueuePanelWidget::rowActivated, this, &MainWindow::activateQueuePanelRow);
    connect(queuePanel, &QueuePanelWidget::removeRequested, this, &MainWindow::removeQueueRows);
    connect(queuePanel, &QueuePanelWidget::exportSelectedRequested, this, &MainWindow::exportQueuePanelSelection);
    connect(queuePanel, &QueuePanelWidget::exportAllRequested, this, &MainWindow::on_pushButton_exportall_clicked);
    connect(queuePanel, &QueuePanelWidget::editRequested, this, &MainWindow::editQueueItem);
}

void MainWindow::appendQueueRow(const ExportItem& item)
{
    QListWidget* list = ui.listWidget_queue;
    auto* row = new QListWidgetItem(appendReverseSuffix(QString::fromStdString(item.fileName), &item.uiParams));
    row->setData(kPathRole, QString::fromStdString(item.filePath));
    row->setToolTip(QString());
    row->setData(kIdRole, QString::fromStdString(item.id));
    // The row is appended whatever its model index, so list and model order agree only if entries
    // are added at the model's end. Its data is set before it joins the list, so filling it raises
    // no itemChanged signal. From here on the list owns it.
    list->insertItem(list->count(), row);
    if (!importQueueController)
        return;
    // The panel shows the queue: this list only keeps the entries' rows
    // (roles, checks, missing marks), and a row widget no one sees would
    // cost every layout and paint of the window.
    if (queuePanel) {
        importQueueController->prepareQueueItem(row, &item);
        return;
    }
    // Without a panel the row gets its full setup with two callbacks. The name callback passes the
    // id, not a row number, so it still finds the entry after other rows have moved.
    importQueueController->setupQueueItem(
        row, &item,
        [this](const QString& id, const QString& name) { applyQueueOutputNameOverride(id, name); },
        [this](QListWidgetItem* expanded) {
            if (qobject_cast<korvane::app::ui::QueueItemWidget*>(ui.listWidget_queue->itemWidget(expanded)))
                refitQueueRow(expanded, true);
        });
}

void MainWindow::syncQueueSelectAll()
{
    if (importQueueController)
        importQueueController->syncSelectAllCheckState(ui.listWidget_queue, ui.checkBox_queue_all);
}

void MainWindow::onQueueItemAdded(int index)
{
    // Held until the function returns, so neither the insertion nor the select-all sync reaches
    // the list's own signal handlers.
    const QSignalBlocker block(ui.listWidget_queue);
    ExportItem item;
    if (!exportQueueModel || !exportQueueModel->GetItem(index, &item))
        return;
    appendQueueRow(item);
    syncQueueSelectAll();
    updateExpandAllButton();
    updateFileWatcher();
    updateUI();
}

void MainWindow::onQueueItemsAdded(int first, int count)
{
    if (count <= 0 || !exportQueueModel)
        return;
    QListWidget* list = ui.listWidget_queue;
    {
        // Signals and repaints are both held for the whole batch, so the list is painted once
        // afterwards rather than once per row. The inner scope releases the signals before the
        // window is refreshed below.
        const QSignalBlocker block(list);
        list->setUpdatesEnabled(false);
        for (int index = first; index < first + count; ++index) {
            ExportItem item;
            if (exportQueueModel->GetItem(index, &item))
                appendQueueRow(item);
        }
        list->setUpdatesEnabled(true);
    }
    syncQueueSelectAll();
    updateExpandAllButton();
    // While queueing is running or more additions are pending, the file watcher and window refresh
    // are left out, so they are not repeated for each batch.
    if (!queueingActive && pendingQueueAdds.empty()) {
        updateFileWatcher();
        updateUI();
    }
}

void MainWindow::onQueueModelReset()
{
    QListWidget* list = ui.listWidget_queue;
    {
        const QSignalBlocker block(list);
        list->setUpdatesEnabled(false);
        list->clear();
        if (exportQueueModel)
            for (const ExportItem& item : exportQueueModel->Items())
                appendQueueRow(item);
        list->setUpdatesEnabled(true);
        syncQueueSelectAll();
        updateExpandAllButton();
        updateFileWatcher();
        // An empty queue has no active entry, so the index, the ready flag, the info panel and the
        // time range clamp are all put back to their no-clip state.
        if (list->count() == 0) {
            list->clearSelection();
            activeQueueIndex = -1;
            clipReady = false;
            updateInfoPanelAndTitle();
            if (timeRangeBar)
                timeRangeBar->setClampToSelection(false);
        }
    }
    updateUI();
}

void MainWindow::onQueueItemUpdated(int index)
{
    QListWidget* list = ui.listWidget_queue;
    ExportItem item;
    if (index < 0 || index >= list->count() || !exportQueueModel || !exportQueueModel->GetItem(index, &item))
        return;
    QListWidgetItem* row = list->item(index);
    if (!row)
        return;
    const QString path = QString::fromStdString(item.filePath);
    // Compared before the role is overwritten two lines below; afterwards the old path would be
    // lost and no change could be seen.
    const bool pathChanged = row->data(kPathRole).toString() != path;
    row->setData(kNameRole, QString::fromStdString(item.fileName));
    row->setData(kPathRole, path);
    row->setToolTip(QString());
    row->setText(QString());
    // Only rows with a widget need their contents and height brought up to date; for the others
    // the roles set above are enough.
    if (auto* widget = qobject_cast<korvane::app::ui::QueueItemWidget*>(list->itemWidget(row))) {
        widget->setItem(item);
        widget->syncFromListItem();
        relayoutQueueRows();
    }
    // The watcher and the window are refreshed only for a new path, so an edit of settings alone
    // stays cheap.
    if (pathChanged) {
        updateFileWatcher();
        updateUI();
    }
    updateExpandAllButton();
}

// The new current row after row `removed` left a list of `before` rows whose
// current row was `current`; `after` rows remain (above 0).
int MainWindow::queueRowAfterSingleRemoval(int removed, int current, int before, int after)
{
    // With 5 rows, removing current row 4 leaves 4 rows and gives min(4, 3) = 3. Removing row 1
    // while row 3 is current gives 2, the same entry one place up. Removing row 2 while row 0 is
    // current keeps 0, and no current row (-1) gives 0.
    int row = 0;
    if (removed == current)
        row = std::min(removed, after - 1);
    else if (current > removed)
        row = current - 1;
    else
        row = current >= 0 && current < before ? current : 0;
    return row >= 0 && row < after ? row : 0;
}

void MainWindow::onQueueItemRemoved(int index)
{
    if (index < 0)
        return;
    QListWidget* list = ui.listWidget_queue;
    // Both values are read before the row is taken, because taking it changes the count and can
    // move the current row.
    const int current = list->currentRow();
    const int before = list->count();
    // Optional so that the signals can be released early, once the new current row is set; in the
    // empty case they stay held until return.
    auto block = std::make_optional<QSignalBlocker>(list);
    if (index < before) {
        // takeItem hands ownership back to the caller, so the row must be deleted here.
        delete list->takeItem(index);
        LogStream(LogLevel::Info) << "Queue ItemRemoved: removed idx=" << index;
    }
    const int after = list->count();
    LogStream(LogLevel::Info) << "Queue ItemRemoved: newCount=" << after << " prevCur=" << current;
    if (after > 0) {
        const int row = queueRowAfterSingleRemoval(index, current, before, after);
        korvane::app::ui::setCurrentRowWithAnchor(list, row);
        activeQueueIndex = row;
        LogStream(LogLevel::Info) << "Queue ItemRemoved: adjusted selection to " << row;
        block.reset();
        // True when the removed row was the current one or there was no valid current row.
        // Otherwise the same entry is still current, perhaps one row higher, and needs no new
        // activation.
        const bool currentGone = index == current || current < 0 || current >= before;
        if (!batchRemovalActive && !queueDeleteActive && currentGone) {
            // The click handler runs from the event loop, after the removal has finished. The
            // queue may change before then, so the row is checked again. Delete-button and batch
            // removals skip this because they activate their next row themselves.
            QTimer::singleShot(0, this, [this, row] {
                QListWidget* queue = ui.listWidget_queue;
                if (row < queue->count() && queue->currentRow() == row)
                    on_listWidget_queue_itemClicked(queue->item(row));
            });
        }
        syncQueueSelectAll();
        updateExpandAllButton();
        updateFileWatcher();
        return;
    }
    list->clearSelection();
    activeQueueIndex = -1;
    clipReady = false;
    updateInfoPanelAndTitle();
    if (timeRangeBar) {
        timeRangeBar->setClampToSelection(false);
        timeRangeBar->update();
    }
    updateExpandAllButton();
    updateFileWatcher();
    updateUI();
}

void MainWindow::removeQueueRows(const QList<int>& rows)
{
    if (!exportQueueModel || rows.isEmpty())
        return;
    const int count = exportQueueModel->Count();
    // The panel's current row counts when there is a panel, since that is the one the user sees;
    // otherwise the active index stands in.
    const int current = queuePanel ? queuePanel->currentRow() : activeQueueIndex;
    const int next = queueRowAfterRemoval(current, count, rows);
    // Ids are collected before anything is removed, as each removal would shift the row numbers
    // that follow. Rows outside the model or with an empty id add nothing.
    std::vector<std::string> ids;
    for (int row : rows) {
        ExportItem item;
        if (exportQueueModel->GetItem(row, &item) && !item.id.empty())
            ids.push_back(item.id);
    }
    if (!ids.empty())
        exportQueueModel->RemoveItemsByIds(ids);
    if (exportQueueModel->Count() == 0) {
        handleQueueEmptied();
    } else if (next >= 0) {
        // The panel, the list and activeQueueIndex must all name the same row, so they are set
        // together.
        if (queuePanel)
            queuePanel->setCurrentRow(next);
        korvane::app::ui::setCurrentRowWithAnchor(ui.listWidget_queue, next);
        activeQueueIndex = next;
    }
    updateUI();
}

// The queue entry to write an edit to: the row when it still holds the item,
// else the entry with the item's id, else -1.
int MainWindow::queueIndexOfItem(int row, const std::string& id) const
{
    // Expects the model to be set. The row is tried first because it is usually still right; the
    // search by id covers an entry that has moved.
    ExportItem stored;
    if (exportQueueModel->GetItem(row, &stored) && stored.id == id)
        return row;
    const std::vector<ExportItem> items = exportQueueModel->Items();
    const auto it = std::find_if(items.begin(), items.end(), [&](const ExportItem& i) { return i.id == id; });
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void MainWindow::editQueueItem(int row, const ExportItem& item)
{
    if (!exportQueueModel)
        return;
    const RenderTaskSettings record = renderSettingsFromExportItem(item);
    auto* dialog = korvane::app::ui::RenderSettingsDialog::enterEditMode(record, darkAppearance ? 1 : 0, this);
    const int result = runModalDialog(*dialog);
    if (result == 1 && dialog->action() == 3 && !dialog->renderSettings().empty()) {
        // Looked up only after the dialog has closed: events still run while it is open, so the
        // entry may have moved or left. With -1 the edit is dropped.
        const int target = queueIndexOfItem(row, item.id);
        if (target >= 0) {
            ExportItem updated = exportItemFromRenderSettings(dialog->renderSettings().front());
            // The item is rebuilt from the dialog's settings, so the id is put back to keep the
            // entry's identity in the queue.
            updated.id = item.id;
            exportQueueModel->UpdateItem(target, updated);
        }
    }
    dialog->deleteLater();
}

void MainWindow::exportQueuePanelSelection(const QList<int>& rows)
{
    QListWidget* list = ui.listWidget_queue;
    if (!list || rows.isEmpty())
        return;
    refreshImportSelectionState(list, ui.checkBox_queue_all);
    // The selection is handed on as check marks, since the export handler called below takes no
    // rows. Rows outside the list are skipped.
    for (int row : rows)
        if (row >= 0 && row < list->count())
            list->item(row)->setCheckState(Qt::Checked);
    on_pushButton_exportone_clicked();
}

// The row handler and this reaction both activated the row when it became
// current with the list's signals live: the signals are held while it
// becomes current, and the row is activated once here.
void MainWindow::activateQueuePanelRow(int row)
{
    QListWidget* list = ui.listWidget_queue;
    if (!list || row < 0 || row >= list->count())
        return;
    {
        const QSignalBlocker block(list);
        korvane::app::ui::setCurrentRowWithAnchor(list, row);
    }
    // The signals are live again here, so whatever the click handler changes in the list is
    // reported as usual.
    if (QListWidgetItem* item = list->item(row))
        on_listWidget_queue_itemClicked(item);
}
