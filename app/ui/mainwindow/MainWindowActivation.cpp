// Tab switching and the active item: opening a clip of the clip list or an
// item of the export queue in the engine and the preview, saving the state of
// the clip left, and writing the live state into the current clip's record.
// GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>

#include <algorithm>
#include <exception>

#include "app/export/model/ExportQueueModel.h"
#include "app/files/FileInstanceManager.h"
#include "app/ui/lists/ListRowMarks.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/lists/ListSelectionAnchor.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/view/GLViewWindow.h"
#include "app/ui/view/ScopeWidget.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/TimeRangeBar.h"
#include "app/ui/widgets/Toast.h"
#include "app/ui/widgets/UiFormatting.h"
#include "common/Environment.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "core/decode/Decoder.h"
#include "core/decode/DecoderFactory.h"
#include "core/decode/KrvcDecoderBase.h"
#include "core/playback/PlayerEngine.h"

using namespace korvane::app::ui;

namespace {

// How long the toasts stay up, in milliseconds: the first after a clip that failed to open, the
// second after a queue row without an item.
constexpr int kFailedDecoderToastMs = 2500;
constexpr int kInvalidItemToastMs = 500;
// Wait before the single second attempt to draw a preview window that was not exposed when its
// clip was installed.
constexpr int kUnexposedRetryMs = 200;
// Well within two seconds of the first change, the write included.
constexpr int kFileListSaveDelayMs = 1000;

bool traceTabSwitchEnabled()
{
    // Nonzero turns tracing on, negative values included.
    return korvane::app::envIntValue("KORVANE_TRACE_TAB_SWITCH") != 0;
}

// Appends to a line the caller has begun. Reverse is logged as 1 for playbackOrder 1 and as 0 for
// any other value.
template <typename Log>
void logAdjustments(Log& log, const UiParams& p)
{
    log << " exposure=" << p.exposureCompensation << " lightness=" << p.lightness << " wb=" << p.whiteBalance
        << " tint=" << p.tint << " contrast=" << p.contrast << " saturation=" << p.saturation
        << " fps=" << p.emsubFPS << " reverse=" << (p.playbackOrder == 1 ? 1 : 0);
}

void closePopup(QComboBox* combo)
{
    if (combo)
        combo->hidePopup();
}

} // namespace

// The switch is read once and kept, so the destructor never reads a timer that was not started.
MainWindow::TabSwitchTrace::TabSwitchTrace(const char* stageName, bool activeOnlyMode)
    : stage(stageName), activeOnly(activeOnlyMode), enabled(traceTabSwitchEnabled())
{
    if (enabled)
        timer.start();
}

// Logging on destruction times the early returns of a traced function too. Nanoseconds become
// milliseconds with a fraction: 2500000 gives 2.5.
MainWindow::TabSwitchTrace::~TabSwitchTrace()
{
    if (!enabled)
        return;
    const double elapsedMs = static_cast<double>(timer.nsecsElapsed()) / 1000000.0;
    LogStream(LogLevel::Info) << "[TabSwitch] stage=" << stage << " mode=" << (activeOnly ? "active-only" : "full")
                              << " scanned_rows=" << scannedRows << " elapsed_ms=" << elapsedMs;
}

// Tab switch: pause what plays, show the tab's list, and open its active
// item on the next event-loop turn.
void MainWindow::on_tabWidget_currentChanged(int index)
{
    TabSwitchTrace trace("handler", true);
    // Raised before anything is posted, so an activation still waiting from an earlier switch
    // finds a different number in runDeferredActivation and gives up.
    const uint64_t generation = ++tabSwitchGeneration;

    if (queuePanel)
        queuePanel->updateGeometry();
    closeTransientPopup();
    hideInputHint(nullptr);
    closePopup(ui.comboBox_AnamorphicFactor);
    closePopup(ui.comboBox_AnamorphicDirection);
    closePopup(ui.comboBox_export_resolution_main);
    closePopup(ui.comboBox_export_format_main);

    // Index 0 is the clip list and 1 the export queue. Any other index gets only the shared steps
    // before and after this choice.
    if (index == 0) {
        // Has to come first: it makes the active row current, and the row posted next is read from
        // currentRow.
        leaveForImportTab();
        if (ui.listWidget_import->count() > 0)
            postDeferredActivation(ui.listWidget_import, ui.listWidget_import->currentRow(), generation);
        ui.listWidget_queue->hide();
        if (queuePanel)
            queuePanel->hide();
        ui.listWidget_import->show();
        // The raw source needs both a visible scope widget and a true value in the chosen combo
        // entry, so hidden scopes switch both settings off.
        if (glViewWindow && scopeWidget) {
            const bool shown = scopeWidget->isEffectivelyVisible();
            auto* source = scopeWidget->findChild<QComboBox*>(QStringLiteral("comboBox_scope_source"));
            glViewWindow->setScopesEnabled(shown);
            glViewWindow->setRawScopeSource(shown && source && source->currentData().toBool());
        }
        QTimer::singleShot(0, this, [this] { fitImportRowWidgets(); });
        // clipReady was cleared by leaveForImportTab just above, so the button is off until a clip
        // is open again.
        if (ui.pushButton_addtoqueue)
            ui.pushButton_addtoqueue->setEnabled(clipReady);
        if (timeRangeBar)
            timeRangeBar->setClampToSelection(false);
    } else if (index == 1) {
        // Must run before the import list is hidden, because syncCurrentFileState writes nothing
        // while that list is not visible.
        leaveForQueueTab();
        ui.listWidget_queue->hide();
        ui.listWidget_import->hide();
        if (queuePanel)
            queuePanel->show();
        else
            QTimer::singleShot(0, this, [this] { relayoutQueueItemWidgets(); });
        if (exportQueueModel && exportQueueModel->Count() > 0) {
            // A remembered index that no longer fits falls back to the first row: with 3 items, an
            // index of 5 or -1 gives row 0.
            const int row = activeQueueIndex >= 0 && activeQueueIndex < ui.listWidget_queue->count() ? activeQueueIndex : 0;
            if (queuePanel)
                queuePanel->setCurrentRowSilently(row);
            {
                // With the list's signals blocked, the row change itself triggers nothing; the one
                // activation is the one posted below.
                const QSignalBlocker block(ui.listWidget_queue);
                setCurrentRowWithAnchor(ui.listWidget_queue, row);
            }
            postDeferredActivation(ui.listWidget_queue, row, generation);
        } else {
            // An empty queue has nothing to activate, so no later step would replace what the clip
            // before left behind. Range bar, scopes, frame label and frame size are therefore
            // cleared here.
            if (queuePanel)
                queuePanel->setCurrentRowSilently(-1);
            ui.listWidget_queue->clearSelection();
            activeQueueIndex = -1;
            if (timeRangeBar) {
                timeRangeBar->reset();
                timeRangeBar->setClampToSelection(false);
            }
            if (scopeWidget)
                scopeWidget->clearScopeData();
            if (glViewWindow) {
                glViewWindow->setScopesEnabled(false);
                glViewWindow->setRawScopeSource(false);
            }
            if (ui.label_frame)
                ui.label_frame->clear();
            if (ui.widget_custom_frame_resolution)
                ui.widget_custom_frame_resolution->hide();
        }
        if (ui.pushButton_addtoqueue)
            ui.pushButton_addtoqueue->setEnabled(false);
    }
    updateUIImpl(FileScanPolicy::ActiveOnly);
    applyLeftPanelRequirement();
}

