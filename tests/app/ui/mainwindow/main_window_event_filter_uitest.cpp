// The window's application-wide event filter: one wheel step per event on the
// adjustment sliders, the edit session of a settings input (Escape reverts),
// Escape on checked rows, styled tooltips, popup clamping and dragging, and
// the visible part of a widget on its screen.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QWheelEvent>

#include "MainWindowTestAccess.h"
#include "support/GLTestContext.h"

using Access = MainWindowTestAccess;

namespace {

// Gives a test its own window and helpers for feeding it input. Wheel, tooltip, show and mouse
// events are built by hand and passed to Access::filter, whose bool says whether the event was
// taken (true) or goes on to its target (false). Typed keys go through QTest instead, so they need
// an active window and real focus. Tests that touch the adjustment controls call openClip first;
// the others need at most showActive.
class MainWindowEventFilter : public ::testing::Test {
protected:
    void SetUp() override { window = mwtest::freshWindow(); }
    MainWindowUI& form() { return Access::ui(*window); }
    // Needed before focus or typing is tested: hasFocus() is true only in the active window, and
    // the window system may grant activation some time after the request, hence the wait.
    void showActive()
    {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // The adjustment controls are enabled only while a clip is open.
    void openClip()
    {
        // Checks the clip and the controls themselves once import work has settled, so that a
        // later failure points at the filter and not at a slider left disabled.
        ASSERT_TRUE(clipDir.isValid());
        korvane::test::registerQtPlatformGL();
        showActive();
        window->importFiles({mwtest::writeClip(QDir(clipDir.path()), QStringLiteral("clip.krvc"))});
        ASSERT_TRUE(mwtest::waitUntilIdle(*window));
        QCoreApplication::processEvents();
        ASSERT_TRUE(Access::clipReady(*window));
        ASSERT_TRUE(form().horizontalSlider_Lightness->isEnabled());
        ASSERT_TRUE(form().lineEdit_WB->isEnabled());
    }
    // Builds a wheel event with separate angle and pixel deltas, since a device may report either,
    // and returns the filter's verdict. A slider value that changes afterwards was changed on the
    // way through the filter.
    bool wheel(QSlider* slider, QPoint angle, QPoint pixel = QPoint())
    {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), pixel, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        return Access::filter(*window, slider, &event);
    }
    // Declared before the window so that it is destroyed after it: members go in reverse order,
    // and the clip's folder outlasts the window that has the clip open.
    QTemporaryDir clipDir;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowEventFilter, AWheelEventMovesASliderExactlyOneStep)
{
    openClip();
    struct Case {
        QSlider* slider;
        int start;
        QPoint angle;
        QPoint pixel;
        bool consumed;
        int after;
    };
    // A usual wheel notch is 120, so 360 is three notches and -720 is six, yet each moves the
    // slider by one: 10 to 11 and 10 to 9. A pixel delta alone counts as well, while a wheel with
    // no delta is left alone. The last two rows stay where they are but are still consumed, so a
    // slider that cannot go further does not pass the wheel on.
    const QList<Case> cases = {
        {form().horizontalSlider_Lightness, 10, {0, 360}, {}, true, 11},
        {form().horizontalSlider_Lightness, 10, {0, -720}, {}, true, 9},
        {form().horizontalSlider_Lightness, 10, {0, 0}, {0, 3}, true, 11},
        {form().horizontalSlider_Lightness, 10, {0, 0}, {0, 0}, false, 10},
        {form().horizontalSlider_Exposure, 240, {0, 480}, {}, true, 240},
        {form().horizontalSlider_WB, 20, {0, -120}, {}, true, 20},
    };
    for (const Case& c : cases) {
        // Set again for each row, so that no row starts from the value the previous one left.
        c.slider->setValue(c.start);
        EXPECT_EQ(wheel(c.slider, c.angle, c.pixel), c.consumed) << c.slider->objectName().toStdString();
        EXPECT_EQ(c.slider->value(), c.after) << c.slider->objectName().toStdString();
    }
    // The step reaches the value box through the slider's own reaction.
    form().horizontalSlider_Exposure->setValue(20);
    // Two notches, one step: position 20 becomes 21, and at 0.05 per position the box reads 1.05.
    // Counting both notches would give 1.10.
    wheel(form().horizontalSlider_Exposure, {0, 240});
    EXPECT_DOUBLE_EQ(form().lineEdit_Exposure->value(), 1.05);
}

TEST_F(MainWindowEventFilter, AWheelOnTheQueueTabOrADisabledSliderGoesOn)
{
    openClip();
    QSlider* slider = form().horizontalSlider_Contrast;
    // Each page shows its own values: the slider is set after the switch,
    // and kept enabled so that only the queue page stops the wheel.
    form().tabWidget->setCurrentIndex(1);
    slider->setEnabled(true);
    slider->setValue(5);
    EXPECT_FALSE(wheel(slider, {0, 120}));
    EXPECT_EQ(slider->value(), 5);
    // Back on the first page, the disabled state is what is left to stop the wheel.
    form().tabWidget->setCurrentIndex(0);
    slider->setValue(5);
    slider->setEnabled(false);
    EXPECT_FALSE(wheel(slider, {0, 120}));
    EXPECT_EQ(slider->value(), 5);
}

TEST_F(MainWindowEventFilter, EscapeInAnInputRestoresItsFocusInText)
{
    openClip();
    QSpinBox* box = form().lineEdit_WB;
    box->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->hasFocus(); }, 1000));
    QLineEdit* edit = box->findChild<QLineEdit*>();
    const QString start = edit->text();
    const int startValue = box->value();
    const int startPosition = form().horizontalSlider_WB->value();
    ASSERT_EQ(start, QString::number(startValue));
    // Guards the test itself: if the clip's own value were 7149, a restored text could not be told
    // from a kept one.
    ASSERT_NE(start, "7149");
    edit->selectAll();
    QTest::keyClicks(edit, "7149");
    ASSERT_EQ(edit->text(), "7149");
    // Sent to the spin box and not to its inner line edit. The revert has to cover text, value and
    // slider together; had 7149 been committed, the slider would stand at 71.
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(edit->text(), start);
    EXPECT_EQ(box->value(), startValue);
    EXPECT_EQ(form().horizontalSlider_WB->value(), startPosition);
    EXPECT_EQ(startPosition * 100, startValue);
    EXPECT_EQ(box->property("inputState").toString(), "");
    EXPECT_FALSE(box->hasFocus());
    // Focus is parked on the central widget, so that the next key does not land in an input.
    EXPECT_EQ(QApplication::focusWidget(), window->centralWidget());
}

