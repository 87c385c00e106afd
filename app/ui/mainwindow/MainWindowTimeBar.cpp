// The window follows its time bar (scrubbing the playhead, the in/out range)
// and steps "List Loop" to the next playable row. GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QLabel>
#include <QListWidget>

#include <algorithm>

#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/ListSelectionAnchor.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/widgets/TimeRangeBar.h"
#include "core/playback/PlayerEngine.h"

void MainWindow::refreshRangeLabel()
{
    if (ui.label_frame)
        ui.label_frame->setText(formatRangeLabel(rangeStart, currentFrame, rangeEnd, clipFrameCount));
}

// A scrub pauses running playback and clears both hold flags before the seek, so the playhead then
// moves only with the bar. The start value goes through the move handler, so the pressed position
// takes effect at once.
void MainWindow::handleTimeBarScrubStarted(int value)
{
    if (!engine)
        return;
    timeBarScrubbing = true;
    endOfRangeReached = false;
    pausedFrameHold = false;
    if (engine->isPlaying()) {
        engine->pause();
        playing = false;
        updatePlayPauseIcon();
    }
    handleTimeBarScrubMoved(value);
}

void MainWindow::handleTimeBarScrubMoved(int value)
{
    if (!engine)
        return;
    currentFrame = value;
    applyPlayRangeToEngine(value);
    if (timeRangeBar)
        timeRangeBar->setValue(value);
    refreshRangeLabel();
}

void MainWindow::handleTimeBarScrubFinished(int value)
{
    if (!engine)
        return;
    // The last move has usually applied this value already, so the seek is repeated only when it
    // differs. It runs before the scrubbing flag is cleared. Playback paused at the start is not
    // resumed here.
    if (value != currentFrame)
        handleTimeBarScrubMoved(value);
    timeBarScrubbing = false;
    scheduleFileListSave();
}

void MainWindow::handleTimeBarSelectionChanged(int start, int end)
{
    // On the queue tab the handler leaves before it changes any state.
    if (queueTabCurrent())
        return;
    rangeStart = start;
    // An end before the start collapses onto the start, then the end is capped at the last frame:
    // with 100 frames, an end of 120 becomes 99. An empty clip gives 0.
    rangeEnd = std::max(end, start);
    if (rangeEnd > clipFrameCount - 1)
        rangeEnd = clipFrameCount > 0 ? clipFrameCount - 1 : 0;
    if (timeRangeBar && rangeEnd != end) {
        // The bar is rewritten only when the end was corrected. Its signals are held meanwhile so
        // the write cannot lead back into this handler, and the earlier blocked state is restored,
        // not simply cleared.
        const bool wasBlocked = timeRangeBar->blockSignals(true);
        timeRangeBar->setSelection(rangeStart, rangeEnd);
        timeRangeBar->blockSignals(wasBlocked);
    }
    if (engine)
        engine->setPlayRange(static_cast<int64_t>(rangeStart), static_cast<int64_t>(rangeEnd));
    const int in = rangeStart;
    const int out = rangeEnd;
    applyToActiveQueueItem([in, out](ExportItem& item) {
        item.rangeStart = in;
        item.rangeEnd = out;
    });
    syncCurrentFileState();
    // The playhead is pulled to the nearer edge: with a range of 10 to 50, frame 5 moves to 10 and
    // frame 70 to 50.
    if (currentFrame < rangeStart || currentFrame > rangeEnd) {
        currentFrame = currentFrame < rangeStart ? rangeStart : rangeEnd;
        if (engine)
            applyPlayRangeToEngine(currentFrame);
        if (timeRangeBar)
            timeRangeBar->setValue(currentFrame);
    }
    refreshRangeLabel();
}

// "List Loop": the next playable row after the current one (wrapping) is
// opened once, from its range boundary, and played; a list whose only
// playable row is the current one restarts it.
bool MainWindow::stepListLoop(int direction)
{
    const bool onQueue = queueTabCurrent();
    QListWidget* list = nullptr;
    if (onQueue)
        list = ui.listWidget_queue;
    else if (ui.listWidget_import && ui.listWidget_import->isVisible())
        list = ui.listWidget_import;
    if (!list || list->count() == 0)
        return false;
    const int n = list->count();
    int current = list->currentRow();
    // With no current row, a forward step tries row 0 first and a backward step the last row.
    if (current < 0)
        current = direction >= 0 ? -1 : 0;
    int next = -1;
    for (int k = 1; k <= n && next < 0; ++k) {
        // The added n keeps the result non-negative, since % keeps the sign in C++: for 5 rows,
        // row 0 and direction -1, -1 % 5 is -1, which becomes 4.
        const int candidate = ((current + k * direction) % n + n) % n;
        if (candidate != current && isRowPlayable(list->item(candidate)))
            next = candidate;
    }
    if (next < 0) {
        QListWidgetItem* only = current >= 0 ? list->item(current) : nullptr;
        // Only a list of exactly one row restarts; a longer one without another playable row
        // returns false.
        if (n != 1 || !isRowPlayable(only) || !engine || !clipReady)
            return false;
        restartSingleRow();
        return true;
    }

    // The row handler stays quiet: the row is opened once, here or, on the
    // queue tab, by the panel's row activation.
    startAtRangeBoundary = true;
    const bool wasBlocked = list->blockSignals(true);
    korvane::app::ui::setCurrentRowWithAnchor(list, next);
    list->blockSignals(wasBlocked);
    // The rows redraw on the list's selection signals, which were held back.
    if (importQueueController)
        importQueueController->refreshAllItemWidgets(list);
    autoAdvanced = true;
    if (onQueue && queuePanel && queuePanel->currentRow() != next) {
        queuePanel->setCurrentRow(next);
    } else {
        QListWidgetItem* item = list->item(next);
        if (!item)
            return false;
        if (onQueue)
            on_listWidget_queue_itemClicked(item);
        else
            on_listWidget_import_itemClicked(item);
    }
    // The step still counts as done when the opened row cannot play yet.
    if (!engine || !clipReady)
        return true;
    startPlaybackAfterStep();
    return true;
}

// Needs a non-null engine, which stepListLoop checks first. Reverse playback starts from the range
// end.
void MainWindow::restartSingleRow()
{
    currentFrame = engine->isReverse() ? rangeEnd : rangeStart;
    applyPlayRangeToEngine(currentFrame);
    if (timeRangeBar)
        timeRangeBar->setValue(currentFrame);
    refreshRangeLabel();
    startPlaybackAfterStep();
}

void MainWindow::startPlaybackAfterStep()
{
    endOfRangeReached = false;
    pausedFrameHold = false;
    engine->play();
    // The state is read back from the engine, so the icon and continuous rendering follow what
    // play() achieved.
    playing = engine->isPlaying();
    updatePlayPauseIcon();
    setContinuousRenderActive(playing);
}
