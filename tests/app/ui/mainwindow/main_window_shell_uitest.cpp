// The main window's shell: geometry restore, screen tracking, margins, the
// close sequence, the adaptive layout, full view and the theme pass.
#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "MainWindowTestAccess.h"
#include "app/ui/theme/Appearance.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/StyledSplitter.h"
#include "app/ui/widgets/TitleBarButton.h"
#include "app/ui/widgets/WindowCompositing.h"
#include "support/FakeColorScheme.h"
#include "support/LogSince.h"

using A = MainWindowTestAccess;
using korvane::test::LogSince;

namespace {

// The window reads these keys when it is made, so a test that depends on its starting size, state
// or colours calls this before freshWindow. Other stored settings are left alone.
void clearWindowSettings()
{
    QSettings s;
    for (const char* key : {"windowGeometry", "windowMaximized", "windowSize", "appearance/mode"})
        s.remove(QLatin1String(key));
}

// The top margin carries the height of the title bar, and in a maximised window a border of 8 is
// added on all sides.
QMargins containerMargins(MainWindow& w)
{
    return A::ui(w).mainContainer->layout()->contentsMargins();
}

// Shown with the given state; without a window manager the state is the
// window's own and the geometry may stay.
void showInState(MainWindow& w, Qt::WindowStates state)
{
    // Set before show, so the window first appears in this state and not as a change afterwards.
    w.setWindowState(state);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Activation is asked for but not required: the result of the wait is dropped because a
    // display without a window manager may never grant it.
    w.activateWindow();
    (void)QTest::qWaitForWindowActive(&w, 1000);
    QCoreApplication::processEvents();
}

// Produces the byte form that Qt's restoreGeometry reads, using a widget that is never shown, so
// the tests can state saved frames as plain rectangles.
QByteArray geometryOf(const QRect& r)
{
    QWidget probe;
    probe.setGeometry(r);
    return probe.saveGeometry();
}

// The file does not exist and need not: the close tests depend on the queue having an entry, not
// on its content.
ExportItem queuedItem()
{
    ExportItem item;
    item.filePath = "/nonexistent/clip.krvc";
    item.fileName = "clip.krvc";
    return item;
}

} // namespace

// Geometry restore.

TEST(MainWindowShell, FirstRunFillsMostOfTheScreenAndStartsMaximised)
{
    clearWindowSettings();
    LogSince log;
    auto w = mwtest::freshWindow();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The expected numbers hold for this screen alone: 85 percent of 1920x1080 is 1632x918.
    ASSERT_EQ(available.size(), QSize(1920, 1080));
    EXPECT_TRUE(log.contains("MainWindow: First run initialized to 1632x918"));
    EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);
    // The maximised window has another frame; the computed size is the one it returns to.
    EXPECT_EQ(w->normalGeometry().size(), QSize(1632, 918));
}

TEST(MainWindowShell, SavedGeometryIsRestoredAndANearlyFullScreenOneMaximises)
{
    // 1200x860 fits the screen with room to spare and comes back exactly. 1900x1000 nearly fills
    // 1920x1080 and is maximised, although the stored flag says otherwise.
    const struct {
        QRect saved;
        bool maximised;
    } cases[] = {
        {QRect(100, 120, 1200, 860), false},
        {QRect(10, 10, 1900, 1000), true},
    };
    for (const auto& c : cases) {
        clearWindowSettings();
        {
            QSettings s;
            s.setValue("windowGeometry", geometryOf(c.saved));
            s.setValue("windowMaximized", false);
        }
        // Marked before the window is made, since the restore and its message belong to the
        // creation.
        LogSince log;
        auto w = mwtest::freshWindow();
        const std::vector<std::string> lines = log.lines();
        // The message is expected exactly when the window was forced to maximise, so the search
        // result is compared with the row's flag in both directions.
        const bool forced = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("MainWindow: Screen extremely small (1920x1080) vs MinSize (1120x820), forcing Maximized "
                          "state.") != std::string::npos;
        });
        EXPECT_EQ(bool(w->windowState() & Qt::WindowMaximized), c.maximised) << c.saved.width();
        EXPECT_EQ(forced, c.maximised);
        if (!c.maximised)
            EXPECT_EQ(w->geometry(), c.saved);
    }
}