// Return has no value of its own to check: it drops the focus, and losing focus commits. The
// slider counts in hundreds, so 5449 lands on position 54 and the box then shows 5400 and not the
// typed number.
TEST_F(MainWindowEventFilter, ReturnCommitsTheTypedValueThroughTheFocusChange)
{
    openClip();
    QSpinBox* box = form().lineEdit_WB;
    box->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->hasFocus(); }, 1000));
    QLineEdit* edit = box->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClicks(edit, "5449");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_FALSE(box->hasFocus());
    EXPECT_EQ(box->value(), 5400);
    EXPECT_EQ(form().horizontalSlider_WB->value(), 54);
}

TEST_F(MainWindowEventFilter, EscapeClearsCheckedRowsOnlyWhenThereAreSome)
{
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 2; ++i)
        paths << mwtest::writeClip(QDir(dir.path()), QStringLiteral("c%1.krvc").arg(i));
    window->importFiles(paths);
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    showActive();
    QListWidget* list = form().listWidget_import;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // With nothing ticked the Escape must be passed on, or other uses of the key would be lost.
    // The same holds again below, once the ticks have been cleared.
    EXPECT_FALSE(Access::filter(*window, form().tabWidget, &escape));

    list->item(1)->setCheckState(Qt::Checked);
    EXPECT_TRUE(Access::filter(*window, form().tabWidget, &escape));
    EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(form().checkBox_import_all->checkState(), Qt::Unchecked);
    EXPECT_FALSE(Access::filter(*window, form().tabWidget, &escape));

    // An Escape that closes an open selector list or menu closes it, and
    // only it: the ticks stay.
    list->item(1)->setCheckState(Qt::Checked);
    // This selector and the menu below are stack objects with a parent inside the window. They are
    // destroyed when the test body ends, before the fixture's window, and so leave their parents'
    // child lists in time not to be deleted twice.
    QComboBox selector(form().mainContainer);
    selector.addItems({QStringLiteral("a"), QStringLiteral("b")});
    selector.show();
    QMenu menu(window.get());
    menu.addAction(QStringLiteral("a"));
    const struct {
        const char* name;
        std::function<void()> open;
    } popups[] = {{"a selector's list", [&] { selector.showPopup(); }},
                  {"a menu", [&] { menu.popup(window->mapToGlobal(QPoint(40, 40))); }}};
    for (const auto& popup : popups) {
        SCOPED_TRACE(popup.name);
        popup.open();
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 3000));
        // Delivered to the popup as a real key press and not through Access::filter, so that the
        // popup's own handling of Escape takes part. The wait for no active popup also keeps the
        // two cases apart.
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 3000));
        EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    }
}

TEST_F(MainWindowEventFilter, OnlyRealTooltipsAreTakenFromTheNativeOne)
{
    showActive();
    QPushButton* button = form().pushButton_import;
    struct Case {
        QString tip;
        bool consumed;
    };
    // A tip of nothing but spaces is treated like a missing one: the event is not consumed.
    for (const Case& c : {Case{"Import clips", true}, Case{"   ", false}, Case{"", false}}) {
        button->setToolTip(c.tip);
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
        EXPECT_EQ(Access::filter(*window, button, &help), c.consumed) << c.tip.toStdString();
    }
}

