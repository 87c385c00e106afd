// The frameless window shell: frame set-up and the Linux window layer,
// live resizing with a still image of the preview, painting, move, resize and
// show handling, screen tracking with the debounced layout refresh, the
// geometry restore at start-up and the settings written at close.
#include "app/ui/mainwindow/MainWindow.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QOpenGLWindow>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QWindow>

#include "app/ui/platform/FramelessWindowLayer.h"
#include "app/ui/platform/WindowPlacement.h"
#include "app/ui/view/GLViewWindow.h"
#include "app/ui/widgets/CustomTitleBar.h"
#include "app/ui/widgets/WindowCompositing.h"
#include "app/ui/widgets/WorkflowButtonFont.h"
#include "common/Logging.h"
#include "common/QtFormat.h"

namespace {

// Waiting time in milliseconds of the layout refresh timer. Every new request starts the wait
// again, so a window dragged across screens is laid out once it rests and not at each step.
constexpr int kLayoutRefreshMs = 30;

} // namespace

namespace platform = korvane::app::ui::platform;

// Frame set-up.

void MainWindow::setupNativeFrame()
{
    const Qt::WindowFlags wanted = windowFlags() | Qt::Window | Qt::FramelessWindowHint;
    // Setting flags again hides a shown window: only when they change.
    if (wanted != windowFlags())
        setWindowFlags(wanted);
    setAttribute(Qt::WA_StyledBackground, true);
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(ui.mainContainer),
                       static_cast<QWidget*>(ui.rightPanelFrame)}) {
        if (!w)
            continue;
        w->setAttribute(Qt::WA_NoSystemBackground, false);
        w->setAutoFillBackground(true);
    }
    if (ui.mainContainer) {
        ui.mainContainer->setAttribute(Qt::WA_StyledBackground, true);
        ui.mainContainer->setMouseTracking(true);
    }
    // Without tracking, Qt sends move events only while a button is held, and a pointer merely
    // passing over the window would go unnoticed.
    setMouseTracking(true);
    // The window manager keeps the smallest size the layout allows.
    if (!minimumSize().isValid() || minimumSize().isEmpty()) {
        // With no screen found the available area is an empty rectangle, and the smallest size is
        // then worked out from the profile for that empty area.
        QScreen* screen = screenOf(this);
        const QRect available = screen ? screen->availableGeometry() : QRect();
        setMinimumSize(minimumWindowSize(layoutProfile(available).minimumWindow, available));
    }
    attachWindowLayer();
    updateWindowFrameAttributes();
}

// Built afresh whenever the window layer asks through its provider, so changes of full view,
// maximised state or title bar need no notice to the layer. Without a title bar the border and bar
// height keep the defaults of the struct.
platform::HitTestParams MainWindow::hitTestParams() const
{
    platform::HitTestParams params;
    params.enabled = !fullView && !isFullScreen();
    params.maximized = isMaximized();
    params.fullView = fullView;
    params.hasTitleBar = titleBar != nullptr;
    if (titleBar) {
        params.resizeBorder = titleBar->resizeBorderWidth();
        params.titleBarHeight = titleBar->barHeight();
        // The callback can outlive the title bar, so it holds a guarded pointer and answers false
        // once the bar is gone.
        const QPointer<CustomTitleBar> bar = titleBar;
        params.isCaptionPoint = [bar](const QPoint& p) { return bar && bar->isCaptionPoint(p); };
    }
    return params;
}

void MainWindow::attachWindowLayer()
{
    // The layer and its connections are made once, while attach() below runs on every call: once
    // from the frame set-up and again at each show. Connecting outside this block would run the
    // resize handlers several times per signal.
    if (!windowLayer) {
        windowLayer = new platform::FramelessWindowLayer(this);
        windowLayer->setParamsProvider([this] { return hitTestParams(); });
        connect(windowLayer, &platform::FramelessWindowLayer::liveResizeStarted, this, &MainWindow::beginLiveResize);
        connect(windowLayer, &platform::FramelessWindowLayer::liveResizeSizing, this, &MainWindow::makeResizeSnapshot);
        connect(windowLayer, &platform::FramelessWindowLayer::liveResizeFinished, this, &MainWindow::endLiveResize);
        connect(windowLayer, &platform::FramelessWindowLayer::maximizeToggleRequested, this,
                &MainWindow::toggleMaximized);
    }
    windowLayer->attach();
}

