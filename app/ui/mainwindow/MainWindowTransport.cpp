// Transport and playback status: the frame-moving, mark and play slots, the
// 33 ms status update that follows the engine (end of range per playback
// mode, failed playback, low playback speed) and the transport icons. GUI
// thread only; the engine is reached through its own thread-safe calls.
#include "app/ui/mainwindow/MainWindow.h"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <chrono>

#include "app/export/model/ExportQueueModel.h"
#include "app/files/FileInstanceManager.h"
#include "app/ui/WindowActivation.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/theme/ThemedIcon.h"
#include "app/ui/view/GLViewWindow.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/TimeRangeBar.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "core/playback/PlayerEngine.h"

using korvane::app::ui::theme::themedIcon;

namespace {

// How long the updates stay slow before the warning shows. Counted in time,
// not in updates: while a frame takes longer than the status timer's period
// the updates come far apart.
constexpr std::chrono::milliseconds kLowSpeedDuration{3000};
// The measured rate must lie strictly below this share of the target to count as slow: with a
// target of 50 fps, 39 counts and 41 does not.
constexpr double kLowSpeedRatio = 0.8;
// The group around the combo box always keeps this width. While the warning label shows, the combo
// box gives up 20 of the 118 pixels, so the row around the group does not shift.
constexpr int kFpsComboWidth = 118;
constexpr int kFpsComboWidthWithWarning = 98;

} // namespace

// Both the slot that sets the target rate and the low speed check convert the index here, so the
// warning is judged against the same rate that was asked for.
double MainWindow::targetRateOfFpsIndex(int index)
{
    return frameRateOfFpsIndex(index);
}

// Updates the window's side only: the engine is not moved, so a caller that wants another picture
// also has to seek. The frame is stored and shown as passed, without a clamp.
void MainWindow::setCurrentFrameUi(int frame)
{
    currentFrame = frame;
    if (timeRangeBar)
        timeRangeBar->setValue(frame);
    // Only an open clip has a range to show.
    if (ui.label_frame && clipReady)
        ui.label_frame->setText(formatRangeLabel(rangeStart, frame, rangeEnd, clipFrameCount));
}

// Reads the button and not the engine, so the choice is known before playback starts. Without a
// button the direction counts as forward.
bool MainWindow::isReverseChecked() const
{
    return reverseButton && reverseButton->isChecked();
}

// Hands range and position to the engine and clears both the end mark and the paused hold. A
// caller that wants the end mark to stay set has to set it again after this call, as
// handleEndWhilePlaying does.
void MainWindow::applyPlayRangeToEngine(int frame)
{
    if (!engine)
        return;
    endOfRangeReached = false;
    pausedFrameHold = false;
    // A clip of 100 frames turns a request for 120 into 99. The count is tested first because
    // std::clamp needs its lower bound not to exceed the upper one, and an empty clip would give 0
    // and -1.
    const int target = clipFrameCount >= 1 ? std::clamp(frame, 0, clipFrameCount - 1) : 0;
    engine->setPlayRange(rangeStart, rangeEnd);
    engine->seekAndWait(target);
}

// Frame moves, clip switches, imports and export launches first stop a
// playing clip (the engine pauses and seeks to frame 0).
void MainWindow::stopPlaybackIfPlaying()
{
    if (!playing)
        return;
    // The flag changes before the icon is refreshed, because updatePlayPauseIcon draws from the
    // flag.
    playing = false;
    updatePlayPauseIcon();
    if (engine)
        engine->stop();
}

// The stop has to come before the seek: stopping sends the engine to frame 0, which would undo a
// seek made earlier. The engine gets a clamped frame, while currentFrame and the label take the
// value as passed.
void MainWindow::moveToFrame(int frame)
{
    stopPlaybackIfPlaying();
    currentFrame = frame;
    applyPlayRangeToEngine(frame);
    setCurrentFrameUi(frame);
    scheduleFileListSave();
}

void MainWindow::on_pushButton_to1_clicked()
{
    moveToFrame(rangeStart);
}

