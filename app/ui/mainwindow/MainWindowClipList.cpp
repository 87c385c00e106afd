// The clip list and the export-queue list against the disk: the watcher on
// the active item, the two-second poll and the one-second check, the row scan
// of the central refresh, missing marks and the automatic re-open; and the
// row operations around the lists: removal, the row menu, leaving selection
// mode, the deferred refresh, row widths and the transient popup. GUI thread.
//
// The poll, the check and the row scan never touch the disk themselves: they
// ask the availability checker (its workers stat the files) and work on its
// last answers, so a share that stops answering holds up nothing here. A
// path whose check has not answered keeps its marks as they stand, however
// long that takes: a share that does not answer is not a missing file, and
// detaching its clip would itself have to wait on the share.
#include "app/ui/mainwindow/MainWindow.h"

#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "app/export/model/ExportQueueModel.h"
#include "app/ui/WindowActivation.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/files/FileInstanceManager.h"
#include "app/files/PathFacts.h"
#include "app/ui/lists/CheckNameItemWidget.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/ListRowMarks.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/lists/ListSelectionAnchor.h"
#include "app/ui/lists/QueueItemWidget.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/view/GLViewWindow.h"
#include "app/ui/view/ScopeWidget.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "app/ui/widgets/FileExplorerReveal.h"
#include "app/ui/widgets/PopupActionCard.h"
#include "common/BoundedLook.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "core/playback/PlayerEngine.h"

using namespace korvane::app::ui;

namespace {

constexpr int kActiveFileCheckMs = 1000;
// A check of one file that has not answered for this long means its share
// does not answer at the moment: nothing on the GUI thread touches it then.
constexpr int kStalledShareMs = 1500;

QStringList normalisedPaths(QStringList paths)
{
    paths.removeAll(QString());
    paths.removeDuplicates();
    paths.sort();
    return paths;
}

QString rowPath(const QListWidgetItem* item)
{
    return item ? item->data(PathRole).toString() : QString();
}

// Card rows (set up by the list controller, with or without their widget at
// the moment) show the name role; plain rows their text.
bool isCardRow(const QListWidgetItem* item)
{
    return item->data(DisplayNameRole).isValid();
}

QString rowDisplayName(const QListWidget*, QListWidgetItem* item)
{
    return isCardRow(item) ? item->data(DisplayNameRole).toString() : item->text();
}

void setRowDisplayName(const QListWidget*, QListWidgetItem* item, const QString& name)
{
    if (isCardRow(item))
        item->setData(DisplayNameRole, name);
    else
        item->setText(name);
}

bool hasMissingMarker(const QString& name)
{
    return name.startsWith(kMissingPrefix);
}

QIcon warningIcon()
{
    return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
}

// Red text and the marker (once); plain rows also get the warning icon.
void markRowMissing(const QListWidget* list, QListWidgetItem* item)
{
    item->setForeground(QBrush(Qt::red));
    item->setIcon(isCardRow(item) ? QIcon() : warningIcon());
    const QString name = rowDisplayName(list, item);
    if (!hasMissingMarker(name))
        setRowDisplayName(list, item, kMissingPrefix + name);
}

} // namespace

// The path of the item open in the engine: the current clip row while the
// clip list shows, the current queue row on the queue tab.
QString MainWindow::activeItemPath(QListWidget** list, int* row) const
{
    if (list)
        *list = nullptr;
    if (row)
        *row = -1;
    QListWidget* importList = ui.listWidget_import;
    if (importList && importList->isVisible()) {
        const int r = importList->currentRow();
        if (r < 0 || !fileManager)
            return QString();
        const FileInstance* file = fileManager->fileAt(r);
        if (!file)
            return QString();
        if (list)
            *list = importList;
        if (row)
            *row = r;
        return QString::fromStdString(file->filePath);
    }
    if (!queueTabCurrent() || !ui.listWidget_queue || !exportQueueModel)
        return QString();
    const int r = ui.listWidget_queue->currentRow();
    ExportItem item;
    if (r < 0 || !exportQueueModel->GetItem(r, &item))
        return QString();
    if (list)
        *list = ui.listWidget_queue;
    if (row)
        *row = r;
    return QString::fromStdString(item.filePath);
}

