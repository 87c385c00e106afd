// The toast notice and the busy progress dialog: one toast at a time, its
// width bound, its place over a moving window and its fades; the busy
// dialog's cancelling, reset and recolouring.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>

#include "app/ui/theme/ThemePalette.h"
#include "app/ui/widgets/BusyProgressDialog.h"
#include "app/ui/widgets/Toast.h"

namespace ui = korvane::app::ui;
namespace theme = korvane::app::ui::theme;

namespace {

// Frameless, so the geometry given is also the outer frame and the tests can compare a toast's
// position with that rectangle directly. Destroying it deletes the widget with all its children.
struct Window {
    std::unique_ptr<QWidget> widget = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    explicit Window(const QRect& geometry)
    {
        widget->setGeometry(geometry);
        widget->show();
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and gtest
        // does not allow that in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    }
};

// deleteLater() only posts an event. Sending those events here completes pending deletions at
// once, so a QPointer can be checked on the next line.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Counts every toast still allocated, visible or not, so a replaced one that was merely hidden
// would show up as a second.
int liveToasts()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<ui::Toast*>(w) != nullptr;
    // allWidgets() lists top-level widgets again; the isWindow() test keeps those from being
    // counted twice and adds only toasts embedded in another widget.
    for (QWidget* w : QApplication::allWidgets())
        n += qobject_cast<ui::Toast*>(w) != nullptr && !w->isWindow();
    return n;
}

// The text of the toast on screen; empty without one.
std::string shownText()
{
    const ui::Toast* toast = ui::Toast::current();
    return toast ? toast->textLabel()->text().toStdString() : std::string();
}

// Holds for a window without a title row. The division rounds down: with an area 800 wide at x 100
// and a toast 201 wide, x is 100 + 599 / 2 = 399.
void expectCentredBelowTop(const ui::Toast* toast, const QRect& area)
{
    EXPECT_EQ(toast->x(), area.left() + (area.width() - toast->width()) / 2);
    EXPECT_EQ(toast->y(), area.top() + 20);
}

} // namespace

TEST(Toast, ANewNoticeReplacesTheOldOneAtOnce)
{
    Window w({100, 100, 1000, 600});
    ui::Toast::showMessage(w.widget.get(), QStringLiteral("Applied to 3 clips."), 2000);
    // A QPointer, because this toast is deleted during the test and the pointer has to turn null
    // instead of dangling.
    QPointer<ui::Toast> first = ui::Toast::current();
    ASSERT_TRUE(first);
    // At about 100 ms the first notice is still within its 120 ms fade, so the replacement happens
    // in the middle of the animation.
    QTest::qWait(100);
    ui::Toast::showMessage(w.widget.get(), QStringLiteral("Preset saved."), 2000);
    // Replacing may delete the old toast directly or hide it until its deferred delete runs.
    // Either is accepted here; after the flush it must be gone.
    EXPECT_TRUE(first.isNull() || !first->isVisible());
    flushDeletes();
    EXPECT_TRUE(first.isNull());
    ASSERT_TRUE(ui::Toast::current());
    EXPECT_EQ(ui::Toast::current()->textLabel()->text(), QStringLiteral("Preset saved."));
    EXPECT_EQ(liveToasts(), 1);
    // current() is shared by the whole process, so a toast left open here would still be there
    // when the next test starts.
    ui::Toast::current()->close();
    flushDeletes();
    EXPECT_EQ(ui::Toast::current(), nullptr);
}