TEST(MainWindowShell, SavedSizeWithoutGeometryIsUsedOnce)
{
    clearWindowSettings();
    QSettings().setValue("windowSize", QSize(1300, 900));
    // Without this the window could start maximised, as it does on a first run, and the stored
    // size would not show.
    QSettings().setValue("windowMaximized", false);
    auto w = mwtest::freshWindow();
    EXPECT_EQ(w->size(), QSize(1300, 900));
    EXPECT_FALSE(w->windowState() & Qt::WindowMaximized);
}

TEST(MainWindowShell, MinimumWindowSizeIsBoundedByTheScreen)
{
    // The height leaves 45 pixels of the screen free: 700 gives 655, and 728 gives 683. A width
    // that fits is kept. The floor of 320x240 holds even on a screen smaller than that, as the
    // last row shows.
    EXPECT_EQ(A::minimumWindowSize(QSize(1024, 760), QRect(0, 0, 1280, 700)), QSize(1024, 655));
    EXPECT_EQ(A::minimumWindowSize(QSize(1024, 760), QRect(0, 0, 1366, 728)), QSize(1024, 683));
    EXPECT_EQ(A::minimumWindowSize(QSize(1120, 820), QRect(0, 0, 200, 100)), QSize(320, 240));
}

// Runs the same drag with and without an open clip. In both the preview is hidden while the edge
// is held, but a still picture appears only with a clip, and the preview returns only then.
TEST(MainWindowShell, LiveResizeShowsAStillImageInPlaceOfThePreview)
{
    for (const bool clipOpen : {false, true}) {
        clearWindowSettings();
        QSettings().setValue("windowMaximized", false);
        auto w = mwtest::freshWindow();
        showInState(*w, Qt::WindowNoState);
        QWidget* container = A::glContainer(*w);
        ASSERT_NE(container, nullptr);
        // Shown by hand because no footage is loaded: setClipReady changes the state without
        // importing anything.
        container->show();
        A::setClipReady(*w, clipOpen);
        QCoreApplication::processEvents();
        ASSERT_TRUE(container->isVisible());

        QWindow* handle = w->windowHandle();
        // Three pixels inside the right edge at half height, where a press starts a resize and not
        // a click on the content.
        const QPoint edge(w->width() - 3, w->height() / 2);
        QTest::mousePress(handle, Qt::LeftButton, {}, edge);
        EXPECT_TRUE(A::liveResizeActive(*w));
        QTest::mouseMove(handle, edge + QPoint(-40, 0));
        QTest::mouseMove(handle, edge + QPoint(-80, 0));
        if (clipOpen) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return A::resizeSnapshot(*w) != nullptr; }, 2000));
        } else {
            // Without a clip the resize hides the preview at once: nothing to picture.
            QTest::qWait(50);
        }
        EXPECT_TRUE(container->isHidden());
        // A guarded pointer: it turns null when the label is destroyed, so the wait below proves
        // that the picture was deleted and not merely forgotten by the window.
        QPointer<QLabel> snapshot = A::resizeSnapshot(*w);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, edge + QPoint(-80, 0));
        EXPECT_FALSE(A::liveResizeActive(*w));
        EXPECT_TRUE(QTest::qWaitFor([&] { return snapshot.isNull(); }, 2000));
        EXPECT_EQ(A::resizeSnapshot(*w), nullptr);
        // The preview comes back only for an open clip.
        EXPECT_EQ(container->isVisible(), clipOpen);
    }
}

// Screens and margins.

TEST(MainWindowShell, BurstOfScreenSignalsGivesOneLayoutRefresh)
{
    auto w = mwtest::freshWindow();
    A::connectScreens(*w);
    QCoreApplication::processEvents();
    // Counted after the pending events have run, so refreshes left over from creating the window
    // are not part of the burst.
    const int before = A::layoutRefreshRuns(*w);
    QScreen* screen = QGuiApplication::primaryScreen();
    for (int i = 0; i < 5; ++i) {
        emit screen->availableGeometryChanged(screen->availableGeometry());
        // Sleeps without running events, so a delayed refresh cannot slip in between the signals.
        QTest::qSleep(2);
    }
    EXPECT_EQ(A::layoutRefreshRuns(*w), before);
    EXPECT_TRUE(QTest::qWaitFor([&] { return A::layoutRefreshRuns(*w) > before; }, 1000));
    // Time for a second refresh to show itself if the five signals had not been merged into one.
    QTest::qWait(100);
    EXPECT_EQ(A::layoutRefreshRuns(*w), before + 1);
}