TEST_F(MainWindowEventFilter, AClampedPopupKeepsItsWidthAndStaysInsideTheWindow)
{
    showActive();
    const QRect bounds = Access::popupBounds(*window);
    QWidget popup(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    popup.setProperty("popupClamp", true);
    popup.setProperty("popupFixedWidth", 120);
    popup.resize(300, 60);
    // Starts 50 pixels beyond the bottom right corner and 300 wide, so both the move and the width
    // have to be corrected.
    popup.move(bounds.right() + 50, bounds.bottom() + 50);
    QEvent show(QEvent::Show);
    // The show event is adjusted for but not swallowed, as the popup still has to receive it.
    EXPECT_FALSE(Access::filter(*window, &popup, &show));
    EXPECT_EQ(popup.minimumWidth(), 120);
    EXPECT_EQ(popup.maximumWidth(), 120);
    const QRect frame = popup.frameGeometry();
    // The margin is 4 pixels. With bounds ending at x = 999, the frame may reach 995, which puts
    // the left edge of a 120 wide popup at 876 or less.
    EXPECT_LE(frame.right(), bounds.right() - 4);
    EXPECT_LE(frame.bottom(), bounds.bottom() - 4);
    EXPECT_GE(frame.left(), bounds.left() + 4);
}

TEST_F(MainWindowEventFilter, TheRatioPopupDragsByItsHeaderWithAMarginToTheBounds)
{
    showActive();
    auto* popup = new QWidget(window.get(), Qt::Tool | Qt::FramelessWindowHint);
    auto* header = new QWidget(popup);
    header->setObjectName("headerWidget");
    popup->resize(200, 120);
    popup->move(window->mapToGlobal(QPoint(40, 40)));
    popup->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    // Registers the popup as the window's current one by hand, in place of opening it through the
    // interface; the window is its parent and owns it.
    Access::transientPopup(*window) = popup;
    const QRect bounds = Access::popupBounds(*window);

    const QPoint grab = popup->frameGeometry().topLeft() + QPoint(10, 5);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 5), QPointF(grab), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    EXPECT_TRUE(Access::filter(*window, header, &press));
    // The offset is the pointer's distance from the popup's top left corner. Later moves subtract
    // it, so the popup does not jump to the pointer.
    EXPECT_EQ(Access::dragOffset(*window), QPoint(10, 5));

    struct Case {
        QPoint pointer;
        QPoint expected;
    };
    // Target is pointer minus offset, held 8 pixels inside the bounds. For bounds of 1000x700 at
    // the origin, the far bottom right pointer gives 1000 - 200 - 8 = 792 and 700 - 120 - 8 = 572.
    // The centre is expected to need no clamping and shows the plain offset.
    const QList<Case> cases = {
        {bounds.topLeft() - QPoint(500, 500), bounds.topLeft() + QPoint(8, 8)},
        {bounds.bottomRight() + QPoint(500, 500),
         QPoint(bounds.x() + bounds.width() - 200 - 8, bounds.y() + bounds.height() - 120 - 8)},
        {bounds.center(), bounds.center() - QPoint(10, 5)},
    };
    for (const Case& c : cases) {
        // The local position stays at (0, 0) throughout, so the expected places can come from the
        // global position alone. A move carries no button of its own; the held left button is in
        // the button state.
        QMouseEvent move(QEvent::MouseMove, QPointF(0, 0), QPointF(c.pointer), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        EXPECT_TRUE(Access::filter(*window, header, &move));
        EXPECT_EQ(popup->pos(), c.expected);
    }
    // Not the header: nothing is dragged.
    QMouseEvent other(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(grab), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    EXPECT_FALSE(Access::filter(*window, popup, &other));
    Access::closePopup(*window);
}

TEST_F(MainWindowEventFilter, TheVisibleRectIsTheWidgetOnItsScreensAvailableArea)
{
    showActive();
    const QRect available = window->screen()->availableGeometry();
    QWidget* label = form().label_video;
    EXPECT_EQ(Access::visibleGlobalRect(*window, label), QRect(label->mapToGlobal(QPoint(0, 0)), label->size()));
    // Pushes most of the window off the right edge of the screen. The window system may apply the
    // move late or shift it by a frame, so the wait accepts a range and not an exact place.
    window->move(available.right() - 100, available.top() + 10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry().x() > available.right() - 200; }, 2000));
    const QRect visible = Access::popupBounds(*window);
    EXPECT_EQ(visible.right(), available.right());
    // QRect::right() is the last column inside the rectangle, so from right - 100 to right there
    // are 101 columns and not 100.
    EXPECT_LE(visible.width(), 101);
    EXPECT_TRUE(Access::visibleGlobalRect(*window, nullptr).isNull());
}

} // namespace