// Leaving a tab: playback paused without a seek, the preview hidden, no clip shown.
void MainWindow::pauseAndHideActiveClip()
{
    if (playing) {
        playing = false;
        updatePlayPauseIcon();
        if (engine)
            engine->pause();
    }
    if (glContainer)
        glContainer->hide();
    // While this is false, saveFileListAfterChange leaves the record alone and the delayed redraw
    // of installImportDecoder does nothing. A successful activation sets it again.
    clipReady = false;
    updateInfoPanelAndTitle();
}

// The import tab's first half: pause, nothing shown, the active row current.
void MainWindow::leaveForImportTab()
{
    pauseAndHideActiveClip();
    QListWidget* list = ui.listWidget_import;
    if (list->count() == 0) {
        list->clearSelection();
        if (timeRangeBar)
            timeRangeBar->reset();
        return;
    }
    // A row of -1, or one beyond a list that has become shorter, falls back to row 0.
    const int row = activeImportRow >= 0 && activeImportRow < list->count() ? activeImportRow : 0;
    // Blocked so that selecting the row starts nothing; the tab handler posts the activation
    // itself.
    const QSignalBlocker block(list);
    setCurrentRowWithAnchor(list, row);
}

// The queue tab's first half: the clip left is saved and paused.
void MainWindow::leaveForQueueTab()
{
    // The record is written before the pause because syncCurrentFileState prefers the engine's
    // frame only while the engine plays, and stores the playing flag as it finds it. After the
    // pause both would describe a stopped clip.
    const int row = ui.listWidget_import->currentRow();
    if (row >= 0) {
        LogStream(LogLevel::Info) << "Saving import state for index " << row << " frame=" << currentFrame
                                  << " range=(" << rangeStart << "," << rangeEnd << ") (tab switch)";
        syncCurrentFileState();
    }
    // Stored even when it is -1; leaveForImportTab then picks the first row.
    activeImportRow = row;
    pauseAndHideActiveClip();
}

// Opens nothing itself. It notes which row, file, tab and generation the activation is meant for,
// so that runDeferredActivation can tell whether they still hold. The item pointer is not kept,
// since the item may be deleted before the timer fires.
void MainWindow::postDeferredActivation(QListWidget* list, int row, uint64_t generation)
{
    QListWidgetItem* item = list->item(row);
    if (!item)
        return;
    // A persistent index follows its row when rows above it are inserted or removed, and turns
    // invalid when the row itself goes.
    const QPersistentModelIndex index(list->model()->index(row, 0));
    const QString path = itemPath(item);
    const int tab = ui.tabWidget->currentIndex();
    // With the window as context object, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this, list, index, path, generation, tab] {
        runDeferredActivation(list, index, path, generation, tab);
    });
}

// Runs only while nothing else was clicked or switched in between and the
// row still shows the same file.
void MainWindow::runDeferredActivation(QListWidget* list, const QPersistentModelIndex& index, const QString& path,
                                       uint64_t generation, int tab)
{
    // Switching to the queue and back quickly posts two activations, say with generations 7 and 8.
    // When the first one runs the counter is already 8, so only the second opens a clip.
    if (generation != tabSwitchGeneration || ui.tabWidget->currentIndex() != tab || !index.isValid())
        return;
    // Taken from the index again, since the row may have moved since it was posted.
    const int row = index.row();
    if (list->currentRow() != row)
        return;
    // The queue's row is held by both the list widget and the panel. If the two disagree, the
    // selection has moved on and nothing is opened.
    const bool queue = list == ui.listWidget_queue;
    if (queue && queuePanel && queuePanel->currentRow() != row)
        return;
    QListWidgetItem* item = list->item(row);
    if (!item || itemPath(item) != path)
        return;
    // The second argument only labels the trace line; it does not change what is opened.
    if (queue)
        activateQueueItem(item, true);
    else
        activateImportItem(item, true);
}

