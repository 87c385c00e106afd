// Items leave the export queue: by the queue tab's delete button, by an
// export dialog's request for one finished item or for several (by id, with
// the source path as fallback); afterwards the window keeps a sensible
// current item and returns to the clip list once the queue is empty and no
// export dialog is open. GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"
#include "app/ui/widgets/PreservingListWidget.h"

#include <QCheckBox>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>

#include "app/export/model/ExportQueueModel.h"
#include "app/ui/export/ExportDialog.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/lists/ListSelectionAnchor.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "common/Logging.h"
#include "common/QtFormat.h"

namespace {

// Removes entries from the export queue and then chooses which row becomes current. Each multi-row
// path first settles the rows, works out the next current row from the old positions, and only
// then lets the model remove anything. While such a removal runs, batchRemovalActive or
// queueDeleteActive keeps onQueueItemRemoved from scheduling its own activation, and both are
// cleared before the next row is activated. An emptied queue leads to the clip list, which waits
// for open export dialogs. Row lists are sorted and stripped of duplicates here so that a row
// named twice counts once.
QList<int> sortedDistinct(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

} // namespace

// Gives the row that should be current after the removal, in the numbering that holds afterwards,
// or -1 when nothing will remain. It must therefore be called with the count and current row from
// before the removal.
int MainWindow::queueRowAfterRemoval(int current, int count, const QList<int>& rows) const
{
    const QList<int> removed = sortedDistinct(rows);
    // Rows outside the list are left out of both counts, so a stale row number cannot distort the
    // result.
    const auto inList = [count](int row) { return row >= 0 && row < count; };
    const int removedCount = static_cast<int>(std::count_if(removed.begin(), removed.end(), inList));
    const int remaining = count - removedCount;
    if (remaining < 1)
        return -1;
    if (current < 0 || current >= count)
        return 0;
    // The current row moves up by the number of removed rows before it. With 5 rows, current 3 and
    // removed {1, 3}, one lies below, giving 2, which is the old row 4. If the last row 4 alone
    // goes, 4 - 0 is clamped to 3.
    const int below = static_cast<int>(
        std::count_if(removed.begin(), removed.end(), [&](int row) { return inList(row) && row < current; }));
    return std::clamp(current - below, 0, remaining - 1);
}

void MainWindow::on_pushButton_delete_queue_clicked()
{
    QListWidget* list = ui.listWidget_queue;
    // Chosen rows take precedence; the current row is used only when none are chosen.
    QList<int> rows = chosenQueueRows();
    if (rows.isEmpty() && list->currentRow() >= 0)
        rows = {list->currentRow()};
    if (rows.isEmpty() || !exportQueueModel)
        return;
    // A single row is removed without asking; only several need confirmation.
    if (rows.size() > 1) {
        korvane::app::ui::ConfirmDialog box(this, darkAppearance);
        box.setTitle(tr("Confirm Delete"));
        box.setMessage(tr("Delete %1 items from Export Queue?").arg(rows.size()));
        box.setConfirmText(tr("Delete"));
        if (runModalDialog(box) != QDialog::Accepted)
            return;
    }
    removeQueueRowsByDeleteButton(rows);
}

void MainWindow::removeQueueRowsByDeleteButton(const QList<int>& chosen)
{
    QListWidget* list = ui.listWidget_queue;
    const QList<int> rows = sortedDistinct(chosen);
    // Worked out from the list while it still holds the rows about to go; the removal below
    // changes both its count and its current row.
    const int next = queueRowAfterRemoval(list->currentRow(), list->count(), rows);
    batchRemovalActive = rows.size() > 1;
    // Set even for a single row, where batchRemovalActive stays false, so that onQueueItemRemoved
    // never queues a second activation beside the one made below.
    queueDeleteActive = true;
    std::vector<std::string> ids;
    std::vector<int> rowsWithoutId;
    for (int row : rows) {
        if (row < 0 || row >= list->count())
            continue;
        const QString id = list->item(row)->data(korvane::app::ui::QueueItemIdRole).toString();
        if (id.isEmpty())
            rowsWithoutId.push_back(row);
        else
            ids.push_back(id.toStdString());
    }
    // Row numbers hold only while nothing has left the queue: rows go first,
    // then the ids, which do not depend on positions.
    if (!rowsWithoutId.empty())
        exportQueueModel->RemoveRows(rowsWithoutId);
    if (!ids.empty())
        exportQueueModel->RemoveItemsByIds(ids);
    batchRemovalActive = false;
    queueDeleteActive = false;
    refreshImportSelectionState(list, ui.checkBox_queue_all);

    if (exportQueueModel->Count() == 0) {
        switchToImportTabIfQueueEmpty();
        return;
    }
    // Covers a list that ends up shorter than expected, where item(next) would be null.
    if (next < 0 || next >= list->count())
        return;
    {
        // With signals held, making the row current triggers nothing by itself; the direct call
        // below is the activation.
        const QSignalBlocker block(list);
        korvane::app::ui::setCurrentRowWithAnchor(list, next);
    }
    // Positions have shifted, so the old index may now name another entry; it is dropped before
    // the new row is activated.
    activeQueueIndex = -1;
    on_listWidget_queue_itemClicked(list->item(next));
    if (importQueueController)
        importQueueController->syncSelectAllCheckState(list, ui.checkBox_queue_all);
}

void MainWindow::onExportDialogRemoveQueueItemRequested(QString id)
{
    LogStream(LogLevel::Info) << "ExportDialog requested RemoveQueueItemRequested id=" << id;
    if (!exportQueueModel)
        return;
    // Unlike the batch request, this one carries no path to fall back on, so an empty id ends it.
    if (id.isEmpty()) {
        LogStream(LogLevel::Error) << "RemoveQueueItemRequested received empty id; this should not happen for queue items";
        return;
    }
    const std::string wanted = id.toStdString();
    const std::vector<ExportItem> items = exportQueueModel->Items();
    const bool present =
        std::any_of(items.begin(), items.end(), [&](const ExportItem& item) { return item.id == wanted; });
    // An id that has already left the queue is only logged, so a repeated request does no harm.
    if (!present) {
        LogStream(LogLevel::Info) << "Remove requested for id not present in queue: " << id
                                  << " (queueSize=" << items.size() << ")";
        return;
    }
    LogStream(LogLevel::Info) << "Removing queue item id=" << id;
    exportQueueModel->RemoveItemById(wanted);
    if (exportQueueModel->Count() == 0)
        switchToImportTabIfQueueEmpty();
}

namespace {

// The queue position an entry of a batch request names: its id, else (for an
// id that has left the queue) its path, but only when exactly one item has
// that path: with two items of one clip the path cannot tell which is meant.
int batchEntryPosition(const std::vector<ExportItem>& items, int k, const QString& id, const QString& path)
{
    const std::string wantedId = id.toStdString();
    if (!wantedId.empty()) {
        const auto it =
            std::find_if(items.begin(), items.end(), [&](const ExportItem& item) { return item.id == wantedId; });
        if (it != items.end()) {
            LogStream(LogLevel::Info) << "Removing queue item id=" << id;
            return static_cast<int>(it - items.begin());
        }
    }
    if (path.isEmpty())
        return -1;
    const std::string wantedPath = path.toStdString();
    // Every match is gathered rather than the first, because the number of matches decides whether
    // the path may be used.
    std::vector<int> matches;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].filePath == wantedPath)
            matches.push_back(static_cast<int>(i));
    if (matches.size() == 1) {
        LogStream(LogLevel::Info) << "Fallback removing queue item by path=" << path << " (id="
                                  << items[matches.front()].id << ")";
        return matches.front();
    }
    if (matches.size() > 1)
        LogStream(LogLevel::Warn) << "Batch removal entry " << k << " path=" << path << " matches " << matches.size()
                                  << " queue items; none removed by path";
    return -1;
}

} // namespace

