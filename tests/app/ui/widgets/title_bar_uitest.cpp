// The frameless window's caption bar on the test X server: what it answers
// the window's hit test, its buttons' signals and painting, its title and look.

#include <gtest/gtest.h>

#include "app/ui/widgets/CustomTitleBar.h"
#include "app/ui/widgets/TitleBarButton.h"

#include <algorithm>

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// A top-level window with the bar across its top, as the main window has it.
struct TitleBarWindow {
    QWidget window;
    // Owned by `window` as its child, so it must not be deleted separately.
    CustomTitleBar* bar;

    // Theme and menus are set before the window is shown. No layout holds the bar, so its geometry
    // is set by hand, and once more after showing because a maximized window no longer has the 900
    // pixels asked for.
    explicit TitleBarWindow(Qt::WindowStates state = Qt::WindowNoState, bool dark = true)
    {
        bar = new CustomTitleBar(&window);
        bar->setDarkTheme(dark);
        bar->menuBar()->addMenu(QStringLiteral("File"));
        bar->menuBar()->addMenu(QStringLiteral("View"));
        window.resize(900, 200);
        bar->setGeometry(0, 0, 900, bar->barHeight());
        window.setWindowState(state);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        bar->setGeometry(0, 0, window.width(), bar->barHeight());
    }

    // Relies on the order in which findChildren lists the buttons: 0 minimizes, 1 maximizes or
    // restores, 2 closes. Changing the order in which the bar creates them changes what these
    // tests click.
    TitleBarButton* button(int index) const
    {
        const auto buttons = bar->findChildren<TitleBarButton*>();
        return buttons.at(index);
    }
    QLabel* label(const char* name) const { return bar->findChild<QLabel*>(QLatin1String(name)); }
};

// RGB32 drops the alpha channel, so pixels can be compared with opaque colours.
QImage grabImage(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The cross is antialiased: its middle is white within a few levels.
bool nearWhite(const QColor& c)
{
    return c.red() >= 240 && c.green() >= 240 && c.blue() >= 240;
}

// Sends the enter event straight to the widget, so the result does not depend on where the test
// server's pointer is. sendEvent delivers at once, and the widget has handled the event on return.
void hover(QWidget* w)
{
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(w, &enter);
}

TEST(CustomTitleBar, HeightsFollowTheNativeControlsModeAndRepeatingAModeDoesNothing)
{
    CustomTitleBar bar;
    // The height is 32 with the bar's own buttons and 28 with native controls; the resize border
    // stays 8 in both modes.
    EXPECT_EQ(bar.barHeight(), 32);
    EXPECT_EQ(bar.height(), 32);
    EXPECT_EQ(bar.resizeBorderWidth(), 8);

    bar.setNativeWindowControls(true);
    EXPECT_EQ(bar.barHeight(), 28);
    EXPECT_EQ(bar.height(), 28);
    EXPECT_EQ(bar.resizeBorderWidth(), 8);
    // isHidden is asked rather than isVisible, because this bar is never shown and isVisible would
    // be false in either mode.
    for (TitleBarButton* button : bar.findChildren<TitleBarButton*>())
        EXPECT_TRUE(button->isHidden());
    EXPECT_TRUE(bar.styleSheet().contains(QLatin1String("rgba(0, 0, 0, 0)")));

    // The same mode again must not apply the style sheets again.
    bar.setStyleSheet(QStringLiteral("CustomTitleBar { background: #123456; }"));
    bar.setNativeWindowControls(true);
    EXPECT_EQ(bar.styleSheet(), QStringLiteral("CustomTitleBar { background: #123456; }"));

    bar.setNativeWindowControls(false);
    EXPECT_EQ(bar.barHeight(), 32);
    EXPECT_EQ(bar.height(), 32);
    for (TitleBarButton* button : bar.findChildren<TitleBarButton*>())
        EXPECT_FALSE(button->isHidden());
}

TEST(CustomTitleBar, CaptionIsEverywhereButTheButtonsMenuAndTrailingActions)
{
    TitleBarWindow w;
    auto* action = new QPushButton(QStringLiteral("Share"));
    w.bar->trailingActionsLayout()->addWidget(action);
    // Lets the pending layout requests run; until then the new button and its neighbours do not
    // have their final geometry.
    QApplication::processEvents();

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(w.bar->isCaptionPoint(w.button(i)->geometry().center()));
    }
    // Kept in a variable because the same point is tested again once the menu bar is hidden.
    const QPoint menuPoint = w.bar->menuBar()->geometry().center();
    EXPECT_FALSE(w.bar->isCaptionPoint(menuPoint));
    // The action's own coordinates are mapped to the bar, since isCaptionPoint expects a point in
    // the bar's system.
    EXPECT_FALSE(w.bar->isCaptionPoint(action->mapTo(w.bar, action->rect().center())));
    // Icon and title are child widgets too, yet they count as caption, so the window can be
    // dragged by them.
    EXPECT_TRUE(w.bar->isCaptionPoint(w.label("titleBarIcon")->geometry().center()));
    EXPECT_TRUE(w.bar->isCaptionPoint(w.label("titleBarTitle")->geometry().center()));
    EXPECT_EQ(w.bar->buttonAreaLeft(), w.button(0)->geometry().left());

    // Title only: the menu bar is hidden and its place drags the window.
    w.bar->setTitleOnly(true);
    QApplication::processEvents();
    EXPECT_TRUE(w.bar->menuBar()->isHidden());
    EXPECT_TRUE(w.bar->isCaptionPoint(menuPoint));
    EXPECT_FALSE(w.bar->isCaptionPoint(w.button(2)->geometry().center()));
    // In this mode the title label covers the whole bar, buttons included, but the buttons keep
    // their clicks, as the check on button 2 shows.
    EXPECT_EQ(w.label("titleBarTitle")->geometry(), w.bar->rect());

    // Native controls: no buttons, so their place drags too.
    delete action;
    // Deleting a widget also takes it out of its layout, so no trailing action is left at the
    // right end to claim the point tested below.
    w.bar->setTitleOnly(false);
    w.bar->setNativeWindowControls(true);
    QApplication::processEvents();
    // With no buttons the area is empty and starts at the right edge. The point below is 20 pixels
    // in from that edge, at half of the 28 pixel height.
    EXPECT_EQ(w.bar->buttonAreaLeft(), w.bar->width());
    EXPECT_TRUE(w.bar->isCaptionPoint(QPoint(w.bar->width() - 20, 14)));
}

