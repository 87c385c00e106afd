// The playback time bar on the test X server: its labels, the invariants of
// its setters, dragging the markers and scrubbing with the mouse, and what it
// paints in each state.

#include <gtest/gtest.h>

#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/widgets/TimeRangeBar.h"
#include "support/EnvScope.h"
#include "support/FakeColorScheme.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {

using korvane::app::ui::theme::ColorScheme;

// The label is found by its object name, which has to match the one the widget gives it: findChild
// returns null for an unknown name, and the result is used at once.
QString currentText(const TimeRangeBar& bar)
{
    return bar.findChild<QLabel*>(QStringLiteral("timeBarCurrentLabel"))->text();
}

QString totalText(const TimeRangeBar& bar)
{
    return bar.findChild<QLabel*>(QStringLiteral("timeBarTotalLabel"))->text();
}

// A bar shown as its own window, 600 wide, with the range 0..99.
struct ShownBar {
    TimeRangeBar bar;
    // The range goes in before the selection because setSelection clamps to the current range. The
    // theme is chosen before the window is first shown.
    explicit ShownBar(bool dark = true)
    {
        bar.setDarkTheme(dark);
        bar.resize(600, 44);
        bar.setRange(0, 99);
        bar.setSelection(0, 99);
        bar.show();
        // Fatal ASSERT macros cannot be used in a constructor, so a window that is not exposed is
        // recorded as a failure and the test carries on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&bar));
        bar.repaint(); // loads the handle images and their anchors
    }
    int trackY() const { return bar.trackRect().center().y(); }
    // Goes through frameToX, so the point is right only for the range and width the bar has at the
    // time of the call.
    QPoint onTrack(int frame) const { return QPoint(bar.frameToX(frame), trackY()); }
    // RGB32 has no alpha, so pixels compare equal to opaque QColor values. The tests index this
    // image with widget coordinates, which fits a device pixel ratio of 1.
    QImage grab() { return bar.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// Presses at `from`, visits each point and releases on the last one, so the release adds no
// further movement. The path must hold at least one point, since its last element is dereferenced.
void drag(QWidget* w, QPoint from, std::initializer_list<QPoint> path)
{
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    for (const QPoint& p : path)
        QTest::mouseMove(w, p);
    QTest::mouseRelease(w, Qt::LeftButton, {}, *std::prev(path.end()));
}

TEST(TimeRangeBar, LabelsShowPositionAndLength)
{
    // The total counts frames, so it is maximum + 1: 99 at 25 fps is 100 frames, or 4 seconds,
    // while value 50 is 2 seconds in. A maximum of 0 shows zero length, not one frame. The total
    // drops its hundredths from one minute on, but the current label keeps them (1249 / 25 =
    // 49.96) until the total reaches an hour; then both use the hours form.
    const struct {
        int maximum;
        double fps;
        int value;
        const char* current;
        const char* total;
    } cases[] = {
        {99, 25, 0, "00:00.00", "00:04.00"},
        {99, 25, 50, "00:02.00", "00:04.00"},
        {1499, 25, 0, "00:00.00", "01:00"},
        {1499, 25, 1249, "00:49.96", "01:00"},
        {1499, 25, 1499, "00:59.96", "01:00"},
        {0, 25, 0, "00:00.00", "00:00.00"},
        {47, 0, 24, "00:01.00", "00:02.00"}, // no rate counts as 24
        {89999, 25, 0, "00:00:00", "01:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        TimeRangeBar bar;
        bar.setRange(0, c.maximum);
        bar.setFrameRate(c.fps);
        bar.setSelection(0, c.maximum);
        bar.setValue(c.value);
        EXPECT_EQ(currentText(bar), QLatin1String(c.current));
        EXPECT_EQ(totalText(bar), QLatin1String(c.total));
    }
}

TEST(TimeRangeBar, SettersKeepSelectionAndValueInside)
{
    TimeRangeBar bar;
    // Attached before the first setter call, so the zero count checked further down covers all the
    // range, selection and value changes made until then: setters are silent, and the drag tests
    // show that the mouse is what emits.
    QSignalSpy selection(&bar, &TimeRangeBar::selectionChanged);
    bar.setRange(0, 99);

    // The start wins over an end that lies before it: 20 is raised to 60 rather than the two being
    // swapped.
    bar.setSelection(60, 20);
    EXPECT_EQ(bar.selectionStart(), 60);
    EXPECT_EQ(bar.selectionEnd(), 60);
    bar.setSelection(-5, 200);
    EXPECT_EQ(bar.selectionStart(), 0);
    EXPECT_EQ(bar.selectionEnd(), 99);
    // Both rules together: 150 is cut to 99 first, then the end of 10 is raised to that start.
    bar.setSelection(150, 10);
    EXPECT_EQ(bar.selectionStart(), 99);
    EXPECT_EQ(bar.selectionEnd(), 99);

    bar.setSelection(20, 60);
    bar.setClampToSelection(true);
    // With clamping on, a value is held in the selection 20..60, so 5 becomes 20 and 90 becomes
    // 60. With it off only the range 0..99 counts, so 5 stays 5.
    const struct {
        bool clamp;
        int frame;
        int expected;
    } cases[] = {{true, 5, 20}, {true, 90, 60}, {true, 40, 40},
                 {false, -3, 0}, {false, 500, 99}, {false, 5, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        bar.setClampToSelection(c.clamp);
        bar.setValue(c.frame);
        EXPECT_EQ(bar.value(), c.expected);
    }

    // A narrower range pulls the selection and the value in.
    bar.setValue(90);
    // Unlike a reversed selection, reversed bounds are swapped, giving 30..50. The selection
    // 20..60 is cut at both ends. The value really was 90 before this call, because the last case
    // above left clamping off, and it falls to 50.
    bar.setRange(50, 30);
    EXPECT_EQ(bar.minimum(), 30);
    EXPECT_EQ(bar.maximum(), 50);
    EXPECT_EQ(bar.selectionStart(), 30);
    EXPECT_EQ(bar.selectionEnd(), 50);
    EXPECT_EQ(bar.value(), 50);
    EXPECT_EQ(selection.count(), 0);

    bar.reset();
    EXPECT_EQ(bar.maximum(), 0);
    EXPECT_EQ(bar.selectionEnd(), 0);
    EXPECT_FALSE(bar.clampToSelection());
    EXPECT_EQ(totalText(bar), QLatin1String("00:00.00"));
}

TEST(TimeRangeBar, DraggingTheInMarkerStopsAtTheOutMarker)
{
    ShownBar s;
    s.bar.setSelection(20, 60);
    QSignalSpy selection(&s.bar, &TimeRangeBar::selectionChanged);
    QSignalSpy scrub(&s.bar, &TimeRangeBar::scrubStarted);
    // The centre of the handle grabs the marker and does not start a scrub, which the zero scrub
    // count below confirms.
    const QPoint grip = s.bar.inHandleRect().center();
    const int y = grip.y();
    // Traced through: frame 40 moves the marker, 90 is held at the out marker on 60, and 95 is
    // held at 60 again, so it emits nothing.
    drag(&s.bar, grip, {QPoint(s.bar.frameToX(40), y), QPoint(s.bar.frameToX(90), y), QPoint(s.bar.frameToX(95), y)});
    EXPECT_EQ(s.bar.selectionStart(), 60);
    EXPECT_EQ(s.bar.selectionEnd(), 60);
    // Has to be an ASSERT, since the lines below index the spy's list up to entry 1.
    ASSERT_EQ(selection.count(), 2); // the last move changed nothing
    EXPECT_EQ(selection.at(0).at(0).toInt(), 40);
    EXPECT_EQ(selection.at(1).at(0).toInt(), 60);
    EXPECT_EQ(scrub.count(), 0);

    // Both markers now sit on frame 60: a press right of them takes the out
    // marker, which stops at the range's end.
    drag(&s.bar, QPoint(s.bar.frameToX(60) + 3, y), {QPoint(s.bar.width() + 50, y)});
    // The move ended at x 650, outside the 600 wide bar. The drag still followed it and was held
    // at frame 99, while the in marker stayed put.
    EXPECT_EQ(s.bar.selectionStart(), 60);
    EXPECT_EQ(s.bar.selectionEnd(), 99);
}

TEST(TimeRangeBar, ClickOnTheTrackScrubs)
{
    ShownBar s;
    QSignalSpy started(&s.bar, &TimeRangeBar::scrubStarted);
    QSignalSpy moved(&s.bar, &TimeRangeBar::scrubMoved);
    QSignalSpy finished(&s.bar, &TimeRangeBar::scrubFinished);

    // The press alone moves the value and reports the frame; no mouse move is needed.
    QTest::mousePress(&s.bar, Qt::LeftButton, {}, s.onTrack(30));
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).toInt(), 30);
    EXPECT_EQ(s.bar.value(), 30);
    QTest::mouseMove(&s.bar, s.onTrack(45));
    QTest::mouseMove(&s.bar, s.onTrack(45));
    ASSERT_EQ(moved.count(), 2); // every move, changed or not
    EXPECT_EQ(moved.at(1).at(0).toInt(), 45);
    EXPECT_EQ(s.bar.value(), 45);
    QTest::mouseRelease(&s.bar, Qt::LeftButton, {}, s.onTrack(45));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 45);

    // With clamping on, a click outside the selection does nothing.
    s.bar.setSelection(50, 80);
    s.bar.setClampToSelection(true);
    // A press outside the selection is ignored, not pulled to the nearest edge as setValue would
    // do. The count stays at 1 from the first press of this test, and the next click, inside
    // 50..80, raises it to 2.
    QTest::mouseClick(&s.bar, Qt::LeftButton, {}, s.onTrack(20));
    EXPECT_EQ(started.count(), 1);
    QTest::mouseClick(&s.bar, Qt::LeftButton, {}, s.onTrack(70));
    EXPECT_EQ(started.count(), 2);
    EXPECT_EQ(s.bar.value(), 70);
}

TEST(TimeRangeBar, MarkersOnOneFrameTakeThePressBySide)
{
    // dx is the distance in pixels from the shared frame to the press. A positive one takes the
    // out marker; zero or a negative one takes the in marker.
    const struct {
        int dx;
        bool out;
    } cases[] = {{3, true}, {1, true}, {0, false}, {-3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dx);
        // A new bar for each case, so a marker moved by the previous drag cannot affect the next
        // press.
        ShownBar s;
        s.bar.setSelection(50, 50);
        const int x = s.bar.frameToX(50);
        const int y = s.bar.inHandleRect().center().y();
        // Pull left: only the in marker can follow; pull right: only the out marker.
        const int target = c.out ? s.bar.frameToX(70) : s.bar.frameToX(30);
        // The same dx is added to the target, so the pointer travels exactly the distance between
        // the two frames. Had the wrong marker been taken, the other one on frame 50 would block
        // it and neither end would change.
        drag(&s.bar, QPoint(x + c.dx, y), {QPoint(target + c.dx, y)});
        EXPECT_EQ(s.bar.selectionStart(), c.out ? 50 : 30);
        EXPECT_EQ(s.bar.selectionEnd(), c.out ? 70 : 50);
    }
}

TEST(TimeRangeBar, InactiveMarkerCannotBeGrabbed)
{
    ShownBar s;
    s.bar.setSelection(20, 60);
    s.bar.setInMarkerActive(false);
    QSignalSpy selection(&s.bar, &TimeRangeBar::selectionChanged);
    const QPoint grip = s.bar.inHandleRect().center();
    // The grip has to lie clear of the track, even with 6 pixels added above and below, so that
    // the press tests the handle alone.
    ASSERT_FALSE(s.bar.trackRect().adjusted(0, -6, 0, 6).contains(grip));
    drag(&s.bar, grip, {QPoint(s.bar.frameToX(40), grip.y())});
    EXPECT_EQ(s.bar.selectionStart(), 20);
    EXPECT_EQ(selection.count(), 0);

    // Switching off the in marker leaves the out marker working: it still drags from 60 to 70.
    drag(&s.bar, s.bar.outHandleRect().center(), {QPoint(s.bar.frameToX(70), grip.y())});
    EXPECT_EQ(s.bar.selectionEnd(), 70);
}

// Largest colour distance to `ground` inside `r`, above the track.
int strongestContrast(const QImage& image, QRect r, const QColor& ground, const QRect& track)
{
    // Cuts the area off 5 pixels above the track, whose own colours would otherwise decide the
    // result. `r` is a copy, so the caller's rectangle is untouched.
    r.setBottom(std::min(r.bottom(), track.top() - 5));
    int best = 0;
    // Limits the scan to the image, as a handle may reach past the widget's edge. If nothing is
    // left to scan, the result is 0.
    for (int y = std::max(0, r.top()); y <= std::min(image.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(image.width() - 1, r.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance is the sum of the three channel differences: (50, 60, 70) on a ground
            // of (30, 30, 30) gives 20 + 30 + 40 = 90.
            best = std::max(best, std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green())
                                      + std::abs(c.blue() - ground.blue()));
        }
    return best;
}

TEST(TimeRangeBar, ActiveBarPaintsPlayedPartPlayheadAndMarkers)
{
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark);
        ShownBar s(dark);
        s.bar.setSelection(20, 80);
        s.bar.setValue(50);
        const QImage image = s.grab();
        const QRect track = s.bar.trackRect();
        const int row = track.top() + 1;
        const QColor primary = korvane::app::ui::theme::currentPalette(dark).PRIMARY;
        // With the selection 20..80 and the value 50, frame 35 is selected and played, 65 is
        // selected but not yet played, and 10 lies outside the selection and shows the bare track.
        EXPECT_EQ(image.pixelColor(s.bar.frameToX(35), row), primary);
        EXPECT_NE(image.pixelColor(s.bar.frameToX(65), row), primary);
        EXPECT_EQ(image.pixelColor(s.bar.frameToX(10), row),
                  dark ? QColor(38, 42, 47) : QColor(205, 210, 216));
        // Playhead above the track, marker line below it.
        EXPECT_EQ(image.pixelColor(s.bar.frameToX(50), track.top() - 5),
                  dark ? QColor(245, 247, 250) : QColor(39, 45, 51));
        EXPECT_EQ(image.pixelColor(s.bar.frameToX(80), track.bottom() + 3),
                  dark ? QColor(174, 183, 194) : QColor(108, 118, 128));
    }
}

