// The preview window on the test X server: what it draws (letterbox, false
// colour, navigator), what it logs, how input changes the view, the scope
// records it emits and the presented frame rate.
#include "ViewFakes.h"

#include "core/isp/ScopeCompute.h"
#include "support/EnvScope.h"
#include "support/LogCheck.h"

#include <QCursor>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QWheelEvent>

#include <cmath>

using namespace korvane;
using namespace korvane::app::ui;
using korvane::test::LogCheck;
using korvane::test::PreviewFixture;
using Access = korvane::app::ui::GLViewWindowTestAccess;
using EngineAccess = korvane::core::PlayerEngineTestAccess;

namespace {

// Compares the three colour channels and ignores alpha. The default tolerance of 1 absorbs 8-bit
// rounding: 0.5 times 255 is 127.5, which may be stored as 127 or 128.
bool near(QRgb px, int r, int g, int b, int tolerance = 1)
{
    return std::abs(qRed(px) - r) <= tolerance && std::abs(qGreen(px) - g) <= tolerance &&
           std::abs(qBlue(px) - b) <= tolerance;
}

std::string rgb(QRgb px)
{
    return "(" + std::to_string(qRed(px)) + ", " + std::to_string(qGreen(px)) + ", " + std::to_string(qBlue(px)) +
           ")";
}

TEST(GLViewWindow, WithoutAnEngineLogsAndShowsTheGreyClear)
{
    // The fixture still builds its engine and decoder, but the window is not given them, so
    // paintGL runs without an engine.
    PreviewFixture f(nullptr, false);
    ASSERT_TRUE(f.exposed);
    LogCheck log;
    const QImage img = f.paint();
    EXPECT_TRUE(log.contains("paintGL: no m_engine available"));
    EXPECT_TRUE(log.contains("paintGL: no texture to draw (tex=0). scale=1 (no engine)"));
    EXPECT_TRUE(near(img.pixel(320, 240), 26, 26, 26)) << rgb(img.pixel(320, 240));
}

TEST(GLViewWindow, MissingTextureLineNamesTheEngineState)
{
    // Starts without the fixture's engine so that a bare one, with no decoder and no pipeline, can
    // be attached. That gives pipelineInit=0 and size=0x0, while the two counters get different
    // values, 41 and 7, so swapped fields in the log line would show.
    PreviewFixture f(nullptr, false);
    ASSERT_TRUE(f.exposed);
    auto bare = std::make_shared<core::PlayerEngine>();
    EngineAccess::setLastPresentedIndex(*bare, 41);
    EngineAccess::setPresentedFrameCount(*bare, 7);
    f.window.setEngine(bare);
    LogCheck log;
    f.paint();
    EXPECT_TRUE(log.contains(
        "paintGL: no texture to draw (tex=0). scale=1 pipelineInit=0 lastPresented=41 presentedCounter=7 size=0x0"));
    EXPECT_FALSE(log.contains("no m_engine available"));
}

TEST(GLViewWindow, InitialisesThePipelineAndLogsTheGLOnce)
{
    // The log check has to exist before the fixture, because the window initialises its GL while
    // the fixture shows it.
    LogCheck log;
    PreviewFixture f;
    ASSERT_TRUE(f.exposed);
    EXPECT_TRUE(f.engine->isVideoPipelineInitialized());
    EXPECT_TRUE(log.contains("GLViewWindow::initializeGL - initializing pipeline with native size64x32"));
    // Another window of the process does not log the GL again.
    PreviewFixture second;
    ASSERT_TRUE(second.exposed);
    // At most one rather than exactly one: an earlier test in the same process may already have
    // logged the renderer, and then this test sees none.
    EXPECT_LE(log.count("OPENGL_INFO: Renderer="), 1);
    EXPECT_FALSE(log.contains("Display Shader Link Failed"));
}

// The lower-case row pins that matching depends on case, and the null row that a missing renderer
// string gives false instead of a crash.
TEST(GLViewWindow, RendererTextSetsTheIntelFlag)
{
    const struct {
        const char* renderer;
        bool intel;
    } cases[] = {{"Mesa Intel(R) UHD Graphics 620", true},
                 {"Intel(R) Arc(TM) A770 Graphics", false},
                 {"llvmpipe (LLVM 15.0.6, 256 bits)", false},
                 {"mesa intel uhd", false},
                 {nullptr, false}};
    // The message replaces a null renderer with text because streaming a null char pointer is
    // undefined.
    for (const auto& c : cases)
        EXPECT_EQ(isIntelIntegratedRenderer(c.renderer), c.intel) << (c.renderer ? c.renderer : "(null)");
    EXPECT_FALSE(GLViewWindow::isIntelIntegratedGpu()); // llvmpipe here
    EXPECT_EQ(notRequiredText("/any/path"), "not-required");
}

TEST(GLViewWindow, LetterboxedImageAndAspectOverride)
{
    PreviewFixture f;
    ASSERT_TRUE(f.exposed);
    // The colour reaches the texture at the next paint that asks for it: setColour only marks the
    // texture dirty and outputTexture uploads it again.
    f.isp->setColour(0.5f, 0.5f, 0.5f);
    f.window.setAspectModes(true, false);
    QImage img = f.paint();
    // 2:1 in 640 x 480: 320 rows in the middle, black bars above and below.
    EXPECT_EQ(Access::imageRect(f.window), QRect(0, 80, 640, 320));
    EXPECT_TRUE(near(img.pixel(320, 240), 128, 128, 128)) << rgb(img.pixel(320, 240));
    EXPECT_TRUE(near(img.pixel(320, 40), 0, 0, 0)) << rgb(img.pixel(320, 40));
    EXPECT_TRUE(near(img.pixel(320, 440), 0, 0, 0));

    // The override replaces the clip's own 2:1. At 4:1 the 640 columns need 160 rows, which leaves
    // (480 - 160) / 2 = 160 above and below.
    f.window.setDisplayAspectRatio(4.0);
    f.paint();
    EXPECT_EQ(Access::imageRect(f.window), QRect(0, 160, 640, 160));
    // A negative ratio is stored as 0, which stands for no override, so the next paint is back at
    // the clip's 2:1.
    f.window.setDisplayAspectRatio(-1.0);
    EXPECT_EQ(Access::displayAspect(f.window), 0.0);
    f.paint();
    EXPECT_EQ(Access::imageRect(f.window), QRect(0, 80, 640, 320));

    // Fit is still on here, so this also shows that fill wins. Height 480 at 2:1 is 960 wide, and
    // (640 - 960) / 2 puts the left edge at -160. Row 10, black bar before, is now picture.
    f.window.setFillMode(true);
    img = f.paint();
    EXPECT_EQ(Access::imageRect(f.window), QRect(-160, 0, 960, 480));
    EXPECT_TRUE(near(img.pixel(320, 10), 128, 128, 128));
    f.window.setAspectModes(false, false);
    f.paint();
    EXPECT_EQ(Access::imageRect(f.window), QRect(0, 0, 640, 480));
}

// The false-colour reference value of a display value (sRGB, then the
// Rec.709 transfer).
double referenceValue(double v)
{
    // Worked example: display 0.5 is about 0.214 in linear light and comes out as about 0.450. The
    // clamp keeps the base of pow from going negative, which would give NaN.
    v = std::clamp(v, 0.0, 1.0);
    double lin = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    lin = std::clamp(lin, 0.0, 1.0);
    return lin < 0.018 ? 4.5 * lin : 1.099 * std::pow(lin, 0.45) - 0.099;
}

// The grey display value whose reference value is `target`.
float greyFor(double target)
{
    // Bisection, which works because referenceValue rises over the whole of 0 to 1. Sixty halvings
    // narrow the interval far below what a float can hold. A target outside 0 to 1 would simply
    // end at one of the limits.
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 60; ++i) {
        // A midpoint that is still too dark becomes the new lower bound, otherwise the new upper
        // one, so the target stays between lo and hi.
        const double mid = (lo + hi) / 2;
        (referenceValue(mid) < target ? lo : hi) = mid;
    }
    return static_cast<float>((lo + hi) / 2);
}