void MainWindow::onExportDialogRemoveQueueItemsRequested(QStringList ids, QStringList paths)
{
    // The lists are paired by position and may differ in length. With 3 ids and 2 paths, 3 entries
    // are handled, and the third has an empty path.
    const int n = static_cast<int>(std::max(ids.size(), paths.size()));
    LogStream(LogLevel::Info) << "ExportDialog requested RemoveQueueItemsRequested ids=" << ids.size()
                              << " paths=" << paths.size() << " requestCount=" << n;
    if (!exportQueueModel)
        return;
    batchRemovalActive = true;
    // One snapshot serves all entries. Nothing is removed inside the loop, so every position found
    // refers to the same, unchanged queue.
    const std::vector<ExportItem> items = exportQueueModel->Items();
    std::vector<std::string> marked;
    QList<int> notedRows;
    int missing = 0;
    for (int k = 0; k < n; ++k) {
        const QString id = k < ids.size() ? ids.at(k) : QString();
        const QString path = k < paths.size() ? paths.at(k) : QString();
        if (id.isEmpty() && path.isEmpty()) {
            LogStream(LogLevel::Error) << "Batch removal entry " << k
                                       << " has both empty id and empty path; skipping";
            ++missing;
            continue;
        }
        if (id.isEmpty())
            LogStream(LogLevel::Warn) << "Batch removal entry " << k << " has empty id; using path fallback=" << path;
        const int position = batchEntryPosition(items, k, id, path);
        if (position < 0) {
            LogStream(LogLevel::Info) << "Remove requested for id not present in queue: " << id
                                      << " (queueSize=" << items.size() << ")";
            ++missing;
            continue;
        }
        // The id is taken from the matched item, not from the request: after a path match the
        // requested id is empty or out of date. Two entries may mark the same item; its repeated
        // position is counted once in queueRowAfterRemoval.
        marked.push_back(items[static_cast<size_t>(position)].id);
        notedRows.push_back(position);
    }
    LogStream(LogLevel::Info) << "Batch removal result: removed=" << marked.size() << " missing=" << missing;

    QListWidget* list = ui.listWidget_queue;
    // Must come before RemoveItemsByIds, since the noted positions and the list's current row
    // belong to the queue as it was.
    const int next = queueRowAfterRemoval(list->currentRow(), list->count(), notedRows);
    if (!marked.empty())
        exportQueueModel->RemoveItemsByIds(marked);
    batchRemovalActive = false;
    // next is -1 when the queue will be empty, so no row is activated then. If nothing was marked,
    // a valid current row is simply activated again.
    if (next >= 0 && next < list->count()) {
        {
            const QSignalBlocker block(list);
            korvane::app::ui::setCurrentRowWithAnchor(list, next);
        }
        activeQueueIndex = next;
        on_listWidget_queue_itemClicked(list->item(next));
    }
    if (exportQueueModel->Count() == 0)
        switchToImportTabIfQueueEmpty();
}