TEST(TimeRangeBar, EmptyRangeOrDisabledBarIsFlatWithDimmedHandles)
{
    // An active bar supplies the background colour and the handle contrast that the flat bars are
    // measured against.
    ShownBar reference;
    reference.bar.setSelection(20, 80);
    reference.bar.setValue(50);
    const QImage active = reference.grab();
    const QColor ground = active.pixelColor(2, 2);
    const int activeContrast = strongestContrast(active, reference.bar.inHandleRect(), ground, reference.bar.trackRect());
    // The limit for dimmed handles is a share of this contrast, so it means something only when
    // the active handles clearly stand out.
    ASSERT_GT(activeContrast, 60) << "handle images missing";

    // The ASSERTs inside return from the lambda only; the test itself goes on to the next state.
    const auto checkFlat = [&](ShownBar& s) {
        const QImage image = s.grab();
        const QRect track = s.bar.trackRect();
        const int row = track.top() + 1;
        const QColor flat = image.pixelColor(track.center().x(), row);
        // A few columns at each end of the track are left out of the comparison.
        for (int x = track.left() + 2; x < track.right() - 2; ++x)
            ASSERT_EQ(image.pixelColor(x, row), flat) << x;
        // No playhead and no marker lines off the track.
        for (int x = track.left() + 2; x < track.right() - 2; ++x) {
            // Row bottom + 3 is where the active bar paints its marker line, so plain background
            // here means the line is gone.
            ASSERT_EQ(image.pixelColor(x, track.bottom() + 3), ground) << x;
            ASSERT_EQ(image.pixelColor(x, track.bottom() + 8), ground) << x;
        }
        // Whole-number arithmetic: an active contrast of 100 gives a limit of 60, and the dimmed
        // handle must stay below it.
        EXPECT_LT(strongestContrast(image, s.bar.inHandleRect(), ground, track), activeContrast * 6 / 10);
    };
    {
        SCOPED_TRACE("disabled");
        ShownBar s;
        s.bar.setSelection(20, 80);
        s.bar.setValue(50);
        // Selection and value equal those of the reference bar, so the disabled state is the one
        // difference.
        s.bar.setEnabled(false);
        checkFlat(s);
    }
    {
        SCOPED_TRACE("empty range");
        ShownBar s;
        // Narrowing to 0..0 also pulls in the selection of 0..99 that the constructor set.
        s.bar.setRange(0, 0);
        checkFlat(s);
    }
}

