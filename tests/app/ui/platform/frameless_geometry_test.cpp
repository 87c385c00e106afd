// The pure rules of the frameless window: hit zones, the minimum size of an
// edge drag, rounded menu corners and the placement of a restored window.
#include <gtest/gtest.h>

#include "app/ui/platform/FramelessHitTest.h"
#include "app/ui/platform/WindowPlacement.h"

namespace kp = korvane::app::ui::platform;
using kp::HitZone;

namespace {

// Only the ratio, the maximised flag and the client size are set here; the other fields keep the
// struct's own defaults, so the expected bands in the tests below depend on those defaults. The
// client size is in physical pixels, like the points that are tested.
kp::HitTestParams params(double ratio, bool maximized, QSize client = QSize(1500, 900))
{
    kp::HitTestParams p;
    p.client = client;
    p.devicePixelRatio = ratio;
    p.maximized = maximized;
    return p;
}

} // namespace

// Zone edges are half-open. The border covers 0 to 11, so 12 is already inside; on the far sides
// it starts at 1500 - 12 = 1488 and 900 - 12 = 888. The caption band is measured from the window's
// top, not from below the border, so it ends at 47.
TEST(FramelessHitTest, ZonesAtOneAndAHalfDevicePixelRatio)
{
    // Border 12 physical pixels, caption band 48 (32 logical).
    const struct {
        QPoint point;
        HitZone zone;
    } cases[] = {
        {{0, 0}, HitZone::TopLeft},         {{11, 11}, HitZone::TopLeft},    {{12, 11}, HitZone::Top},
        {{1488, 5}, HitZone::TopRight},     {{1487, 5}, HitZone::Top},       {{5, 888}, HitZone::BottomLeft},
        {{1499, 899}, HitZone::BottomRight}, {{11, 400}, HitZone::Left},     {{12, 400}, HitZone::Client},
        {{1488, 400}, HitZone::Right},      {{600, 888}, HitZone::Bottom},   {{600, 12}, HitZone::Caption},
        {{600, 47}, HitZone::Caption},      {{600, 48}, HitZone::Client},    {{-1, 5}, HitZone::Outside},
        {{1500, 5}, HitZone::Outside},      {{5, 900}, HitZone::Outside},
    };
    const kp::HitTestParams p = params(1.5, false);
    for (const auto& c : cases)
        EXPECT_EQ(kp::hitTest(c.point, p), c.zone) << c.point.x() << "," << c.point.y();
}

TEST(FramelessHitTest, MaximisedWindowHasNoBordersAndACaptionBandFromTwelve)
{
    // The band keeps its height of 48 but is shifted down by 12, so it covers 12 to 59. The strip
    // above it and the former left border count as Client.
    const kp::HitTestParams p = params(1.5, true);
    EXPECT_EQ(kp::hitTest({0, 0}, p), HitZone::Client);
    EXPECT_EQ(kp::hitTest({0, 400}, p), HitZone::Client);
    EXPECT_EQ(kp::hitTest({600, 11}, p), HitZone::Client);
    EXPECT_EQ(kp::hitTest({600, 12}, p), HitZone::Caption);
    EXPECT_EQ(kp::hitTest({600, 59}, p), HitZone::Caption);
    EXPECT_EQ(kp::hitTest({600, 60}, p), HitZone::Client);
    // In full view the band starts at the top; a disabled layer has nothing.
    kp::HitTestParams full = p;
    full.fullView = true;
    EXPECT_EQ(kp::hitTest({600, 0}, full), HitZone::Caption);
    full.enabled = false;
    EXPECT_EQ(kp::hitTest({600, 0}, full), HitZone::Client);
    EXPECT_EQ(kp::hitTest({0, 0}, full), HitZone::Client);
}

TEST(FramelessHitTest, CornerWinsOverTheTitleBarAndRejectedCaptionPointsStayClient)
{
    kp::HitTestParams p = params(1.0, false);
    QPoint asked(-1, -1);
    // The callback records the point it receives, so the test can check the coordinates handed
    // over as well as the resulting zone.
    p.isCaptionPoint = [&](const QPoint& logical) {
        asked = logical;
        return logical.x() >= 100; // a menu bar over the first 100 pixels
    };
    // At ratio 1 the corner is 8 by 8 pixels. All 64 points lie at x below 100, where the callback
    // would refuse them, and still give TopLeft.
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            EXPECT_EQ(kp::hitTest({x, y}, p), HitZone::TopLeft) << x << "," << y;
    EXPECT_EQ(kp::hitTest({50, 20}, p), HitZone::Client);
    EXPECT_EQ(asked, QPoint(50, 20));
    EXPECT_EQ(kp::hitTest({150, 20}, p), HitZone::Caption);

    // Maximised at 1.5: the point handed to the title bar is in its own
    // logical coordinates (band top removed, halves rounded away from zero).
    kp::HitTestParams m = params(1.5, true);
    // The copied callback still refers to the same local variable, so the check below reads the
    // point from this second setup. For (301, 27), 301 / 1.5 = 200.67 gives 201, and (27 - 12) /
    // 1.5 gives 10.
    m.isCaptionPoint = p.isCaptionPoint;
    EXPECT_EQ(kp::hitTest({301, 27}, m), HitZone::Caption);
    EXPECT_EQ(asked, QPoint(201, 10));
}