void MainWindow::on_listWidget_import_itemClicked(QListWidgetItem* item)
{
    // Cancels an activation still waiting from a tab switch, which could otherwise open a clip a
    // second time after this click.
    ++tabSwitchGeneration;
    activateImportItem(item, true);
}

void MainWindow::on_listWidget_queue_itemClicked(QListWidgetItem* item)
{
    ++tabSwitchGeneration;
    activateQueueItem(item, true);
}

// The frame a clip left at the end of its range is saved at: the boundary
// the next play starts from.
int MainWindow::savedBoundaryFrame(bool reverse) const
{
    const bool listLoop = currentPlaybackMode() == 1;
    // The two flags act as an exclusive or. For the range 10 to 50, forward play gives 50 and
    // reverse gives 10; in playback mode 1 this turns round, with 10 for forward and 50 for
    // reverse.
    return reverse != listLoop ? rangeStart : rangeEnd;
}

// controlsClipPath names the clip-list file whose settings the controls show. It is empty while a
// queue item or an unopened clip is shown, so no record matches then and none is overwritten with
// foreign settings.
bool MainWindow::controlsShowRecord(const FileInstance* record) const
{
    return record && !controlsClipPath.empty() && record->filePath == controlsClipPath;
}

// A row that was picked but not opened (its file missing, its share not
// answering) keeps its own state: the controls show another's.
void MainWindow::saveImportClipLeft(int previousRow, int targetRow)
{
    // Activating the same row again saves nothing here, so the clip is restored from its record as
    // last stored.
    if (!fileManager || previousRow < 0 || previousRow >= fileManager->fileCount() || previousRow == targetRow)
        return;
    FileInstance* record = fileManager->fileAt(previousRow);
    if (!controlsShowRecord(record))
        return;
    const UiParams snapshot = settingsSnapshot();
    {
        LogStream log(LogLevel::Info);
        log << "[StateSync] import_switch_save prevRow=" << previousRow << " targetRow=" << targetRow
            << " managerCurrent=" << fileManager->currentFileIndex() << " file=" << record->filePath
            << " frame=" << currentFrame << " range=[" << rangeStart << "," << rangeEnd << "]"
            << " playing=" << (playing ? 1 : 0);
        logAdjustments(log, snapshot);
    }
    int frame = currentFrame;
    // A clip that has run to its end is stored at a range boundary instead of at the last frame
    // shown.
    if (engine && (engine->isEndOfStreamReached() || endOfRangeReached))
        frame = savedBoundaryFrame(snapshot.playbackOrder == 1);
    record->currentFrame = frame;
    record->rangeStart = rangeStart;
    record->rangeEnd = rangeEnd;
    // Both flags mark the stored values as real ones, so they are set together with the range and
    // the settings.
    record->rangeInitialized = true;
    record->uiParams = snapshot;
    record->uiParamsInitialized = true;
    record->isPlaying = playing;
}

// Opens the list's current row; the item only carries the row's markers and viewport flag. The
// clip being left is saved first, then the row becomes current in the window and in the file
// manager, and then the file is opened. If the file answers at once, completeImportActivation goes
// on from here; otherwise the panel shows the stored settings for the time being.
void MainWindow::activateImportItem(QListWidgetItem* item, bool activeOnly)
{
    ++playbackGeneration;
    dropPendingClipOpen();
    TabSwitchTrace trace("import_activation", activeOnly);
    QListWidget* list = ui.listWidget_import;
    const int row = list->currentRow();
    if (row < 0) {
        startAtRangeBoundary = false;
        return;
    }
    // A one-time request: it is copied and cleared at once, so a later activation cannot inherit
    // it.
    const bool boundaryStart = startAtRangeBoundary;
    startAtRangeBoundary = false;
    clearVideoPlaceholder();

    ListViewportSnapshot snapshot;
    // The flag on the item also counts once. Without it the snapshot stays empty, and that empty
    // snapshot is what the restore step receives.
    if (item && item->data(PreserveViewportRole).toBool()) {
        item->setData(PreserveViewportRole, QVariant());
        snapshot = captureListViewport(item, list);
    }
    resetPerfWarning();
    if (timeRangeBar)
        timeRangeBar->setClampToSelection(false);

    // Comes before the active row changes and before playback stops, because it stores the live
    // frame, range and playing flag under the old row.
    saveImportClipLeft(activeImportRow, row);

    // Set before the file is opened, so a row that fails to open is the active one too.
    // saveImportClipLeft later skips such a row, as the controls never showed its record as open.
    activeImportRow = row;
    stopPlaybackIfPlaying();
    if (!fileManager)
        return;
    // The failure paths depend on this: showClipNotOpen reads the settings to show from the
    // manager's current file.
    fileManager->setCurrentFile(row);
    const FileInstance* found = fileManager->fileAt(row);
    if (!found)
        return;
    // A copy, so the steps below do not hold a pointer into the manager's list while the file is
    // being opened.
    const FileInstance record = *found;
    const QString path = QString::fromStdString(record.filePath);
    {
        LogStream log(LogLevel::Info);
        log << "[StateSync] import_switch_restore_begin row=" << row
            << " managerCurrent=" << fileManager->currentFileIndex() << " file=" << record.filePath
            << " savedFrame=" << record.currentFrame << " savedRange=[" << record.rangeStart << ","
            << record.rangeEnd << "]" << " frameCount=" << record.frameCount
            << " rangeInitialized=" << (record.rangeInitialized ? 1 : 0)
            << " uiInitialized=" << (record.uiParamsInitialized ? 1 : 0);
        logAdjustments(log, record.uiParams);
    }
    // Checked before openClip, so a share that does not answer is not asked again from here.
    if (deferWhileShareStalled(list, row, path)) {
        finishFailedImportActivation(list, item, snapshot);
        return;
    }
    // No value means that the file has not answered yet. A file that answered but cannot be used
    // comes back as a result and is sorted out in completeImportActivation.
    const std::optional<ClipOpenResult> opened = openClip(path, row);
    if (!opened) {
        // The boundary request is passed along because the member that held it has already been
        // cleared.
        showClipOpening(list, item, row, path, boundaryStart);
        finishFailedImportActivation(list, item, snapshot);
        return;
    }
    completeImportActivation(list, item, row, *opened, snapshot, boundaryStart);
}