void MainWindow::toggleMaximized()
{
    if (!korvane::app::ui::windowManagerRuns()) {
        toggleMaximizedWithoutWindowManager();
        return;
    }
    // A window manager that came up meanwhile keeps the frames from now on.
    normalFrameWhileFilled.reset();
    // Read before the state changes, since the title bar is given the opposite of it afterwards.
    // It shows the state asked for, not one confirmed by the window manager.
    const bool wasMaximized = isMaximized();
    if (wasMaximized)
        showNormal();
    else
        showMaximized();
    if (titleBar)
        titleBar->setMaximized(!wasMaximized);
}

// Nobody acts on a maximise request without a window manager: the window
// fills its screen's available area itself and takes its normal frame back
// on the next click. A window that starts maximised there still has its
// normal frame, so the first click fills the screen.
void MainWindow::toggleMaximizedWithoutWindowManager()
{
    // A stored normal frame is itself the mark that the window is filled. It is copied out and
    // cleared before the geometry changes, so the resize handling that follows already sees an
    // unfilled window and puts the title bar at the top edge.
    if (normalFrameWhileFilled) {
        const QRect normal = *normalFrameWhileFilled;
        normalFrameWhileFilled.reset();
        setWindowState(windowState() & ~Qt::WindowMaximized);
        setGeometry(normal);
    } else {
        QScreen* screen = screenOf(this);
        if (!screen)
            return;
        // Must be taken before the window grows, or the next click would "restore" the filled
        // frame.
        normalFrameWhileFilled = geometry();
        // A new frame ends the maximised state: it is set again after.
        setGeometry(screen->availableGeometry());
        setWindowState(windowState() | Qt::WindowMaximized);
    }
    if (titleBar)
        titleBar->setMaximized(normalFrameWhileFilled.has_value());
}

// The maximised flag alone is not enough: without a window manager a window can carry it and still
// have its normal frame. Only a stored normal frame or a running window manager makes the flag
// count, and resizeEvent offsets the title bar by this answer.
bool MainWindow::fillsScreenMaximized() const
{
    return isMaximized() && (normalFrameWhileFilled.has_value() || korvane::app::ui::windowManagerRuns());
}

QSize MainWindow::minimumWindowPixels() const
{
    QSize size = minimumSize();
    if (!size.isValid() || size.isEmpty()) {
        QScreen* screen = screenOf(const_cast<MainWindow*>(this));
        const QRect available = screen ? screen->availableGeometry() : QRect();
        size = minimumWindowSize(layoutProfile(available).minimumWindow, available);
    }
    // Qt sizes are in logical units, the result is in device pixels: a minimum of 1000 x 600 at a
    // ratio of 1.25 gives 1250 x 750.
    const double ratio = devicePixelRatioF();
    return QSize(platform::roundHalfAway(size.width() * ratio), platform::roundHalfAway(size.height() * ratio));
}

// Live resize.

void MainWindow::beginLiveResize()
{
    // While this is set, resizeEvent only follows the preview's aspect and moves the still image.
    // The splitter, font and panel fitting waits until endLiveResize clears it.
    liveResizeActive = true;
    if (glViewWindow) {
        glViewWindow->setContinuousRender(true);
        glViewWindow->update();
    }
}

// Runs at each sizing signal, but an existing snapshot ends it at once, so one picture serves the
// whole resize and is merely scaled. finishLiveResizeStep clears the pointer, which lets the next
// resize take a new one.
void MainWindow::makeResizeSnapshot()
{
    if (resizeSnapshot || !glContainer || !glContainer->isVisible() || !videoAspectMat)
        return;
    resizeSnapshot = new QLabel(videoAspectMat);
    resizeSnapshot->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    resizeSnapshot->setScaledContents(true);
    resizeSnapshot->setStyleSheet(QStringLiteral("background: #000000; border: none;"));
    QPixmap picture;
    // The framebuffer is read only from an exposed window. If that gives nothing, the container
    // widget is grabbed instead, and if that fails too the label stays plain black. Both need the
    // container still visible, so it is hidden last.
    if (glViewWindow && glViewWindow->isExposed()) {
        const QImage frame = glViewWindow->grabFramebuffer();
        if (!frame.isNull())
            picture = QPixmap::fromImage(frame);
    }
    if (picture.isNull())
        picture = glContainer->grab(glContainer->rect());
    if (!picture.isNull())
        resizeSnapshot->setPixmap(picture);
    resizeSnapshot->setGeometry(glContainer->geometry());
    resizeSnapshot->show();
    resizeSnapshot->raise();
    glContainer->hide();
}

