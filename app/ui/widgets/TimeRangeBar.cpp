/*
 * Holds a frame range, a selection inside it and a playhead, and turns mouse drags into selection
 * and scrub signals. The setters clamp what they are given and stay silent; signals come from the
 * mouse handlers. Drawing positions and hit tests rest on frameToX and xToFrame, which convert in
 * opposite directions over trackRect. That rectangle depends on the width of the time labels, so a
 * change of range or frame rate can also move the track. A press chooses the drag mode, moves act
 * on it, and a release, or a move with the button up, ends it.
 */
#include "app/ui/widgets/TimeRangeBar.h"

#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/ColorScheme.h"
#include "app/ui/widgets/UiFormatting.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>

namespace {

constexpr int kTrackHeight = 3;
// Both the size asked of the icons and the size assumed while there is no image.
constexpr int kDefaultHandleSide = 20;

QLabel* makeTimeLabel(QWidget* parent, const char* name, Qt::Alignment alignment)
{
    auto* label = new QLabel(QStringLiteral("00:00:00"), parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setAttribute(Qt::WA_TranslucentBackground, true);
    return label;
}

} // namespace

TimeRangeBar::TimeRangeBar(QWidget* parent) : QWidget(parent)
{
    // Lets a style sheet draw the background of this QWidget subclass.
    setAttribute(Qt::WA_StyledBackground, true);
    // Hover cursors need moves without a button held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The alignments push both texts towards the track: the current time stands left of it, the
    // total right of it.
    currentLabel_ = makeTimeLabel(this, "timeBarCurrentLabel", Qt::AlignRight);
    totalLabel_ = makeTimeLabel(this, "timeBarTotalLabel", Qt::AlignLeft);
}

QSize TimeRangeBar::minimumSizeHint() const
{
    return QSize(160, 44);
}

// ---------------------------------------------------------------------------
// State

void TimeRangeBar::setRange(int a, int b)
{
    // The bounds may come in either order. The selection and the playhead are clamped, not reset:
    // a selection of 100 to 200 becomes 100 to 150 in a new range of 0 to 150. No signal tells of
    // this.
    minimum_ = std::min(a, b);
    maximum_ = std::max(a, b);
    const int start = std::clamp(std::min(start_, end_), minimum_, maximum_);
    const int end = std::clamp(std::max(start_, end_), minimum_, maximum_);
    start_ = start;
    end_ = std::max(end, start);
    value_ = std::clamp(value_, minimum_, maximum_);
    updateTimeLabels();
    update();
    updateGeometry();
}

void TimeRangeBar::setSelection(int start, int end)
{
    applySelection(start, end, false);
}

void TimeRangeBar::setValue(int frame)
{
    applyValue(frame, false);
}

void TimeRangeBar::setFrameRate(double fps)
{
    if (fps == fps_ && !std::isnan(fps))
        return;
    fps_ = fps;
    updateTimeLabels();
}

// Takes effect at the next value change: a playhead already outside the selection is not moved
// here.
void TimeRangeBar::setClampToSelection(bool on)
{
    clampToSelection_ = on;
    update();
}

void TimeRangeBar::setInMarkerActive(bool active)
{
    if (inActive_ == active)
        return;
    inActive_ = active;
    update();
}

void TimeRangeBar::setOutMarkerActive(bool active)
{
    if (outActive_ == active)
        return;
    outActive_ = active;
    update();
}

void TimeRangeBar::setDarkTheme(bool dark)
{
    if (darkOverrideSet_ && darkOverride_ == dark)
        return;
    // From the first call on, this choice comes before the application and platform settings in
    // effectiveDark.
    darkOverrideSet_ = true;
    darkOverride_ = dark;
    // Makes ensureHandleImages load the images again for the new theme.
    imagesLoaded_ = false;
    update();
}

void TimeRangeBar::reset()
{
    // Returns to an empty range; the frame rate and the theme choice are kept.
    minimum_ = maximum_ = start_ = end_ = value_ = 0;
    clampToSelection_ = false;
    inActive_ = outActive_ = true;
    updateTimeLabels();
    update();
    updateGeometry();
}

void TimeRangeBar::applySelection(int start, int end, bool emitSignal)
{
    // std::clamp requires ordered bounds.
    if (maximum_ < minimum_)
        std::swap(minimum_, maximum_);
    start = std::clamp(start, minimum_, maximum_);
    // The start takes precedence: in a range of 0 to 100, a request for 80 to 20 becomes 80 to 80.
    // This keeps start_ <= end_, which the clamps in applyValue and mouseMoveEvent rely on.
    end = std::max(std::clamp(end, minimum_, maximum_), start);
    const bool changed = start != start_ || end != end_;
    start_ = start;
    end_ = end;
    updateTimeLabels();
    update();
    // Emitted after the new state is stored, so a slot reads current values, and only for a real
    // change.
    if (emitSignal && changed)
        emit selectionChanged(start_, end_);
}

void TimeRangeBar::applyValue(int frame, bool)
{
    // With clamping on and a selection of 10 to 50, frame 70 becomes 50.
    const int clamped = clampToSelection_ ? std::clamp(frame, start_, end_)
                                          : std::clamp(frame, minimum_, maximum_);
    if (clamped == value_)
        return;
    value_ = clamped;
    updateTimeLabels();
    update();
}

// ---------------------------------------------------------------------------
// Time labels

void TimeRangeBar::updateTimeLabels()
{
    // A rate of 0.1 or less, or one that is not a number, counts as 24, so the divisions below
    // have a usable divisor.
    const double rate = fps_ > 0.1 ? fps_ : 24.0;
    // Frames count from 0, so the last frame number plus one is the total. The conversion comes
    // before the addition so that the largest int does not overflow. A maximum of 239 at 24 frames
    // per second gives 240 frames and 1000 hundredths, that is ten seconds.
    const quint64 totalFrames = maximum_ >= 1 ? quint64(maximum_) + 1 : 0;
    const long long totalHundredths = std::llround(double(totalFrames) / rate * 100.0);
    const quint64 current = value_ >= 1 ? quint64(value_) : 0;
    // Hundredths are shown below one minute (6000) and hours from one hour (360000). The total
    // decides for both labels, so their formats agree while the current time runs.
    const bool withHundredths = totalHundredths < 6000;
    const bool forceHours = totalHundredths >= 360000;

    using korvane::app::ui::formatTimecode;
    currentLabel_->setText(formatTimecode(current, rate, forceHours, withHundredths));
    totalLabel_->setText(formatTimecode(totalFrames, rate, forceHours, withHundredths));

    // The width is taken from fixed sample texts and not from the actual times, so that the track
    // does not shift while the digits change.
    const QString currentPlaceholder = forceHours ? QStringLiteral("00:00:00") : QStringLiteral("00:00.00");
    const QString totalPlaceholder = forceHours       ? QStringLiteral("00:00:00")
                                     : withHundredths ? QStringLiteral("00:00.00")
                                                      : QStringLiteral("00:00");
    const auto needed = [](const QLabel* label, const QString& text) {
        const QMargins m = label->contentsMargins();
        return label->fontMetrics().horizontalAdvance(text) + m.left() + m.right();
    };
    // Both labels get the larger width, at least 36, which leaves equal room for them on both
    // sides.
    labelWidth_ = std::max({needed(currentLabel_, currentPlaceholder), needed(totalLabel_, totalPlaceholder), 36});
    layoutLabels();
    update();
}

int TimeRangeBar::labelWidth() const
{
    // Until the first measurement the labels' own size hints stand in.
    if (labelWidth_ > 0)
        return labelWidth_;
    return std::max({currentLabel_->sizeHint().width(), totalLabel_->sizeHint().width(), 36});
}

void TimeRangeBar::layoutLabels()
{
    if (!currentLabel_ || !totalLabel_)
        return;
    const int w = labelWidth();
    const int h = currentLabel_->sizeHint().height();
    const int y = (height() - h) / 2;
    currentLabel_->setGeometry(4, y, w, h);
    totalLabel_->setGeometry(width() - w - 4, y, w, h);
}

void TimeRangeBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutLabels();
}

void TimeRangeBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Queued, so that measuring happens from the event loop once the font or style change has been
    // delivered. Qt drops the call if the bar is destroyed first.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        QMetaObject::invokeMethod(this, [this] { updateTimeLabels(); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Appearance and handle images

bool TimeRangeBar::effectiveDark() const
{
    using namespace korvane::app::ui::theme;
    // The first source with an answer decides: the override, the application's mode, the
    // platform's scheme, and last the brightness of the window colour.
    if (darkOverrideSet_)
        return darkOverride_;
    if (isLightMode())
        return false;
    if (isDarkMode())
        return true;
    switch (platformColorScheme()) {
    case ColorScheme::Dark:
        return true;
    case ColorScheme::Light:
        return false;
    case ColorScheme::Unknown:
        break;
    }
    const QColor window = palette().color(QPalette::Window);
    // The weights add up to 1000, so the limit stands for a brightness of 128: a grey of 127 gives
    // 127000 and is dark, 128 gives 128000 and is light.
    return 299 * window.red() + 587 * window.green() + 114 * window.blue() < 128000;
}

void TimeRangeBar::releaseHandleImages()
{
    inHandle_ = outHandle_ = inHandleDimmed_ = outHandleDimmed_ = QPixmap();
    inAnchor_ = outAnchor_ = HandleAnchor();
}