void MainWindow::on_pushButton_to2_clicked()
{
    moveToFrame(rangeEnd);
}

void MainWindow::on_pushButton_back1_clicked()
{
    moveToFrame(std::max(currentFrame - 1, 0));
}

void MainWindow::on_pushButton_forward1_clicked()
{
    // In a clip of 100 frames, 98 moves on to 99 and 99 stays there. A clip without frames gives 0
    // rather than -1.
    const int last = std::max(clipFrameCount - 1, 0);
    moveToFrame(currentFrame < clipFrameCount - 1 ? currentFrame + 1 : last);
    LogStream(LogLevel::Info) << "UI frame label updated (forward1): start=" << rangeStart << " end=" << rangeEnd
                              << " current=" << currentFrame;
}

void MainWindow::on_pushButton_is1_clicked()
{
    if (queueTabCurrent())
        return;
    rangeStart = currentFrame;
    // A mark in set behind the mark out is pulled back to it instead of pushing the mark out
    // along: with the mark out at 50 and the playhead at 70, the range becomes 50 to 50.
    if (rangeEnd < rangeStart)
        rangeStart = std::max(rangeEnd, 0);
    // A start past the last frame collapses the range to one frame there, or to 0 and 0 when the
    // clip has no frames.
    if (rangeStart > clipFrameCount - 1) {
        rangeStart = std::max(clipFrameCount - 1, 0);
        rangeEnd = rangeStart;
    }
    publishMarkedRange();
}

// A mark in or out goes to the time bar, the record, the queue item and the label.
void MainWindow::publishMarkedRange()
{
    if (timeRangeBar) {
        // Blocked so that the bar does not report this selection back as if the user had dragged
        // it.
        const QSignalBlocker block(timeRangeBar);
        timeRangeBar->setSelection(rangeStart, rangeEnd);
    }
    syncCurrentFileState();
    const int start = rangeStart;
    const int end = rangeEnd;
    applyToActiveQueueItem([start, end](ExportItem& item) {
        item.rangeStart = start;
        item.rangeEnd = end;
    });
    refreshRangeLabel();
}

void MainWindow::on_pushButton_is2_clicked()
{
    if (queueTabCurrent())
        return;
    // Mirrors the mark in: with the mark in at 50 and the playhead at 30, the range becomes 50 to
    // 50, so the end does not fall before the start at this step.
    rangeEnd = std::max(currentFrame, rangeStart);
    if (rangeEnd > clipFrameCount - 1)
        rangeEnd = std::max(clipFrameCount - 1, 0);
    LogStream(LogLevel::Info) << "Selection updated (Mark Out): start=" << rangeStart << " end=" << rangeEnd;
    publishMarkedRange();
}

void MainWindow::on_pushButton_playpause_clicked()
{
    // The engine is asked and not the playing flag, since the flag may lag behind it until the
    // next status update.
    if (engine && engine->isPlaying()) {
        engine->pause();
        playing = false;
        endOfRangeReached = false;
        // With the hold set, handleEndWhilePaused keeps showing pausedFrame on the following
        // updates, even if the engine reports a slightly different index.
        pausedFrameHold = true;
        pausedFrame = currentFrame;
        setCurrentFrameUi(currentFrame);
        updatePlayPauseIcon();
        setContinuousRenderActive(false);
        scheduleFileListSave();
        return;
    }
    // Runs before any playback state is changed, so a press that is kept or withdrawn leaves
    // range, direction and position as they were.
    if (deferPlayUntilPipelineReady())
        return;
    pausedFrameHold = false;
    if (isReverseChecked()) {
        startReversePlayback();
        return;
    }
    if (!engine)
        return;
    engine->setReverse(false);
    applyPlaybackSpeedToEngine();
    const bool rangeValid = rangeEnd >= rangeStart;
    // Starts over at the mark in when the playhead is outside the range or already at its end. For
    // a range of 10 to 50, frames 5 and 50 start at 10, while frame 30 plays on from 30.
    if (rangeValid && (currentFrame < rangeStart || currentFrame >= rangeEnd || endOfRangeReached))
        currentFrame = rangeStart;
    applyPlayRangeToEngine(currentFrame);
    setCurrentFrameUi(currentFrame);
    endOfRangeReached = false;
    engine->play();
    playing = true;
    updatePlayPauseIcon();
    setContinuousRenderActive(true);
}