// The activation of an import row once its clip's file has answered.
void MainWindow::completeImportActivation(QListWidget* list, QListWidgetItem* item, int row,
                                          const ClipOpenResult& opened, const ListViewportSnapshot& snapshot,
                                          bool boundaryStart)
{
    // Looked up afresh, since the list may have changed while the file was being opened; a row
    // that is gone ends the activation.
    const FileInstance* found = fileManager ? fileManager->fileAt(row) : nullptr;
    if (!found)
        return;
    const FileInstance record = *found;
    const QString path = QString::fromStdString(record.filePath);
    const ClipAvailability& availability = opened.availability;
    if (availabilityChecker)
        availabilityChecker->remember(path, availability, opened.lookedAtNs);
    updateFileWatcher();

    // The checks go from a missing file to an old failure marker, then to a reason found just now,
    // and last to a missing decoder. Each failure unloads the active item, lets
    // finishFailedImportActivation settle the panel and returns, so the code after them has a
    // usable decoder.
    if (!availability.exists) {
        LogStream(LogLevel::Warn) << "Import file missing on disk: " << path;
        missingCurrentPath = QFileInfo(path).absoluteFilePath();
        unloadActiveItem();
        if (ui.label_video) {
            showVideoPlaceholderMessage(showFileNotFound(QString::fromStdString(record.fileName)));
            LogStream(LogLevel::Warn) << "Import file missing on disk: " << path;
        }
        finishFailedImportActivation(list, item, snapshot);
        return;
    }

    const QString reason = availability.reason;
    // A marker that says the source was missing is dropped once the file is found without a
    // problem. Any other marker stays and stops the activation, even though the file itself has
    // answered.
    QString marker = item ? item->data(FailureMarkerRole).toString() : QString();
    if (reason.isEmpty() && isMissingSourceReason(marker)) {
        clearFailureMarker(item);
        marker.clear();
    }
    if (!marker.isEmpty()) {
        markRowFailed(item, marker);
        unloadActiveItem();
        showVideoPlaceholderMessage(marker);
        finishFailedImportActivation(list, item, snapshot);
        return;
    }
    if (!reason.isEmpty()) {
        setRowAvailability(item, false, reason);
        unloadActiveItem();
        showVideoPlaceholderMessage(tr("Failed to open file"));
        finishFailedImportActivation(list, item, snapshot);
        return;
    }

    // The source needs no access grant on this platform.
    LogStream(LogLevel::Info) << "[MASBookmark] import_activate row=" << row << " path=" << path
                              << " accessState=not-required";
    // The file is there and no reason speaks against it, yet no decoder came back; the row is
    // marked so that the failure stays visible in the list.
    if (!opened.decoder) {
        LogStream(LogLevel::Warn) << "[ImportDecode] getDecoder failed row=" << row << " path=" << path;
        markRowFailed(item, tr("Failed to open file"));
        unloadActiveItem();
        finishFailedImportActivation(list, item, snapshot);
        Toast::showMessage(this, tr("Failed to open decoder"), kFailedDecoderToastMs);
        return;
    }
    // Opening the decoder brings the record's frame count and range up to date.
    fileManager->adoptOpenedDecoder(row, opened.decoder);
    // Read again because adopting the decoder may have changed frame count and range; the earlier
    // copy serves only if the row has no record any more.
    const FileInstance* adopted = fileManager->fileAt(row);
    installImportDecoder(item, row, adopted ? *adopted : record, opened.decoder, boundaryStart);
    restoreListViewport(list, snapshot, -1);
    clearViewportMarkers(item);
}

void MainWindow::takeHeaderOf(const std::shared_ptr<korvane::core::Decoder>& decoder)
{
    // Only decoders of this base class carry a header. For all others the header is blanked and
    // the ISO set to 0, so the values of the clip before do not linger.
    if (auto* krvc = dynamic_cast<korvane::core::KrvcDecoderBase*>(decoder.get())) {
        currentHeader = krvc->cinemaDngHeader();
        currentIso = isoValueForIndex(static_cast<int>(currentHeader.nISO));
    } else {
        currentHeader = CINEMADNG_HEADER();
        currentIso = 0;
    }
}

// A stored range that no longer fits the clip: the start is brought into the
// clip first (a clip grown shorter), then the end between the start and the
// last frame. Returns the last frame index (0 for an empty clip).
int MainWindow::clampRangeToClip()
{
    const int last = clipFrameCount > 0 ? clipFrameCount - 1 : 0;
    // With 100 frames the last index is 99: a stored range of 120 to 150 becomes 99 to 99, and 20
    // to 10 becomes 20 to 20. An empty clip ends up with 0 to 0.
    rangeStart = std::clamp(rangeStart, 0, last);
    if (rangeEnd < rangeStart)
        rangeEnd = rangeStart;
    if (rangeEnd > last)
        rangeEnd = last;
    return last;
}