// A lasting notice is not lost to the messages after it: they show below
// it in the same toast, which stays to the notice's end; once it has gone,
// a message stands alone again. Another window's message replaces it.
TEST(Toast, ALastingNoticeKeepsItsLineAboveTheMessagesAfterIt)
{
    Window w({100, 100, 1000, 600});
    const QString notice = QStringLiteral("Not opened, its file system does not answer: b.krvc");
    // The notice outlasts the message on purpose: 1200 ms against 200 ms, which leaves a wide gap
    // to look into.
    ui::Toast::showLastingMessage(w.widget.get(), notice, 1200);
    ui::Toast::showMessage(w.widget.get(), QStringLiteral("Import complete: added 1"), 200);
    ui::Toast* toast = ui::Toast::current();
    ASSERT_TRUE(toast);
    const QString both = notice + QStringLiteral("\nImport complete: added 1");
    EXPECT_EQ(shownText(), both.toStdString());
    const QFontMetrics metrics = toast->textLabel()->fontMetrics();
    // The widest line sets the width, here the notice, and 24 px of horizontal padding are added
    // in total.
    EXPECT_EQ(toast->width(), metrics.horizontalAdvance(notice) + 24);
    EXPECT_GE(toast->sizeHint().height(), 2 * metrics.height());
    // The message's own time is over; the notice's is not.
    QTest::qWait(400);
    ASSERT_TRUE(ui::Toast::current());
    EXPECT_EQ(shownText(), both.toStdString());
    EXPECT_TRUE(ui::Toast::current()->isVisible());
    // The new message takes the place of the earlier one under the notice; it is not appended as a
    // third line.
    ui::Toast::showMessage(w.widget.get(), QStringLiteral("Preset saved."), 2000);
    EXPECT_EQ(shownText(), (notice + QStringLiteral("\nPreset saved.")).toStdString());
    // 400 + 900 ms is past the notice's 1200 ms, although the message shown at 400 ms asked for
    // 2000. The next message must therefore come without the notice's line.
    QTest::qWait(900);
    ui::Toast::showMessage(w.widget.get(), QStringLiteral("Preset saved."), 2000);
    EXPECT_EQ(shownText(), "Preset saved.");

    ui::Toast::showLastingMessage(w.widget.get(), notice, 2000);
    // The notice still has nearly all of its 2000 ms left, so only the change of window can
    // explain that its line is dropped.
    Window other({200, 200, 600, 400});
    ui::Toast::showMessage(other.widget.get(), QStringLiteral("Exported 2 clips."), 2000);
    EXPECT_EQ(shownText(), "Exported 2 clips.");
    ui::Toast::current()->close();
    flushDeletes();
}

// Each line of a long notice is shortened on its own.
TEST(Toast, EachLineIsShortenedToTheBound)
{
    Window w({100, 100, 400, 300});
    // 200 letters are far wider than the bound, while "Saved." fits easily. Shortening the joined
    // text as a whole would have cut off the second line.
    ui::Toast::showLastingMessage(w.widget.get(), QString(200, QLatin1Char('m')), 2000);
    ui::Toast::showMessage(w.widget.get(), QStringLiteral("Saved."), 2000);
    ui::Toast* toast = ui::Toast::current();
    ASSERT_TRUE(toast);
    const QStringList lines = toast->textLabel()->text().split(QLatin1Char('\n'));
    // Fatal, since both lines are indexed below.
    ASSERT_EQ(lines.size(), 2);
    // U+2026 is the single ellipsis character that Qt puts where it cuts a text.
    EXPECT_TRUE(lines[0].endsWith(QChar(0x2026)));
    EXPECT_EQ(lines[1].toStdString(), "Saved.");
    // 85 percent of the 400 px window: 400 * 0.85 = 340.
    EXPECT_EQ(toast->width(), 340);
    toast->close();
    flushDeletes();
}