void MainWindow::endLiveResize()
{
    liveResizeActive = false;
    if (glViewWindow) {
        // Goes back to the mode the window currently wants, not simply to off, so a preview that
        // was rendering continuously keeps doing so after the resize.
        glViewWindow->setContinuousRender(continuousRenderActive.load());
        glViewWindow->update();
    }
    scheduleLayoutRefresh();
    // Left to the next turn of the event loop. The live flag is already down, so resize events
    // arriving before then take the full layout path, with the still image in place until the step
    // removes it.
    QTimer::singleShot(0, this, [this] { finishLiveResizeStep(); });
}

void MainWindow::finishLiveResizeStep()
{
    // The aspect is settled first, so the container already has its final place when it replaces
    // the still image.
    updatePreviewAspect();
    if (resizeSnapshot) {
        resizeSnapshot->hide();
        resizeSnapshot->deleteLater();
        resizeSnapshot = nullptr;
    }
    // makeResizeSnapshot hid the container, and this is where it returns. With no clip ready, or
    // with the placeholder standing in the video area, it has to stay hidden.
    if (glContainer && clipReady && !placeholderShown) {
        glContainer->show();
        glContainer->raise();
    }
    if (glViewWindow)
        glViewWindow->update();
    fitImportRowWidgets();
    relayoutQueueRows();
    stretchExportSectionLine();
}

// Painting and window events.

void MainWindow::paintEvent(QPaintEvent* event)
{
    {
        // The inner scope ends this painter before the base class paints, because Qt allows only
        // one active painter on a widget at a time. The outline gets its own painter afterwards
        // and so lies on top of the background.
        QPainter painter(this);
        painter.fillRect(rect(), darkAppearance ? QColor(0x1E, 0x1E, 0x1E) : QColor(0xFF, 0xFF, 0xFF));
    }
    QMainWindow::paintEvent(event);
    QPainter outline(this);
    QPen pen(darkAppearance ? QColor(0x58, 0x58, 0x58) : QColor(0x96, 0x96, 0x96));
    pen.setWidthF(1.0);
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    outline.setPen(pen);
    outline.setBrush(Qt::NoBrush);
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size. In an 800 x 600
    // window the 799 x 599 rectangle puts its right and bottom lines on column 799 and row 599,
    // the last visible ones.
    outline.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    updateWindowEdgeLines();
    if (fullView && floatingControlsShown)
        placeFloatingControls();
    QScreen* screen = screenOf(this);
    const QRect available = screen ? screen->availableGeometry() : QRect();
    // Compared with the screen and area remembered in the layout fields, so moving about within
    // one screen starts no refresh.
    if (screen != layoutScreen.data() || (available.isValid() && available != layoutAvailableGeometry))
        scheduleLayoutRefresh();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (titleBar) {
        const int y = (fillsScreenMaximized() && !fullView) ? 8 : 0;
        titleBar->setGeometry(0, y, width(), titleBar->barHeight());
        titleBar->raise();
    }
    updateWindowEdgeLines();

    if (liveResizeActive) {
        updatePreviewAspect();
        if (resizeSnapshot && glContainer) {
            // setParent() hides a widget, which is why show() follows below even for an image that
            // was visible before.
            if (resizeSnapshot->parentWidget() != videoAspectMat)
                resizeSnapshot->setParent(videoAspectMat);
            resizeSnapshot->setGeometry(glContainer->geometry());
            resizeSnapshot->show();
            resizeSnapshot->raise();
        }
    } else {
        updatePreviewAspect();
        placeSpeedSamplingNotice();
        applyInitialRightPanelSplit();
        fitDisplayFonts(ui.comboBox_export_format_main);
        fitDisplayFonts(ui.comboBox_frame_resolution);
        if (fullView && floatingControlsShown)
            placeFloatingControls();
        relayoutMainSplitter();
        // Restarted at every resize step, so the delayed relayout runs 32 ms after the last one. A
        // splitter drag in progress does not start it.
        if (!splitterDragging && relayoutTimer)
            relayoutTimer->start(32);
        if (ui.pushButton_exportone)
            korvane::app::ui::fitWorkflowButtonFont(ui.pushButton_exportone);
        if (renderSelectedButton)
            korvane::app::ui::fitWorkflowButtonFont(renderSelectedButton);
        applyLeftPanelRequirement();
    }
    stretchExportSectionLine();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    attachWindowLayer();
    // Centring belongs to the first show alone; later shows leave the window where the user put
    // it. Both calls wait for the event loop, after this show event has been handled.
    if (!firstShowDone) {
        firstShowDone = true;
        QTimer::singleShot(0, this, [this] { centerOnScreen(); });
        QTimer::singleShot(0, this, [this] { applyInitialRightPanelSplit(); });
    }
    // The native handle can still be null, so the flag is set only once the connection exists. It
    // also keeps later shows from connecting a second time.
    if (windowHandle() && !screenChangedConnected) {
        windowScreenConnection =
            connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen*) { scheduleLayoutRefresh(); });
        screenChangedConnected = true;
    }
    connectScreenSignals();
    // The first show lays out at once, so the window does not appear with unfitted panels. Later
    // shows go through the delayed refresh.
    if (layoutInitialised) {
        scheduleLayoutRefresh();
    } else {
        layoutInitialised = true;
        fitSplitterToScreen(true);
        fitImportRowWidgets();
        relayoutQueueRows();
    }
    QTimer::singleShot(0, this, [this] { stretchExportSectionLine(); });
}

