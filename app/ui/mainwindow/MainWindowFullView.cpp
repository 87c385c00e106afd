// Full view: the preview alone on the whole screen with the playback controls
// floating over its bottom as a frameless tool window that hides itself (and
// the mouse cursor) two seconds after the last mouse move.
#include "app/ui/mainwindow/MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLayout>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/view/GLViewWindow.h"
#include "app/ui/view/ScopeWidget.h"
#include "app/ui/widgets/SpeedSamplingNotice.h"
#include "app/ui/widgets/CustomTitleBar.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/StyledSplitter.h"
#include "core/playback/PlayerEngine.h"

namespace {

// Moves the window in and out of full view and runs the hide and show cycle of its controls.
// setFullView is the single switch: it flips the flag, then enterFullView saves the window state,
// hides the surrounding widgets and detaches the controls, or leaveFullView undoes this. Showing
// the controls starts a timer whose timeout decides whether to hide them. The fullView flag and
// floatingControlsShown tie these steps together, so both must be up to date before the controls
// are shown.
constexpr int kFloatingHideMs = 2000;
constexpr int kFloatingMaxWidth = 600;
constexpr int kFloatingSideGap = 40;
constexpr int kFloatingBottomGap = 60;

void repolishControls(QWidget* w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

} // namespace

void MainWindow::toggleFullscreen()
{
    setFullView(!fullView);
}

void MainWindow::setFullView(bool on)
{
    // Entering twice would overwrite the saved geometry with the full-screen one and record a
    // layout index of -1, since the controls have already left their layout.
    if (on == fullView)
        return;
    if (glViewWindow)
        glViewWindow->setViewOffset(QPointF());
    if (speedNotice)
        speedNotice->hide();
    if (speedNoticeTimer)
        speedNoticeTimer->stop();
    // Set before the enter or leave step because showFloatingControls reads it to decide whether
    // to place the controls and start the countdown.
    fullView = on;
    if (QFrame* controls = ui.controlsFrame) {
        controls->setProperty("floating", on);
        // A style sheet rule that selects on a dynamic property is not evaluated again when the
        // property changes, so the style is applied anew.
        repolishControls(controls);
    }
    if (glViewWindow)
        glViewWindow->setFillMode(on);

    if (on)
        enterFullView();
    else
        leaveFullView();
    styleWindowSurfaces(darkAppearance);

    // Runs once control is back in the event loop, when the window's new size can have arrived;
    // placeFloatingControls does nothing if full view is off by then.
    QTimer::singleShot(0, this, [this] {
        updatePreviewAspect();
        placeFloatingControls();
    });
}

void MainWindow::enterFullView()
{
    // Both values must be read before showFullScreen changes the window state.
    fullViewSavedGeometry = saveGeometry();
    fullViewWasMaximized = isMaximized();
    if (ui.tabWidget && findChild<QSplitter*>(QStringLiteral("splitter_left_center")))
        ui.tabWidget->hide();
    if (ui.rightPanelFrame)
        ui.rightPanelFrame->hide();
    if (glViewWindow) {
        glViewWindow->setScopesEnabled(false);
        glViewWindow->setRawScopeSource(false);
    }
    for (QWidget* w : {static_cast<QWidget*>(ui.label_filename), static_cast<QWidget*>(ui.label_metadata),
                       static_cast<QWidget*>(ui.label_frame)})
        if (w)
            w->hide();
    if (ui.centerFrame)
        if (auto* info = ui.centerFrame->findChild<QFrame*>(QStringLiteral("previewInfoFrame")))
            info->hide();

    takeControlsOut();
    lastCursorPos = QCursor::pos();
    if (ui.controlsFrame)
        ui.controlsFrame->hide();
    // With the flag cleared, showFloatingControls below takes its full path: place, show, raise
    // and start the timer.
    floatingControlsShown = false;
    if (!floatingHideTimer) {
        floatingHideTimer = new QTimer(this);
        floatingHideTimer->setInterval(kFloatingHideMs);
        connect(floatingHideTimer, &QTimer::timeout, this, &MainWindow::autoHideFloatingControls);
    }
    if (titleBar)
        titleBar->hide();
    showFullScreen();
    QTimer::singleShot(0, this, [this] {
        // Full view may have been left again before this posted call runs.
        if (!fullView)
            return;
        updateCentralMargins();
        if (ui.mainContainer && ui.mainContainer->layout())
            ui.mainContainer->layout()->activate();
    });
    showFloatingControls();
}

void MainWindow::takeControlsOut()
{
    QFrame* controls = ui.controlsFrame;
    if (!controls)
        return;
    controlsHomeParent = controls->parentWidget();
    // The index must be taken before removeWidget; -1 means no known slot, and putControlsBack
    // then appends instead.
    controlsHomeIndex = ui.verticalLayout_11 ? ui.verticalLayout_11->indexOf(controls) : -1;
    if (ui.verticalLayout_11)
        ui.verticalLayout_11->removeWidget(controls);
    // The window flags make the frame a top-level window while the main window stays its parent
    // and owner. Changing the parent also hides it, so it needs a later show.
    controls->setParent(this, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                  Qt::NoDropShadowWindowHint);
    controls->setAttribute(Qt::WA_TranslucentBackground, true);
    controls->setAttribute(Qt::WA_StyledBackground, true);
    controls->setAttribute(Qt::WA_NoSystemBackground, true);
    controls->setFocusPolicy(Qt::StrongFocus);
}

void MainWindow::putControlsBack()
{
    QFrame* controls = ui.controlsFrame;
    // A null home parent means the controls were never taken out. The saved parent serves only as
    // this test; the frame goes back under centerFrame.
    if (!controls || !controlsHomeParent)
        return;
    controls->setParent(ui.centerFrame, Qt::WindowFlags());
    controls->setFocusPolicy(Qt::NoFocus);
    controls->setAttribute(Qt::WA_TranslucentBackground, false);
    if (ui.verticalLayout_11) {
        if (controlsHomeIndex >= 0)
            ui.verticalLayout_11->insertWidget(controlsHomeIndex, controls);
        else
            ui.verticalLayout_11->addWidget(controls);
    }
}

void MainWindow::leaveFullView()
{
    if (floatingHideTimer)
        floatingHideTimer->stop();
    // Comes before putControlsBack because a layout does not reveal a widget that was hidden
    // explicitly, as the timeout does. It also brings back the cursor if that was blanked;
    // fullView is already false, so no countdown starts.
    showFloatingControls();
    putControlsBack();
    if (ui.tabWidget)
        ui.tabWidget->show();
    if (ui.rightPanelFrame)
        ui.rightPanelFrame->show();
    if (glViewWindow && scopeWidget) {
        // Scope state is worked out afresh from the scope widget rather than saved on entry; the
        // raw source needs visible scopes and a true value in the combo box.
        const bool scopesVisible = scopeWidget->isEffectivelyVisible();
        glViewWindow->setScopesEnabled(scopesVisible);
        auto* source = scopeWidget->findChild<QComboBox*>(QStringLiteral("comboBox_scope_source"));
        glViewWindow->setRawScopeSource(scopesVisible && source && source->currentData(Qt::UserRole).toBool());
    }
    for (QWidget* w : {static_cast<QWidget*>(ui.label_filename), static_cast<QWidget*>(ui.label_metadata),
                       static_cast<QWidget*>(ui.label_frame)})
        if (w)
            w->show();
    if (ui.centerFrame)
        if (auto* info = ui.centerFrame->findChild<QFrame*>(QStringLiteral("previewInfoFrame")))
            info->show();
    if (ui.controlsFrame)
        ui.controlsFrame->setStyleSheet(QString());
    if (glViewWindow)
        glViewWindow->setFillMode(false);
    if (titleBar) {
        titleBar->show();
        titleBar->raise();
    }
    updateCentralMargins();
    if (fullViewWasMaximized) {
        showMaximized();
    } else {
        showNormal();
        if (!fullViewSavedGeometry.isEmpty())
            restoreGeometry(fullViewSavedGeometry);
    }
    QTimer::singleShot(0, this, [this] {
        // Skipped if full view was entered again or the window was minimized in the meantime.
        if (fullView || isMinimized())
            return;
        setupNativeFrame();
        updateWindowEdgeLines();
    });
}

void MainWindow::showFloatingControls()
{
    QFrame* controls = ui.controlsFrame;
    if (!controls)
        return;
    if (!floatingControlsShown || !controls->isVisible()) {
        floatingControlsShown = true;
        if (fullView)
            placeFloatingControls();
        controls->show();
        controls->raise();
        if (fullView && floatingHideTimer)
            floatingHideTimer->start();
        // Override cursors form a stack, so popping continues until none is left and the normal
        // cursor shows.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    } else if (fullView && floatingHideTimer) {
        // Already visible: starting a running timer begins its two seconds again.
        floatingHideTimer->start();
    }
}

QRect MainWindow::floatingControlsRect(const QSize& window, int height)
{
    // In window coordinates: a 1920 x 1080 window with height 80 gives width 600 at x 660, y 940;
    // a window 500 wide gives width 460 at x 20.
    const int w = std::min(window.width() - kFloatingSideGap, kFloatingMaxWidth);
    return QRect((window.width() - w) / 2, window.height() - height - kFloatingBottomGap, w, height);
}

void MainWindow::placeFloatingControls()
{
    QFrame* controls = ui.controlsFrame;
    if (!fullView || !controls)
        return;
    const QRect local = floatingControlsRect(size(), controls->sizeHint().height());
    // The detached controls are a top-level window, so their geometry is in screen coordinates.
    const QRect target(mapToGlobal(local.topLeft()), local.size());
    if (controls->geometry() != target)
        controls->setGeometry(target);
}

bool MainWindow::cursorOverFloatingControls() const
{
    QFrame* controls = ui.controlsFrame;
    return controls && controls->isVisible() && controls->frameGeometry().contains(QCursor::pos());
}

void MainWindow::autoHideFloatingControls()
{
    // The timer repeats, so it can fire after the controls are hidden; returning here keeps a
    // second blank cursor off the stack.
    if (!fullView || !floatingControlsShown)
        return;
    const bool playingNow = engine && engine->isPlaying();
    // During playback the controls hide even under the cursor; otherwise a cursor resting on them
    // keeps them open and the countdown starts over.
    if (!cursorOverFloatingControls() || playingNow) {
        floatingControlsShown = false;
        if (ui.controlsFrame)
            ui.controlsFrame->hide();
        QApplication::setOverrideCursor(Qt::BlankCursor);
    } else if (floatingHideTimer) {
        floatingHideTimer->start();
    }
}