TEST(MainWindowShell, ContainerMarginsAndTitleBarFollowTheWindowState)
{
    // A window manager maximises the window: it then fills its screen.
    struct OverrideScope {
        // Set and cleared by a scope object, so that an assertion that leaves the test early does
        // not pass the override on to later tests.
        OverrideScope() { korvane::app::ui::setWindowManagerRunsOverride(true); }
        ~OverrideScope() { korvane::app::ui::setWindowManagerRunsOverride(std::nullopt); }
    } scope;
    clearWindowSettings();
    QSettings().setValue("windowMaximized", false);
    auto w = mwtest::freshWindow();
    CustomTitleBar* bar = A::titleBar(*w);
    ASSERT_NE(bar, nullptr);
    const int h = bar->barHeight();

    showInState(*w, Qt::WindowNoState);
    EXPECT_EQ(containerMargins(*w), QMargins(0, h, 0, 0));
    EXPECT_EQ(bar->y(), 0);
    EXPECT_EQ(A::edgeLine(*w, 0)->x(), 7);

    w->setWindowState(Qt::WindowMaximized);
    QCoreApplication::processEvents();
    // The border of 8 surrounds the content and moves the bar down by the same amount; the bar's
    // height is added at the top.
    EXPECT_EQ(containerMargins(*w), QMargins(8, 8 + h, 8, 8));
    EXPECT_EQ(bar->y(), 8);
    EXPECT_EQ(A::edgeLine(*w, 0)->x(), 8);

    A::setFullView(*w, true);
    // Full view hides the bar, so its height leaves the top margin and the plain border remains.
    // The wait allows for the change arriving after the call.
    EXPECT_TRUE(QTest::qWaitFor([&] { return containerMargins(*w) == QMargins(8, 8, 8, 8); }, 2000));
    EXPECT_TRUE(bar->isHidden());
    A::setFullView(*w, false);
    QCoreApplication::processEvents();
    // Leaving full view returns to the state before it, here maximised and not normal.
    EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(containerMargins(*w), QMargins(8, 8 + h, 8, 8));
}

TEST(MainWindowShell, MaximiseAndRestoreToggleStateAndGlyph)
{
    clearWindowSettings();
    QSettings().setValue("windowMaximized", false);
    auto w = mwtest::freshWindow();
    showInState(*w, Qt::WindowNoState);
    CustomTitleBar* bar = A::titleBar(*w);
    // Looks the button up again on each call and reads its current kind; -1 matches neither
    // symbol, so a missing button fails the check.
    auto middleKind = [&] {
        for (TitleBarButton* b : bar->findChildren<TitleBarButton*>())
            if (b->kind() == TitleBarButton::Maximize || b->kind() == TitleBarButton::Restore)
                return b->kind();
        return -1;
    };
    A::toggleMaximized(*w);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(middleKind(), TitleBarButton::Restore);
    // The way back goes through the title bar's own signal, so both routes are seen to change
    // state and symbol together.
    emit bar->restoreClicked();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(middleKind(), TitleBarButton::Maximize);
}

// The title bar's middle button clicked twice on a display without a window
// manager (the tests' own): the window fills the screen's available area,
// then takes its normal frame back; also when it started maximised.
TEST(MainWindowShell, TheMaximiseButtonFillsTheScreenAndRestoresWithoutAWindowManager)
{
    struct Case {
        const char* name;
        Qt::WindowStates shownIn;
    };
    const Case cases[] = {{"shown normal", Qt::WindowNoState}, {"started maximised", Qt::WindowMaximized}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearWindowSettings();
        QSettings().setValue("windowMaximized", false);
        auto w = mwtest::freshWindow();
        // Taken before the window is shown. Both clicks are measured against it: the second has to
        // return exactly here.
        const QRect normal = w->geometry();
        showInState(*w, c.shownIn);
        const QRect available = w->screen()->availableGeometry();
        // If the normal frame already filled the screen, the clicks below would prove nothing.
        ASSERT_NE(normal, available);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->geometry() == normal; }, 2000));
        TitleBarButton* middle = nullptr;
        for (TitleBarButton* b : A::titleBar(*w)->findChildren<TitleBarButton*>())
            if (b->kind() == TitleBarButton::Maximize || b->kind() == TitleBarButton::Restore)
                middle = b;
        ASSERT_NE(middle, nullptr);
        // A window started maximised kept its normal frame: a click fills
        // the screen, and the symbol says so.
        EXPECT_EQ(middle->kind(), TitleBarButton::Maximize);

        QTest::mouseClick(middle, Qt::LeftButton);
        // Waits for the frame and not just the state: without a window manager the maximised flag
        // can be set while the frame stays where it was.
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->geometry() == available; }, 2000))
            << "after the first click: " << w->geometry().width() << "x" << w->geometry().height();
        EXPECT_EQ(middle->kind(), TitleBarButton::Restore);
        EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);
        QTest::mouseClick(middle, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->geometry() == normal; }, 2000))
            << "after the second click: " << w->geometry().width() << "x" << w->geometry().height();
        EXPECT_EQ(middle->kind(), TitleBarButton::Maximize);
        EXPECT_FALSE(w->windowState() & Qt::WindowMaximized);
    }
}