// The engine refuses play until the preview has set up its video pipeline,
// which follows a clip's activation by a paint or more. A press in that gap
// is kept (a second one withdraws it) and taken up by the status update.
bool MainWindow::deferPlayUntilPipelineReady()
{
    // False lets the caller go on; true means that the press has been dealt with here and nothing
    // must start now.
    if (!engine || !clipReady || engine->isVideoPipelineInitialized())
        return false;
    // Only a request for the same clip generation is withdrawn by a second press. One left from an
    // earlier generation is replaced by the new press.
    if (playRequestPending && playRequestGeneration == playbackGeneration) {
        playRequestPending = false;
        return true;
    }
    playRequestPending = true;
    playRequestGeneration = playbackGeneration;
    // The pipeline is set up by painting, so a paint is asked for instead of waiting until
    // something else causes one.
    if (glViewWindow)
        glViewWindow->requestUpdate();
    return true;
}

void MainWindow::takeUpPendingPlayRequest()
{
    // A request belongs to the clip it was made for; after a clip switch, or once the clip is no
    // longer ready, it is dropped instead of starting something else.
    if (playRequestGeneration != playbackGeneration || !clipReady) {
        playRequestPending = false;
        return;
    }
    if (!engine->isVideoPipelineInitialized())
        return;
    // Cleared before the slot runs. The slot is a toggle, so a request left standing would press
    // again on the next update and pause what has just started.
    playRequestPending = false;
    on_pushButton_playpause_clicked();
}

void MainWindow::startReversePlayback()
{
    if (!engine)
        return;
    // The engine is paused before its direction changes, so it is not switched in the middle of
    // playback.
    if (engine->isPlaying())
        engine->pause();
    engine->setReverse(true);
    applyPlaybackSpeedToEngine();
    const bool rangeValid = rangeEnd >= rangeStart;
    // The forward rule turned around: for a range of 10 to 50, frames 10 and 60 start at 50, while
    // frame 30 plays down from 30.
    if (rangeValid && (currentFrame <= rangeStart || currentFrame > rangeEnd || endOfRangeReached))
        currentFrame = rangeEnd;
    applyPlayRangeToEngine(currentFrame);
    setCurrentFrameUi(currentFrame);
    endOfRangeReached = false;
    pausedFrameHold = false;
    engine->play();
    playing = true;
    updatePlayPauseIcon();
    setContinuousRenderActive(true);
}

void MainWindow::on_reverseClipButton_toggled(bool checked)
{
    if (queueTabCurrent())
        return;
    if (engine && engine->isPlaying()) {
        // Continuous rendering is not touched here; the status update reads the paused engine and
        // turns it off.
        engine->pause();
        playing = false;
        updatePlayPauseIcon();
    }
    pausedFrameHold = false;
    if (engine) {
        engine->setReverse(checked);
        applyPlayRangeToEngine(currentFrame);
        if (timeRangeBar)
            timeRangeBar->setValue(currentFrame);
    }
    endOfRangeReached = false;
    updateReverseButtonIcon();
    syncCurrentFileState();
    applyToActiveQueueItem([checked](ExportItem& item) { item.uiParams.playbackOrder = checked ? 1 : 0; });
    updateInfoPanelAndTitle();
    if (timeRangeBar)
        timeRangeBar->update();
    if (ui.label_frame)
        ui.label_frame->setText(formatRangeLabel(rangeStart, currentFrame, rangeEnd, clipFrameCount));
}