TEST(TimeRangeBar, WithoutAnOverrideTheAppearanceFollowsModeThenPlatformScheme)
{
    korvane::test::SwitchScope env{{"KORVANE_APPEARANCE", nullptr},
                                   {"KORVANE_FORCE_LIGHT_THEME", nullptr},
                                   {"KORVANE_FORCE_DARK_THEME", nullptr}};
    korvane::test::FakeColorScheme scheme;
    const QColor darkTrack(38, 42, 47);
    const QColor lightTrack(205, 210, 216);
    // The fixed modes are paired with the opposite platform scheme, so the track colour tells
    // which of the two decided.
    const struct {
        const char* mode;
        ColorScheme platform;
        QColor track;
    } cases[] = {
        {"system", ColorScheme::Dark, darkTrack},
        {"system", ColorScheme::Light, lightTrack},
        {"light", ColorScheme::Dark, lightTrack},
        {"dark", ColorScheme::Light, darkTrack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.platform == ColorScheme::Dark ? " dark" : " light"));
        ASSERT_TRUE(korvane::app::ui::theme::setAppearanceMode(QLatin1String(c.mode)));
        scheme.set(c.platform);
        // Built after mode and scheme are set, and without a setDarkTheme call, so the bar has to
        // find its look by itself. It is never shown; grab also renders a hidden widget.
        TimeRangeBar bar;
        bar.resize(600, 44);
        bar.setRange(0, 99);
        bar.setSelection(40, 60);
        bar.setValue(40);
        const QImage image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Frame 10 lies outside the selection 40..60, so the pixel is bare track and not the
        // played colour.
        EXPECT_EQ(image.pixelColor(bar.frameToX(10), bar.trackRect().top() + 1), c.track);
    }
    // The mode is not tied to a bar and outlasts this test, so it is put back for the tests that
    // follow.
    korvane::app::ui::theme::setAppearanceMode(QStringLiteral("system"));
}

} // namespace