TEST(Toast, WidthFollowsTheTextUpToEightyFivePercentOfTheWindow)
{
    const QString longText = QString(300, QLatin1Char('m'));
    const QString shortText = QStringLiteral("Saved.");
    struct Case {
        const char* name;
        int parentWidth;
        QString text;
        bool elided;
    };
    // The three branches of the width rule. At 1000 px the bound is 850; at 200 px it would be 170
    // and is raised to the floor of 200, so the toast may be as wide as its window; a short text
    // stays below the bound and sets the width itself.
    const Case cases[] = {
        {"long text, 1000 px window", 1000, longText, true},
        {"long text, narrow window", 200, longText, true},
        {"short text", 1000, shortText, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each case. It is declared inside the loop and the toast is closed
        // before the scope ends, so no toast is carried into the next case.
        Window w({100, 100, c.parentWidth, 300});
        ui::Toast::showMessage(w.widget.get(), c.text, 2000);
        ui::Toast* toast = ui::Toast::current();
        ASSERT_TRUE(toast);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(toast));
        const QLabel* label = toast->textLabel();
        if (c.elided) {
            const int bound = std::max(200, static_cast<int>(c.parentWidth * 0.85));
            EXPECT_EQ(toast->width(), bound);
            EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
            // Less or equal, because cutting happens at whole characters and may leave a few
            // pixels unused inside the 24 px padding.
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), bound - 24);
        } else {
            EXPECT_EQ(toast->width(), label->fontMetrics().horizontalAdvance(c.text) + 24);
            EXPECT_EQ(label->text(), c.text);
        }
        toast->close();
        flushDeletes();
    }
}

TEST(Toast, FollowsItsWindowAndClosesWithIt)
{
    Window w({100, 100, 800, 500});
    ui::Toast::showMessage(w.widget.get(), QStringLiteral("Exported 2 clips."), 4000);
    // Hiding the window deletes the toast later in this test, so a raw pointer could not be
    // checked afterwards.
    QPointer<ui::Toast> toast = ui::Toast::current();
    ASSERT_TRUE(toast);
    expectCentredBelowTop(toast, QRect(100, 100, 800, 500));

    w.widget->move(300, 250);
    // Runs the event loop briefly, so that move and resize events the platform delivers late have
    // reached the toast before its place is checked.
    QTest::qWait(20);
    expectCentredBelowTop(toast, QRect(300, 250, 800, 500));
    // Only the width changes, so y has to stay while x is centred anew over 1200 px.
    w.widget->resize(1200, 500);
    QTest::qWait(20);
    expectCentredBelowTop(toast, QRect(300, 250, 1200, 500));

    // Hiding is enough: the toast must go although 4000 ms were asked for and the window object
    // still exists.
    w.widget->hide();
    flushDeletes();
    EXPECT_TRUE(toast.isNull());
    EXPECT_EQ(ui::Toast::current(), nullptr);
}

// A window with a title row of its own (a title bar, a dialog's header)
// keeps it readable: the notice shows below it, also after a move. A title
// row of a dialog that is the window's child does not count.
TEST(Toast, ShowsBelowItsWindowsTitleRow)
{
    Window w({100, 100, 800, 500});
    auto* row = new QWidget(w.widget.get());
    row->setGeometry(0, 0, 800, 40);
    row->show();
    ui::Toast::markTitleRow(row);
    // Declared after the window, so it is destroyed first and leaves the parent's child list. In
    // the other order the parent would delete an object that lives on the stack.
    QWidget dialog(w.widget.get(), Qt::Dialog);
    auto* dialogRow = new QWidget(&dialog);
    // Much taller than the real 40 px row, so counting it by mistake would push the notice far
    // below the expected y of 148.
    dialogRow->setGeometry(0, 0, 400, 300);
    ui::Toast::markTitleRow(dialogRow);
    dialog.show();
    ui::Toast::showMessage(w.widget.get(), QStringLiteral("Not ready, still opening: a.krvc"), 4000);
    ui::Toast* toast = ui::Toast::current();
    ASSERT_TRUE(toast);
    // Window top 100, row height 40 and a gap of 8 give 148. The usual 20 px inset is not added on
    // top.
    EXPECT_EQ(toast->y(), 100 + 40 + 8);
    w.widget->move(300, 250);
    QTest::qWait(20);
    EXPECT_EQ(toast->y(), 250 + 40 + 8);
    // Without it, the notice keeps its place near the top.
    row->hide();
    // The small move makes the toast work out its place again. With the row hidden, y falls back
    // to 260 + 20 = 280.
    w.widget->move(300, 260);
    QTest::qWait(20);
    expectCentredBelowTop(toast, QRect(300, 260, 800, 500));
    toast->close();
}