// Puts an opened clip on screen. The preview is prepared first, then the engine gets the decoder,
// then range and frame are settled and passed to the engine, the label and the range bar. Only
// after that is the clip declared ready and the view shown.
void MainWindow::installImportDecoder(QListWidgetItem* item, int row, const FileInstance& record,
                                      const std::shared_ptr<korvane::core::Decoder>& decoder, bool boundaryStart)
{
    const QString path = QString::fromStdString(record.filePath);
    const int width = decoder->width();
    const int height = decoder->height();
    clipFrameCount = static_cast<int>(decoder->frameCount());
    LogStream(LogLevel::Info) << "[ImportDecode] getDecoder success row=" << row << " path=" << path
                              << " size=" << width << "x" << height << " frames=" << clipFrameCount;
    takeHeaderOf(decoder);
    // Ties the controls to this record, which is what later lets saveImportClipLeft and
    // syncCurrentFileState write into it.
    controlsClipPath = record.filePath;
    // Done before the engine gets the decoder, so size, adjustments and buffers of the preview
    // already fit this clip when its frames arrive.
    if (glViewWindow && engine) {
        TabSwitchTrace isp("import_ISP", true);
        preparePreviewISP(width, height);
        applyUiParamsToControls(record.uiParams);
        pushAdjustmentsToPreview();
        attachBufferPoolToView(width, height);
    }
    if (engine)
        engine->setDecoder(decoder);

    rangeStart = record.rangeStart;
    rangeEnd = record.rangeEnd;
    int frame = record.currentFrame;
    // A boundary request wins over startupFrame, and that wins over the saved frame. For a stored
    // range of 10 to 50, a boundary start gives 50 with playbackOrder 1 and 10 otherwise. A
    // startupFrame of 500 in a clip of 100 frames becomes 99.
    if (boundaryStart)
        frame = record.uiParams.playbackOrder == 1 ? record.rangeEnd : record.rangeStart;
    else if (startupFrame >= 0)
        frame = std::min(startupFrame, std::max(clipFrameCount - 1, 0));
    // Needs the new clipFrameCount, set at the top, and has to precede the calls that pass the
    // range on.
    clampRangeToClip();
    LogStream(LogLevel::Info) << "[StateSync] import_switch_restore_effective row=" << row << " file=" << path
                              << " effectiveFrame=" << frame << " effectiveRange=[" << rangeStart << ","
                              << rangeEnd << "]" << " savedFrame=" << record.currentFrame << " savedRange=["
                              << record.rangeStart << "," << record.rangeEnd << "]"
                              << " decoderFrames=" << clipFrameCount;

    applyPlayRangeToEngine(frame);
    currentFrame = frame;
    if (ui.label_frame)
        ui.label_frame->setText(formatRangeLabel(rangeStart, frame, rangeEnd, clipFrameCount));
    if (timeRangeBar) {
        // The rate comes from the clip's settings, not straight from the decoder.
        timeRangeBar->setFrameRate(korvane::core::effectiveFrameRate(record.uiParams));
        timeRangeBar->setRange(0, clipFrameCount - 1);
        timeRangeBar->setSelection(rangeStart, rangeEnd);
        timeRangeBar->setValue(frame);
    }
    // Set only now, when engine, range and frame belong to the new clip.
    clipReady = true;
    missingCurrentPath.clear();
    clearFailureMarker(item);

    refreshRawCorrectionState();
    updateInfoPanelAndTitle();
    clearVideoPlaceholder();
    updateUIImpl(FileScanPolicy::ActiveOnly);

    if (glContainer)
        glContainer->show();
    // Applied once more after updateUIImpl, so the controls end on the record's values whatever
    // that update did to them.
    applyUiParamsToControls(record.uiParams);
    populateResolutionCombo(true);
    if (glViewWindow)
        glViewWindow->setViewTransform(record.uiParams.viewScale,
                                       QPointF(record.uiParams.viewOffsetX, record.uiParams.viewOffsetY));
    pushAdjustmentsToPreview();
    updatePreviewAspect();
    if (glViewWindow) {
        glViewWindow->requestUpdate();
        // A window that is not exposed yet may not draw the requested frame, so one more request
        // follows a little later. It checks clipReady because the clip may have been left in the
        // meantime.
        if (!glViewWindow->isExposed())
            QTimer::singleShot(kUnexposedRetryMs, this, [this] {
                if (!clipReady)
                    return;
                if (glContainer)
                    glContainer->show();
                if (glViewWindow)
                    glViewWindow->requestUpdate();
            });
    }
}