bool MainWindow::isListShown(const QListWidget* list) const
{
    if (!list)
        return false;
    if (list == ui.listWidget_queue && queuePanel)
        return queuePanel->isVisible();
    return list->isVisible();
}

void MainWindow::updateFileWatcher()
{
    if (!fileWatcher)
        return;
    const QStringList files = normalisedPaths(fileWatcher->files());
    const QStringList dirs = normalisedPaths(fileWatcher->directories());
    const QString active = activeItemPath();
    if (active.isEmpty()) {
        if (!files.isEmpty() || !dirs.isEmpty()) {
            if (!files.isEmpty())
                fileWatcher->removePaths(files);
            if (!dirs.isEmpty())
                fileWatcher->removePaths(dirs);
            LogStream(LogLevel::Info) << "[Watcher] Monitoring disabled (no active file)";
        }
        return;
    }
    const std::optional<ClipAvailability> known = clipAvailability(active);
    if (!known)
        return; // re-armed when the answer comes
    // Adding a watch looks the path up, which waits on a share that does not
    // answer; it is re-armed when the item is opened again.
    if (availabilityChecker && availabilityChecker->stalled(active, kStalledShareMs))
        return;
    // Nor while its file is being opened off the GUI thread: the open's
    // answer sets the watch.
    if (clipOpener && clipOpener->isOpening(active))
        return;
    const QFileInfo info(active);
    QStringList wantedFiles;
    if (known->exists)
        wantedFiles << info.absoluteFilePath();
    QStringList wantedDirs;
    if (known->folderExists)
        wantedDirs << info.absolutePath();
    wantedFiles = normalisedPaths(wantedFiles);
    wantedDirs = normalisedPaths(wantedDirs);
    if (wantedFiles == files && wantedDirs == dirs)
        return;
    if (!files.isEmpty())
        fileWatcher->removePaths(files);
    if (!dirs.isEmpty())
        fileWatcher->removePaths(dirs);
    if (!wantedFiles.isEmpty())
        fileWatcher->addPaths(wantedFiles);
    if (!wantedDirs.isEmpty())
        fileWatcher->addPaths(wantedDirs);
    LogStream(LogLevel::Info) << "[Watcher] Monitoring active file=" << info.absoluteFilePath()
                              << " watchedDirs=" << wantedDirs.size();
}

void MainWindow::onFileSystemChanged(const QString& path)
{
    if (path.isEmpty()) {
        LogStream(LogLevel::Warn) << "[Watcher] Empty path change event received, ignoring.";
        return;
    }
    // The watcher's word is news of the file: checked on the spot, and what
    // the check finds is the last answer for the path. A share that does
    // not answer is left to the availability checks, whose answer comes
    // later.
    const std::optional<ClipAvailability> found = checkClipNow(path);
    if (!found)
        return;
    if (found->exists) {
        // The full refresh's row scan repairs the marks and re-opens the item.
        updateUI();
        updateFileWatcher();
        return;
    }
    handleVanishedFile(path);
}

// `path` is gone: its rows are marked, the open item let go.
void MainWindow::handleVanishedFile(const QString& path)
{
    if (path == missingCurrentPath && placeholderShown && !clipReady) {
        updateFileWatcher();
        return;
    }
    LogStream(LogLevel::Warn) << "[Watcher] File vanished: " << path;
    if (activeItemPath() == path)
        detachMissingActiveFile(path);
    else
        updateUI();
    markPathMissingInLists(path);
    updateFileWatcher();
}