TEST(Toast, DeletingItsWindowWhileItShowsTakesItAlong)
{
    // The notice dies inside its window's destructor, when it is no Toast
    // any more; the next notice shows as usual.
    auto w = std::make_unique<Window>(QRect(100, 100, 800, 500));
    ui::Toast::showMessage(w->widget.get(), QStringLiteral("Import complete: added 1"), 4000);
    QPointer<ui::Toast> toast = ui::Toast::current();
    ASSERT_TRUE(toast);
    // No flushDeletes() follows: the toast is destroyed together with its window, so the QPointer
    // must be null and current() cleared as soon as this returns.
    w.reset();
    EXPECT_TRUE(toast.isNull());
    EXPECT_EQ(ui::Toast::current(), nullptr);

    Window next({100, 100, 800, 500});
    ui::Toast::showMessage(next.widget.get(), QStringLiteral("Preset saved."), 2000);
    ASSERT_TRUE(ui::Toast::current());
    ui::Toast::current()->close();
    flushDeletes();
    EXPECT_EQ(ui::Toast::current(), nullptr);
}

TEST(Toast, WithoutAParentSitsOnThePrimaryScreen)
{
    ui::Toast::showMessage(nullptr, QStringLiteral("Queue cleared."), 2000);
    ui::Toast* toast = ui::Toast::current();
    ASSERT_TRUE(toast);
    // The available area leaves out task bars and docks, so the notice does not end up under one.
    expectCentredBelowTop(toast, QGuiApplication::primaryScreen()->availableGeometry());
    toast->close();
    flushDeletes();
}

TEST(Toast, FadesInOverOneHundredTwentyMillisecondsAndIsGoneAfterItsDuration)
{
    Window w({100, 100, 800, 500});
    QElapsedTimer clock;
    // Started before the toast is created, so each measured time includes the setup and can only
    // come out later than the toast's own clock, never earlier.
    clock.start();
    ui::Toast::showMessage(w.widget.get(), QStringLiteral("Copied."), 500);
    QPointer<ui::Toast> toast = ui::Toast::current();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->windowOpacity(), 0.0);

    // -1 means not seen yet. Each time is written once, in the order fully opaque, starting to
    // fade, gone.
    qint64 fullAt = -1;
    qint64 fadingAt = -1;
    qint64 goneAt = -1;
    double last = 0.0;
    // The 3000 ms limit only ends the loop when the toast never goes away; goneAt then stays -1
    // and fails its check.
    while (clock.elapsed() < 3000) {
        QTest::qWait(5);
        flushDeletes();
        // Tested before the opacity is read, because the flush just above may have deleted the
        // toast.
        if (toast.isNull()) {
            goneAt = clock.elapsed();
            break;
        }
        const double opacity = toast->windowOpacity();
        if (fullAt < 0 && opacity >= 1.0)
            fullAt = clock.elapsed();
        // Samples of 0.4, 1.0, 1.0 and 0.8 set fullAt at the second and fadingAt at the fourth.
        // Without the fullAt condition the fade in itself would count as fading out.
        if (fullAt >= 0 && fadingAt < 0 && opacity < 1.0)
            fadingAt = clock.elapsed();
        // Opacity may only rise until it first reaches 1.0; after that the check is off, since the
        // fade out lowers it.
        if (fullAt < 0)
            EXPECT_GE(opacity, last) << "rises while fading in";
        last = opacity;
    }
    ASSERT_GE(fullAt, 0);
    // 120 ms less a tolerance of 10 for timer rounding.
    EXPECT_GE(fullAt, 110);
    EXPECT_GE(fadingAt, 500);
    // The notice stays for its 500 ms and fades after that, so it cannot be gone the moment the
    // duration ends.
    EXPECT_GE(goneAt, 600);
    EXPECT_LT(goneAt, 1500) << "a loaded machine may be late, never early";
    EXPECT_EQ(ui::Toast::current(), nullptr);
}