// Works like activateImportItem, with two differences: the row comes from the item instead of the
// list's current row, and no clip is saved here, since leaveForQueueTab has already done that.
void MainWindow::activateQueueItem(QListWidgetItem* item, bool activeOnly)
{
    ++playbackGeneration;
    dropPendingClipOpen();
    TabSwitchTrace trace("queue_activation", activeOnly);
    startAtRangeBoundary = false;
    if (!item)
        return;
    clearVideoPlaceholder();
    QListWidget* list = ui.listWidget_queue;
    ListViewportSnapshot snapshot;
    if (item->data(PreserveViewportRole).toBool()) {
        item->setData(PreserveViewportRole, QVariant());
        snapshot = captureListViewport(item, list);
    }
    // Gives -1 for an item that is not in this list.
    const int row = list->row(item);
    if (row < 0)
        return;
    resetPerfWarning();
    activeQueueIndex = row;
    stopPlaybackIfPlaying();

    // Filled by the model as a separate object, so the rest of the activation works on one fixed
    // state of the item.
    ExportItem entry;
    if (!exportQueueModel || !exportQueueModel->GetItem(row, &entry)) {
        // While items are being removed, list and model can be out of step for a moment. That is
        // no invalid item, so the click is ignored without unloading anything or showing a
        // message.
        if (batchRemovalActive || queueDeleteActive) {
            LogStream(LogLevel::Info) << "Queue click ignored during queue removal sync, idx=" << row;
            return;
        }
        LogStream(LogLevel::Info) << "Queue click: GetItem failed idx=" << row
                                  << " queueSize=" << (exportQueueModel ? exportQueueModel->Count() : 0);
        unloadActiveItem();
        showVideoPlaceholderMessage(tr("Item invalid or removed"));
        finishFailedQueueActivation(list, item, snapshot, UiParams{});
        Toast::showMessage(this, QStringLiteral("This item is invalid!"), kInvalidItemToastMs);
        return;
    }

    const QString path = QString::fromStdString(entry.filePath);
    if (deferWhileShareStalled(list, row, path)) {
        finishFailedQueueActivation(list, item, snapshot, entry.uiParams);
        return;
    }
    // The record index is negative for a file that is in the queue but not in the clip list.
    const std::optional<ClipOpenResult> opened = openClip(path, recordIndexOf(path));
    if (!opened) {
        showClipOpening(list, item, row, path, false);
        finishFailedQueueActivation(list, item, snapshot, entry.uiParams);
        return;
    }
    completeQueueActivation(item, row, entry, *opened, snapshot);
}

// The activation of a queue item once its clip's file has answered.
void MainWindow::completeQueueActivation(QListWidgetItem* item, int row, const ExportItem& entry,
                                         const ClipOpenResult& opened, const ListViewportSnapshot& snapshot)
{
    QListWidget* list = ui.listWidget_queue;
    const QString path = QString::fromStdString(entry.filePath);
    if (availabilityChecker)
        availabilityChecker->remember(path, opened.availability, opened.lookedAtNs);
    const QString reason = opened.availability.reason;
    updateFileWatcher();
    QString marker = item->data(FailureMarkerRole).toString();
    if (reason.isEmpty() && isMissingSourceReason(marker)) {
        clearFailureMarker(item);
        marker.clear();
    }
    // An older failure marker takes precedence over the reason found just now, and either one
    // stops the activation.
    const QString unavailable = marker.isEmpty() ? reason : marker;
    if (!unavailable.isEmpty()) {
        LogStream(LogLevel::Warn) << "Queue item unavailable: " << path << " reason=" << unavailable;
        setRowAvailability(item, false, unavailable);
        missingCurrentPath = path;
        unloadActiveItem();
        // The reason is compared as translated text. It matches only while the code that sets it
        // uses the same wording and translation; otherwise the plain reason is shown.
        if (ui.label_video)
            showVideoPlaceholderMessage(unavailable == tr("File not found")
                                            ? showFileNotFound(QString::fromStdString(entry.fileName))
                                            : unavailable);
        finishFailedQueueActivation(list, item, snapshot, entry.uiParams);
        return;
    }

    LogStream(LogLevel::Info) << "[MASBookmark] queue_activate row=" << row << " path=" << path
                              << " accessState=not-required";
    if (!opened.decoder) {
        LogStream(LogLevel::Info) << "Queue click: decoder->open failed for file=" << path;
        markRowFailed(item, tr("Failed to open file"));
        unloadActiveItem();
        showVideoPlaceholderMessage(tr("Failed to open file"));
        finishFailedQueueActivation(list, item, snapshot, entry.uiParams);
        Toast::showMessage(this, QStringLiteral("Failed to open file!"), kFailedDecoderToastMs);
        return;
    }
    // A clip of the clip list keeps its decoder in the list's cache.
    if (const int index = recordIndexOf(path); index >= 0)
        fileManager->adoptOpenedDecoder(index, opened.decoder);
    // Comes after the decoder is adopted, and the viewport is restored last, when the updates made
    // during installation are over.
    installQueueDecoder(item, row, entry, opened.decoder);
    restoreListViewport(list, snapshot, -1);
    clearViewportMarkers(item);
}