void TimeRangeBar::ensureHandleImages()
{
    const bool dark = effectiveDark();
    // The cached images serve only for the same theme and while all four are present; a null one
    // leads to another attempt at the next call.
    if (imagesLoaded_ && imagesDark_ == dark && !inHandle_.isNull() && !outHandle_.isNull()
        && !inHandleDimmed_.isNull() && !outHandleDimmed_.isNull())
        return;
    releaseHandleImages();
    const QIcon in(dark ? QStringLiteral(":/KORVANE/icon/is1_.svg") : QStringLiteral(":/KORVANE/icon/is1.svg"));
    const QIcon out(dark ? QStringLiteral(":/KORVANE/icon/is2_.svg") : QStringLiteral(":/KORVANE/icon/is2.svg"));
    const QSize side(kDefaultHandleSide, kDefaultHandleSide);
    const qreal ratio = devicePixelRatioF();
    inHandle_ = in.pixmap(side, ratio, QIcon::Normal);
    outHandle_ = out.pixmap(side, ratio, QIcon::Normal);
    inHandleDimmed_ = in.pixmap(side, ratio, QIcon::Disabled);
    outHandleDimmed_ = out.pixmap(side, ratio, QIcon::Disabled);
    // The anchors are measured on the normal images alone and serve the dimmed ones too.
    inAnchor_ = measureHandleAnchor(inHandle_);
    outAnchor_ = measureHandleAnchor(outHandle_);
    imagesLoaded_ = true;
    imagesDark_ = dark;
}

// ---------------------------------------------------------------------------
// Geometry

QSize TimeRangeBar::handleSize(const QPixmap& pixmap) const
{
    if (pixmap.isNull())
        return QSize(kDefaultHandleSide, kDefaultHandleSide);
    // Turns device pixels into widget units: an image 40 pixels wide at ratio 2 takes up 20.
    const double ratio = std::max(1.0, pixmap.devicePixelRatio());
    return QSize(int(std::lround(pixmap.width() / ratio)), int(std::lround(pixmap.height() / ratio)));
}