TEST(GLViewWindow, FalseColourBands)
{
    PreviewFixture f;
    ASSERT_TRUE(f.exposed);
    // Each reference is a level inside its band, not a band limit. It is turned into a display
    // grey before painting: 0.40, for example, becomes a frame of about 0.453.
    const struct {
        const char* band;
        double reference; // of a grey frame
        int r, g, b;
    } cases[] = {
        {"channel clipping", 0.995, 255, 0, 0}, {"near clipping", 0.98, 255, 255, 0},
        {"noise floor", 0.01, 179, 0, 255},     {"shadow detail", 0.032, 0, 0, 255},
        {"18 % grey", 0.40, 0, 255, 0},         {"one stop over", 0.54, 255, 179, 179},
    };
    f.window.setFalseColor(true);
    for (const auto& c : cases) {
        const float v = greyFor(c.reference);
        f.isp->setColour(v, v, v);
        const QImage img = f.paint();
        EXPECT_TRUE(near(img.pixel(320, 240), c.r, c.g, c.b)) << c.band << ": " << rgb(img.pixel(320, 240));
    }
    // Outside every band: the grey of the picture itself.
    const float v = greyFor(0.7);
    f.isp->setColour(v, v, v);
    QImage img = f.paint();
    // Reference 0.7 is a display grey of about 0.730, so the expected pixel is 186 in all three
    // channels.
    const int grey = static_cast<int>(std::lround(v * 255));
    EXPECT_TRUE(near(img.pixel(320, 240), grey, grey, grey)) << rgb(img.pixel(320, 240));
    // A single clipped channel is enough.
    f.isp->setColour(1.0f, 0.3f, 0.3f);
    // Green and blue are far from clipping here, so a test on brightness alone would not paint
    // this pixel red.
    EXPECT_TRUE(near(f.paint().pixel(320, 240), 255, 0, 0));
    f.window.setFalseColor(false);
    // With the mode off, the same frame shows its own colours again: 0.3 times 255 is 76.5, hence
    // 77 within the tolerance.
    img = f.paint();
    EXPECT_TRUE(near(img.pixel(320, 240), 255, 77, 77)) << rgb(img.pixel(320, 240));
}