// The open item's file is gone: the engine lets go of it and the preview
// says so.
void MainWindow::detachMissingActiveFile(const QString& path)
{
    LogStream(LogLevel::Info) << "[Watcher] Stopping playback/detaching deleted file";
    missingCurrentPath = path;
    detachedFramePath = path;
    detachedFrame = currentFrame;
    if (engine) {
        engine->pause();
        engine->setDecoder(nullptr);
        engine->resetPlaybackFailureCode();
    }
    playing = false;
    clipReady = false;
    releaseDecoderCacheFor(path);
    markMissingRows();
    updatePlayPauseIcon();
    updateUI();
    // The header and the title say the clip is gone, not what it was.
    updateInfoPanelAndTitle();
    if (glContainer)
        glContainer->hide();
    if (scopeWidget)
        scopeWidget->clearScopeData();
    showVideoPlaceholderMessage(showFileNotFound(QFileInfo(path).fileName()));
}

// A re-opened item starts where its activation puts it; after a recovery
// it goes back to the frame it showed when its file vanished.
void MainWindow::restoreDetachedFrame(const QString& path)
{
    const int frame = detachedFrame;
    const bool same = detachedFramePath == path;
    detachedFramePath.clear();
    detachedFrame = -1;
    if (!same || !clipReady || frame < 0 || frame >= clipFrameCount || frame == currentFrame)
        return;
    applyPlayRangeToEngine(frame);
    setCurrentFrameUi(frame);
    syncCurrentFileState();
    if (glViewWindow)
        glViewWindow->requestUpdate();
}

// Every row of both lists that carries the path.
void MainWindow::markPathMissingInLists(const QString& path)
{
    for (QListWidget* list : {static_cast<QListWidget*>(ui.listWidget_import),
                              static_cast<QListWidget*>(ui.listWidget_queue)}) {
        if (!list)
            continue;
        for (int r = 0; r < list->count(); ++r) {
            QListWidgetItem* item = list->item(r);
            if (rowPath(item) != path)
                continue;
            markRowMissing(list, item);
            if (importQueueController)
                importQueueController->refreshAllItemWidgets(list);
        }
    }
    if (queuePanel)
        queuePanel->rebuildRows();
}

void MainWindow::markMissingRows()
{
    QListWidget* list = nullptr;
    if (ui.listWidget_import && ui.listWidget_import->isVisible())
        list = ui.listWidget_import;
    else if (queueTabCurrent())
        list = ui.listWidget_queue;
    if (!list)
        return;
    QListWidgetItem* item = list->item(list->currentRow());
    if (!item || hasMissingMarker(rowDisplayName(list, item)))
        return;
    markRowMissing(list, item);
    if (list->itemWidget(item) && importQueueController)
        importQueueController->refreshItemWidget(item);
}

void MainWindow::pollMissingFiles()
{
    QStringList paths;
    for (QListWidget* list : {static_cast<QListWidget*>(ui.listWidget_import),
                              static_cast<QListWidget*>(ui.listWidget_queue)}) {
        if (!list)
            continue;
        for (int r = 0; r < list->count(); ++r) {
            const QString path = rowPath(list->item(r));
            if (!path.trimmed().isEmpty())
                paths << path;
        }
    }
    paths.removeDuplicates();

    bool changed = false;
    const QSet<QString> seen(paths.cbegin(), paths.cend());
    if (availabilityChecker)
        availabilityChecker->keepOnly(paths);
    for (const QString& path : paths) {
        const std::optional<ClipAvailability> answer = clipAvailability(path);
        if (!answer)
            continue;
        const bool exists = answer->exists;
        auto known = knownFileExistence.find(path);
        if (known == knownFileExistence.end()) {
            knownFileExistence.insert(path, exists);
        } else if (known.value() != exists) {
            known.value() = exists;
            changed = true;
        }
    }
    for (auto it = knownFileExistence.begin(); it != knownFileExistence.end();) {
        if (seen.contains(it.key()))
            ++it;
        else
            it = knownFileExistence.erase(it);
    }
    if (!changed)
        return;
    LogStream(LogLevel::Info) << "[Poll] Row file existence changed; refreshing missing states.";
    updateUI();
    updateFileWatcher();
}