// Close.

TEST(MainWindowShell, CloseWithEmptyQueueAsksNothingAndSavesTheWindow)
{
    clearWindowSettings();
    auto w = mwtest::freshWindow();
    int asked = 0;
    // Would refuse the close if it were asked, so a needless question shows both in the count and
    // in the result of close().
    A::setExitConfirmation(*w, [&] {
        ++asked;
        return false;
    });
    // With the store cleared the window starts maximised, which is the state the close is expected
    // to save below.
    ASSERT_TRUE(w->windowState() & Qt::WindowMaximized);
    // No event loop runs between deleteLater and the check after close(), so the object can vanish
    // only if closing carries out deferred deletes itself.
    QPointer<QObject> doomed = new QObject(w.get());
    doomed->deleteLater();
    EXPECT_TRUE(w->close());
    EXPECT_EQ(asked, 0);
    // Deferred deletes ran inside the close.
    EXPECT_TRUE(doomed.isNull());
    QSettings s;
    EXPECT_TRUE(s.value("windowMaximized").toBool());
    EXPECT_FALSE(s.value("windowGeometry").toByteArray().isEmpty());
    EXPECT_TRUE(s.contains("exportFormatIndex"));
    EXPECT_FALSE(A::engine(*w)->isPlaying());
}

// A refusal keeps the window open and writes nothing; consent closes it and saves the geometry.
// The keys were cleared beforehand, so finding windowGeometry can only come from this close.
TEST(MainWindowShell, CloseWithQueuedItemsGoesOnOnlyAfterConfirmation)
{
    for (const bool accept : {false, true}) {
        clearWindowSettings();
        auto w = mwtest::freshWindow();
        A::queueModel(*w)->AddItem(queuedItem());
        int asked = 0;
        A::setExitConfirmation(*w, [&] {
            ++asked;
            return accept;
        });
        showInState(*w, Qt::WindowNoState);
        w->activateWindow();
        // Sent as a key press to the window, which must handle it itself: there is no window
        // manager here to turn it into a close request.
        QTest::keyClick(w.get(), Qt::Key_F4, Qt::AltModifier);
        QCoreApplication::processEvents();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(w->isVisible(), !accept);
        EXPECT_EQ(QSettings().contains("windowGeometry"), accept);
        if (!accept) {
            // A second close asks again.
            w->close();
            EXPECT_EQ(asked, 2);
            EXPECT_TRUE(w->isVisible());
        }
    }
}

TEST(MainWindowShell, ExitConfirmationBoxNamesTheQueue)
{
    clearWindowSettings();
    auto w = mwtest::freshWindow();
    A::queueModel(*w)->AddItem(queuedItem());
    QString title;
    QString message;
    // Queued before close() because the dialog blocks there in its own event loop. The timer fires
    // inside that loop, reads the texts and rejects the dialog, which lets close() return with a
    // refusal.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<korvane::app::ui::ConfirmDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        title = dialog->windowTitle();
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text().contains("Export Queue"))
                message = label->text();
        dialog->reject();
    });
    EXPECT_FALSE(w->close());
    EXPECT_EQ(title, "Exit Confirmation");
    EXPECT_TRUE(message.contains("The queue will not be saved")) << message.toStdString();
    // A refused close must not have saved anything on its way to the question.
    EXPECT_FALSE(QSettings().contains("windowGeometry"));
}

// Adaptive layout.

