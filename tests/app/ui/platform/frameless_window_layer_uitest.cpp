// The Linux window layer on a real frameless window under an X server with
// no window manager: the layer moves and resizes the window itself.
#include <QCursor>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include "app/ui/platform/FramelessWindowLayer.h"

namespace kp = korvane::app::ui::platform;

namespace {

struct FramelessFixture {
    QWidget window;
    kp::FramelessWindowLayer* layer = nullptr;

    FramelessFixture()
    {
        // The X pointer is shared with every test program on the server. Left
        // over the window (the screen's centre, say), it sends real enter,
        // leave and motion events whenever another program's window maps or
        // unmaps above it, and those reset the cursor or move a drag between
        // a synthetic event and its check. Parked off the window, it sends
        // none; moving it makes this program run alone.
        QCursor::setPos(1800, 1000);
        window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        window.setMinimumSize(1024, 760);
        window.setGeometry(100, 100, 1100, 800);
        layer = new kp::FramelessWindowLayer(&window);
        layer->setParamsProvider([] {
            kp::HitTestParams p;
            p.hasTitleBar = false;
            return p;
        });
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        layer->attach();
    }
    QWindow* handle() { return window.windowHandle(); }

    // Presses at a point of the window and drags the pointer to a screen
    // position; the release lands there too, wherever the window went.
    void drag(const QPoint& pressAt, const QPoint& globalTarget)
    {
        QTest::mousePress(handle(), Qt::LeftButton, {}, pressAt);
        QTest::mouseMove(handle(), handle()->mapFromGlobal(globalTarget));
        QTest::qWait(50);
        QTest::mouseRelease(handle(), Qt::LeftButton, {}, handle()->mapFromGlobal(globalTarget));
    }
};

} // namespace

TEST(FramelessWindowLayer, CaptionDragMovesTheWindow)
{
    FramelessFixture f;
    const QPoint start = f.window.pos();
    f.drag(QPoint(400, 12), f.window.mapToGlobal(QPoint(460, 42)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.window.pos() == start + QPoint(60, 30); }, 2000))
        << f.window.pos().x() << "," << f.window.pos().y();
    EXPECT_EQ(f.window.size(), QSize(1100, 800));
}

TEST(FramelessWindowLayer, LeftEdgeDragKeepsTheRightEdgeAndTheMinimumWidth)
{
    FramelessFixture f;
    f.window.resize(1024, 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.window.width() == 1024; }, 2000));
    const int right = f.window.geometry().right();
    QSignalSpy started(f.layer, &kp::FramelessWindowLayer::liveResizeStarted);
    QSignalSpy finished(f.layer, &kp::FramelessWindowLayer::liveResizeFinished);

    // Narrower than the minimum: nothing moves.
    QTest::mousePress(f.handle(), Qt::LeftButton, {}, QPoint(3, 400));
    QTest::mouseMove(f.handle(), QPoint(103, 400));
    QTest::qWait(50);
    EXPECT_EQ(f.window.width(), 1024);
    EXPECT_EQ(f.window.geometry().right(), right);
    EXPECT_TRUE(f.layer->liveResizeActive());
    QTest::mouseRelease(f.handle(), Qt::LeftButton, {}, QPoint(103, 400));
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(f.layer->liveResizeActive());

    // Wider: the left edge follows, the right edge stays.
    f.drag(QPoint(3, 400), f.window.mapToGlobal(QPoint(-47, 400)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.window.width() == 1074; }, 2000)) << f.window.width();
    EXPECT_EQ(f.window.geometry().right(), right);
}

TEST(FramelessWindowLayer, BordersShowResizeCursorsAndTheInsideDoesNot)
{
    FramelessFixture f;
    const struct {
        QPoint point;
        Qt::CursorShape shape;
        kp::HitZone zone;
    } cases[] = {
        {{3, 400}, Qt::SizeHorCursor, kp::HitZone::Left},
        {{500, 797}, Qt::SizeVerCursor, kp::HitZone::Bottom},
        {{1097, 797}, Qt::SizeFDiagCursor, kp::HitZone::BottomRight},
        {{500, 400}, Qt::ArrowCursor, kp::HitZone::Client},
    };
    for (const auto& c : cases) {
        QTest::mouseMove(f.handle(), c.point);
        EXPECT_EQ(f.layer->zoneAt(c.point), c.zone);
        EXPECT_EQ(f.window.cursor().shape(), c.shape) << c.point.x() << "," << c.point.y();
    }
}

TEST(FramelessWindowLayer, CaptionDoubleClickAsksForMaximise)
{
    FramelessFixture f;
    QSignalSpy toggle(f.layer, &kp::FramelessWindowLayer::maximizeToggleRequested);
    QTest::mouseDClick(f.handle(), Qt::LeftButton, {}, QPoint(400, 500));
    EXPECT_EQ(toggle.count(), 0);
    QTest::mouseDClick(f.handle(), Qt::LeftButton, {}, QPoint(400, 12));
    EXPECT_EQ(toggle.count(), 1);
}
