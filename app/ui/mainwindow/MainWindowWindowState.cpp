// Window state, geometry and close: state changes, the close sequence, the
// colour-scheme slot, the central margins, centring on the screen and the
// fitting of the window and its splitters to the screen.
#include "app/ui/mainwindow/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <exception>

#include "app/export/model/ExportQueueModel.h"
#include "app/export/run/ExportManager.h"
#include "app/files/FileInstanceManager.h"
#include "app/ui/export/ExportDialog.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/platform/WindowPlacement.h"
#include "app/ui/view/GLViewWindow.h"
#include "app/ui/view/ScopeWidget.h"
#include "app/ui/widgets/SpeedSamplingNotice.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "app/ui/widgets/CustomTitleBar.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/StyledSplitter.h"
#include "common/Logging.h"
#include "core/playback/PlayerEngine.h"

namespace platform = korvane::app::ui::platform;

// State changes and close.

void MainWindow::changeEvent(QEvent* event)
{
    // The base class handles the event first, so the code below works on a window that has already
    // processed the change.
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowActivate) {
        QWidget* modal = QApplication::activeModalWidget();
        // When the window is activated while a modal dialog is open, the dialog is brought back to
        // the front. Otherwise it could stay hidden behind a window that accepts no input.
        if (modal && modal != this && modal->isVisible()) {
            modal->raise();
            modal->activateWindow();
        }
        return;
    }
    if (event->type() != QEvent::WindowStateChange)
        return;
    // The timer is stopped along with the notice, so a pending timeout cannot act on a notice that
    // is already hidden.
    if (speedNotice && (isMinimized() || fullView)) {
        speedNotice->hide();
        if (speedNoticeTimer)
            speedNoticeTimer->stop();
    }
    if (!isMinimized()) {
        // Runs on the next pass of the event loop, after the state change has been delivered. The
        // state may have changed again by then, hence the second test inside. Passing this as
        // context drops the call if the window is destroyed first.
        QTimer::singleShot(0, this, [this] {
            if (!fullView && !isMinimized())
                setupNativeFrame();
        });
    }
    if (titleBar) {
        // The offset of 8 must match the one in updateCentralMargins. With a bar 32 high in a
        // maximised window, the bar covers y 8 to 40 and the content starts at 40.
        const int y = (fillsScreenMaximized() && !fullView) ? 8 : 0;
        titleBar->setGeometry(0, y, width(), titleBar->barHeight());
        titleBar->setMaximized(fillsScreenMaximized());
        titleBar->raise();
    }
    updateCentralMargins();
    updateWindowEdgeLines();
}

// Returns true when the window may close. A callable set in exitConfirmation replaces the dialog
// entirely. Dismissing the dialog without accepting it counts as a no.
bool MainWindow::confirmExitWithQueuedItems()
{
    if (exitConfirmation)
        return exitConfirmation();
    korvane::app::ui::ConfirmDialog dialog(this, darkAppearance);
    dialog.setTitle(tr("Exit Confirmation"));
    dialog.setMessage(tr("There are items in the Export Queue.\nThe queue will not be saved and all items will be "
                         "lost.\nAre you sure you want to quit?"),
                      false);
    return runKeepingKeyboard([&] { return dialog.exec(); }) == QDialog::Accepted;
}

// findChildren searches the whole tree below the window and returns a list of its own, so a dialog
// that leaves the tree while closing does not disturb the loop.
void MainWindow::closeExportDialogs()
{
    const QList<ExportDialog*> dialogs = findChildren<ExportDialog*>();
    for (ExportDialog* dialog : dialogs)
        dialog->close();
}