namespace {

// Opaque pixels first..last in lowestRow (none for -1) under a faint ground
// of alpha 8 everywhere.
QPixmap handleImage(int side, double ratio, int lowestRow, int first, int last)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0, 0, 0, 8));
    // The row is checked in the loop condition, so -1 leaves just the faint ground.
    for (int x = first; lowestRow >= 0 && x <= last; ++x)
        image.setPixelColor(x, lowestRow, QColor(0, 0, 0));
    QPixmap pixmap = QPixmap::fromImage(image);
    // `side`, the row and the columns are device pixels; with a ratio of 2, a side of 40 is 20
    // logical pixels.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

TEST(HandleAnchor, LowestOpaqueRowAndItsMiddleInLogicalPixels)
{
    // First case: the middle of 6..12 is 9, with 9 pixels to its left and 20 - 9 = 11 to its
    // right. Without opaque pixels the anchor is the middle of the bottom row. At ratio 2, row 31
    // is 15.5 and rounds to 16, and the middle of 12..25 lands on 9. A null pixmap gives -1
    // throughout.
    const struct {
        QPixmap pixmap;
        HandleAnchor expected;
    } cases[] = {
        {handleImage(20, 1.0, 15, 6, 12), {9, 15, 9, 11}},
        // Pixels of alpha 10 or less do not count.
        {handleImage(20, 1.0, -1, 0, 0), {10, 19, 10, 10}},
        {handleImage(40, 2.0, 31, 12, 25), {9, 16, 9, 11}},
        {QPixmap(), {-1, -1, -1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixmap.width());
        const HandleAnchor a = measureHandleAnchor(c.pixmap);
        EXPECT_EQ(a.x, c.expected.x);
        EXPECT_EQ(a.y, c.expected.y);
        EXPECT_EQ(a.left, c.expected.left);
        EXPECT_EQ(a.right, c.expected.right);
    }
}

} // namespace