TEST(MainWindowShell, MainSplitterSizesFromItsWidth)
{
    const LayoutProfile large = korvane::app::ui::layout::profileFor(QRect(0, 0, 1920, 1040));
    // Two handles of one pixel are taken off first. 702 leaves 700, and after sides of 300 and 280
    // the centre gets 120. 502 leaves 500, less than the sides need: they keep their sizes and the
    // centre gets 1, so the sum is more than the splitter holds.
    const struct {
        int width;
        QList<int> expected;
    } cases[] = {{702, {300, 120, 280}}, {502, {300, 1, 280}}, {902, {300, 320, 280}}};
    for (const auto& c : cases) {
        QSplitter splitter;
        splitter.setHandleWidth(1);
        for (int i = 0; i < 3; ++i)
            splitter.addWidget(new QWidget);
        splitter.resize(c.width, 300);
        EXPECT_EQ(A::splitterAvailableWidth(&splitter), c.width - 2);
        EXPECT_EQ(A::splitterSizes(&splitter, large, true), c.expected) << c.width;
    }
    // A missing splitter gives an empty list and a width of 0 and is not dereferenced.
    EXPECT_TRUE(A::splitterSizes(nullptr, large, true).isEmpty());
    EXPECT_EQ(A::splitterAvailableWidth(nullptr), 0);
}

TEST(MainWindowShell, ImportSelectionModeWidensTheLeftPaneFromTheCentre)
{
    clearWindowSettings();
    QSettings().setValue("windowMaximized", false);
    auto w = mwtest::freshWindow();
    showInState(*w, Qt::WindowNoState);
    MainWindowUI& ui = A::ui(*w);
    ui.tabWidget->setCurrentWidget(ui.tab_import);
    // A header row whose size hint is 420 pixels wide.
    QHBoxLayout* header = ui.horizontalLayout_import_header;
    const int extra = 420 - header->sizeHint().width();
    ASSERT_GT(extra, 0);
    // The layout takes ownership of the spacer once it is added; the pointer is kept to correct
    // its width.
    auto* spacer = new QSpacerItem(extra, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    header->addItem(spacer);
    header->invalidate();
    // Adding an item can also add the layout's spacing, so the first guess may overshoot. If the
    // hint came out at 426, the spacer would be made 6 narrower. The invalidate calls drop the
    // cached hint before it is read again.
    spacer->changeSize(extra + 420 - header->sizeHint().width(), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    header->invalidate();
    ASSERT_EQ(header->sizeHint().width(), 420);

    QSplitter* splitter = ui.splitter_left_center;
    const QList<int> start = splitter->sizes();
    // Starts the left pane at 300 and gives the difference to the centre, keeping the total, so
    // the sizes are not rescaled.
    splitter->setSizes({300, start[0] + start[1] - 300, start[2]});
    const QList<int> before = splitter->sizes();
    ASSERT_EQ(before[0], 300);
    A::setImportSelectionMode(*w, true);
    A::applyLeftPanelRequirement(*w);
    const QList<int> after = splitter->sizes();
    EXPECT_EQ(after[0], 420);
    // The 120 pixels for the left pane come out of the centre alone; the right pane keeps its
    // width.
    EXPECT_EQ(after[1], before[1] - 120);
    EXPECT_EQ(after[2], before[2]);

    // Leaving only lowers the minimum again.
    A::setImportSelectionMode(*w, false);
    A::applyLeftPanelRequirement(*w);
    // The pane does not shrink back by itself: 420 remains, but the user may now drag it down to
    // 300 again.
    EXPECT_EQ(splitter->sizes()[0], 420);
    EXPECT_EQ(ui.tabWidget->minimumWidth(), 300);
}

// In a vertical splitter index 0 is the upper pane. Neither pane can be dragged shut, and the
// settings keep at least 220 pixels.
TEST(MainWindowShell, RightPanelSplitterHoldsScopesAboveTheSettings)
{
    auto w = mwtest::freshWindow();
    QSplitter* right = A::rightPanelSplitter(*w);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->objectName(), "rightPanelSplitter");
    EXPECT_EQ(right->orientation(), Qt::Vertical);
    EXPECT_EQ(right->handleWidth(), 6);
    EXPECT_FALSE(right->childrenCollapsible());
    ASSERT_EQ(right->count(), 2);
    EXPECT_EQ(right->widget(0), A::scopeWidget(*w));
    EXPECT_EQ(right->widget(1)->objectName(), "tabWidget_2");
    EXPECT_EQ(right->widget(1)->minimumHeight(), 220);
    MainWindowUI& ui = A::ui(*w);
    ASSERT_NE(ui.tab->layout(), nullptr);
    EXPECT_EQ(ui.tab->layout()->indexOf(ui.settingsScroll), 0);
}

// Full view.

TEST(MainWindowShell, FullViewFloatsTheControlsAndPutsThemBack)
{
    clearWindowSettings();
    auto w = mwtest::freshWindow();
    showInState(*w, Qt::WindowMaximized);
    MainWindowUI& ui = A::ui(*w);
    QFrame* controls = ui.controlsFrame;
    // The place of the controls in their layout, remembered because leaving full view must put
    // them back at the same index and not at the end.
    const int homeIndex = ui.verticalLayout_11->indexOf(controls);
    ASSERT_GE(homeIndex, 0);

    QTest::keyClick(w.get(), Qt::Key_F);
    ASSERT_TRUE(A::fullView(*w));
    QCoreApplication::processEvents();
    EXPECT_TRUE(ui.tabWidget->isHidden());
    EXPECT_TRUE(ui.rightPanelFrame->isHidden());
    // The controls become a tool window of their own, placed in screen coordinates; this is why
    // their position is checked through mapToGlobal.
    EXPECT_TRUE(controls->isWindow());
    EXPECT_TRUE(controls->windowFlags() & Qt::Tool);
    EXPECT_TRUE(controls->property("floating").toBool());
    EXPECT_TRUE(controls->isVisible());
    // The timer is created on entering full view; a window that has never been there has none.
    ASSERT_NE(A::floatingHideTimer(*w), nullptr);
    EXPECT_EQ(A::floatingHideTimer(*w)->interval(), 2000);
    EXPECT_TRUE(A::floatingHideTimer(*w)->isActive());

    const int W = w->width();
    const int H = w->height();
    const int h = controls->sizeHint().height();
    EXPECT_EQ(controls->geometry(), QRect(w->mapToGlobal(QPoint((W - 600) / 2, H - h - 60)), QSize(600, h)));

    // A double click on the floating controls leaves full view on.
    QTest::mouseDClick(controls->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::qWait(20);
    EXPECT_TRUE(A::fullView(*w));

    // The auto-hide tick with the pointer away hides controls and cursor.
    QCursor::setPos(w->mapToGlobal(QPoint(W / 2, 100)));
    A::autoHide(*w);
    EXPECT_FALSE(A::floatingControlsShown(*w));
    EXPECT_TRUE(controls->isHidden());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BlankCursor);

    // Moving the mouse brings them back; pointed at while paused they stay.
    QCursor::setPos(controls->geometry().center());
    QTest::mouseMove(w->windowHandle(), w->mapFromGlobal(controls->geometry().center()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return A::floatingControlsShown(*w); }, 1000));
    // The blank cursor was set as an application override and has to be taken off again, or it
    // would stay invisible everywhere.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    A::autoHide(*w);
    EXPECT_TRUE(A::floatingControlsShown(*w));
    EXPECT_TRUE(controls->isVisible());

    // Leaving has to undo every change made on entry: window flags, parent, layout index, style
    // sheet and the floating mark.
    A::setFullView(*w, false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(controls->isWindow());
    EXPECT_EQ(controls->parentWidget(), ui.centerFrame);
    EXPECT_EQ(ui.verticalLayout_11->indexOf(controls), homeIndex);
    EXPECT_TRUE(controls->styleSheet().isEmpty());
    EXPECT_FALSE(controls->property("floating").toBool());
    EXPECT_FALSE(ui.tabWidget->isHidden());
    EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);
    EXPECT_FALSE(w->windowState() & Qt::WindowFullScreen);
}

