// Preview arithmetic: image rectangle, clamped view, zoom around a point,
// the navigator's size and motion, and the presented frame rate.
#include "app/ui/view/FrameRateMeter.h"
#include "app/ui/view/NavigatorMotion.h"
#include "app/ui/view/PreviewGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace korvane::app::ui;

namespace {

constexpr float kAspect169 = 1920.0f / 1080.0f;

TEST(PreviewImageRect, FitFillStretchAndOverride)
{
    // 16:9 in a 4:3 framebuffer.
    const int fitH = static_cast<int>(std::ceil(640.0f / kAspect169));
    EXPECT_NEAR(fitH, 360, 1);
    EXPECT_EQ(previewImageRect(640, 480, 1920, 1080, true, false, 0.0), QRect(0, (480 - fitH) / 2, 640, fitH));
    EXPECT_EQ(previewImageRect(640, 480, 1920, 1080, false, true, 0.0), QRect(-107, 0, 854, 480));
    // Fill wins over fit.
    EXPECT_EQ(previewImageRect(640, 480, 1920, 1080, true, true, 0.0), QRect(-107, 0, 854, 480));
    // An override of 2:1 letterboxes at 2:1.
    EXPECT_EQ(previewImageRect(640, 480, 1920, 1080, true, false, 2.0), QRect(0, 80, 640, 320));
    // 4:3 in a 16:9 framebuffer: pillarbox with fit, crop top and bottom with fill.
    EXPECT_EQ(previewImageRect(1280, 720, 640, 480, true, false, 0.0), QRect(160, 0, 960, 720));
    EXPECT_EQ(previewImageRect(1280, 720, 640, 480, false, true, 0.0), QRect(0, -120, 1280, 960));
    // Stretched: both off, or no video size.
    EXPECT_EQ(previewImageRect(640, 480, 1920, 1080, false, false, 2.0), QRect(0, 0, 640, 480));
    EXPECT_EQ(previewImageRect(640, 480, 0, 1080, true, false, 0.0), QRect(0, 0, 640, 480));
    // A surface that rounds a little short of the image's aspect is covered
    // whole; wider bars are kept.
    const struct {
        int fbW, fbH, videoW, videoH;
        QRect rect;
    } rounding[] = {
        {269, 480, 1080, 1920, QRect(0, 0, 269, 480)},   // portrait, surface a pixel narrower than its mat
        {403, 720, 1080, 1920, QRect(0, 0, 403, 720)},   // the same at 1.5x: three pixels short
        {637, 360, 1920, 1080, QRect(0, 0, 637, 360)},   // landscape, a pixel short
        {640, 357, 1920, 1080, QRect(2, 0, 635, 357)},   // five pixels of pillarbox stay
        {266, 480, 1080, 1920, QRect(0, 3, 266, 473)},   // seven pixels of letterbox stay
    };
    for (const auto& c : rounding)
        EXPECT_EQ(previewImageRect(c.fbW, c.fbH, c.videoW, c.videoH, true, false, 0.0), c.rect)
            << c.fbW << "x" << c.fbH;
}

TEST(PreviewView, ClampedTransform)
{
    const struct {
        float scale;
        QPointF offset;
        float outScale;
        QPointF outOffset;
    } cases[] = {
        {20.0f, {0, 0}, 10.0f, {0, 0}},
        {NAN, {0.5, 0.5}, 1.0f, {0, 0}},
        {2.0f, {NAN, 0.5}, 2.0f, {0, 0}},
        {2.0f, {5, -5}, 2.0f, {1, -1}},
        {0.5f, {0.3, 0.3}, 1.0f, {0, 0}},
        {1.000005f, {0.3, 0}, 1.000005f, {0, 0}},
        {3.0f, {1.5, -2.5}, 3.0f, {1.5, -2}},
    };
    for (const auto& c : cases) {
        const ViewTransform v = clampViewTransform(c.scale, c.offset, 10.0f);
        EXPECT_FLOAT_EQ(v.scale, c.outScale) << c.scale;
        EXPECT_FLOAT_EQ(v.offset.x(), c.outOffset.x()) << c.scale;
        EXPECT_FLOAT_EQ(v.offset.y(), c.outOffset.y()) << c.scale;
    }
    EXPECT_FALSE(scaleDiffers(1.0f, 1.0f + 1e-7f));
    EXPECT_TRUE(scaleDiffers(1.0f, 1.00001f));
    EXPECT_FALSE(offsetDiffers({0.5, 0.5}, {0.5 + 1e-7, 0.5 - 1e-7}));
    EXPECT_TRUE(offsetDiffers({0.5, 0.5}, {0.5, 0.50001}));
}

TEST(PreviewView, WheelStepsAndZoomAroundTheCursor)
{
    EXPECT_DOUBLE_EQ(wheelZoomSteps({0, 0}, {0, 120}), 1.0);
    EXPECT_DOUBLE_EQ(wheelZoomSteps({0, 40}, {0, 120}), 1.0); // pixel delta first
    EXPECT_DOUBLE_EQ(wheelZoomSteps({0, 20}, {0, 0}), 0.5);
    EXPECT_DOUBLE_EQ(wheelZoomSteps({0, 0}, {0, -240}), -2.0);
    EXPECT_DOUBLE_EQ(wheelZoomSteps({0, 0}, {0, 0}), 0.0);

    // Image rectangle of 640 x 360 at y 60 in a 480-pixel-high window.
    const QRect rect(0, 60, 640, 360);
    EXPECT_EQ(zoomAnchor({320, 240}, 1.0, rect, 480), QPointF(0, 0));
    EXPECT_EQ(zoomAnchor({640, 240}, 1.0, rect, 480), QPointF(1, 0));
    EXPECT_EQ(zoomAnchor({700, 10}, 1.0, rect, 480), QPointF(1, 1)); // clamped into the image
    EXPECT_EQ(zoomAnchor({160, 120}, 2.0, rect, 480), QPointF(0, 0)); // logical x device pixel ratio

    ViewTransform v = zoomAround(ViewTransform{}, 1.25f, {0, 0}, 10.0f);
    EXPECT_FLOAT_EQ(v.scale, 1.25f);
    EXPECT_EQ(v.offset, QPointF(0, 0));
    // At the right edge the edge stays put: the largest leftward shift.
    v = ViewTransform{};
    for (int i = 0; i < 5; ++i) {
        v = zoomAround(v, v.scale * 1.25f, {1, 0}, 10.0f);
        EXPECT_NEAR(v.offset.x(), -(v.scale - 1.0f), 1e-5) << "step " << i;
    }
    // The point under the cursor keeps its place: p' = s' p + o' equals s p + o.
    const ViewTransform from{2.0f, {0.3, -0.2}};
    const QPointF anchor(0.4, 0.5);
    const ViewTransform to = zoomAround(from, 2.5f, anchor, 10.0f);
    const QPointF imagePoint = (anchor - from.offset) / from.scale;
    EXPECT_NEAR(to.scale * imagePoint.x() + to.offset.x(), anchor.x(), 1e-5);
    EXPECT_NEAR(to.scale * imagePoint.y() + to.offset.y(), anchor.y(), 1e-5);
    // Back to 1: offset reset.
    const ViewTransform back = zoomAround(from, 0.5f, anchor, 10.0f);
    EXPECT_EQ(back.scale, 1.0f);
    EXPECT_EQ(back.offset, QPointF(0, 0));
}

TEST(PreviewView, LogicalRectAndVisiblePart)
{
    EXPECT_EQ(logicalRect(QRect(0, 60, 640, 360), 1.0, 480), QRectF(0, 60, 640, 360));
    EXPECT_EQ(logicalRect(QRect(0, 0, 640, 100), 2.0, 240), QRectF(0, 190, 320, 50));

    EXPECT_EQ(visibleImagePart(ViewTransform{}), QRectF(0, 0, 1, 1));
    EXPECT_EQ(visibleImagePart(ViewTransform{2.0f, {0, 0}}), QRectF(0.25, 0.25, 0.5, 0.5));
    // Image moved right and up: its left and bottom halves are on screen.
    EXPECT_EQ(visibleImagePart(ViewTransform{2.0f, {1, 1}}), QRectF(0, 0.5, 0.5, 0.5));
}

TEST(Navigator, SizeMarginAndVisualScale)
{
    const struct {
        int a, b;
        double dpr;
        QSize size;
        int margin;
        double q;
    } cases[] = {
        {1920, 1080, 1.0, {303, 194}, 12, 1.0}, // the 18 % minimum applies
        {400, 300, 1.0, {128, 82}, 12, 0.65},   // 32 % of the width
        {100, 50, 1.0, {25, 16}, 4, 0.65},      // height-limited; margin floor
        {3840, 2160, 2.0, {606, 388}, 24, 1.0},
        {3, 3, 1.0, {2, 2}, 4, 0.65},
    };
    for (const auto& c : cases) {
        const NavigatorLayout l = navigatorLayout(c.a, c.b, c.dpr);
        EXPECT_EQ(l.size, c.size) << c.a << "x" << c.b;
        EXPECT_EQ(l.margin, c.margin) << c.a << "x" << c.b;
        EXPECT_DOUBLE_EQ(l.visualScale, c.q) << c.a << "x" << c.b;
    }
    EXPECT_TRUE(navigatorLayout(0, 100, 1.0).size.isEmpty());

    const QRect box(10, 20, 100, 50);
    EXPECT_EQ(clampIntoBox({0, 0}, {20, 10}, box, 5), QPoint(15, 25));
    EXPECT_EQ(clampIntoBox({500, 500}, {20, 10}, box, 5), QPoint(85, 55));
    EXPECT_EQ(clampIntoBox({0, 0}, {120, 60}, box, 5), QPoint(0, 15)); // centred where it cannot fit
}

struct FakeClock {
    std::shared_ptr<PreviewClock> clock = std::make_shared<PreviewClock>();
    qint64 now = 1000;
    FakeClock()
    {
        *clock = [this] { return now; };
    }
};

TEST(Navigator, MovesAwayFromTheCursorAndBack)
{
    FakeClock t;
    NavigatorMotion nav(t.clock);
    const QRect box(0, 0, 1920, 1080);
    const QSize size(303, 194), fb(1920, 1080);
    const QPoint home(1605, 12), top(1605, 874);
    EXPECT_EQ(nav.update(box, size, 12, false, fb), home);

    // Near home: an eased move to the top right over 180 ms.
    EXPECT_EQ(nav.update(box, size, 12, true, fb), home);
    t.now += 45; // t = 0.25: e = 0.15625
    EXPECT_EQ(nav.update(box, size, 12, true, fb), QPoint(1605, 12 + static_cast<int>(std::lround(862 * 0.15625))));
    t.now += 45; // halfway
    EXPECT_EQ(nav.update(box, size, 12, true, fb), QPoint(1605, 443));
    t.now += 90;
    EXPECT_EQ(nav.update(box, size, 12, true, fb), top);

    // Leaving the zone 200 ms after the move started: held until 250 ms.
    t.now += 20;
    EXPECT_EQ(nav.update(box, size, 12, false, fb), top);
    t.now += 49;
    EXPECT_EQ(nav.update(box, size, 12, false, fb), top);
    EXPECT_EQ(nav.target(), top);
    t.now += 1; // 250 ms after the first move: the move back starts now
    EXPECT_EQ(nav.update(box, size, 12, false, fb), top);
    EXPECT_EQ(nav.target(), home);
    t.now += 180;
    EXPECT_EQ(nav.update(box, size, 12, false, fb), home);

    // A resize snaps to the new place without animation.
    t.now += 1000;
    const QRect smaller(0, 0, 1280, 720);
    EXPECT_EQ(nav.update(smaller, size, 12, true, QSize(1280, 720)), QPoint(1280 - 12 - 303, 720 - 12 - 194));
    EXPECT_FALSE(nav.animating());
}

TEST(FrameRate, ReportsEachHalfSecondWindow)
{
    FakeClock t;
    FrameRateMeter meter(t.clock);
    std::vector<double> rates;
    std::vector<qint64> logs;
    const qint64 start = t.now;
    meter.onPaint(false, 100); // paused: the counter is taken as the base
    for (qint64 ms = 0; ms <= 2000; ms += 10) {
        t.now = start + ms;
        const FrameRateMeter::Result r = meter.onPaint(true, 100 + static_cast<uint64_t>(ms * 24 / 1000));
        if (r.windowDone)
            rates.push_back(r.fps);
        if (r.logDue)
            logs.push_back(ms);
    }
    EXPECT_EQ(rates, (std::vector<double>{24.0, 24.0, 24.0, 24.0}));
    EXPECT_EQ(logs, (std::vector<qint64>{1000, 2000}));

    // After a pause the next log line comes a second after playback resumes.
    t.now += 300;
    meter.onPaint(false, 200);
    logs.clear();
    const qint64 resumed = t.now + 50;
    for (qint64 ms = 0; ms <= 1500; ms += 10) {
        t.now = resumed + ms;
        if (meter.onPaint(true, 200 + static_cast<uint64_t>(ms / 40)).logDue)
            logs.push_back(ms);
    }
    ASSERT_FALSE(logs.empty());
    EXPECT_GE(logs.front(), 1000);
}

TEST(FrameRate, LowerCounterAddsNothing)
{
    FakeClock t;
    FrameRateMeter meter(t.clock);
    meter.onPaint(false, 500);
    meter.onPaint(true, 500);
    t.now += 100;
    meter.onPaint(true, 505);
    t.now += 100;
    meter.onPaint(true, 3); // the engine started over
    t.now += 300;
    const FrameRateMeter::Result r = meter.onPaint(true, 8);
    ASSERT_TRUE(r.windowDone);
    EXPECT_DOUBLE_EQ(r.fps, 10 * 1000.0 / 500);
}

} // namespace