void MainWindow::pollRowFileExistence()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - lastActiveFileCheckMs < kActiveFileCheckMs)
        return;
    lastActiveFileCheckMs = now;

    // A row marked missing whose source is back.
    for (QListWidget* list : {static_cast<QListWidget*>(ui.listWidget_import),
                              static_cast<QListWidget*>(ui.listWidget_queue)}) {
        if (!list)
            continue;
        bool returned = false;
        for (int r = 0; r < list->count() && !returned; ++r) {
            QListWidgetItem* item = list->item(r);
            const bool looksMissing = hasMissingMarker(rowDisplayName(list, item)) ||
                                      isMissingSourceReason(item->data(UnavailableReasonRole).toString()) ||
                                      isMissingSourceReason(item->data(FailureMarkerRole).toString());
            if (looksMissing) {
                const std::optional<ClipAvailability> answer = clipAvailability(rowPath(item));
                returned = answer && answer->reason.isEmpty();
            }
        }
        if (returned) {
            updateUI();
            break;
        }
    }
    checkActiveItemAvailability();
}

// The open item against the last answer for its file.
void MainWindow::checkActiveItemAvailability()
{
    QListWidget* list = nullptr;
    int row = -1;
    const QString path = activeItemPath(&list, &row);
    if (path.isEmpty())
        return;
    const std::optional<ClipAvailability> answer = clipAvailability(path);
    if (!answer)
        return;
    if (answer->exists) {
        if (path == missingCurrentPath)
            missingCurrentPath.clear();
        QListWidgetItem* item = list ? list->item(row) : nullptr;
        const bool stillMarked = item && hasMissingMarker(rowDisplayName(list, item));
        if (stillMarked || (placeholderShown && !clipReady))
            updateUI();
        return;
    }
    if (!(path == missingCurrentPath && placeholderShown && !clipReady))
        handleVanishedFile(path);
}

std::optional<ClipAvailability> MainWindow::clipAvailability(const QString& path)
{
    if (!availabilityChecker)
        return probeClipAvailability(path);
    availabilityChecker->request(path);
    return availabilityChecker->known(path);
}

std::optional<ClipAvailability> MainWindow::checkClipNow(const QString& path)
{
    const std::optional<ClipAvailability> found = korvane::common::lookWithin<ClipAvailability>(
        {QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString(), "clip availability"},
        [path] { return probeClipAvailability(path); }, korvane::app::kClickLookLimit);
    if (availabilityChecker) {
        if (found)
            availabilityChecker->remember(path, *found);
        else
            availabilityChecker->request(path);
    }
    return found;
}

// Answers that change something are taken in together, on the next turn of
// the event loop.
void MainWindow::onClipAvailabilityAnswered(const QString& path, bool changed)
{
    if (!awaitingSharePath.isEmpty() && path == awaitingSharePath) {
        QListWidget* waiting = awaitingShareList;
        dropAwaitedShare();
        QListWidget* list = nullptr;
        int row = -1;
        if (activeItemPath(&list, &row) == path && list == waiting) {
            LogStream(LogLevel::Info) << "[Watcher] The share answers again; opening: " << path;
            postDeferredActivation(list, row, tabSwitchGeneration);
        }
    }
    if (!changed || availabilityRefreshPending)
        return;
    availabilityRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        availabilityRefreshPending = false;
        applyClipAvailabilityAnswers();
    });
}

// The share holding `path` has not answered a check for a while: opening
// the item now would hold the window until it does. The engine lets go of
// what it showed, and the item is opened once the share answers.
bool MainWindow::clipShareStalled(const QString& path)
{
    return availabilityChecker && availabilityChecker->stalled(path, kStalledShareMs);
}

bool MainWindow::deferWhileShareStalled(QListWidget* list, int row, const QString& path)
{
    if (!clipShareStalled(path))
        return false;
    LogStream(LogLevel::Warn) << "[Watcher] The clip's share does not answer; opening it when it does: " << path;
    dropAwaitedShare();
    awaitingSharePath = path;
    awaitingShareList = list;
    awaitingShareRow = row;
    availabilityChecker->request(path);
    unloadActiveItem();
    if (list == ui.listWidget_import)
        setRowOpening(list->item(row), row, true);
    showVideoPlaceholderMessage(tr("Opening %1\u2026").arg(QFileInfo(path).fileName()));
    return true;
}