// Dialogs still in the tree are told to stop first. The static wait comes after them because runs
// without a dialog cannot be reached through findChildren.
void MainWindow::stopExportsForShutdown()
{
    const QList<ExportDialog*> dialogs = findChildren<ExportDialog*>();
    for (ExportDialog* dialog : dialogs)
        dialog->stopExportForShutdown();
    // A dialog that went already left its run to wind down on its own.
    korvane::app::ExportManager::waitForRunsWindingDown();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The question comes before anything is shut down, so a refusal leaves the window fully
    // usable. An empty queue closes without asking.
    if (exportQueueModel && exportQueueModel->Count() > 0 && !confirmExitWithQueuedItems()) {
        event->ignore();
        return;
    }
    if (importQueueController)
        importQueueController->shutdown();
    closeExportDialogs();
    // Destroys objects waiting on deleteLater now, including any export dialog that scheduled its
    // deletion on closing, rather than leaving them alive during the saving and the engine stop
    // below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // An exception skips the remaining steps of this block: if syncCurrentFileState throws,
    // neither the settings nor the file instances are saved. The engine is still stopped and the
    // close still goes through. A save that returns false is only logged and does not hold the
    // window open.
    try {
        stopPrewarmThread();
        syncCurrentFileState();
        saveSettingsOnClose();
        if (fileManager && !fileManager->save())
            LogStream(LogLevel::Warn) << "[MainWindow] File instances not saved at close";
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "Exception in closeEvent: " << e.what();
    }
    if (engine) {
        engine->pause();
        engine->stop();
    }
    QMainWindow::closeEvent(event);
}

// The scheme number is used for the log alone and is not passed on to scheduleApplyTheme.
void MainWindow::handleColorSchemeChanged(int scheme)
{
    LogStream(LogLevel::Info) << "[MainWindow] Color scheme changed, scheme=" << scheme;
    scheduleApplyTheme();
}

// Margins and placement.

void MainWindow::updateCentralMargins()
{
    QLayout* layout = ui.mainContainer ? ui.mainContainer->layout() : nullptr;
    if (!layout)
        return;
    // A window maximised without filling its screen (a start maximised
    // without a window manager) keeps the normal frame's margins.
    const bool maximized = fillsScreenMaximized();
    // With a title bar 32 high, the margins (left, top, right, bottom) are 0, 32, 0, 0 in a normal
    // window, 8, 40, 8, 8 when maximised and 8, 8, 8, 8 in full view, where no room is kept for
    // the bar.
    const int side = (maximized || fullView) ? 8 : 0;
    int top = 0;
    if (!fullView && titleBar)
        top = titleBar->barHeight() + (maximized ? 8 : 0);
    if (fullView)
        top += 8;
    layout->setContentsMargins(side, top, side, side);
}

// Tries the native window's screen first, since that follows the window between monitors, but a
// widget has no handle before its native window exists. Then come the screen under the widget's
// centre, the widget's own screen and the primary one. The result can still be null when no screen
// is present, so callers test it.
QScreen* MainWindow::screenOf(QWidget* widget)
{
    if (widget) {
        if (QWindow* handle = widget->windowHandle(); handle && handle->screen())
            return handle->screen();
        if (QScreen* at = QGuiApplication::screenAt(widget->geometry().center()))
            return at;
        if (QScreen* own = widget->screen())
            return own;
    }
    return QGuiApplication::primaryScreen();
}

void MainWindow::centerOnScreen()
{
    QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen || isMaximized() || isFullScreen())
        return;
    // Works with the frame rectangle because move() positions a window by its outer frame. Using
    // geometry() here would shift the window by the thickness of its decorations.
    const QRect placed = platform::centredIn(frameGeometry(), screen->availableGeometry());
    move(placed.topLeft());
}

// Lowers the preferred minimum to what the screen can hold. For a preferred 1280 x 720 and an
// available area of 1366 x 700, the height becomes min(720, 655) = 655 and the width stays 1280.
// The screen's limit never drops below 320 x 240, so on a tiny screen the result may exceed the
// available area.
QSize MainWindow::minimumWindowSize(const QSize& preferred, const QRect& available)
{
    return QSize(std::min(preferred.width(), std::max(available.width(), 320)),
                 std::min(preferred.height(), std::max(available.height() - 45, 240)));
}