// The same point serves as local and global position, which agrees with a window placed at the top
// left of the screen. An angle delta of 120 is one notch of a common wheel.
QWheelEvent wheel(QPointF pos, QPoint pixelDelta, QPoint angleDelta)
{
    return QWheelEvent(pos, pos, pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
}

TEST(GLViewWindow, ViewTransformClampsAndSignalsChangesOnly)
{
    PreviewFixture f;
    ASSERT_TRUE(f.exposed);
    QSignalSpy scales(&f.window, &GLViewWindow::viewScaleChanged);
    QSignalSpy offsets(&f.window, &GLViewWindow::viewOffsetChanged);
    LogCheck log;
    // The scale is limited to 10. The offset was and stays zero, so the offset signal must not
    // fire along with the scale signal.
    f.window.setViewTransform(20.0f, QPointF(0, 0));
    EXPECT_EQ(f.window.viewScale(), 10.0f);
    ASSERT_EQ(scales.count(), 1);
    EXPECT_EQ(scales.takeFirst().at(0).toFloat(), 10.0f);
    EXPECT_EQ(offsets.count(), 0);
    EXPECT_TRUE(log.contains("setViewTransform applying scale=10 translate=0,0"));

    f.window.setViewTransform(2.0f, QPointF(0.5, -0.25));
    // The previous call changed both values and so emitted both signals. Clearing the spies leaves
    // the next call alone to be counted, whose offset differs by just 1e-7 and counts as no
    // change.
    scales.clear();
    offsets.clear();
    f.window.setViewTransform(2.0f + 1e-7f, QPointF(0.5 + 1e-7, -0.25));
    EXPECT_EQ(scales.count() + offsets.count(), 0);

    // A scale that is not a number resets the whole view, even though the offset passed with it is
    // valid. Both values really change, from 2 to 1 and from (0.5, -0.25) to zero, so each signal
    // fires once.
    f.window.setViewTransform(NAN, QPointF(0.5, 0.5));
    EXPECT_EQ(f.window.viewScale(), 1.0f);
    EXPECT_EQ(f.window.viewOffset(), QPointF(0, 0));
    EXPECT_EQ(scales.count(), 1);
    EXPECT_EQ(offsets.count(), 1);
}

TEST(GLViewWindow, WheelZoomsAroundTheCursor)
{
    PreviewFixture f;
    ASSERT_TRUE(f.exposed);
    f.window.setAspectModes(true, false);
    f.paint(); // image rectangle (0, 80, 640, 320)

    // The cursor is at the centre of the image, the point that zooming leaves at offset zero, so
    // one notch changes the scale by 1.25 and nothing else.
    QWheelEvent notch = wheel({320, 240}, {}, {0, 120});
    QCoreApplication::sendEvent(&f.window, &notch);
    EXPECT_EQ(f.window.viewScale(), 1.25f);
    EXPECT_EQ(f.window.viewOffset(), QPointF(0, 0));

    f.window.setViewTransform(1.0f, {});
    // Both deltas are worth one step here. The result is 1.25 and not 1.25 squared, so the pixel
    // delta is used in place of the angle delta and not added to it.
    QWheelEvent pixels = wheel({320, 240}, {0, 40}, {0, 120});
    QCoreApplication::sendEvent(&f.window, &pixels);
    EXPECT_EQ(f.window.viewScale(), 1.25f);
    f.window.setViewTransform(1.0f, {});
    // 40 pixels make a step, so 20 are half a step. Steps are exponents of 1.25, which gives its
    // square root, about 1.118.
    QWheelEvent half = wheel({320, 240}, {0, 20}, {});
    QCoreApplication::sendEvent(&f.window, &half);
    EXPECT_FLOAT_EQ(f.window.viewScale(), static_cast<float>(std::sqrt(1.25)));

    // At the right edge of the image that edge stays put.
    f.window.setViewTransform(1.0f, {});
    // Three notches give 1.25 cubed, about 1.953. Holding the right edge at device x = 1 needs an
    // offset of 1 minus the scale, about -0.953.
    for (int i = 0; i < 3; ++i) {
        QWheelEvent in = wheel({640, 240}, {}, {0, 120});
        QCoreApplication::sendEvent(&f.window, &in);
    }
    EXPECT_NEAR(f.window.viewOffset().x(), -(f.window.viewScale() - 1.0), 1e-5);

    // Ten notches out end at the fitted view.
    for (int i = 0; i < 10; ++i) {
        // Three of these notches undo the zoom. The others push against the lower limit of 1,
        // where the offset must also return to zero although the cursor is off centre.
        QWheelEvent out = wheel({100, 100}, {}, {0, -120});
        QCoreApplication::sendEvent(&f.window, &out);
        EXPECT_GE(f.window.viewScale(), 1.0f);
    }
    EXPECT_EQ(f.window.viewScale(), 1.0f);
    EXPECT_EQ(f.window.viewOffset(), QPointF(0, 0));

    QSignalSpy scales(&f.window, &GLViewWindow::viewScaleChanged);
    // An event without any delta is zero steps and must not signal a change.
    QWheelEvent none = wheel({320, 240}, {}, {});
    QCoreApplication::sendEvent(&f.window, &none);
    EXPECT_EQ(scales.count(), 0);
}

// Delivers the event directly, so its effect can be checked on return. button is the one that
// changed, hence NoButton for a move, while buttons is what is held down after the event.
void mouse(GLViewWindow& w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, w.mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

TEST(GLViewWindow, DragPansWithinTheImageAndDoubleClickDoesNothing)
{
    PreviewFixture f;
    ASSERT_TRUE(f.exposed);
    f.window.setAspectModes(true, false);
    f.paint();
    // Panning needs a zoom first: the offset may reach the scale minus 1 in each direction, which
    // is 1 here and nothing at scale 1.
    f.window.setViewTransform(2.0f, {});

    mouse(f.window, QEvent::MouseButtonPress, {320, 240}, Qt::LeftButton, Qt::LeftButton);
    mouse(f.window, QEvent::MouseMove, {384, 208}, Qt::NoButton, Qt::LeftButton);
    // 64 px of 640 is 0.2 device units to the right; 32 px up of 320 is 0.2 up.
    EXPECT_NEAR(f.window.viewOffset().x(), 0.2, 1e-6);
    EXPECT_NEAR(f.window.viewOffset().y(), 0.2, 1e-6);
    // Measured from the press this would be 880 / 640 * 2 = 2.75 to the right and 640 / 320 * 2 =
    // 4 up, so both axes are cut to the limit of 1.
    mouse(f.window, QEvent::MouseMove, {1200, -400}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(f.window.viewOffset(), QPointF(1, 1)); // stops at the edge
    mouse(f.window, QEvent::MouseButtonRelease, {1200, -400}, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(Access::dragging(f.window));

    // A move without the button ends a drag that missed its release.
    mouse(f.window, QEvent::MouseButtonPress, {320, 240}, Qt::LeftButton, Qt::LeftButton);
    // The move is 20 pixels away from the press, yet the offset must stay: the drag ends before
    // any panning.
    mouse(f.window, QEvent::MouseMove, {300, 240}, Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(Access::dragging(f.window));
    EXPECT_EQ(f.window.viewOffset(), QPointF(1, 1));

    // The spies start after the drags above, so they count what the press and the double click
    // cause.
    QSignalSpy scales(&f.window, &GLViewWindow::viewScaleChanged);
    QSignalSpy offsets(&f.window, &GLViewWindow::viewOffsetChanged);
    mouse(f.window, QEvent::MouseButtonPress, {320, 240}, Qt::LeftButton, Qt::LeftButton);
    mouse(f.window, QEvent::MouseButtonDblClick, {320, 240}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(Access::dragging(f.window));
    EXPECT_EQ(scales.count() + offsets.count(), 0);
}

// For a zoom gesture, value is the change of scale since the last event, not the scale itself. The
// local point is also passed as the scene position.
QNativeGestureEvent pinch(Qt::NativeGestureType type, QPointF local, QPointF global, double value)
{
    return QNativeGestureEvent(type, QPointingDevice::primaryPointingDevice(), 2, local, local, global, value,
                               QPointF());
}

TEST(GLViewWindow, PinchZoomsAlsoFromAnotherWindow)
{
    PreviewFixture f;
    ASSERT_TRUE(f.exposed);
    f.window.setAspectModes(true, false);
    f.paint();
    const QPointF centre(320, 240);
    const QPointF global = f.window.mapToGlobal(centre);

    QNativeGestureEvent begin = pinch(Qt::BeginNativeGesture, centre, global, 0);
    // sendEvent returns whether the event was handled, so this checks that the window takes the
    // start of the gesture.
    EXPECT_TRUE(QCoreApplication::sendEvent(&f.window, &begin));
    QNativeGestureEvent zoom = pinch(Qt::ZoomNativeGesture, centre, global, 0.5);
    QCoreApplication::sendEvent(&f.window, &zoom);
    // The factor is 1 + value, so 0.5 gives 1.5, and a second such gesture below gives 1.5 * 1.5 =
    // 2.25.
    EXPECT_FLOAT_EQ(f.window.viewScale(), 1.5f);
    QNativeGestureEvent zero = pinch(Qt::ZoomNativeGesture, centre, global, 0.0);
    QCoreApplication::sendEvent(&f.window, &zero);
    EXPECT_FLOAT_EQ(f.window.viewScale(), 1.5f);

    // A gesture over the preview that another window receives.
    QWindow other;
    // Placed to the right of the 640-pixel-wide preview so that the two windows do not overlap.
    other.setGeometry(700, 0, 200, 200);
    other.show();
    // The local point belongs to the other window. The global one is the centre of the preview,
    // and that is what decides whether the preview zooms.
    QNativeGestureEvent elsewhere = pinch(Qt::ZoomNativeGesture, {10, 10}, global, 0.5);
    QCoreApplication::sendEvent(&other, &elsewhere);
    EXPECT_FLOAT_EQ(f.window.viewScale(), 2.25f);
    // Away from the preview it is left alone.
    QNativeGestureEvent away = pinch(Qt::ZoomNativeGesture, {10, 10}, QPointF(800, 100), 0.5);
    QCoreApplication::sendEvent(&other, &away);
    EXPECT_FLOAT_EQ(f.window.viewScale(), 2.25f);
}

// Mean of the 8-bit green channel over a logical rectangle of the grab.
double meanGreen(const QImage& img, QRect r)
{
    // The rectangle must not be empty, as its area is the divisor. QRect's right and bottom are
    // its last column and row, hence the inclusive loops. Logical coordinates are used as pixel
    // indices, which holds at a device pixel ratio of 1.
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            sum += qGreen(img.pixel(x, y));
    return sum / (r.width() * r.height());
}

TEST(GLViewWindow, NavigatorOnlyWhileZoomedAndHovering)
{
    PreviewFixture f;
    ASSERT_TRUE(f.exposed);
    QCursor::setPos(1500, 900); // far from the preview
    f.isp->setColour(0.5f, 0.5f, 0.5f);
    f.window.setAspectModes(true, false);
    f.paint();
    // Image rectangle (0, 80, 640, 320): a 160 x 102 thumbnail 12 px in
    // from the bottom-right corner; its top-left corner is shaded.
    const QRect homeCorner(469, 287, 6, 6);
    // The thumbnail's left edge is 640 - 12 - 160 = 468. Its top is 400 - 12 - 102 = 286 at home
    // and 80 + 12 = 92 at the top right, so both samples start one pixel inside its corner.
    const QRect topCorner(469, 93, 6, 6);
    mouse(f.window, QEvent::MouseMove, {100, 240}, Qt::NoButton, Qt::NoButton);
    ASSERT_TRUE(Access::hovering(f.window));

    EXPECT_NEAR(meanGreen(f.paint(), homeCorner), 128, 2); // scale 1: never
    f.window.setViewTransform(2.0f, {});
    QImage img = f.paint();
    EXPECT_LT(meanGreen(img, homeCorner), 60);
    EXPECT_NEAR(meanGreen(img, topCorner), 128, 2);
    // At scale 2 without an offset the middle half of the image is visible. In the thumbnail that
    // is x 508 to 588 and about y 312 to 362: this sample lies inside it, and column 508 is its
    // left edge.
    EXPECT_NEAR(meanGreen(img, QRect(540, 330, 10, 10)), 128, 2); // the visible part is not shaded
    EXPECT_GT(qGreen(img.pixel(508, 313)), 150);                   // its green outline

    // The thumbnail's clip does not outlive it: after a stretched paint the
    // next fitted one clears its bars again.
    f.window.setAspectModes(false, false);
    // Hovering and zoomed, so this paint still has the thumbnail. The picture covers the whole
    // window, including the rows that must be black bars again below.
    f.paint();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&f.window, &leave);
    EXPECT_FALSE(Access::hovering(f.window));
    f.window.setAspectModes(true, false);
    img = f.paint();
    EXPECT_NEAR(meanGreen(img, homeCorner), 128, 2);
    // This spot is in the upper bar. glClear obeys the scissor box, so a clip left set would keep
    // the stretched picture here.
    EXPECT_NEAR(meanGreen(img, QRect(100, 20, 20, 20)), 0, 1);

    // The cursor near home sends it to the top right over 180 ms (once the
    // hold after the moves above has passed).
    f.now += 1000;
    f.paint();
    mouse(f.window, QEvent::MouseMove, {540, 330}, Qt::NoButton, Qt::NoButton);
    // The sent move event does not shift the real cursor, so that is moved as well, and the test
    // waits until its position reads back before painting.
    QCursor::setPos(f.window.mapToGlobal(QPoint(540, 330)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.window.mapFromGlobal(QCursor::pos()) == QPoint(540, 330); }));
    // This paint starts the move at the current clock time. After 90 ms it is halfway and still
    // animating, after 180 ms it has arrived.
    f.paint();
    f.now += 90;
    img = f.paint();
    EXPECT_TRUE(Access::navigator(f.window).animating());
    f.now += 90;
    img = f.paint();
    EXPECT_LT(meanGreen(img, topCorner), 60);
    EXPECT_NEAR(meanGreen(img, homeCorner), 128, 2);

    // Without an engine nothing is drawn over the grey clear.
    f.window.setEngine(nullptr);
    EXPECT_NEAR(meanGreen(f.paint(), topCorner), 26, 2);
    // Takes the real cursor away again so that a later test does not start with it over its
    // preview.
    QCursor::setPos(1500, 900);
}

TEST(GLViewWindow, PreviewScopesFromTheReducedReadback)
{
    PreviewFixture f;
    ASSERT_TRUE(f.exposed);
    f.isp->setColour(0.25f, 0.5f, 1.0f);
    QSignalSpy ready(&f.window, &GLViewWindow::scopeDataReady);
    f.paint();
    EXPECT_EQ(ready.count(), 0); // scopes off
    f.window.setScopesEnabled(true);
    // The readback may take several paints to arrive, so the window is painted repeatedly while
    // events are processed, for up to five seconds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            Access::paint(f.window);
            return ready.count() > 0;
        },
        5000));
    const auto data = ready.takeFirst().at(0).value<core::ScopeData>();
    EXPECT_EQ(data.width, 16); // a quarter of 64
    EXPECT_EQ(data.height, 8);
    // The reduced image has 16 * 8 = 128 pixels of one colour, so each channel puts all of them in
    // a single bin. A waveform column holds 8 of them at one level, hence the maximum of 8.
    EXPECT_EQ(data.histogram[0][core::scopeBin(0.25f)], 128u);
    EXPECT_EQ(data.histogram[1][core::scopeBin(0.5f)], 128u);
    EXPECT_EQ(data.histogram[2][255], 128u);
    EXPECT_EQ(data.waveformMax, 8u);

    // The same presented frame is not captured again.
    ready.clear();
    // The clock advances a full second in total, so the missing record comes from the unchanged
    // frame and not from a time limit.
    for (int i = 0; i < 5; ++i) {
        f.now += 200;
        Access::paint(f.window);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(ready.count(), 0);
}

TEST(GLViewWindow, RawScopesOnlyWhenRequested)
{
    // The cast gives the list one element type, since a bare nullptr would not deduce to a
    // character pointer. None of these settings may turn raw scopes on, though the window asks for
    // them.
    for (const char* value : {"0", "", static_cast<const char*>(nullptr)}) {
        // Declared before the fixture, so the switch is in place for the whole life of the window,
        // its destruction included.
        test::SwitchScope env({{"KORVANE_RAW_SCOPES", value}});
        PreviewFixture f;
        ASSERT_TRUE(f.exposed);
        QSignalSpy raw(&f.window, &GLViewWindow::rawScopeDataReady);
        f.window.setScopesEnabled(true);
        f.window.setRawScopeSource(true);
        f.paint();
        EXPECT_EQ(raw.count(), 0) << (value ? value : "(unset)");
    }

    test::SwitchScope env({{"KORVANE_RAW_SCOPES", "1"}});
    PreviewFixture f;
    ASSERT_TRUE(f.exposed);
    QSignalSpy raw(&f.window, &GLViewWindow::rawScopeDataReady);
    QSignalSpy preview(&f.window, &GLViewWindow::scopeDataReady);
    f.window.setScopesEnabled(true);
    f.window.setRawScopeSource(true);
    f.paint();
    // One paint is enough and no events are processed in between, so the raw record is emitted
    // during the paint itself, unlike the preview scopes.
    ASSERT_EQ(raw.count(), 1);
    const auto data = raw.takeFirst().at(0).value<core::RawScopeData>();
    EXPECT_EQ(data.bitDepth, 10);
    EXPECT_EQ(data.whiteLevel, 1023);
    EXPECT_EQ(data.blackLevel[0], 32);
    EXPECT_EQ(data.waveformColumns, 32); // step 2 on 64 samples
    // The waveform is thinned to every second column, but the histogram must count each of the
    // 2048 samples.
    uint64_t total = 0;
    for (uint64_t n : data.histogram)
        total += n;
    EXPECT_EQ(total, 64u * 32u);

    // Once per presented frame and at most every 100 ms.
    f.paint();
    EXPECT_EQ(raw.count(), 0);
    // The render request lifts the limit of one record per frame, so 50 ms after the last record
    // just the time limit holds it back. Another 60 ms make 110, and the record comes.
    f.engine->requestRender();
    f.now += 50;
    f.paint();
    EXPECT_EQ(raw.count(), 0);
    f.engine->requestRender();
    f.now += 60;
    f.paint();
    EXPECT_EQ(raw.count(), 1);
    // Lets any queued preview record arrive before the check that raw scopes replace the preview
    // ones.
    QCoreApplication::processEvents();
    EXPECT_EQ(preview.count(), 0);
}

TEST(GLViewWindow, RawScopesSkipAShortBuffer)
{
    test::SwitchScope env({{"KORVANE_RAW_SCOPES", "1"}});
    // The decoder drops the last sample of each frame, so the final row is one sample short of its
    // width.
    PreviewFixture f(std::make_shared<test::ShortBufferDecoder>(core::fakes::ScriptedDecoder::Script{
        .frames = 4, .width = 64, .height = 32, .frameWidth = 64, .frameHeight = 32, .cfaPattern = core::CfaRGGB}));
    ASSERT_TRUE(f.exposed);
    QSignalSpy raw(&f.window, &GLViewWindow::rawScopeDataReady);
    f.window.setScopesEnabled(true);
    f.window.setRawScopeSource(true);
    f.paint();
    // Shows that a frame really was presented, so the missing record means the buffer was skipped
    // and not that there was nothing to measure.
    EXPECT_GT(f.engine->presentedFrameCount(), 0u);
    EXPECT_EQ(raw.count(), 0);
}

TEST(GLViewWindow, ReportsThePresentedFrameRate)
{
    PreviewFixture f(nullptr, false);
    ASSERT_TRUE(f.exposed);
    // An engine without a clip: only its counter moves.
    auto engine = std::make_shared<core::PlayerEngine>();
    f.window.setEngine(engine);
    f.window.setShowFps(true);
    QSignalSpy fps(&f.window, &GLViewWindow::actualFpsUpdated);
    // Starts away from zero: had the base not been taken while paused, these 500 frames would
    // count towards the first rate.
    EngineAccess::setPresentedFrameCount(*engine, 500);
    f.paint(); // paused: the counter becomes the base
    LogCheck log;
    // 48 frames in 2000 ms of playback, painted every 10 ms.
    EngineAccess::setPlaying(*engine, true);
    // 2000 is included because that paint closes the fourth half-second window. The division
    // yields 12, 24, 36 and 48 frames at the window ends, so each rate is exactly 12 / 0.5 = 24.
    for (int ms = 0; ms <= 2000; ms += 10) {
        EngineAccess::setPresentedFrameCount(*engine, 500 + ms * 24 / 1000);
        f.paint();
        f.now += 10;
    }
    EngineAccess::setPlaying(*engine, false);
    ASSERT_EQ(fps.count(), 4);
    for (const QList<QVariant>& args : fps)
        EXPECT_DOUBLE_EQ(args.at(0).toDouble(), 24.0);
    // Rates are signalled every half second but logged once a second, so four signals go with two
    // log lines.
    EXPECT_EQ(log.count("PREVIEW_ACTUAL_FPS: 24"), 2);
}

} // namespace