TEST(CustomTitleBar, MiddleButtonAsksTheWindowStateAtClickTime)
{
    // `restore` tells which of the two signals the middle button must send for that window state.
    const struct {
        Qt::WindowStates state;
        bool restore;
    } cases[] = {{Qt::WindowNoState, false}, {Qt::WindowMaximized, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.restore);
        TitleBarWindow w(c.state);
        QSignalSpy maximize(w.bar, &CustomTitleBar::maximizeClicked);
        QSignalSpy restore(w.bar, &CustomTitleBar::restoreClicked);
        QSignalSpy minimize(w.bar, &CustomTitleBar::minimizeClicked);
        QSignalSpy close(w.bar, &CustomTitleBar::closeClicked);
        // setMaximized is never called: the stored flag stays false.
        QTest::mouseClick(w.button(1), Qt::LeftButton);
        // Exactly one of the two signals fires for each click, never both.
        EXPECT_EQ(restore.count(), c.restore ? 1 : 0);
        EXPECT_EQ(maximize.count(), c.restore ? 0 : 1);
        QTest::mouseClick(w.button(0), Qt::LeftButton);
        QTest::mouseClick(w.button(2), Qt::LeftButton);
        EXPECT_EQ(minimize.count(), 1);
        EXPECT_EQ(close.count(), 1);
    }
}

// setMaximized changes the glyph the middle button draws. Which signal a click sends comes from
// the window state instead, as the test above shows.
TEST(CustomTitleBar, SetMaximizedSwitchesTheMiddleGlyph)
{
    CustomTitleBar bar;
    TitleBarButton* middle = bar.findChildren<TitleBarButton*>().at(1);
    EXPECT_EQ(middle->kind(), TitleBarButton::Maximize);
    bar.setMaximized(true);
    EXPECT_EQ(middle->kind(), TitleBarButton::Restore);
    bar.setMaximized(false);
    EXPECT_EQ(middle->kind(), TitleBarButton::Maximize);
}

