// The themed tooltip, the action card, revealing a file in the file manager
// and the self-drawn splitter handle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/ui/theme/ThemePalette.h"
#include "app/ui/widgets/FileExplorerReveal.h"
#include "app/ui/widgets/PopupActionCard.h"
#include "app/ui/widgets/StyledSplitter.h"
#include "app/ui/widgets/StyledTooltip.h"

namespace ui = korvane::app::ui;
namespace theme = korvane::app::ui::theme;

namespace {

// Delivers the event straight to the target, without hit testing, so the local point may lie
// outside it as in a drag. The first button argument is the one that changed, the second the ones
// held afterwards: a move passes none and left, a release left and none.
void sendPopupMouse(QWidget* target, QEvent::Type type, const QPoint& local, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    // The global point is derived from the local one, so code that reads either of them sees the
    // same position.
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

TEST(StyledTooltip, LandsBesideThePointerAndStaysInsideTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint topLeft = area.topLeft() + QPoint(10, 10);
    // Ten pixels inside the corner there is room on the lower right, so the plain offset applies:
    // the tooltip's corner lies 12 px right of the pointer and 18 px below it.
    ui::showStyledTooltip(nullptr, topLeft, QStringLiteral("Toggle false colour"), false);
    QWidget* tip = ui::styledTooltipWindow();
    ASSERT_TRUE(tip);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tip));
    EXPECT_EQ(tip->pos(), topLeft + QPoint(12, 18));

    // At the far corner the same offset would leave the screen, so the position is pulled back to
    // keep 4 px free. With a right edge of 1919 and a tooltip 120 wide, x is 1919 - 120 - 4 =
    // 1795.
    ui::showStyledTooltip(nullptr, area.bottomRight() - QPoint(2, 2), QStringLiteral("Reverse playback"), true);
    EXPECT_EQ(tip->x(), area.right() - tip->sizeHint().width() - 4);
    EXPECT_EQ(tip->y(), area.bottom() - tip->sizeHint().height() - 4);
    EXPECT_EQ(tip->findChild<QLabel*>()->text(), QStringLiteral("Reverse playback"));
    // Body and outline painted in the dark palette.
    const QImage image = tip->grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() / 2, 1).rgb(), theme::currentPalette(true).SURFACE.rgb());

    // An empty text hides the tooltip instead of showing an empty box.
    ui::showStyledTooltip(nullptr, topLeft, QString(), false);
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(ui::styledTooltipWindow(), tip) << "one tooltip, kept for reuse";
}

TEST(PopupActionCard, ButtonReportsItsIndexAndTheCardGoes)
{
    // On the heap and watched by a QPointer, because the card deletes itself once it is used.
    QPointer<ui::PopupActionCard> card =
        new ui::PopupActionCard(false, {QStringLiteral("Open Export"), QStringLiteral("Show in Explorer")});
    QSignalSpy triggered(card.data(), &ui::PopupActionCard::actionTriggered);
    card->showAt(QPoint(300, 300));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card.data()));
    // The card opens 2 px right of the given point and 4 px below it.
    EXPECT_EQ(card->pos(), QPoint(302, 304));
    const auto buttons = card->findChildren<QPushButton*>(QStringLiteral("PopupActionButton"));
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Show in Explorer"));
    // The second button is clicked, so a card that always reported index 0 would fail.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    ASSERT_EQ(triggered.count(), 1);
    EXPECT_EQ(triggered.at(0).at(0).toInt(), 1);
    // The card is deleted through a posted event, so the QPointer turns null only after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(card.isNull());
}

TEST(PopupActionCard, PressOutsideClosesItWithoutAnAction)
{
    QPointer<ui::PopupActionCard> card = new ui::PopupActionCard(true, {QStringLiteral("Show in Explorer")});
    QSignalSpy triggered(card.data(), &ui::PopupActionCard::actionTriggered);
    card->showAt(QPoint(500, 400));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card.data()));
    // A popup also receives presses outside its own area, with local coordinates beyond its edges;
    // (-40, -40) stands for such a press.
    QTest::mouseClick(card.data(), Qt::LeftButton, {}, QPoint(-40, -40));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(card.isNull());
    EXPECT_EQ(triggered.count(), 0);
}