void MainWindow::dropAwaitedShare()
{
    if (awaitingSharePath.isEmpty())
        return;
    const QString path = std::exchange(awaitingSharePath, QString());
    const QListWidget* list = std::exchange(awaitingShareList, nullptr);
    const int row = std::exchange(awaitingShareRow, -1);
    if (list != ui.listWidget_import)
        return;
    QListWidgetItem* item = ui.listWidget_import->item(row);
    if (item && item->data(PathRole).toString() == path)
        setRowOpening(item, row, false);
}

void MainWindow::applyClipAvailabilityAnswers()
{
    updateUI();
    checkActiveItemAvailability();
    updateFileWatcher();
}

void MainWindow::recoverMissingCurrentFile(QListWidget* list, bool isClipList, FileScanPolicy policy,
                                           int* scannedRows)
{
    if (!list || policy == FileScanPolicy::Cached)
        return;
    const bool wasBlocked = list->blockSignals(true);
    if (policy == FileScanPolicy::ActiveOnly) {
        const int row = list->currentRow();
        if (row >= 0 && row < list->count()) {
            if (scannedRows)
                ++*scannedRows;
            scanRowFile(list, row, isClipList, false);
        }
    } else {
        for (int row = 0; row < list->count(); ++row) {
            if (scannedRows)
                ++*scannedRows;
            scanRowFile(list, row, isClipList, true);
        }
    }
    list->blockSignals(wasBlocked);
}

// One row against the disk: availability, marks, and the re-open of the
// current row when its file is back.
void MainWindow::scanRowFile(QListWidget* list, int row, bool isClipList, bool fullScan)
{
    QListWidgetItem* item = list->item(row);
    if (!item)
        return;
    const QString path = rowPath(item);
    const std::optional<ClipAvailability> answer = clipAvailability(path);
    if (!answer)
        return; // not answered yet: the row stays as it stands
    const bool exists = !path.isEmpty() && answer->exists;
    const QString name = rowDisplayName(list, item);
    const bool marked = hasMissingMarker(name);
    const QString validation = answer->reason;
    QString failure = item->data(FailureMarkerRole).toString();
    if (validation.isEmpty() && (marked || isMissingSourceReason(failure))) {
        clearFailureMarker(item);
        failure.clear();
    }
    const QString reason = validation.isEmpty() ? failure : validation;
    const bool available = reason.isEmpty();
    setRowAvailability(item, available, reason);

    if (exists) {
        if (available)
            item->setData(Qt::ForegroundRole, QVariant());
        else
            item->setForeground(QBrush(Qt::red));
        item->setIcon(QIcon());
        if (marked)
            setRowDisplayName(list, item, name.mid(kMissingPrefix.size()));
        const bool wasMissingCurrent =
            !missingCurrentPath.isEmpty() &&
            (path == missingCurrentPath ||
             QFileInfo(path).absoluteFilePath() == QFileInfo(missingCurrentPath).absoluteFilePath());
        // A clip being opened off the GUI thread, or waiting for its share, is
        // taken up when its open or its share answers.
        const bool opening = isClipOpening(list, path);
        if (fullScan && available && !opening && isListShown(list) && list->currentRow() == row &&
            (marked || wasMissingCurrent || (placeholderShown && !clipReady)))
            postFileRecovery(isClipList, row, path);
    } else {
        markRowMissing(list, item);
    }
    if (list->itemWidget(item) && importQueueController)
        importQueueController->refreshItemWidget(item);
}