void MainWindow::installQueueDecoder(QListWidgetItem* item, int row, const ExportItem& entry,
                                     const std::shared_ptr<korvane::core::Decoder>& decoder)
{
    // The controls now show a queue item. Clearing the path keeps its settings out of the clip
    // list's records, even when the same file is listed there as well.
    controlsClipPath.clear();
    clipReady = true;
    missingCurrentPath.clear();
    clearFailureMarker(item);
    updateUIImpl(FileScanPolicy::ActiveOnly);
    const int width = decoder->width();
    const int height = decoder->height();
    clipFrameCount = static_cast<int>(decoder->frameCount());
    takeHeaderOf(decoder);
    refreshRawCorrectionState();

    const UiParams& params = entry.uiParams;
    // As for an import clip, the preview is prepared before the engine receives the decoder.
    if (glViewWindow && engine) {
        TabSwitchTrace isp("queue_ISP", true);
        preparePreviewISP(width, height);
        applyUiParamsToControls(params);
        pushAdjustmentsToPreview();
        attachBufferPoolToView(width, height);
    }
    if (engine)
        engine->setDecoder(decoder);
    rangeStart = entry.rangeStart;
    rangeEnd = entry.rangeEnd;
    // A reversed item starts at its stored end, taken before clamping.
    int frame = params.playbackOrder == 1 ? entry.rangeEnd : entry.rangeStart;
    clampRangeToClip();

    applyPlayRangeToEngine(frame);
    currentFrame = frame;
    if (ui.label_frame)
        ui.label_frame->setText(formatRangeLabel(rangeStart, frame, rangeEnd, clipFrameCount));
    updateInfoPanelAndTitle();
    clearVideoPlaceholder();
    if (timeRangeBar) {
        // The lower bound of 0 keeps a clip without frames from giving the bar an end of -1.
        timeRangeBar->setRange(0, std::max(clipFrameCount - 1, 0));
        timeRangeBar->setSelection(rangeStart, rangeEnd);
        timeRangeBar->setValue(frame);
        timeRangeBar->setFrameRate(korvane::core::effectiveFrameRate(params));
        // Switched on for queue items only; activating an import clip or changing to its tab
        // switches it off again.
        timeRangeBar->setClampToSelection(true);
    }
    applyUiParamsToControls(params);
    populateResolutionCombo(true);
    {
        QComboBox* format = ui.comboBox_export_format_main;
        QComboBox* resolution = ui.comboBox_export_resolution_main;
        if (format) {
            // Signals are blocked so that showing the stored format does not pass for a choice by
            // the user. A format not in the list leaves the combo as it was.
            const QSignalBlocker block(format);
            const int i = format->findData(entry.formatId);
            if (i >= 0)
                format->setCurrentIndex(i);
        }
        if (resolution) {
            const QSignalBlocker block(resolution);
            // The entries are found by a text key: a width of 1920 and a height of 1080 look for
            // "1920x1080".
            const int i = resolution->findData(QStringLiteral("%1x%2").arg(entry.outputWidth).arg(entry.outputHeight));
            if (i >= 0)
                resolution->setCurrentIndex(i);
        }
    }
    updateExportSelectorState();
    // Follows updateExportSelectorState so that the disabling has the last word: the selectors
    // only display what the queue item stores.
    for (QWidget* w : {static_cast<QWidget*>(ui.comboBox_export_format_main),
                       static_cast<QWidget*>(ui.comboBox_export_resolution_main),
                       static_cast<QWidget*>(ui.pushButton_is1), static_cast<QWidget*>(ui.pushButton_is2)})
        if (w)
            w->setEnabled(false);
    updatePreviewAspect();
    if (glContainer) {
        glContainer->show();
        glContainer->raise();
    }
    if (glViewWindow) {
        // A stored scale of 0 or less is replaced by 1, as it would leave nothing to see.
        const float scale = params.viewScale > 0.0f ? params.viewScale : 1.0f;
        glViewWindow->setViewTransform(scale, QPointF(params.viewOffsetX, params.viewOffsetY));
        glViewWindow->requestUpdate();
    }
    const bool reverse = params.playbackOrder == 1;
    // Reverse play warms the file from the clamped end: a stored end of 150 in a clip of 100
    // frames gives 99. Forward play warms it from the start frame.
    scheduleFilePrewarm(entry.filePath, reverse ? rangeEnd : frame, reverse);
}

// Takes the clip out of the engine and the view but leaves the controls alone; the failure paths
// that call this reset them afterwards through showSettingsNotOpen.
void MainWindow::unloadActiveItem()
{
    clipReady = false;
    if (glContainer)
        glContainer->hide();
    // No frame is shown: the scopes hold no trace of the clip before.
    if (scopeWidget)
        scopeWidget->clearScopeData();
    if (engine)
        engine->setDecoder(nullptr);
}

void MainWindow::finishFailedImportActivation(QListWidget* list, QListWidgetItem* item,
                                              const ListViewportSnapshot& snapshot)
{
    showClipNotOpen();
    updateInfoPanelAndTitle();
    if (ui.label_frame)
        ui.label_frame->clear();
    finishFailedActivation(list, item, snapshot);
}

// The panel of a clip that is not open shows its stored settings, no range
// and no source size, never those of the clip open before it.
void MainWindow::showClipNotOpen()
{
    // activateImportItem has already made the chosen row the current file, so these are the
    // settings of the clip that did not open. Without a record the defaults are shown.
    const FileInstance* record = fileManager ? fileManager->currentFile() : nullptr;
    showSettingsNotOpen(record ? record->uiParams : UiParams{});
}

void MainWindow::showSettingsNotOpen(const UiParams& stored)
{
    // Cleared before the controls change, so that no save can write what they now show into a
    // record.
    controlsClipPath.clear();
    applyUiParamsToControls(stored);
    if (timeRangeBar)
        timeRangeBar->reset();
    updateResolutionComboLabels(true);
    populateResolutionCombo(true);
}

// A queue item not opened shows its own stored settings the same way; its
// stored item is not written (the queue's controls write nothing back).
void MainWindow::finishFailedQueueActivation(QListWidget* list, QListWidgetItem* item,
                                             const ListViewportSnapshot& snapshot, const UiParams& stored)
{
    // These are the item's own settings, or the defaults when the item could not be read from the
    // model.
    showSettingsNotOpen(stored);
    updateInfoPanelAndTitle();
    if (ui.label_frame)
        ui.label_frame->clear();
    finishFailedActivation(list, item, snapshot);
}

void MainWindow::finishFailedActivation(QListWidget* list, QListWidgetItem* item, const ListViewportSnapshot& snapshot)
{
    updateUIImpl(FileScanPolicy::ActiveOnly);
    // Restored after the update above, which could otherwise move the list again.
    restoreListViewport(list, snapshot, -1);
    clearViewportMarkers(item);
}