TEST(CustomTitleBar, TitleCarriesTheDefaultInFront)
{
    CustomTitleBar bar;
    auto* title = bar.findChild<QLabel*>(QStringLiteral("titleBarTitle"));
    // An empty title leaves the default alone, without a dangling dash.
    bar.setTitle(QString());
    EXPECT_EQ(title->text(), QStringLiteral("KORVANE Ruro"));
    bar.setTitle(QStringLiteral("A001"));
    EXPECT_EQ(title->text(), QStringLiteral("KORVANE Ruro \u2014 A001"));
}

TEST(CustomTitleBar, ALongNameIsShortenedInItsMiddleAndTheRestStaysWhole)
{
    TitleBarWindow w;
    QLabel* title = w.label("titleBarTitle");
    // The name is 79 characters long: 10 in front, 60 of filling and 9 at the end, so there is
    // plenty to cut in the middle.
    const QString longName = QStringLiteral("A001_C002_") + QString(60, QLatin1Char('x')) + QStringLiteral("_end.krvc");
    struct Case {
        QString name;
        QString tail; // kept whole after the shortened name
        bool shortened;
    };
    // Bracketed tags, and a frame rate after a bar, form the tail that must survive whole; just
    // the name in front of it may be cut. The first name is short enough to fit at both widths and
    // must not get an ellipsis.
    const Case cases[] = {
        {QStringLiteral("clip.krvc [Import]"), QStringLiteral(" [Import]"), false},
        {longName + QStringLiteral(" [Import]"), QStringLiteral(" [Import]"), true},
        {longName + QStringLiteral(" [REV] [Export Queue] [Missing]"), QStringLiteral(" [REV] [Export Queue] [Missing]"),
         true},
        {longName + QStringLiteral(" [Import] | 24.0 fps"), QStringLiteral(" [Import] | 24.0 fps"), true},
    };
    for (const int width : {760, 700}) {
        w.window.resize(width, 200);
        w.bar->setGeometry(0, 0, width, w.bar->barHeight());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name.toStdString() + " at " + std::to_string(width));
            // Set anew at each width, then events are processed so that the label has its final
            // width before its text is read.
            w.bar->setTitle(c.name);
            QCoreApplication::processEvents();
            const QString shown = title->text();
            // The first four characters of the name must survive, so the cut cannot eat the
            // beginning.
            EXPECT_TRUE(shown.startsWith(QStringLiteral("KORVANE Ruro \u2014 ") + c.name.left(4))) << shown.toStdString();
            EXPECT_TRUE(shown.endsWith(c.tail)) << shown.toStdString();
            EXPECT_EQ(shown.contains(QChar(0x2026)), c.shortened) << shown.toStdString();
            // Measured with the label's own font: the shortened text has to fit the label, or it
            // would be clipped on top of the shortening.
            EXPECT_LE(title->fontMetrics().horizontalAdvance(shown), title->contentsRect().width())
                << shown.toStdString();
        }
    }
    // Room again gives the whole name back.
    w.window.resize(1900, 200);
    w.bar->setGeometry(0, 0, 1900, w.bar->barHeight());
    w.bar->setTitle(longName + QStringLiteral(" [Import]"));
    EXPECT_EQ(title->text(), QStringLiteral("KORVANE Ruro \u2014 ") + longName + QStringLiteral(" [Import]"));
}