void MainWindow::postFileRecovery(bool isClipList, int row, const QString& path)
{
    if (path.isEmpty() || path == pendingRecoveryPath)
        return;
    LogStream(LogLevel::Info) << "[Watcher] Auto-recovering current file: " << path;
    pendingRecoveryPath = path;
    QTimer::singleShot(0, this, [this, isClipList, row, path] {
        if (pendingRecoveryPath != path)
            return;
        pendingRecoveryPath.clear();
        QListWidget* list = isClipList ? ui.listWidget_import : ui.listWidget_queue;
        const std::optional<ClipAvailability> answer =
            availabilityChecker ? availabilityChecker->known(path) : probeClipAvailability(path);
        if (!list || row < 0 || row >= list->count() || list->currentRow() != row || !answer || !answer->exists)
            return;
        if (missingCurrentPath == path)
            missingCurrentPath.clear();
        releaseDecoderCacheFor(path);
        clearVideoPlaceholder();
        if (isClipList)
            on_listWidget_import_itemClicked(list->item(row));
        else
            on_listWidget_queue_itemClicked(list->item(row));
        restoreDetachedFrame(path);
    });
}

bool MainWindow::isRowPlayable(const QListWidgetItem* item)
{
    return item && (item->flags() & Qt::ItemIsEnabled) && (item->flags() & Qt::ItemIsUserCheckable) &&
           item->data(AvailableRole).toBool();
}

// Removal of clips.

bool MainWindow::confirmClipRemoval(int count)
{
    const QString title = tr("Remove Clips?");
    const QString message = count == 1 ? tr("Remove this clip? Edited information will not be saved.")
                                       : tr("Remove %1 clips? Edited information will not be saved.").arg(count);
    const QString confirm = tr("Remove");
    if (removalConfirm)
        return removalConfirm(title, message, confirm);
    ConfirmDialog dialog(this, darkAppearance);
    dialog.setTitle(title);
    dialog.setMessage(message, false);
    dialog.setConfirmText(confirm);
    return runKeepingKeyboard([&] { return dialog.exec(); }) == QDialog::Accepted;
}

bool MainWindow::keyboardInListPanel() const
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != this)
        focus = focusWidget();
    return focus && ui.tabWidget && ui.tabWidget->isAncestorOf(focus);
}

// Without a window manager nobody activates the window again when a dialog
// closes, and a clicked footer button keeps the focus: the arrow keys would
// no longer walk the list.
void MainWindow::returnKeyboardToList()
{
    QListWidget* list = ui.listWidget_import;
    if (queueTabCurrent())
        list = queuePanel && queuePanel->listWidget() ? queuePanel->listWidget() : ui.listWidget_queue;
    if (!list || !isVisible() || !list->isVisible())
        return;
    returnKeyboardTo(this);
    list->setFocus(Qt::OtherFocusReason);
}

int MainWindow::runKeepingKeyboard(const std::function<int()>& run)
{
    const bool fromList = keyboardInListPanel();
    int result = 0;
    {
        const KeyboardReturn keyboard(this);
        result = run();
    }
    if (fromList)
        returnKeyboardToList();
    return result;
}

void MainWindow::on_pushButton_delete_import_clicked()
{
    QListWidget* list = ui.listWidget_import;
    if (!list)
        return;
    QList<int> rows = importQueueController ? importQueueController->checkedRows(list) : QList<int>();
    if (rows.isEmpty() && list->currentRow() >= 0)
        rows << list->currentRow();
    if (rows.isEmpty() || !confirmClipRemoval(static_cast<int>(rows.size())))
        return;

    std::sort(rows.begin(), rows.end(), std::greater<int>());
    const int count = list->count();
    const int current = list->currentRow();
    const int remaining = count - static_cast<int>(rows.size());
    int next = -1;
    if (remaining >= 1) {
        if (current < 0 || current >= count) {
            next = 0;
        } else {
            const int below = static_cast<int>(std::count_if(rows.cbegin(), rows.cend(), [current](int r) {
                return r < current;
            }));
            next = std::clamp(current - below, 0, remaining - 1);
        }
    }
    if (fileWatcher) {
        if (!fileWatcher->files().isEmpty())
            fileWatcher->removePaths(fileWatcher->files());
        if (!fileWatcher->directories().isEmpty())
            fileWatcher->removePaths(fileWatcher->directories());
    }
    removeImportRowsFromList(rows);
    afterImportRowsRemoved(next);
}