QRect TimeRangeBar::trackRect() const
{
    const int w = labelWidth();
    // A label begins at 4 and is w wide, so w + 14 leaves 10 pixels between it and the track. The
    // anchors' extents can widen the margin further.
    const int left = std::max({10, inAnchor_.left, outAnchor_.left, w + 14});
    const int right = std::max({10, inAnchor_.right, outAnchor_.right, w + 14});
    return QRect(left, (height() - kTrackHeight) / 2, std::max(0, width() - right - left), kTrackHeight);
}

int TimeRangeBar::frameToX(int frame) const
{
    const QRect track = trackRect();
    // A range of a single frame would divide by zero, hence the floor of 1. Frames are spread over
    // the track width less one, so the last frame falls on the last pixel: with the track at 74,
    // width 201 and range 0 to 100, frame 50 is at 74 + 100 = 174.
    const double d = maximum_ - minimum_ >= 2 ? double(maximum_ - minimum_) : 1.0;
    const double s = track.width() - 1 > 1 ? double(track.width() - 1) : 1.0;
    return track.left() + int(std::lround((frame - minimum_) / d * s));
}

int TimeRangeBar::xToFrame(int x) const
{
    const QRect track = trackRect();
    const double d = maximum_ - minimum_ >= 2 ? double(maximum_ - minimum_) : 1.0;
    const double s = track.width() - 1 > 1 ? double(track.width() - 1) : 1.0;
    // An empty track has its right edge one before its left, which std::clamp must not be given;
    // the inner maximum prevents that.
    x = std::clamp(x, track.left(), std::max(track.left(), track.right()));
    // Adding 0.5 rounds to the nearest frame, so x 174 from the example in frameToX gives 50
    // again.
    const int frame = minimum_ + int(d * (x - track.left()) / s + 0.5);
    // Needed for a single-frame range, where the far end of the track would otherwise yield
    // minimum_ + 1.
    return std::clamp(frame, minimum_, maximum_);
}

QRect TimeRangeBar::handleRectAt(int x, const QPixmap& pixmap, const HandleAnchor& anchor) const
{
    const QSize size = handleSize(pixmap);
    // A negative anchor counts as not measured, and the bottom middle of the image is used
    // instead.
    const int anchorX = anchor.x >= 0 ? anchor.x : size.width() / 2;
    const int anchorY = anchor.y >= 0 ? anchor.y : size.height() - 1;
    // Puts the anchor on the track's top row but keeps the image inside the bar. At height 44 the
    // track starts at 20, so a 20 pixel image anchored at 19 gets y = 1.
    const int y = std::clamp(trackRect().top() - anchorY, 0, std::max(0, height() - size.height()));
    return QRect(QPoint(x - anchorX, y), size);
}

QRect TimeRangeBar::inHandleRect() const
{
    return handleRectAt(frameToX(start_), inHandle_, inAnchor_);
}

QRect TimeRangeBar::outHandleRect() const
{
    return handleRectAt(frameToX(end_), outHandle_, outAnchor_);
}

QRect TimeRangeBar::playheadRect() const
{
    const QRect track = trackRect();
    // Two pixels wide, reaching 9 pixels beyond the track above and below.
    return QRect(frameToX(value_) - 1, track.top() - 9, 2, track.height() + 18);
}

// ---------------------------------------------------------------------------
// Mouse

int TimeRangeBar::handleAt(const QPoint& p) const
{
    // An inactive marker cannot be hit. An active one can be caught 4 pixels to each side and 2
    // above and below its image.
    const bool inHit = inActive_ && inHandleRect().adjusted(-4, -2, 4, 2).contains(p);
    const bool outHit = outActive_ && outHandleRect().adjusted(-4, -2, 4, 2).contains(p);
    if (inHit && outHit) {
        // Both markers under the press: the side of their middle decides, so
        // that markers on one frame can still be pulled apart either way.
        const int middle = (frameToX(start_) + frameToX(end_)) / 2;
        // With both markers at x 100, a press at 100 takes the in marker and one at 101 the out
        // marker.
        return middle >= p.x() ? HoverIn : HoverOut;
    }
    return inHit ? HoverIn : outHit ? HoverOut : HoverNone;
}

void TimeRangeBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    const QPoint p = event->position().toPoint();
    // Markers are tried before the playhead and the playhead before the track, so a marker lying
    // over the playhead can still be taken.
    const int handle = handleAt(p);
    if (handle != HoverNone) {
        dragMode_ = handle == HoverIn ? DragIn : DragOut;
        // Remembers how far from the marker it was gripped; moves subtract this, so the marker
        // does not jump to the pointer.
        dragOffset_ = p.x() - frameToX(handle == HoverIn ? start_ : end_);
        return;
    }
    if (playheadRect().adjusted(-6, -9, 6, 9).contains(p)) {
        dragMode_ = DragScrub;
        dragOffset_ = p.x() - frameToX(value_);
        emit scrubStarted(value_);
        return;
    }
    if (trackRect().adjusted(0, -6, 0, 6).contains(p)) {
        // With clamping on, a press on the track outside the selection does nothing.
        if (clampToSelection_) {
            const int xs = frameToX(start_);
            const int xe = frameToX(end_);
            if (p.x() < std::min(xs, xe) || p.x() > std::max(xs, xe))
                return;
        }
        const int frame = xToFrame(p.x());
        dragMode_ = DragScrub;
        // Carries the pressed frame while value_ still holds the old one; the playhead follows two
        // lines later.
        emit scrubStarted(frame);
        dragOffset_ = 0;
        applyValue(frame, true);
    }
}

void TimeRangeBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!isEnabled())
        return;
    const QPoint p = event->position().toPoint();
    if (dragMode_ != DragNone && !(event->buttons() & Qt::LeftButton)) {
        // The button went up outside the bar.
        if (dragMode_ == DragScrub)
            emit scrubFinished(value_);
        dragMode_ = DragNone;
    }
    if (dragMode_ == DragNone) {
        updateHoverCursor(p);
        return;
    }
    const int frame = xToFrame(p.x() - dragOffset_);
    switch (dragMode_) {
    case DragIn:
        // A marker can meet the other one but not pass it, so the selection may shrink to a single
        // frame.
        applySelection(std::clamp(frame, minimum_, end_), end_, true);
        hover_ = HoverIn;
        break;
    case DragOut:
        applySelection(start_, std::clamp(frame, start_, maximum_), true);
        hover_ = HoverOut;
        break;
    case DragScrub:
        applyValue(frame, true);
        // Sent for each move of a scrub, even if the frame stayed the same, and with the clamped
        // value_ instead of the raw frame.
        emit scrubMoved(value_);
        hover_ = HoverNone;
        break;
    }
    setCursor(Qt::ClosedHandCursor);
    update();
}

void TimeRangeBar::updateHoverCursor(const QPoint& p)
{
    // Uses the same areas and the same order as mousePressEvent, so that the cursor tells what a
    // press would do; a change to one needs the other.
    const int hover = handleAt(p);
    if (hover != hover_) {
        hover_ = hover;
        update();
    }
    bool overTrack = trackRect().adjusted(0, -6, 0, 6).contains(p);
    if (overTrack && clampToSelection_) {
        const int xs = frameToX(start_);
        const int xe = frameToX(end_);
        overTrack = p.x() >= std::min(xs, xe) && p.x() <= std::max(xs, xe);
    }
    if (hover != HoverNone || playheadRect().adjusted(-6, -9, 6, 9).contains(p))
        setCursor(Qt::OpenHandCursor);
    else if (overTrack)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void TimeRangeBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    // Only a scrub has a closing signal; marker drags have already reported each change through
    // selectionChanged.
    if (dragMode_ == DragScrub)
        emit scrubFinished(value_);
    dragMode_ = DragNone;
    const QPoint p = event->position().toPoint();
    hover_ = handleAt(p);
    if (hover_ != HoverNone)
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
    update();
}