// The bar's background at an empty spot, and whether its buttons' glyphs
// stand out light on it (dark bar) or dark (light bar).
void expectLook(const TitleBarWindow& w, bool dark)
{
    const char* background = dark ? "#252526" : "#F3F3F3";
    EXPECT_TRUE(w.bar->styleSheet().contains(QLatin1String(background)));
    const QImage image = grabImage(w.bar);
    // Just left of the first button and near the top edge. The ASSERT below makes sure that no
    // menu or action lies there, as its pixels would not be background.
    const QPoint empty(w.button(0)->geometry().left() - 4, 6);
    ASSERT_TRUE(w.bar->isCaptionPoint(empty));
    // QColor::name gives lower-case hex digits, so it is raised to match the spelling above.
    EXPECT_EQ(image.pixelColor(empty).name(QColor::HexRgb).toUpper(), QLatin1String(background));

    const QRect area = w.button(1)->geometry();
    // The button's corner serves as its ground. value() is the largest of the three channels, so
    // one number is enough to tell light from dark.
    const int ground = image.pixelColor(area.topLeft() + QPoint(2, 2)).value();
    int brightest = 0;
    int darkest = 255;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            brightest = std::max(brightest, image.pixelColor(x, y).value());
            darkest = std::min(darkest, image.pixelColor(x, y).value());
        }
    // On a button ground of #252526, value 38, the glyph must have a pixel above 98; on #F3F3F3,
    // value 243, it needs one below 183.
    if (dark)
        EXPECT_GT(brightest - ground, 60);
    else
        EXPECT_GT(ground - darkest, 60);
}

TEST(CustomTitleBar, BackgroundFollowsTheDarkFlag)
{
    // Each theme is taken once as the starting look and once as the result of a switch, so both
    // directions are covered.
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark);
        // Chosen before the bar is first shown, then switched while shown.
        TitleBarWindow w(Qt::WindowNoState, dark);
        expectLook(w, dark);
        w.bar->setDarkTheme(!dark);
        QApplication::processEvents();
        expectLook(w, !dark);
    }
}

TEST(TitleBarButton, CloseButtonHoveredAndPressedColours)
{
    TitleBarWindow w;
    TitleBarButton* close = w.button(2);
    // Taken before the hover, as the picture the button must return to after the pointer leaves.
    const QImage idle = grabImage(close);
    EXPECT_NE(idle.pixelColor(3, 3), QColor(196, 43, 28));

    hover(close);
    QImage image = grabImage(close);
    // Pixel (3, 3) is near the corner, clear of the cross, so it shows the button's background.
    EXPECT_EQ(image.pixelColor(3, 3), QColor(196, 43, 28));
    const int cx = close->width() / 2;
    const int cy = close->height() / 2;
    EXPECT_TRUE(nearWhite(image.pixelColor(cx, cy)));
    // Three pixels down the diagonal is still on the cross, which tells it from a mere dot in the
    // middle.
    EXPECT_TRUE(nearWhite(image.pixelColor(cx + 3, cy + 3)));

    QTest::mousePress(close, Qt::LeftButton, {}, QPoint(cx, cy));
    image = grabImage(close);
    // The button is still hovered here, so the pressed colour has to win over the hover colour.
    EXPECT_EQ(image.pixelColor(3, 3), QColor(232, 72, 56));
    EXPECT_TRUE(nearWhite(image.pixelColor(cx, cy)));
    QTest::mouseRelease(close, Qt::LeftButton, {}, QPoint(cx, cy));

    // Leaving clears the hover.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(close, &leave);
    EXPECT_EQ(grabImage(close).pixelColor(3, 3), idle.pixelColor(3, 3));
}

TEST(CustomTitleBar, IconFallsBackToTheWindowIconThenTheResource)
{
    TitleBarWindow plain;
    // This window was given no icon, so the label's picture has to come from a fallback.
    EXPECT_FALSE(plain.label("titleBarIcon")->pixmap().isNull());

    QPixmap green(32, 32);
    green.fill(QColor(0, 200, 0));
    QWidget window;
    // Set before the bar is created, and the label is read straight after, without showing the
    // window.
    window.setWindowIcon(QIcon(green));
    auto* bar = new CustomTitleBar(&window);
    const QPixmap shown = bar->findChild<QLabel*>(QStringLiteral("titleBarIcon"))->pixmap();
    ASSERT_FALSE(shown.isNull());
    // The logical size is compared, so the check holds at any device pixel ratio: the 32 pixel
    // icon is scaled down to 26. A single colour stays the same when scaled.
    EXPECT_EQ(shown.deviceIndependentSize().toSize(), QSize(26, 26));
    EXPECT_EQ(shown.toImage().pixelColor(13, 13), QColor(0, 200, 0));
}

} // namespace
