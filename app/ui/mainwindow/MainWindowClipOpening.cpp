// Opening the clip of a row of either list off the GUI thread: the file's
// check and the decoder's open run on the clip opener's thread, waited for a
// short while; a file system that does not answer by then leaves the item
// showing that it is opening, and the clip is opened when it answers. GUI
// thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QFileInfo>
#include <QListWidget>

#include <utility>

#include "app/files/FileInstanceManager.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/lists/ListSelectionAnchor.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "app/export/model/ExportQueueModel.h"
#include "core/decode/DecoderFactory.h"

using namespace korvane::app::ui;

namespace {

// An open that answers within this is taken up at once, as if made here;
// longer than this the window does not stand still.
constexpr int kClipOpenWaitMs = 200;

} // namespace

std::optional<ClipOpenResult> MainWindow::openClip(const QString& path, int recordIndex)
{
    LogStream(LogLevel::Info) << "[ImportDecode] getDecoder begin row=" << recordIndex << " path=" << path;
    const bool known = fileManager && fileManager->fileAt(recordIndex);
    // The share's own check too: once it has not answered for a while, the
    // next pick of one of its clips waits for the share without a thread of
    // its own (deferWhileShareStalled).
    if (availabilityChecker)
        availabilityChecker->request(path);
    if (!clipOpener->isOpening(path)) {
        ClipOpener::Factory factory = known ? fileManager->decoderFactory() : ClipOpener::Factory(&korvane::core::createDecoder);
        clipOpener->open(path, known ? fileManager->cachedDecoderOfCheckedFile(recordIndex) : nullptr,
                         std::move(factory));
    }
    return clipOpener->waitFor(path, kClipOpenWaitMs);
}

int MainWindow::recordIndexOf(const QString& path) const
{
    if (!fileManager || path.isEmpty())
        return -1;
    const std::string wanted = path.toStdString();
    const std::vector<FileInstance>& records = fileManager->fileList();
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].filePath == wanted)
            return static_cast<int>(i);
    }
    return -1;
}

// The item's clip has not answered yet: what the window showed is let go of,
// the row and the preview say that it is opening.
void MainWindow::showClipOpening(QListWidget* list, QListWidgetItem* item, int row, const QString& path,
                                 bool boundaryStart)
{
    LogStream(LogLevel::Warn) << "[ImportDecode] The clip's file system does not answer yet; opening it when it does: "
                              << path;
    dropPendingClipOpen();
    pendingClipOpen = PendingClipOpen{path, list, row, boundaryStart};
    unloadActiveItem();
    if (list == ui.listWidget_import)
        setRowOpening(item, row, true);
    showVideoPlaceholderMessage(tr("Opening %1\u2026").arg(QFileInfo(path).fileName()));
}

// Another item is opened: the open under way is left to end on its own,
// and neither its answer nor the share's is taken up.
void MainWindow::dropPendingClipOpen()
{
    dropAwaitedShare();
    if (pendingClipOpen.path.isEmpty())
        return;
    const PendingClipOpen pending = std::exchange(pendingClipOpen, PendingClipOpen{});
    if (pending.list != ui.listWidget_import)
        return;
    QListWidgetItem* item = ui.listWidget_import->item(pending.row);
    if (item && item->data(PathRole).toString() == pending.path)
        setRowOpening(item, pending.row, false);
}

bool MainWindow::isClipOpening(const QListWidget* list, const QString& path) const
{
    if (!list || path.isEmpty())
        return false;
    return (pendingClipOpen.list == list && pendingClipOpen.path == path)
           || (awaitingShareList == list && awaitingSharePath == path);
}

void MainWindow::setRowOpening(QListWidgetItem* item, int row, bool opening)
{
    if (!item)
        return;
    const FileInstance* record = fileManager ? fileManager->fileAt(row) : nullptr;
    if (opening)
        item->setData(DetailTextRole, tr("Opening\u2026"));
    else if (record)
        item->setData(DetailTextRole, importTimeText(static_cast<int64_t>(record->importedAt),
                                                     record->sourceImportIndex));
    if (importQueueController && ui.listWidget_import->itemWidget(item))
        importQueueController->refreshItemWidget(item);
}

// A late answer is taken up only while its row is still the current one of
// the list shown, and nothing else was opened meanwhile.
void MainWindow::onClipOpenAnswered(const QString& path)
{
    if (pendingClipOpen.path != path) {
        // An open nobody waits for any more still tells the clip list the
        // clip's size and length.
        if (const std::optional<ClipOpenResult> late = clipOpener->take(path))
            learnFromClipOpen(path, *late);
        return;
    }
    const PendingClipOpen pending = pendingClipOpen;
    dropPendingClipOpen();
    // An answer not taken up leaves the header and the title saying that
    // the clip is opening no longer.
    updateInfoPanelAndTitle();
    const std::optional<ClipOpenResult> opened = clipOpener->take(path);
    if (!opened || !pending.list || pending.list->currentRow() != pending.row)
        return;
    QListWidgetItem* item = pending.list->item(pending.row);
    if (!item)
        return;
    if (pending.list == ui.listWidget_import) {
        const FileInstance* record = fileManager ? fileManager->fileAt(pending.row) : nullptr;
        if (!record || QString::fromStdString(record->filePath) != path || activeImportRow != pending.row
            || ui.tabWidget->currentWidget() != ui.tab_import)
            return;
        LogStream(LogLevel::Info) << "[ImportDecode] The clip's file system answered; opening: " << path;
        completeImportActivation(pending.list, item, pending.row, *opened, ListViewportSnapshot{},
                                 pending.boundaryStart);
        return;
    }
    ExportItem entry;
    if (!exportQueueModel || !exportQueueModel->GetItem(pending.row, &entry)
        || QString::fromStdString(entry.filePath) != path || activeQueueIndex != pending.row
        || ui.tabWidget->currentWidget() != ui.tab_queue)
        return;
    LogStream(LogLevel::Info) << "[ImportDecode] The clip's file system answered; opening: " << path;
    completeQueueActivation(item, pending.row, entry, *opened, ListViewportSnapshot{});
}