TEST(BusyProgressDialog, WithCancellingOffEscapeLeavesItOpen)
{
    ui::BusyProgressDialog dialog(nullptr, false);
    QSignalSpy canceled(&dialog, &ui::BusyProgressDialog::canceled);
    dialog.setCancelVisible(false);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_FALSE(dialog.cancel()->isVisible());
    // Escape and close() are two separate ways out of a dialog. Both must be refused, and neither
    // may be reported as a cancel.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    // Gives a queued close the chance to run, so the dialog is not found visible merely because it
    // was checked too early.
    QTest::qWait(10);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(canceled.count(), 0);
}

TEST(BusyProgressDialog, CancelEmitsOnceAndHides)
{
    ui::BusyProgressDialog dialog(nullptr, false);
    QSignalSpy canceled(&dialog, &ui::BusyProgressDialog::canceled);
    dialog.setTitle(QStringLiteral("Importing"));
    dialog.setRange(0, 5);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog.cancel(), Qt::LeftButton);
    // Exactly one: hiding the dialog after the click must not report the cancel a second time.
    EXPECT_EQ(canceled.count(), 1);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(BusyProgressDialog, ResetEmptiesTitleLabelsAndBar)
{
    ui::BusyProgressDialog dialog(nullptr, false);
    dialog.setTitle(QStringLiteral("Adding to queue"));
    dialog.setText(QStringLiteral("clip_0001.krvc"));
    dialog.setRange(0, 5);
    dialog.setValue(5);
    dialog.reset();
    EXPECT_TRUE(dialog.windowTitle().isEmpty());
    EXPECT_TRUE(dialog.titleWidget()->text().isEmpty());
    EXPECT_TRUE(dialog.textWidget()->text().isEmpty());
    // Qt's progress bar marks "no progress yet" with a value one below its minimum, here -1 for
    // the range 0 to 5. Zero would mean a started bar.
    EXPECT_EQ(dialog.progress()->value(), dialog.progress()->minimum() - 1);
}

TEST(BusyProgressDialog, ANewAppearanceRecoloursItAtOnceAndTheBarHasNoText)
{
    ui::BusyProgressDialog dialog(nullptr, false);
    dialog.setTitle(QStringLiteral("Restoring clips"));
    dialog.setText(QStringLiteral("Reading clip 5 of 5"));
    dialog.setRange(0, 5);
    dialog.setValue(5);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QWidget* body = dialog.findChild<QWidget*>(QStringLiteral("bodyWidget"));
    // Near the bottom edge at half width, where only the body's background is expected.
    const QPoint inside(body->width() / 2, body->height() - 4);
    // Going back to light at the end shows that nothing of the dark palette stays behind.
    for (bool dark : {false, true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        dialog.applyTheme(dark);
        const theme::ThemePalette p = theme::currentPalette(dark);
        // grab() renders the widget on the spot, so the new colour is seen without waiting for a
        // paint event. rgb() leaves the alpha value out of the comparison.
        EXPECT_EQ(body->grab().toImage().pixelColor(inside).rgb(), p.PANEL.rgb());
        // A full bar shows only the chunk colour inside its border: no text.
        const QImage bar = dialog.progress()->grab().toImage();
        // Walks the middle row, where a percentage would be drawn, and leaves out 6 px at each end
        // for the border and its corners.
        for (int x = 6; x < bar.width() - 6; ++x)
            EXPECT_EQ(bar.pixelColor(x, bar.height() / 2).rgb(), p.PRIMARY.rgb()) << x;
    }
}