TEST(FramelessHitTest, WithoutTitleBarTheCaptionIs32PhysicalPixels)
{
    // The border scales with the ratio, 8 x 2 = 16 pixels, while the fallback caption does not: it
    // ends at 32, not 64. That leaves rows 16 to 31 for it.
    kp::HitTestParams p = params(2.0, false);
    p.hasTitleBar = false;
    p.titleBarHeight = 0;
    EXPECT_EQ(kp::hitTest({600, 16}, p), HitZone::Caption);
    EXPECT_EQ(kp::hitTest({600, 31}, p), HitZone::Caption);
    EXPECT_EQ(kp::hitTest({600, 32}, p), HitZone::Client);
    EXPECT_EQ(kp::hitTest({15, 400}, p), HitZone::Left);
    EXPECT_EQ(kp::hitTest({16, 400}, p), HitZone::Client);
}

TEST(FramelessHitTest, EdgeDragsKeepTheMinimumOnTheDraggedSide)
{
    // The side opposite the dragged one is the anchor. In the first case the right end is 300 +
    // 900 = 1200, so x becomes 1200 - 1024 = 176; in the top-left case the bottom end is 800, so y
    // becomes 800 - 760 = 40.
    const QSize minimum(1024, 760);
    const struct {
        QRect rect;
        Qt::Edges edges;
        QRect expected;
        bool changed;
    } cases[] = {
        {QRect(300, 100, 900, 800), Qt::LeftEdge, QRect(176, 100, 1024, 800), true},
        {QRect(300, 100, 900, 800), Qt::RightEdge, QRect(300, 100, 1024, 800), true},
        {QRect(300, 100, 1100, 700), Qt::TopEdge | Qt::LeftEdge, QRect(300, 40, 1100, 760), true},
        {QRect(300, 100, 1100, 700), Qt::BottomEdge, QRect(300, 100, 1100, 760), true},
        {QRect(300, 100, 1100, 800), Qt::LeftEdge, QRect(300, 100, 1100, 800), false},
        // A top drag says nothing about the width.
        {QRect(300, 100, 900, 800), Qt::TopEdge, QRect(300, 100, 900, 800), false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so the check fails if the function leaves
        // the flag unwritten.
        bool changed = !c.changed;
        EXPECT_EQ(kp::enforceMinimumOnDrag(c.rect, c.edges, minimum, &changed), c.expected);
        EXPECT_EQ(changed, c.changed);
    }
    // A manual left-edge drag of a window at its minimum width: the right
    // edge stays where it was.
    const QRect start(200, 100, 1024, 800);
    const QRect dragged = kp::resizedByDrag(start, Qt::LeftEdge, QPoint(150, 0), minimum);
    EXPECT_EQ(dragged.width(), 1024);
    // The ends are compared as x plus width because QRect::right() is one less than that for
    // historical reasons.
    EXPECT_EQ(dragged.x() + dragged.width(), start.x() + start.width());
    const QRect wider = kp::resizedByDrag(start, Qt::LeftEdge, QPoint(-50, 0), minimum);
    EXPECT_EQ(wider, QRect(150, 100, 1074, 800));
}

TEST(FramelessHitTest, ZonesMapToEdgesAndCursors)
{
    EXPECT_EQ(kp::edgesOf(HitZone::TopLeft), Qt::TopEdge | Qt::LeftEdge);
    EXPECT_EQ(kp::edgesOf(HitZone::BottomRight), Qt::BottomEdge | Qt::RightEdge);
    EXPECT_EQ(kp::edgesOf(HitZone::Caption), Qt::Edges());
    EXPECT_EQ(kp::cursorFor(HitZone::Left), Qt::SizeHorCursor);
    EXPECT_EQ(kp::cursorFor(HitZone::Bottom), Qt::SizeVerCursor);
    // SizeFDiag runs from top left to bottom right, SizeBDiag along the other diagonal.
    EXPECT_EQ(kp::cursorFor(HitZone::TopLeft), Qt::SizeFDiagCursor);
    EXPECT_EQ(kp::cursorFor(HitZone::TopRight), Qt::SizeBDiagCursor);
}

TEST(FramelessHitTest, MenuCornerEllipse)
{
    // Each expected value is 16 times the ratio plus one: 16 x 1.25 = 20, plus 1 gives 21.
    EXPECT_EQ(kp::menuCornerEllipse(1.0), 17);
    EXPECT_EQ(kp::menuCornerEllipse(1.5), 25);
    EXPECT_EQ(kp::menuCornerEllipse(1.25), 21);
    EXPECT_EQ(kp::menuCornerEllipse(2.0), 33);
}

TEST(WindowPlacement, FirstRunSizeFollowsTheWorkArea)
{
    // The size is 85 percent of the work area, centred: 1920 x 0.85 = 1632, and (1920 - 1632) / 2
    // = 144. On the 1100 by 700 area 85 percent would be 935 wide, so the width is raised to 1024,
    // and the height stops at the area's 700. The last case shows that the area's own origin is
    // added.
    const struct {
        QRect available;
        QRect expected;
    } cases[] = {
        {QRect(0, 0, 1920, 1040), QRect(144, 78, 1632, 884)},
        {QRect(0, 0, 1100, 700), QRect(38, 0, 1024, 700)},
        {QRect(0, 0, 1920, 1080), QRect(144, 81, 1632, 918)},
        {QRect(1920, 40, 2560, 1400), QRect(1920 + 192, 40 + 105, 2176, 1190)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kp::firstRunGeometry(c.available), c.expected);
}

TEST(WindowPlacement, RestoredFrameOffEveryScreenComesBackToThePrimary)
{
    const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const QRect primaryAvailable(0, 0, 1920, 1040);

    // The frame's centre, near (2400, 400), lies on the second screen, which picks index 1.
    const kp::RestoredPlacement onSecond = kp::placeRestoredGeometry(QRect(2000, 100, 800, 600), screens, primaryAvailable);
    EXPECT_EQ(onSecond.screenIndex, 1);
    EXPECT_FALSE(onSecond.movedToPrimary);

    // Centre off both, but the frame still meets the first.
    const kp::RestoredPlacement overlapping =
        kp::placeRestoredGeometry(QRect(-700, 100, 800, 600), screens, primaryAvailable);
    // The centre is near x = -300, but the frame reaches to x = 100 and so overlaps the first
    // screen. That is enough to keep the geometry unchanged.
    EXPECT_EQ(overlapping.screenIndex, 0);
    EXPECT_EQ(overlapping.geometry, QRect(-700, 100, 800, 600));

    // A monitor that is gone.
    const kp::RestoredPlacement gone = kp::placeRestoredGeometry(QRect(4000, 200, 1200, 800), screens, primaryAvailable);
    EXPECT_TRUE(gone.movedToPrimary);
    // A frame that meets no screen reports -1 even though it is moved to the primary; check
    // movedToPrimary before using the index. The size is kept and only the position changes.
    EXPECT_EQ(gone.screenIndex, -1);
    EXPECT_EQ(gone.geometry.size(), QSize(1200, 800));
    EXPECT_EQ(gone.geometry.center(), primaryAvailable.center());
}

TEST(WindowPlacement, NearFullScreenAndPushInside)
{
    const QRect available(0, 0, 1920, 1040);
    // The limit is 98 percent of either side: 1920 x 0.98 = 1881.6 and 1040 x 0.98 = 1019.2. One
    // side over its limit is enough.
    EXPECT_FALSE(kp::exceedsAvailableArea(QSize(1881, 1019), available));
    EXPECT_TRUE(kp::exceedsAvailableArea(QSize(1882, 800), available));
    EXPECT_TRUE(kp::exceedsAvailableArea(QSize(800, 1020), available));

    // The far corner is pulled in first: 1920 - 800 = 1120 and 1040 - 600 = 440.
    EXPECT_EQ(kp::pushInside(QRect(1500, 900, 800, 600), available), QRect(1120, 440, 800, 600));
    EXPECT_EQ(kp::pushInside(QRect(-20, -5, 800, 600), available), QRect(0, 0, 800, 600));
    // Larger than the area: the top-left corner wins.
    EXPECT_EQ(kp::pushInside(QRect(300, 300, 2400, 1200), available).topLeft(), QPoint(0, 0));
    // Plain centring would give x = (1920 - 2400) / 2 = -240; the result is held at the area's
    // top-left corner instead.
    EXPECT_EQ(kp::centredIn(QRect(0, 0, 2400, 1200), available).topLeft(), QPoint(0, 0));
    EXPECT_EQ(kp::centredIn(QRect(0, 0, 1000, 600), available), QRect(460, 220, 1000, 600));
}