void MainWindow::setContinuousRenderActive(bool isPlaying)
{
    const bool active = isPlaying && continuousRenderEnabled;
    // The status update calls this on its way through, so an unchanged state must return here
    // without disturbing the engine or the view.
    if (active == continuousRenderActive.load())
        return;
    continuousRenderActive.store(active);
    if (engine)
        engine->setFrameReadySuppressed(active);
    if (glViewWindow) {
        glViewWindow->setContinuousRender(active);
        if (active)
            glViewWindow->requestUpdate();
    }
}

// Pauses only reverse playback (the forward clock stops with the decoder).
void MainWindow::pausePlaybackIfPlaying(bool updateUi)
{
    if (engine && engine->isPlaying() && engine->isReverse())
        engine->pause();
    // Without the UI part, flag and icon are left as they are; the status update compares the flag
    // with the engine and brings them back into step.
    if (!updateUi)
        return;
    playing = false;
    updatePlayPauseIcon();
    setContinuousRenderActive(false);
}

// The icon follows the playing flag and shows what a press would do, so callers set the flag
// first.
void MainWindow::updatePlayPauseIcon()
{
    QPushButton* button = ui.pushButton_playpause;
    if (!button)
        return;
    button->setIcon(themedIcon(playing ? QStringLiteral(":/KORVANE/icon/pause_brand.svg")
                                       : QStringLiteral(":/KORVANE/icon/play.svg"),
                               darkAppearance));
    button->setAccessibleName(playing ? tr("Pause") : tr("Play"));
    if (button->isEnabled())
        button->setCursor(Qt::PointingHandCursor);
    else
        button->unsetCursor();
}