// Fitting to the screen.

bool MainWindow::leftPaneSelectionModeActive() const
{
    // Only the page in front counts: a selection mode left on in the hidden tab does not widen the
    // pane.
    if (!ui.tabWidget)
        return false;
    QWidget* page = ui.tabWidget->currentWidget();
    if (page && page == ui.tab_import && importSelectionMode)
        return true;
    return page && page == ui.tab_queue && queuePanel && queuePanel->isSelectMode();
}

// Any page other than the queue falls back to the import header, and a missing header counts as 0.
// A hint of 300 gives 360, a hint of 412 gives 412.
int MainWindow::selectionModeLeftWidth() const
{
    QWidget* page = ui.tabWidget ? ui.tabWidget->currentWidget() : nullptr;
    if (page && page == ui.tab_queue && queuePanel)
        return std::max(360, queuePanel->headerContentWidth());
    const int hint = ui.horizontalLayout_import_header ? ui.horizontalLayout_import_header->sizeHint().width() : 0;
    return std::max(360, hint);
}

// The right pane's width that shows every settings row whole beside the
// scroll bar.
int MainWindow::settingsPanelWidth() const
{
    QScrollArea* scroll = ui.settingsScroll;
    QWidget* content = scroll ? scroll->widget() : nullptr;
    if (!content || !ui.rightPanelFrame)
        return 0;
    // A row that just grew has not reached the content's hint yet.
    if (QLayout* rows = content->layout())
        rows->activate();
    const QScrollBar* bar = scroll->verticalScrollBar();
    // The size hint is used whether or not the bar is showing, so the pane need not change width
    // when the bar appears.
    const int barWidth = bar ? bar->sizeHint().width() : 0;
    // What the pane puts around the scroll area, once both are laid out.
    const int around = scroll->isVisible() ? std::max(ui.rightPanelFrame->width() - scroll->width(), 0) : 0;
    // With a content hint of 300, a scroll frame of 1, a bar of 12, and a pane of 340 around a
    // scroll area of 330, the result is 300 + 2 + 12 + 10 = 324. While the scroll area is hidden
    // the last term is 0.
    return content->minimumSizeHint().width() + 2 * scroll->frameWidth() + barWidth + around;
}

// The settings never narrower than their rows: the scroll area would cut
// them at the right.
void MainWindow::fitRightPaneToSettings(LayoutProfile& profile) const
{
    // The minimum is raised first because the default is then measured against it. Callers pass
    // their own copy of the profile, which is changed in place.
    profile.rightMin = std::max(profile.rightMin, settingsPanelWidth());
    profile.rightDefault = std::max(profile.rightDefault, profile.rightMin);
}

// A settings row grew: the right pane grows with it, now.
void MainWindow::keepSettingsPanelWhole()
{
    // Only widens: a widget already at least this wide is left alone, and a need of 0, returned
    // when there are no settings to measure, changes nothing. A smaller minimum can come back with
    // the next fitSplitterToScreen.
    const int need = settingsPanelWidth();
    for (QWidget* w : {static_cast<QWidget*>(ui.rightPanelFrame), static_cast<QWidget*>(ui.tabWidget_2)}) {
        if (!w || w->minimumWidth() >= need)
            continue;
        // The maximum is raised before the minimum so that the minimum never exceeds it, even for
        // a moment.
        w->setMaximumWidth(std::max(w->maximumWidth(), need));
        w->setMinimumWidth(need);
    }
}