// Writes the live state into the file manager's current record (the record
// of the row last activated).
void MainWindow::syncCurrentFileState()
{
    QListWidget* list = ui.listWidget_import;
    // On the queue tab the import list is hidden and the live state belongs to a queue item, so
    // nothing is written.
    if (!fileManager || !list || !list->isVisible())
        return;
    const int row = list->currentRow();
    if (row < 0)
        return;
    int frame = currentFrame;
    bool boundary = false;
    // The same choice as in savedBoundaryFrame, except that the direction is asked of the engine
    // instead of the settings.
    if (engine && (engine->isEndOfStreamReached() || endOfRangeReached)) {
        frame = (engine->isReverse() != (currentPlaybackMode() == 1)) ? rangeStart : rangeEnd;
        boundary = true;
    }
    const bool enginePlaying = engine && engine->isPlaying();
    const int64_t engineFrame = engine ? engine->currentFrameIndex() : -1;
    // The engine's frame counts only during play, where currentFrame may lag behind it. When
    // paused, or at a boundary, the value chosen above stands.
    if (enginePlaying && engineFrame >= 0 && !boundary)
        frame = static_cast<int>(engineFrame);
    // Keeps the stored frame inside the clip: 120 in a clip of 100 frames becomes 99. With no
    // frames known it is left as it is.
    if (clipFrameCount > 0)
        frame = std::clamp(frame, 0, clipFrameCount - 1);
    // The row's record is used for the log alone; what is checked and written is the manager's
    // current record.
    const FileInstance* rowRecord = fileManager->fileAt(row);
    const FileInstance* current = fileManager->currentFile();
    if (!controlsShowRecord(current))
        return;
    const UiParams snapshot = settingsSnapshot();
    {
        LogStream log(LogLevel::Info);
        log << "[StateSync] syncCurrentFileState row=" << row << " managerCurrent=" << fileManager->currentFileIndex()
            << " rowFile=" << (rowRecord ? rowRecord->filePath : std::string("<null>"))
            << " managerFile=" << (current ? current->filePath : std::string("<null>")) << " uiFrame=" << currentFrame
            << " engineFrame=" << engineFrame << " enginePlaying=" << (enginePlaying ? 1 : 0)
            << " preferUiFrame=" << (enginePlaying ? 0 : 1) << " syncedFrame=" << frame << " range=[" << rangeStart
            << "," << rangeEnd << "]" << " playing=" << (playing ? 1 : 0);
        logAdjustments(log, snapshot);
        log << " outputRes=" << snapshot.outputWidth << "x" << snapshot.outputHeight
            << " fitRule=" << snapshot.fitRule;
    }
    fileManager->updateCurrentFileState(frame, FileRange{rangeStart, rangeEnd}, snapshot, playing);
    scheduleFileListSave();
}

void MainWindow::scheduleFileListSave()
{
    // A running save calls syncCurrentFileState, which ends up here again. Without the second test
    // every save would schedule the next one, without end.
    if (!fileManager || fileListSaveRunning)
        return;
    // Created on first use and owned by the window.
    if (!fileListSaveTimer) {
        fileListSaveTimer = new QTimer(this);
        fileListSaveTimer->setSingleShot(true);
        fileListSaveTimer->setInterval(kFileListSaveDelayMs);
        connect(fileListSaveTimer, &QTimer::timeout, this, &MainWindow::saveFileListAfterChange);
    }
    // Not restarted by later changes: the first change of a burst sets when
    // the write happens.
    if (!fileListSaveTimer->isActive())
        fileListSaveTimer->start();
}

void MainWindow::saveFileListAfterChange()
{
    if (!fileManager)
        return;
    // Set for the whole function and put back on every way out, so a schedule request made by the
    // sync below is ignored.
    const QScopedValueRollback<bool> running(fileListSaveRunning, true);
    // Frame moves while paused reach the record here. Only while the open
    // clip is the list's current row: between a tab switch and its deferred
    // activation the controls still show the other tab's item.
    QListWidget* list = ui.listWidget_import;
    if (clipReady && list && list->isVisible() && list->currentRow() == activeImportRow
        && activeImportRow == fileManager->currentFileIndex())
        syncCurrentFileState();
    // Runs even when the sync was skipped, because the records may still hold the change that
    // started the timer.
    fileManager->saveInBackground();
}

void MainWindow::releaseDecoderCacheFor(const QString& path)
{
    if (!fileManager || path.isEmpty())
        return;
    fileManager->releaseDecoderForPath(path.toStdString());
    LogStream(LogLevel::Info) << "[MainWindow] Released decoder cache for " << path;
}

void MainWindow::clearVideoPlaceholder()
{
    // Flag, text and the label's styling are reset together, so nothing of an earlier message
    // shows through the next one. Calling it with no message shown does no harm.
    placeholderShown = false;
    placeholderMessage.clear();
    if (QLabel* video = ui.label_video) {
        video->clear();
        video->setToolTip(QString());
        video->setStyleSheet(QString());
        video->setAlignment(Qt::AlignCenter);
        video->show();
    }
    if (ui.label_clip_version)
        ui.label_clip_version->clear();
    updateInfoPanelAndTitle();
    if (videoAspectMat)
        videoAspectMat->show();
}

void MainWindow::resetPerfWarning()
{
    // Forgets since when playback has been slow, so the next clip is not blamed for the one
    // before. The control widths are recomputed only if the label was showing and its space is now
    // free.
    lowSpeedSince.reset();
    if (perfWarningLabel && perfWarningLabel->isVisible()) {
        perfWarningLabel->hide();
        updateFpsControlWidths();
    }
}

void MainWindow::refreshRawCorrectionState()
{
    // The status is brought up to date before the engine receives the processor. The processed
    // frame is then dropped so that it is not reused with the old correction, and only after that
    // is a redraw requested.
    updateRawCorrectionStatus();
    if (engine) {
        engine->setRawPostProcessor(rawPostProcessor);
        engine->invalidateProcessedFrame();
    }
    if (glViewWindow)
        glViewWindow->requestUpdate();
}