// Screens and the debounced refresh.

void MainWindow::connectScreenSignals()
{
    // All old connections are dropped before new ones are made. This runs at each show and
    // whenever a screen comes or goes, and without the clean-up one change would be reported
    // several times.
    for (const QMetaObject::Connection& c : std::as_const(screenConnections))
        disconnect(c);
    screenConnections.clear();
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    auto rebuild = [this] {
        connectScreenSignals();
        scheduleLayoutRefresh();
    };
    screenConnections << connect(app, &QGuiApplication::screenAdded, this, rebuild);
    screenConnections << connect(app, &QGuiApplication::screenRemoved, this, rebuild);
    for (QScreen* screen : QGuiApplication::screens()) {
        screenConnections << connect(screen, &QScreen::availableGeometryChanged, this,
                                     [this](const QRect&) { scheduleLayoutRefresh(); });
        screenConnections << connect(screen, &QScreen::geometryChanged, this,
                                     [this](const QRect&) { scheduleLayoutRefresh(); });
        screenConnections << connect(screen, &QScreen::logicalDotsPerInchChanged, this,
                                     [this](qreal) { scheduleLayoutRefresh(); });
    }
}

// Starting a running timer begins its wait anew: requests at 0, 10 and 25 ms lead to a single
// refresh at about 55 ms.
void MainWindow::scheduleLayoutRefresh()
{
    if (!layoutRefreshTimer) {
        layoutRefreshTimer = new QTimer(this);
        layoutRefreshTimer->setSingleShot(true);
        connect(layoutRefreshTimer, &QTimer::timeout, this, [this] {
            ++layoutRefreshRuns;
            fitSplitterToScreen(false);
        });
    }
    layoutRefreshTimer->start(kLayoutRefreshMs);
}

// Geometry restore and close-time settings.