namespace {

// Stands in for the system's file manager and only records what it is asked. It registers itself
// on construction and withdraws on destruction, so it must outlive the calls under test, and two
// at once would displace each other.
struct RecordingReveal : ui::FileRevealBackend {
    bool serviceAnswers = true;
    QList<QUrl> shown;
    QList<QUrl> opened;
    RecordingReveal() { ui::setFileRevealBackend(this); }
    ~RecordingReveal() override { ui::setFileRevealBackend(nullptr); }
    // The request is recorded before the answer is given, so a refused one can be counted too. The
    // answer decides whether the folder is opened instead.
    bool showItems(const QUrl& item) override
    {
        shown << item;
        return serviceAnswers;
    }
    void openFolder(const QUrl& folder) override { opened << folder; }
};

} // namespace

TEST(RevealInFileExplorer, ShowsExistingItemsOrOpensTheirFolderAndIgnoresTheRest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The blank and the # are there on purpose: pasted into a URL unescaped, everything from the #
    // on would be read as a fragment and the file name cut short.
    const QString file = dir.filePath(QStringLiteral("clip 01 #1.mp4"));
    {
        // The inner block closes the file, so it exists on disk when it is revealed.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    RecordingReveal reveal;
    ui::revealInFileExplorer(file);
    ASSERT_EQ(reveal.shown.size(), 1);
    EXPECT_EQ(reveal.shown[0], QUrl::fromLocalFile(file));
    EXPECT_TRUE(reveal.shown[0].toString(QUrl::FullyEncoded).startsWith(QLatin1String("file:///")));
    EXPECT_TRUE(reveal.opened.isEmpty());

    reveal.shown.clear();
    // With the service refusing, it is still asked first, and then the folder that holds the file
    // is opened.
    reveal.serviceAnswers = false;
    ui::revealInFileExplorer(file);
    EXPECT_EQ(reveal.shown.size(), 1);
    ASSERT_EQ(reveal.opened.size(), 1);
    EXPECT_EQ(reveal.opened[0], QUrl::fromLocalFile(dir.path()));

    reveal.shown.clear();
    reveal.opened.clear();
    // An empty path and a missing file must reach neither call, not even the folder fallback,
    // although the missing file's folder exists.
    ui::revealInFileExplorer(QString());
    ui::revealInFileExplorer(dir.filePath(QStringLiteral("missing.mp4")));
    EXPECT_TRUE(reveal.shown.isEmpty());
    EXPECT_TRUE(reveal.opened.isEmpty());
}

namespace {

// The order of the members matters: the splitter takes the window as its parent, so the window has
// to be initialised first. The panes start without a parent and pass to the splitter in
// addWidget(), so destroying the window frees them all.
struct SplitterWindow {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    ui::StyledSplitter* splitter = new ui::StyledSplitter(Qt::Horizontal, window.get());
    QWidget* left = new QWidget;
    QWidget* right = new QWidget;

    SplitterWindow()
    {
        left->setMinimumWidth(120);
        right->setMinimumWidth(120);
        splitter->addWidget(left);
        splitter->addWidget(right);
        splitter->setGeometry(0, 0, 600, 200);
        window->setGeometry(100, 100, 600, 200);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Handle i lies before pane i, and Qt keeps handle 0 hidden, so 1 is the one between the two
    // panes.
    ui::StyledSplitterHandle* handle() const { return static_cast<ui::StyledSplitterHandle*>(splitter->handle(1)); }
    // Renders the handle afresh and reads its centre pixel, which lies on the grip line or, while
    // hovered, on the band.
    QColor middle() const
    {
        const QImage image = handle()->grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }
};

QColor rgb(const char* hex)
{
    return QColor(QString::fromLatin1(hex));
}

} // namespace

TEST(StyledSplitter, HoverBandOnlyWhileThePointerIsOverAnEnabledHandle)
{
    SplitterWindow w;
    ui::StyledSplitterHandle* handle = w.handle();
    EXPECT_EQ(w.splitter->handleWidth(), 1);
    // Taken before any hover, as the reference for the states without a band.
    const QColor grip = w.middle();
    // The same rule by which the handle picks its palette: a window colour with a lightness below
    // 128 counts as dark.
    const QColor focus = theme::currentPalette(handle->palette().color(QPalette::Window).lightness() < 128).FOCUS;

    // Sent by hand, so the result does not depend on where the real pointer happens to be.
    QEnterEvent enter(QPointF(0, 50), QPointF(0, 50), QPointF(handle->mapToGlobal(QPoint(0, 50))));
    QApplication::sendEvent(handle, &enter);
    EXPECT_EQ(w.middle().rgb(), focus.rgb());

    // A drag released outside the handle leaves the grip line.
    sendPopupMouse(handle, QEvent::MouseButtonPress, {0, 50}, Qt::LeftButton, Qt::LeftButton);
    sendPopupMouse(handle, QEvent::MouseMove, {40, 50}, Qt::NoButton, Qt::LeftButton);
    sendPopupMouse(handle, QEvent::MouseButtonRelease, {40, 50}, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(handle->isHovered());
    EXPECT_EQ(w.middle().rgb(), grip.rgb());

    // One released on the handle keeps the band.
    QApplication::sendEvent(handle, &enter);
    sendPopupMouse(handle, QEvent::MouseButtonPress, {0, 50}, Qt::LeftButton, Qt::LeftButton);
    sendPopupMouse(handle, QEvent::MouseButtonRelease, {0, 50}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(handle->isHovered());

    // The handle is still hovered at this point, so disabling has to win over that state and over
    // the new enter event.
    w.splitter->setEnabled(false);
    QApplication::sendEvent(handle, &enter);
    EXPECT_EQ(w.middle().rgb(), grip.rgb()) << "a disabled splitter shows no band";
}

TEST(StyledSplitter, GripFollowsThePaletteLightness)
{
    SplitterWindow w;
    QPalette palette = w.handle()->palette();
    // This colour has a lightness of about 245, the dark one below about 37, so they lie well to
    // either side of the limit of 128.
    palette.setColor(QPalette::Window, rgb("#F4F5F7"));
    w.handle()->setPalette(palette);
    EXPECT_EQ(w.middle().rgb(), rgb("#C9C9C9").rgb());
    palette.setColor(QPalette::Window, rgb("#252526"));
    w.handle()->setPalette(palette);
    EXPECT_EQ(w.middle().rgb(), rgb("#4A4A4A").rgb());
}

TEST(StyledSplitter, ChildrenCannotBeCollapsedByDragging)
{
    SplitterWindow w;
    EXPECT_FALSE(w.splitter->childrenCollapsible());
    ui::StyledSplitterHandle* handle = w.handle();
    const int x = handle->x();
    sendPopupMouse(handle, QEvent::MouseButtonPress, {0, 50}, Qt::LeftButton, Qt::LeftButton);
    // The point is relative to the handle: x + (-x - 200) is 200 px left of the splitter. A
    // collapsible pane would snap to zero there, while this one stops at its minimum width of 120.
    sendPopupMouse(handle, QEvent::MouseMove, {-x - 200, 50}, Qt::NoButton, Qt::LeftButton);
    sendPopupMouse(handle, QEvent::MouseButtonRelease, {-x - 200, 50}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(w.left->width(), 120);
    EXPECT_GT(w.splitter->sizes().at(0), 0);
}

// The hairline handle is grabbed over its line and the pixels after it; the
// last pixels of the pane before it (where a list's scroll bar lies) take the
// mouse themselves.
TEST(StyledSplitter, ThePaneBeforeTheHandleKeepsItsEdgeForTheMouse)
{
    SplitterWindow w;
    ui::StyledSplitterHandle* handle = w.handle();
    const int edge = w.left->geometry().right();
    // Fatal, because without the overlap the loop below would pass without proving anything.
    ASSERT_LT(handle->x(), edge) << "the handle is widened over the left pane";
    // The last four columns of the pane lie under the widened handle, yet the child found there
    // must be the pane.
    for (int x = edge - 3; x <= edge; ++x)
        EXPECT_EQ(w.splitter->childAt(x, 50), w.left) << "x " << x;
    // The line is 1 px wide and directly before the right pane. Two pixels further on, already
    // over that pane, the handle must still be the one found.
    const int line = w.right->x() - 1;
    EXPECT_EQ(w.splitter->childAt(line, 50), handle);
    EXPECT_EQ(w.splitter->childAt(line + 2, 50), handle);
}