TEST(MainWindowShell, FloatingControlsAreAtMost600WideAnd60AboveTheBottom)
{
    // Width is the smaller of 600 and the window less 40. 1920 gives 600 at (1920 - 600) / 2 =
    // 660, and 500 gives 460 at 20. 641 leaves 601, cut to 600, and half of 41 is 20 in whole
    // numbers. The top is the height less the controls less 60: 1080 - 90 - 60 = 930.
    const struct {
        QSize window;
        int height;
        QRect expected;
    } cases[] = {
        {{1920, 1080}, 90, QRect(660, 930, 600, 90)},
        {{500, 700}, 90, QRect(20, 550, 460, 90)},
        {{641, 400}, 100, QRect(20, 240, 600, 100)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(A::floatingControlsRect(c.window, c.height), c.expected) << c.window.width();
}

TEST(MainWindowShell, SettingTheCurrentFullViewStateChangesNothing)
{
    auto w = mwtest::freshWindow();
    QFrame* controls = A::ui(*w).controlsFrame;
    A::setFullView(*w, false);
    EXPECT_FALSE(controls->property("floating").isValid() && controls->property("floating").toBool());
    EXPECT_FALSE(controls->isWindow());
    // The missing timer shows that the call returned early and ran none of the entering or leaving
    // steps.
    EXPECT_EQ(A::floatingHideTimer(*w), nullptr);
}

// Theme.

TEST(MainWindowShell, DarkChoiceIsStoredAndPaintsTheWindowDark)
{
    clearWindowSettings();
    // Set before the window is made, so that the dark choice below is a real change.
    korvane::app::ui::theme::setAppearanceMode("light");
    auto w = mwtest::freshWindow();
    showInState(*w, Qt::WindowMaximized);
    QCoreApplication::processEvents();
    ASSERT_FALSE(A::darkAppearance(*w));
    QFrame* left = A::edgeLine(*w, 1);
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(left->styleSheet().contains("#969696"));

    QAction* dark = nullptr;
    for (QAction* a : w->findChildren<QAction*>())
        if (a->property("appearanceMode").toString() == "dark")
            dark = a;
    ASSERT_NE(dark, nullptr);
    const int passes = A::themePassCount(*w);
    dark->trigger();
    // Stored at once, before any event runs; the repainting comes in a later pass, which the next
    // line waits for.
    EXPECT_EQ(QSettings().value("appearance/mode").toString(), "dark");
    EXPECT_TRUE(QTest::qWaitFor([&] { return A::themePassCount(*w) == passes + 1; }, 1000));
    EXPECT_TRUE(A::darkAppearance(*w));
    EXPECT_TRUE(dark->isChecked());

    // The edge lines keep their colour until the window moves or resizes.
    EXPECT_TRUE(left->styleSheet().contains("#969696"));
    w->move(w->pos() + QPoint(4, 0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return left->styleSheet().contains("#585858"); }, 2000));

    const QImage picture = w->grab().toImage();
    // Four pixels in lies the window background, while column 0 is the edge line, now in the dark
    // colour taken on by the move.
    EXPECT_EQ(picture.pixelColor(4, picture.height() / 2), QColor("#1E1E1E"));
    EXPECT_EQ(picture.pixelColor(0, picture.height() / 2), QColor("#585858"));
    picture.save(QDir::temp().filePath("korvane_shell_dark.png"));
    // The appearance belongs to the whole application, so later tests would otherwise start dark.
    korvane::app::ui::theme::setAppearanceMode("light");
    QCoreApplication::processEvents();
}

TEST(MainWindowShell, AppearanceMenuStoresEachChoiceAndNoUnknownOne)
{
    clearWindowSettings();
    auto w = mwtest::freshWindow();
    QStringList modes;
    for (QAction* a : w->findChildren<QAction*>())
        if (a->property("appearanceMode").isValid())
            modes << a->property("appearanceMode").toString();
    // Also fixes the order in which the choices are found.
    EXPECT_EQ(modes, (QStringList{"system", "light", "dark"}));
    for (QAction* a : w->findChildren<QAction*>()) {
        const QString mode = a->property("appearanceMode").toString();
        // Actions without the property give an empty text and are no appearance choice.
        if (mode.isEmpty())
            continue;
        a->trigger();
        EXPECT_EQ(QSettings().value("appearance/mode").toString(), mode);
        EXPECT_EQ(korvane::app::ui::theme::currentAppearanceMode(), mode);
    }
    // An unknown mode is ignored: the store keeps "dark", the last choice triggered in the loop.
    A::chooseAppearance(*w, "sepia");
    EXPECT_EQ(QSettings().value("appearance/mode").toString(), "dark");
    korvane::app::ui::theme::setAppearanceMode("light");
    QCoreApplication::processEvents();
}

TEST(MainWindowShell, ThemeRequestsInOneTurnGiveOnePass)
{
    // Replaces the system's colour scheme for this test, so the "system" part does not depend on
    // the desktop it runs on.
    korvane::test::FakeColorScheme scheme(korvane::app::ui::theme::ColorScheme::Light);
    korvane::app::ui::theme::setAppearanceMode("light");
    auto w = mwtest::freshWindow();
    QCoreApplication::processEvents();
    int passes = A::themePassCount(*w);
    // Three changes without returning to the event loop. They must merge into one pass that uses
    // the last value; ending on dark makes the result differ from the start.
    korvane::app::ui::theme::setAppearanceMode("dark");
    korvane::app::ui::theme::setAppearanceMode("light");
    korvane::app::ui::theme::setAppearanceMode("dark");
    QTest::qWait(30);
    EXPECT_EQ(A::themePassCount(*w), passes + 1);
    EXPECT_TRUE(A::darkAppearance(*w));

    korvane::app::ui::theme::setAppearanceMode("system");
    QTest::qWait(30);
    // Read again because switching to "system" may have caused a pass of its own.
    passes = A::themePassCount(*w);
    LogSince log;
    // In "system" mode a change of the scheme alone must lead to a pass; the log names dark as 2.
    scheme.set(korvane::app::ui::theme::ColorScheme::Dark);
    QTest::qWait(30);
    EXPECT_TRUE(log.contains("[MainWindow] Color scheme changed, scheme=2"));
    EXPECT_EQ(A::themePassCount(*w), passes + 1);
    EXPECT_TRUE(A::darkAppearance(*w));
    korvane::app::ui::theme::setAppearanceMode("light");
    QTest::qWait(30);
}

TEST(MainWindowShell, ComboPopupIsAtLeastTheComboUnlessNarrowerIsAllowed)
{
    auto w = mwtest::freshWindow();
    QComboBox combo;
    combo.addItems({"A", "BB"});
    combo.resize(300, 28);
    // With these flags the popup is pinned to the combo's width: minimum and maximum are both 300,
    // and the clamp mark is set.
    A::applyComboPopupWidth(*w, &combo, 48, true, false);
    QAbstractItemView* view = combo.view();
    EXPECT_EQ(view->minimumWidth(), 300);
    EXPECT_EQ(view->maximumWidth(), 300);
    EXPECT_TRUE(view->property("popupClamp").toBool());

    // The same popup is used again, so the second call also has to undo the first: the maximum is
    // released and the mark cleared, and the minimum follows the short entries.
    A::applyComboPopupWidth(*w, &combo, 48, false, true);
    EXPECT_LT(view->minimumWidth(), 300);
    EXPECT_GT(view->minimumWidth(), 14);
    EXPECT_EQ(view->maximumWidth(), QWIDGETSIZE_MAX);
    EXPECT_FALSE(view->property("popupClamp").toBool());
}

// A popup that shows full labels is as wide as its longest full label.
TEST(MainWindowShell, ComboPopupWithFullLabelsFitsTheLongestOne)
{
    auto w = mwtest::freshWindow();
    QComboBox combo;
    combo.addItems({QStringLiteral("Orig. 4K W (3840x2560)"), QStringLiteral("720p (1280x720)")});
    const QString full = QStringLiteral("Original 4K Width (3840x2560)");
    // The long label is kept in the accessible text, while the entry shows the short one. The
    // property tells the sizing to measure the long form.
    combo.setItemData(0, full, Qt::AccessibleTextRole);
    combo.setProperty("usePopupFullLabels", true);
    // Narrower than the label, so the popup's width cannot simply be taken from the combo.
    combo.resize(120, 28);
    A::applyComboPopupWidth(*w, &combo, 40, true, true);
    EXPECT_GT(combo.view()->minimumWidth(), QFontMetrics(combo.view()->font()).horizontalAdvance(full));
}

TEST(MainWindowShell, MenuCornersAreRounded)
{
    auto w = mwtest::freshWindow();
    QMenu menu;
    menu.addAction("First entry of the menu");
    menu.addAction("Second");
    menu.popup(QPoint(200, 200));
    // The mask is cut to the menu's size, so the menu has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    A::roundMenuCorners(*w, &menu);
    const QRegion mask = menu.mask();
    ASSERT_FALSE(mask.isEmpty());
    // Corner ellipse 17 pixels at a ratio of 1: radius 8.5.
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(1, 1)));
    // Measured from the corner centre at 8.5: the middle of pixel (1, 1) is about 9.9 away and cut
    // off, while that of (3, 3) is about 7.1 away and kept.
    EXPECT_TRUE(mask.contains(QPoint(3, 3)));
    EXPECT_TRUE(mask.contains(QPoint(menu.width() / 2, 0)));
    EXPECT_FALSE(mask.contains(QPoint(menu.width() - 1, menu.height() - 1)));
    menu.close();
}

TEST(MainWindowShell, PlaceholderHidesThePreviewInTheAppearanceColour)
{
    auto w = mwtest::freshWindow();
    A::showPlaceholder(*w, "<b>No clip</b>");
    QLabel* label = A::ui(*w).label_video;
    EXPECT_EQ(label->text(), "<b>No clip</b>");
    // Plain text, so the tags appear as written and are not read as markup.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(A::glContainer(*w)->isHidden());
    // The colour depends on the appearance in force, which this test does not set; it accepts the
    // one that matches.
    EXPECT_TRUE(label->styleSheet().contains(A::darkAppearance(*w) ? "#F2F4F6" : "#1F2328"));
}