void MainWindow::restoreWindowGeometry()
{
    QSettings settings;
    const QByteArray saved = settings.value(QStringLiteral("windowGeometry")).toByteArray();
    // With no flag stored, the default depends on the geometry: no saved geometry means start
    // maximised, a saved one means keep its own state.
    const bool maximise = settings.value(QStringLiteral("windowMaximized"), saved.isEmpty()).toBool();

    // Stays true when there is neither a usable geometry nor a valid "windowSize", and also when
    // restoreGeometry() rejects the saved bytes. The window is then placed as on a first start.
    bool firstRun = true;
    if (saved.isEmpty()) {
        const QVariant sizeValue = settings.value(QStringLiteral("windowSize"));
        const QSize size = sizeValue.toSize();
        if (sizeValue.isValid() && size.isValid()) {
            resize(size);
            firstRun = false;
        }
    } else if (restoreGeometry(saved)) {
        firstRun = false;
    }

    QScreen* screen = nullptr;
    if (!firstRun) {
        QList<QRect> screenRects;
        const QList<QScreen*> screens = QGuiApplication::screens();
        for (QScreen* s : screens)
            screenRects << s->geometry();
        QScreen* primary = QGuiApplication::primaryScreen();
        const platform::RestoredPlacement placement = platform::placeRestoredGeometry(
            geometry(), screenRects, primary ? primary->availableGeometry() : QRect());
        if (placement.movedToPrimary) {
            setGeometry(placement.geometry);
            screen = primary;
            LogStream(LogLevel::Info) << "MainWindow: Restored position off-screen, moved to primary.";
        } else {
            // The rectangles were listed in the order of the screens, so the index fits both
            // lists. An index out of range yields null, and the size check below is skipped.
            screen = screens.value(placement.screenIndex);
        }
    } else {
        screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect placed = platform::firstRunGeometry(screen->availableGeometry());
            setGeometry(placed);
            LogStream(LogLevel::Info) << "MainWindow: First run initialized to " << placed.width() << "x"
                                      << placed.height();
        }
    }

    if (screen) {
        fitSplitterToScreen(false);
        const QRect available = screen->availableGeometry();
        if (platform::exceedsAvailableArea(size(), available)) {
            setWindowState(windowState() | Qt::WindowMaximized);
            LogStream(LogLevel::Info) << "MainWindow: Screen extremely small (" << available.width() << "x"
                                      << available.height() << ") vs MinSize (" << minimumWidth() << "x"
                                      << minimumHeight() << "), forcing Maximized state.";
        }
    }
    // Comes after all placement, since setting a geometry ends the maximised state. The frame set
    // above remains as the normal one to return to.
    if (maximise && !(windowState() & Qt::WindowMaximized))
        setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::saveSettingsOnClose()
{
    QSettings settings;
    settings.setValue(QStringLiteral("lastImportDir"), lastImportDir);
    settings.setValue(QStringLiteral("lastExportDir"), lastExportDir);
    // Filled without a window manager counts as maximised, with its normal
    // frame kept for the next start.
    const bool filled = normalFrameWhileFilled.has_value();
    // The normal frame must be back before saveGeometry(), or the filled frame would be stored as
    // the normal one. Setting it can end the maximised state, so the flag below is also written
    // from the value read beforehand.
    if (filled)
        setGeometry(*normalFrameWhileFilled);
    settings.setValue(QStringLiteral("windowGeometry"), saveGeometry());
    settings.setValue(QStringLiteral("windowMaximized"), isMaximized() || filled);
    if (QComboBox* format = ui.comboBox_export_format_main) {
        // With no entry selected this stores id 0 and index -1.
        settings.setValue(QStringLiteral("exportFormatId"), format->currentData(Qt::UserRole).toInt());
        settings.setValue(QStringLiteral("exportFormatIndex"), format->currentIndex());
    }
    saveRawCorrectionSettings();
    saveBadPixelSettings();
}

// Small geometry services.

void MainWindow::stretchExportSectionLine()
{
    QFrame* line = ui.line_export_section;
    if (!line || !line->parentWidget() || line->geometry().isNull())
        return;
    // The line is stretched over its parent's full width by hand. A layout pass can put it back,
    // so resizing, showing and the end of a live resize each call this again.
    line->raise();
    line->setGeometry(0, line->y(), line->parentWidget()->width(), 1);
}

// After the pointer left a settings input: the hover look goes, and an input
// still being edited is committed and gives up the focus.
void MainWindow::settleSettingsInputAfterLeave(QAbstractSpinBox* input)
{
    if (!input)
        return;
    const bool pointerOver = input->rect().contains(input->mapFromGlobal(QCursor::pos()));
    if (!pointerOver && hoveredSettingsInput == input) {
        setInputHovered(input, false);
        hoveredSettingsInput = nullptr;
    }
    // The focus may sit on the spin box or on the line edit inside it, and either counts as being
    // edited.
    QLineEdit* edit = spinBoxLineEdit(input);
    const bool focused = input->hasFocus() || (edit && edit->hasFocus());
    if (pointerOver || !focused || settingsCommitInProgress)
        return;
    // The value is committed while the input still has the focus, which then moves on. The check
    // above stops a second commit from starting during a running one.
    commitSettingsInput(input);
    if (fullView && input == static_cast<QAbstractSpinBox*>(speedSpinBox) && ui.controlsFrame)
        ui.controlsFrame->setFocus(Qt::OtherFocusReason);
    else if (centralWidget())
        centralWidget()->setFocus(Qt::OtherFocusReason);
    else
        input->clearFocus();
}