// Once the queue is empty the clip list is shown, but only after every open
// export dialog has finished (each one calls this again when it has).
void MainWindow::switchToImportTabIfQueueEmpty()
{
    // Checked on every call because a finishing dialog can bring control back here much later,
    // when new entries may have been queued.
    if (!exportQueueModel || exportQueueModel->Count() != 0)
        return;
    bool waiting = false;
    for (ExportDialog* dialog : findChildren<ExportDialog*>()) {
        if (!dialog->isVisible() && !dialog->isActiveWindow())
            continue;
        // Dropping the earlier connection first leaves one per dialog, however often this runs
        // while the dialog is open.
        disconnect(dialog, &QDialog::finished, this, &MainWindow::switchToImportTabIfQueueEmpty);
        // Queued, so the check runs after the dialog has finished its own closing work and is no
        // longer counted as visible.
        connect(dialog, &QDialog::finished, this, &MainWindow::switchToImportTabIfQueueEmpty, Qt::QueuedConnection);
        waiting = true;
    }
    if (waiting)
        return;
    // The tab changes from the event loop, after the removal that led here has unwound.
    QTimer::singleShot(0, this, [this] {
        if (ui.tabWidget && ui.tabWidget->currentIndex() != 0)
            ui.tabWidget->setCurrentIndex(0);
    });
}

void MainWindow::handleQueueEmptied()
{
    switchToImportTabIfQueueEmpty();
}