void MainWindow::removeImportRowsFromList(const QList<int>& descendingRows)
{
    QListWidget* list = ui.listWidget_import;
    const bool wasBlocked = list->blockSignals(true);
    list->setUpdatesEnabled(false);
    for (int row : descendingRows) {
        if (fileManager)
            fileManager->removeFile(row);
        delete list->takeItem(row);
    }
    setCurrentRowWithAnchor(list, -1);
    list->setUpdatesEnabled(true);
    list->blockSignals(wasBlocked);
}

void MainWindow::afterImportRowsRemoved(int nextRow)
{
    QListWidget* list = ui.listWidget_import;
    updateFileWatcher();
    if (scopeWidget)
        scopeWidget->clearScopeData();
    list->viewport()->update();
    if (importQueueController)
        importQueueController->syncSelectAllCheckState(list, ui.checkBox_import_all);
    activeImportRow = -1;

    if (nextRow < 0 || nextRow >= list->count()) {
        stopPlaybackIfPlaying();
        clipReady = false;
        if (importSelectionMode)
            leaveImportSelectionMode();
        else
            updateUI();
        if (engine)
            engine->setDecoder(nullptr);
        updateInfoPanelAndTitle();
        if (ui.label_frame)
            ui.label_frame->setText(QString());
        if (glContainer)
            glContainer->hide();
        if (glViewWindow)
            glViewWindow->requestUpdate();
        return;
    }
    const bool wasBlocked = list->blockSignals(true);
    setCurrentRowWithAnchor(list, nextRow);
    list->blockSignals(wasBlocked);
    on_listWidget_import_itemClicked(list->item(nextRow));
}

// The row menu: "Show in Explorer" for a row whose file exists.
void MainWindow::showImportItemContextMenu(const QPoint& pos)
{
    QListWidget* list = ui.listWidget_import;
    if (!list)
        return;
    const QString path = rowPath(list->itemAt(pos));
    // Asked off the GUI thread: the menu never waits on the disk.
    const std::optional<ClipAvailability> known =
        path.isEmpty() ? std::nullopt : sourceAvailabilities({path}, SourceLook::Fresh).front();
    if (!known || !known->exists)
        return;
    auto* card = new PopupActionCard(darkAppearance, {tr("Show in Explorer")}, this);
    card->setAttribute(Qt::WA_DeleteOnClose, true);
    connect(card, &PopupActionCard::actionTriggered, this, [path](int index) {
        if (index == 0)
            revealInFileExplorer(path, RevealCheck::AlreadyChecked);
    });
    card->showAt(list->viewport()->mapToGlobal(pos));
}

void MainWindow::leaveImportSelectionMode()
{
    importSelectionMode = false;
    if (ui.label_import_name)
        ui.label_import_name->show();
    if (clipSelectButton)
        clipSelectButton->show();
    if (clipSelectAllButton)
        clipSelectAllButton->hide();
    if (clipDoneButton)
        clipDoneButton->hide();
    if (QHBoxLayout* header = ui.horizontalLayout_import_header) {
        header->invalidate();
        header->activate();
    }
    applyLeftPanelRequirement();

    QListWidget* list = ui.listWidget_import;
    if (list) {
        const bool wasBlocked = list->blockSignals(true);
        for (int r = 0; r < list->count(); ++r) {
            QListWidgetItem* item = list->item(r);
            if (item->flags() & Qt::ItemIsUserCheckable)
                item->setCheckState(Qt::Unchecked);
        }
        if (importQueueController)
            importQueueController->setImportCheckBoxesVisible(false);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->clearSelection();
        if (QListWidgetItem* current = list->currentItem()) {
            current->setSelected(true);
            list->setCurrentItem(current);
        }
        list->blockSignals(wasBlocked);
        if (importQueueController)
            importQueueController->refreshAllItemWidgets(list);
    }
    if (importSelectionCountLabel)
        importSelectionCountLabel->hide();
    scheduleDeferredUiRefresh();
}