void MainWindow::updateReverseButtonIcon()
{
    QPushButton* button = reverseButton;
    if (!button)
        return;
    using korvane::app::ui::theme::currentPalette;
    if (button->isChecked())
        button->setIcon(themedIcon(currentPalette(darkAppearance).brandIcons[korvane::app::ui::theme::RevOnBrandIcon], darkAppearance));
    else
        button->setIcon(themedIcon(darkAppearance ? QStringLiteral(":/KORVANE/icon/rev_.svg")
                                                  : QStringLiteral(":/KORVANE/icon/rev.svg"),
                                   darkAppearance));
    button->setIconSize(QSize(40, 20));
    // Qt does not evaluate style sheet rules again on its own for such a change; taking the style
    // off and putting it back makes it do so.
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

// Does not advance the mode: it reads the current one and makes icon, tooltip and style match.
// Mode 1 is the list loop, 2 the clip loop, and other values show as single.
void MainWindow::cycleGlobalPlaybackMode()
{
    QPushButton* button = playbackModeButton;
    if (!button)
        return;
    using korvane::app::ui::theme::currentPalette;
    const int mode = currentPlaybackMode();
    if (mode == 1) {
        button->setIcon(themedIcon(currentPalette(darkAppearance).brandIcons[korvane::app::ui::theme::LoopListBrandIcon], darkAppearance));
        button->setToolTip(tr("Global playback mode: List Loop"));
    } else if (mode == 2) {
        button->setIcon(themedIcon(currentPalette(darkAppearance).brandIcons[korvane::app::ui::theme::LoopClipBrandIcon], darkAppearance));
        button->setToolTip(tr("Global playback mode: Loop Clip"));
    } else {
        button->setIcon(themedIcon(darkAppearance ? QStringLiteral(":/KORVANE/icon/loop_single_dark.svg")
                                                  : QStringLiteral(":/KORVANE/icon/loop_single.svg"),
                                   darkAppearance));
        button->setToolTip(tr("Global playback mode: Single"));
    }
    // A style sheet can select on this dynamic property, but it takes notice of a new value only
    // after the unpolish and polish below.
    button->setProperty("loopActive", mode != 0);
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

void MainWindow::on_comboBox_FPS_currentIndexChanged(int index)
{
    if (queueTabCurrent())
        return;
    // The streak and warning belong to the old target, so they are cleared before the new rate
    // applies.
    resetPerfWarning();
    setTargetFps(targetRateOfFpsIndex(index));
    syncTimeBarFrameRate();
    syncCurrentFileState();
    applyToActiveQueueItem([index](ExportItem& item) { item.uiParams.emsubFPS = index; });
}

void MainWindow::syncPlaybackOptionsToActiveItem()
{
    if (queueTabCurrent())
        return;
    if (ui.listWidget_import && ui.listWidget_import->isVisible())
        syncCurrentFileState();
    const float speed = static_cast<float>(playbackSpeedFactor());
    const int mode = currentPlaybackMode();
    applyToActiveQueueItem([speed, mode](ExportItem& item) {
        item.uiParams.playbackSpeedFactor = speed;
        item.uiParams.playbackMode = mode;
    });
}

void MainWindow::updateFpsControlWidths()
{
    QComboBox* fps = ui.comboBox_FPS;
    auto* group = findChild<QWidget*>(QStringLiteral("fpsControlGroup"));
    if (!fps || !group || !perfWarningLabel)
        return;
    fps->setFixedWidth(perfWarningLabel->isVisible() ? kFpsComboWidthWithWarning : kFpsComboWidth);
    group->setFixedWidth(kFpsComboWidth);
    // Recomputes the positions at once, so the label and the narrower combo box do not overlap
    // until the next layout pass.
    if (QLayout* layout = group->layout()) {
        layout->invalidate();
        layout->activate();
    }
}


QString MainWindow::activeItemName() const
{
    if (ui.listWidget_import && ui.listWidget_import->isVisible()) {
        const FileInstance* record = fileManager ? fileManager->fileAt(ui.listWidget_import->currentRow()) : nullptr;
        return record ? QString::fromStdString(record->fileName) : QString();
    }
    ExportItem item;
    // The row is looked up only while the queue tab is current; a failed lookup falls through to
    // an empty name.
    if (queueTabCurrent() && exportQueueModel && exportQueueModel->GetItem(ui.listWidget_queue->currentRow(), &item))
        return QString::fromStdString(item.fileName);
    return QString();
}

void MainWindow::handlePlaybackFailure(int code)
{
    // The decoder is taken from the engine before its cache entry is released under this path, so
    // the engine no longer refers to it by then.
    const QString path = activeItemPath();
    engine->pause();
    engine->setDecoder(nullptr);
    // Without the reset, the next status update would find the same code and handle the failure
    // again.
    engine->resetPlaybackFailureCode();
    releaseDecoderCacheFor(path);
    playing = false;
    clipReady = false;
    if (code == korvane::core::PlayerEngine::PlaybackFailureSourceUnavailable)
        markMissingRows();
    updatePlayPauseIcon();
    updateUI();
    if (glContainer)
        glContainer->hide();
    const QString name = activeItemName();
    if (code == korvane::core::PlayerEngine::PlaybackFailureSourceUnavailable)
        showVideoPlaceholderMessage(showFileNotFound(name));
    else
        showVideoPlaceholderMessage(name.isEmpty() ? tr("Playback failed") : tr("Playback failed\n%1").arg(name));
    updateInfoPanelAndTitle();
    updateUI();
}

// The end of the stream reached while paused; true when the update ends.
bool MainWindow::handleEndWhilePaused(int endFrame)
{
    const int count = clipFrameCount;
    const bool reverse = engine->isReverse();
    const bool rangeValid = rangeEnd >= rangeStart;
    if (!timeBarScrubbing && engine->isEndOfStreamReached() && count > 0) {
        const int mode = currentPlaybackMode();
        if (mode == 2) {
            // Without a valid range the whole clip loops: 100 frames restart at 99 in reverse and
            // at 0 forward.
            const int restart = reverse ? (rangeValid ? rangeEnd : count - 1) : (rangeValid ? rangeStart : 0);
            currentFrame = restart;
            applyPlayRangeToEngine(restart);
            engine->play();
            // Read back from the engine, because it may refuse to play.
            playing = engine->isPlaying();
            updatePlayPauseIcon();
            setContinuousRenderActive(playing);
            setCurrentFrameUi(restart);
        } else if (mode == 1 && stepListLoop(1)) {
            endOfRangeReached = false;
            pausedFrameHold = false;
        } else {
            endOfRangeReached = true;
            pausedFrameHold = false;
            setCurrentFrameUi(endFrame);
        }
        return true;
    }
    if (endOfRangeReached) {
        pausedFrameHold = false;
        setCurrentFrameUi(currentFrame);
        return true;
    }
    // Comes last, so the end of the stream and the end mark take precedence over the frame held by
    // the pause button.
    if (pausedFrameHold) {
        setCurrentFrameUi(pausedFrame);
        return true;
    }
    return false;
}

// The presented frame reached the end of the range while playing; true when
// the update ends.
bool MainWindow::handleEndWhilePlaying(int presented)
{
    const bool reverse = engine->isReverse();
    // Judged by the presented frame, so the last frame of the range has been on screen. For a
    // range of 10 to 50, forward ends at 50 or later and reverse at 10 or earlier.
    const bool reached = reverse ? rangeStart >= presented : presented >= rangeEnd;
    if (!reached)
        return false;
    endOfRangeReached = true;
    const int mode = currentPlaybackMode();
    if (mode == 2) {
        const int restart = reverse ? rangeEnd : rangeStart;
        currentFrame = restart;
        applyPlayRangeToEngine(restart);
        endOfRangeReached = false;
        engine->play();
        setCurrentFrameUi(restart);
        return true;
    }
    if (mode == 1 && stepListLoop(1)) {
        endOfRangeReached = false;
        return true;
    }
    engine->pause();
    playing = false;
    endOfRangeReached = true;
    pausedFrameHold = false;
    updatePlayPauseIcon();
    const int stop = reverse ? rangeStart : rangeEnd;
    // Presentation may overshoot: at 52 with an end of 50, the engine is sent back to 50. That
    // call clears the end mark, so it is set again for the next play to start over.
    if (stop != presented) {
        applyPlayRangeToEngine(stop);
        endOfRangeReached = true;
    }
    setCurrentFrameUi(stop);
    return true;
}

void MainWindow::on_playbackUIUpdate()
{
    if (!engine)
        return;
    if (glViewWindow && engine->isStartupBuffering())
        glViewWindow->requestUpdate();
    pollRowFileExistence();
    // Checked before the clip is used further down, and it ends the update, because the handler
    // detaches the decoder.
    if (const int code = engine->playbackFailureCode(); code != 0) {
        handlePlaybackFailure(code);
        return;
    }
    // Placed before the engine's state is read, so playback started by a kept press is already
    // seen in this update.
    if (playRequestPending)
        takeUpPendingPlayRequest();

    const bool enginePlaying = engine->isPlaying();
    const bool reverse = engine->isReverse();
    setContinuousRenderActive(enginePlaying);
    if (enginePlaying != playing) {
        playing = enginePlaying;
        updatePlayPauseIcon();
    }

    int frame = static_cast<int>(engine->currentFrameIndex());
    const int64_t lastPresented = engine->lastPresentedIndex();
    const bool presented = lastPresented >= 0;
    // Two positions are in use: the engine's current index moves the bar and label, while the last
    // presented one decides whether the end of the range was reached.
    const int shown = presented ? static_cast<int>(lastPresented) : frame;
    const int count = clipFrameCount;
    const bool rangeValid = rangeEnd >= rangeStart;
    // Stays 0 for reverse without a valid range, where playback ends at the first frame, and for
    // an empty clip.
    int endFrame = 0;
    if (rangeValid) {
        if (count > 0)
            frame = std::min(frame, count);
        endFrame = reverse ? rangeStart : rangeEnd;
    } else if (reverse) {
        if (count > 0)
            frame = std::min(frame, count);
    } else if (count >= 1) {
        endFrame = count - 1;
        frame = std::min(frame, count);
    }

    if (!enginePlaying) {
        if (handleEndWhilePaused(endFrame))
            return;
    } else if (presented && rangeValid && handleEndWhilePlaying(shown)) {
        return;
    }

    const int uiFrame = std::max(frame, 0);
    if (!timeBarScrubbing && timeRangeBar)
        timeRangeBar->setValue(uiFrame);
    // The label is rebuilt only when the frame has changed, while the bar is set on each update
    // that gets here without scrubbing.
    if (uiFrame != currentFrame)
        setCurrentFrameUi(uiFrame);
    updateLowSpeedWarning();
}

void MainWindow::updateLowSpeedWarning()
{
    QLabel* label = perfWarningLabel;
    if (!label)
        return;
    // A pause breaks the streak but leaves a visible warning icon alone.
    if (!playing) {
        lowSpeedSince.reset();
        return;
    }
    const double actual = measuredFps > 0.0 ? measuredFps : engine->measuredPresentationFps();
    const double target = targetRateOfFpsIndex(ui.comboBox_FPS ? ui.comboBox_FPS->currentIndex() : 0);
    if (actual > 0.0 && actual < kLowSpeedRatio * target) {
        const auto now = statusClock();
        if (!lowSpeedSince)
            lowSpeedSince = now;
        // With a target of 50 fps, the rate has to stay below 40 for three seconds before anything
        // shows; one good measurement in between starts the count again.
        if (now - *lowSpeedSince < kLowSpeedDuration)
            return;
        // isHidden looks at the label's own state, so a hidden parent does not make a shown
        // warning look new.
        const bool wasHidden = label->isHidden();
        if (wasHidden) {
            label->show();
            updateFpsControlWidths();
        }
        // The dialog opens once until perfWarningShown is cleared, while the tooltip below keeps
        // following the current rates.
        if (wasHidden && !perfWarningShown)
            showPerfWarningDialog(actual, target);
        label->setToolTip(
            tr("<html><head/><body><p><b>Low Speed Warning: %1 FPS</b> (Target: %2 FPS)</p><p>Possible causes:<ul>"
               "<li>Slow disk or USB transfer speed</li><li>High system CPU / memory load</li><li>Heavy decoding "
               "workload for this format</li></ul><p><b>Suggestion:</b> Try lowering the Preview FPS, or upgrading "
               "your hardware.</p></body></html>")
                .arg(actual, 0, 'f', 1)
                .arg(target, 0, 'f', 0));
        return;
    }
    // No measurement (none yet, the engine's started over after a loop
    // restart, or a frame takes longer than its window) says nothing about
    // the speed: the streak and the icon stay as they are.
    if (actual <= 0.0)
        return;
    lowSpeedSince.reset();
    if (label->isVisible()) {
        label->hide();
        updateFpsControlWidths();
    }
}

void MainWindow::showPerfWarningDialog(double actual, double target)
{
    // The dialog is created once as a child of the window and reused. show returns at once, so
    // status updates go on while it is open.
    perfWarningShown = true;
    if (!perfWarningDialog) {
        perfWarningDialog = new korvane::app::ui::ConfirmDialog(this, darkAppearance);
        // It takes the keyboard when shown, and gives it back when closed.
        connect(perfWarningDialog, &QDialog::finished, this, [this] { korvane::app::ui::returnKeyboardTo(this); });
    }
    perfWarningDialog->setTitle(tr("Performance Warning"));
    perfWarningDialog->setMessage(
        tr("<p>The actual playback speed (<b>%1 fps</b>) is significantly below the target (<b>%2 fps</b>).</p>"
           "<p>Possible causes:</p><ul><li>Slow disk or USB transfer speed</li><li>High system CPU / memory "
           "load</li><li>Heavy decoding workload for this format</li></ul><p><b>Suggestion:</b> Try lowering the "
           "Preview FPS, or upgrading your storage device / hardware.</p>")
            .arg(actual, 0, 'f', 1)
            .arg(target, 0, 'f', 0),
        false);
    perfWarningDialog->setCancelVisible(false);
    perfWarningDialog->setConfirmText(tr("OK"));
    perfWarningDialog->show();
    perfWarningDialog->raise();
    perfWarningDialog->activateWindow();
}