void MainWindow::fitWindowToScreen(const QRect& available)
{
    if (isMaximized() || isFullScreen())
        return;
    // Bounding comes last, so the screen wins over the minimum when the size is worked out: 1600 x
    // 900 on an area of 1366 x 728 becomes 1366 x 728. The position is corrected afterwards
    // because it depends on the new size.
    QSize wanted = size().expandedTo(minimumSize()).boundedTo(available.size());
    if (wanted.isValid() && wanted != size())
        resize(wanted);
    const QRect frame = frameGeometry();
    const QRect inside = platform::pushInside(frame, available);
    if (inside.topLeft() != frame.topLeft())
        move(inside.topLeft());
}

// Works from the outside in: the window's minimum, its size and position, the pane limits, then
// the splitter sizes. The splitter's width is read only after the window has been fitted; reading
// it earlier would divide a width that no longer holds.
void MainWindow::fitSplitterToScreen(bool usePreferredSizes)
{
    QScreen* screen = screenOf(this);
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    LayoutProfile profile = layoutProfile(available);
    fitRightPaneToSettings(profile);
    // Keeps the left minimum from before the selection mode widens it. The right pane's cap below
    // uses this value, so switching the mode on does not tighten that cap.
    const int baseLeftMin = profile.leftMin;
    if (leftPaneSelectionModeActive()) {
        profile.leftMin = std::max(profile.leftMin, selectionModeLeftWidth());
        profile.leftDefault = std::max(profile.leftDefault, profile.leftMin);
    }

    const QSize minimum = minimumWindowSize(profile.minimumWindow, available);
    if (minimumSize() != minimum)
        setMinimumSize(minimum);
    fitWindowToScreen(available);

    QSplitter* splitter = mainSplitter();
    const int usable = splitterAvailableWidth(splitter);
    if (ui.tabWidget) {
        ui.tabWidget->setMinimumWidth(profile.leftMin);
        ui.tabWidget->setMaximumWidth(profile.sideMax);
        ui.tabWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }
    if (ui.centerFrame) {
        ui.centerFrame->setMinimumWidth(profile.centreMin);
        ui.centerFrame->setMaximumWidth(QWIDGETSIZE_MAX);
        ui.centerFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    // With usable 1400, a left minimum of 240 and a centre minimum of 500, 660 is left, which a
    // sideMax of 600 cuts to 600. With usable 900 only 160 is left, so a rightMin of 300 applies
    // instead.
    const int rightMax =
        std::min(std::max(profile.rightMin, usable - baseLeftMin - profile.centreMin), profile.sideMax);
    for (QWidget* w : {static_cast<QWidget*>(ui.rightPanelFrame), static_cast<QWidget*>(ui.tabWidget_2)}) {
        if (!w)
            continue;
        w->setMinimumWidth(profile.rightMin);
        w->setMaximumWidth(rightMax);
        w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }

    if (splitter) {
        // Limits go on before the sizes, because QSplitter holds each pane to its minimum and
        // maximum when it distributes them.
        applySplitterPaneLimits(splitter, profile);
        const QList<int> sizes = computeMainSplitterSizes(splitter, profile, usePreferredSizes);
        // An empty list means there are no sizes to apply, and equal sizes are skipped to spare
        // both lists a needless relayout.
        if (!sizes.isEmpty() && sizes != splitter->sizes()) {
            // While its signals are blocked the splitter notifies no slot of the new sizes, so the
            // rows of both lists are refitted explicitly below.
            const QSignalBlocker block(splitter);
            splitter->setSizes(sizes);
            fitImportRowWidgets();
            relayoutQueueRows();
        }
    }

    layoutScreen = screen;
    layoutAvailableGeometry = available;
    updatePreviewAspect();
    stretchExportSectionLine();
    if (glViewWindow)
        glViewWindow->update();
    // Repeated on the next pass of the event loop, because layout requests posted by the changes
    // above may not have been carried out yet and the first pass can see old sizes.
    QTimer::singleShot(0, this, [this] {
        updatePreviewAspect();
        stretchExportSectionLine();
        if (glViewWindow)
            glViewWindow->update();
    });
}

void MainWindow::applySplitterPaneLimits(QSplitter* splitter, const LayoutProfile& profile)
{
    if (!splitter)
        return;
    const int total = splitterAvailableWidth(splitter);
    const int panes = splitter->count();
    if (QWidget* left = splitter->widget(0)) {
        left->setMinimumWidth(profile.leftMin);
        left->setMaximumWidth(std::min(std::max(profile.leftMin, total - profile.rightMin - profile.centreMin),
                                       clampSidePanelWidth(total, profile.leftMin, profile.sideMax)));
    }
    if (QWidget* centre = splitter->widget(1)) {
        // The centre gives way when space is short. With a total of 900, sides of 240 and 300 and
        // a wish of 500, it gets min(360, 500) = 360. A remainder below 2, negative ones included,
        // or a splitter without width yet gives 1.
        int minimum = 1;
        if (total > 0) {
            const int m = total - profile.leftMin - (panes >= 3 ? profile.rightMin : 0);
            minimum = std::min(m, profile.centreMin);
            if (minimum < 2)
                minimum = 1;
        }
        centre->setMinimumWidth(minimum);
        centre->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    if (panes >= 3) {
        if (QWidget* right = splitter->widget(2)) {
            right->setMinimumWidth(profile.rightMin);
            right->setMaximumWidth(std::min(std::max(profile.rightMin, total - profile.leftMin - profile.centreMin),
                                            clampSidePanelWidth(total, profile.rightMin, profile.sideMax)));
        }
    }
}

void MainWindow::relayoutMainSplitter()
{
    QSplitter* splitter = mainSplitter();
    if (!splitter)
        return;
    // During a drag the panes are left to the pointer; setting sizes here would work against the
    // user's movement.
    if (splitterDragging) {
        stretchExportSectionLine();
        return;
    }
    QScreen* screen = screenOf(this);
    // Without a screen the profile is computed from a null rectangle, so layoutProfile has to
    // accept one.
    LayoutProfile profile = layoutProfile(screen ? screen->availableGeometry() : QRect());
    fitRightPaneToSettings(profile);
    if (leftPaneSelectionModeActive()) {
        applyLeftPanelRequirement();
        stretchExportSectionLine();
        return;
    }
    applySplitterPaneLimits(splitter, profile);
    // Preferred sizes are requested only until splitterUserSized is set, so a division chosen by
    // the user is not replaced by the default one.
    const QList<int> sizes = computeMainSplitterSizes(splitter, profile, !splitterUserSized);
    if (!sizes.isEmpty() && sizes != splitter->sizes()) {
        const QSignalBlocker block(splitter);
        splitter->setSizes(sizes);
    }
    // Starts at 1 because QSplitter keeps handle 0 permanently hidden; handle i sits to the left
    // of pane i. Three panes therefore have handles 1 and 2.
    for (int i = 1; i < std::min(splitter->count(), 3); ++i)
        if (QSplitterHandle* handle = splitter->handle(i))
            handle->setEnabled(true);
    updatePreviewAspect();
    if (glViewWindow)
        glViewWindow->update();
    stretchExportSectionLine();
}

void MainWindow::applyInitialRightPanelSplit()
{
    // Below 320 pixels the splitter is treated as not yet laid out. The flag stays unset in that
    // case, so a later call can still apply the split, which then happens once.
    if (rightPanelSplitApplied || !rightPanelSplitter || !scopeWidget || rightPanelSplitter->height() < 320)
        return;
    rightPanelSplitApplied = true;
    const int scopeHeight = scopeWidget->fittedHeight();
    // A height of 700 with a scope of 250 and a handle of 6 leaves 444. At a height of 400 only
    // 144 would be left, so 200 is used; QSplitter then fits the two values to the real height
    // according to their proportion.
    const int rest = std::max(rightPanelSplitter->height() - scopeHeight - rightPanelSplitter->handleWidth(), 200);
    rightPanelSplitter->setSizes({scopeHeight, rest});
}