void MainWindow::refreshImportSelectionState(QListWidget* list, QCheckBox* selectAll)
{
    if (!importQueueController || !list || importQueueController->checkedRowCount(list) <= 0)
        return;
    importQueueController->setAllChecked(list, Qt::Unchecked);
    if (selectAll)
        importQueueController->syncSelectAllCheckState(list, selectAll);
}

void MainWindow::scheduleDeferredUiRefresh()
{
    if (uiRefreshActive || importInProgress || restoreInProgress || queueingActive || !pendingQueueAdds.empty() ||
        deferredUiRefreshPending)
        return;
    deferredUiRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        if (!deferredUiRefreshPending)
            return;
        deferredUiRefreshPending = false;
        updateUIImpl(FileScanPolicy::Cached);
    });
}

// Row widths.

int MainWindow::listRowWidth(const QListWidget* list)
{
    if (!list || !list->viewport())
        return 0;
    return std::max(0, list->viewport()->contentsRect().width());
}

void MainWindow::fitImportRowWidgets()
{
    QListWidget* list = ui.listWidget_import;
    const int width = listRowWidth(list);
    if (width <= 0)
        return;
    const QRect viewportRect = list->viewport()->rect();
    bool changed = false;
    for (int r = 0; r < list->count(); ++r) {
        QListWidgetItem* item = list->item(r);
        auto* row = qobject_cast<CheckNameItemWidget*>(list->itemWidget(item));
        if (!row || row->width() == width)
            continue;
        if (splitterDragging && !list->visualItemRect(item).intersects(viewportRect))
            continue;
        row->setFixedWidth(width);
        row->updateGeometry();
        const QSize hint(width, row->sizeHint().height());
        if (item->sizeHint() != hint)
            item->setSizeHint(hint);
        changed = true;
    }
    if (changed && !splitterDragging)
        list->doItemsLayout();
    list->viewport()->update();
}

void MainWindow::relayoutQueueItemWidgets()
{
    QListWidget* list = ui.listWidget_queue;
    if (!list)
        return;
    if (QHBoxLayout* header = ui.horizontalLayout_queue_header) {
        QMargins m = header->contentsMargins();
        m.setRight(12 + std::max(0, list->width() - list->viewport()->width()));
        header->setContentsMargins(m);
    }
    const int width = listRowWidth(list);
    list->setUpdatesEnabled(false);
    for (int r = 0; r < list->count(); ++r) {
        QListWidgetItem* item = list->item(r);
        auto* row = qobject_cast<QueueItemWidget*>(list->itemWidget(item));
        if (!row)
            continue;
        if (width > 0)
            row->setFixedWidth(width);
        row->updateGeometry();
        item->setSizeHint(QSize(width, row->sizeHint().height()));
    }
    list->setUpdatesEnabled(true);
    list->doItemsLayout();
    list->viewport()->update();
}

void MainWindow::relayoutQueueItem(QListWidgetItem* item)
{
    QListWidget* list = ui.listWidget_queue;
    if (!list || !item || item->listWidget() != list)
        return;
    auto* row = qobject_cast<QueueItemWidget*>(list->itemWidget(item));
    if (!row)
        return;
    const int v = list->verticalScrollBar()->value();
    const int h = list->horizontalScrollBar()->value();
    const int width = listRowWidth(list);
    if (width > 0 && row->width() != width)
        row->setFixedWidth(width);
    row->updateGeometry();
    item->setSizeHint(QSize(width, row->sizeHint().height()));
    list->doItemsLayout();
    list->verticalScrollBar()->setValue(v);
    list->horizontalScrollBar()->setValue(h);
    list->viewport()->update(list->visualItemRect(item));
    item->setData(PreserveViewportRole, QVariant());
    item->setData(ViewportScrollYRole, QVariant());
    item->setData(ViewportScrollXRole, QVariant());
    updateExpandAllButton();
}

