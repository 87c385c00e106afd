/*
 * Maps two values to pixel positions along one axis and maps dragged positions back to values. A
 * handle's position is its leading edge, and it travels over the widget's extent less one handle
 * side. A press on a shown handle marks it as held and stores where it was gripped; moves then go
 * through the value setters, which clamp, emit and repaint. Changing a bound goes through
 * boundsChanged, which puts both values back on the bounds. Slots therefore hear of changes made
 * by code as well as by the mouse.
 */
#include "app/ui/widgets/RangeSlider.h"

#include <algorithm>

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace {

constexpr int kHandleSide = 16;

} // namespace

RangeSlider::RangeSlider(QWidget* parent) : RangeSlider(Qt::Horizontal, NoHandle, parent, false)
{
}

RangeSlider::RangeSlider(Qt::Orientation orientation, int options, QWidget* parent, bool alternateImages)
    : QWidget(parent), orientation_(orientation), options_(options), alternateImages_(alternateImages)
{
    // Moves must arrive without a button held too: that is how mouseMoveEvent notices a release it
    // did not get.
    setMouseTracking(true);
}

QSize RangeSlider::minimumSizeHint() const
{
    return QSize(34, 16);
}

// Equal bounds and a slider no wider than a handle are legal states; neither
// may become a divisor of zero.
int RangeSlider::interval() const
{
    return std::max(1, interval_);
}

int RangeSlider::length() const
{
    const int extent = orientation_ == Qt::Horizontal ? width() : height();
    return std::max(1, extent - kHandleSide);
}

int RangeSlider::handlePosition(int value) const
{
    // The product is taken in 64 bits because length times value can exceed an int. The final 1
    // matches the inset of the groove. In a slider 116 wide with range 0 to 100 the length is 100,
    // so value 50 sits at 100 * 50 / 100 + 1 = 51.
    return int(qint64(length()) * (qint64(value) - minimum_) / interval() + 1);
}

QRectF RangeSlider::handleRect(int position) const
{
    if (orientation_ == Qt::Horizontal)
        return QRectF(position, (height() - kHandleSide) / 2.0, kHandleSide, kHandleSide);
    return QRectF((width() - kHandleSide) / 2.0, position, kHandleSide, kHandleSide);
}

QRectF RangeSlider::grooveRect() const
{
    constexpr double thickness = 5.0;
    if (orientation_ == Qt::Horizontal)
        return QRectF(1, (height() - thickness) / 2.0, std::max(0, width() - 2), thickness);
    return QRectF((width() - thickness) / 2.0, 1, thickness, std::max(0, height() - 2));
}

int RangeSlider::axisPosition(const QPointF& p) const
{
    return int(orientation_ == Qt::Horizontal ? p.x() : p.y());
}

void RangeSlider::setRange(int minimum, int maximum)
{
    setMinimum(minimum);
    setMaximum(maximum);
}

void RangeSlider::setLowerValue(int value)
{
    lowerValue_ = std::clamp(value, minimum_, maximum_);
    emit lowerValueChanged(lowerValue_);
    update();
}

void RangeSlider::setUpperValue(int value)
{
    upperValue_ = std::clamp(value, minimum_, maximum_);
    emit upperValueChanged(upperValue_);
    update();
}

void RangeSlider::setMinimum(int aMinimum)
{
    // Keeps minimum_ <= maximum_, which std::clamp in the value setters requires. With bounds 0
    // and 100, a new minimum of 150 gives 100 to 150.
    if (aMinimum <= maximum_) {
        minimum_ = aMinimum;
    } else {
        minimum_ = maximum_;
        maximum_ = aMinimum;
    }
    boundsChanged();
}

void RangeSlider::setMaximum(int aMaximum)
{
    if (aMaximum >= minimum_) {
        maximum_ = aMaximum;
    } else {
        maximum_ = minimum_;
        minimum_ = aMaximum;
    }
    boundsChanged();
}

void RangeSlider::boundsChanged()
{
    // The interval is renewed first because positions are computed from it. Signals follow in the
    // order lower, upper, range, so a slot on the lower value still sees the old upper value.
    interval_ = maximum_ - minimum_;
    update();
    setLowerValue(minimum_);
    setUpperValue(maximum_);
    emit rangeChanged(minimum_, maximum_);
}

void RangeSlider::mousePressEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPointF p = event->position();
    const int position = axisPosition(p);
    const int upper = handlePosition(upperValue_);
    const int lower = handlePosition(lowerValue_);
    // The upper handle is tested first and so wins where the two overlap.
    if ((options_ & UpperHandle) && handleRect(upper).contains(p)) {
        upperPressed_ = true;
        // The grip is measured from the handle's middle: with the handle at 51, a press at 60
        // stores 60 - 51 - 8 = 1, and the handle does not jump when the drag begins.
        pressOffset_ = position - upper - kHandleSide / 2;
    } else if ((options_ & LowerHandle) && handleRect(lower).contains(p)) {
        lowerPressed_ = true;
        pressOffset_ = position - lower - kHandleSide / 2;
    }
}

void RangeSlider::mouseMoveEvent(QMouseEvent* event)
{
    // A move with the left button up ends the drag without emitting releasemouse.
    if (!(event->buttons() & Qt::LeftButton)) {
        lowerPressed_ = upperPressed_ = false;
        return;
    }
    const int position = axisPosition(event->position()) - pressOffset_;
    const int upper = handlePosition(upperValue_);
    const int lower = handlePosition(lowerValue_);
    if (lowerPressed_ && (options_ & LowerHandle)) {
        // position is the handle's middle, and 9 is half a handle plus the 1 that handlePosition
        // adds: middle 59 gives 50, which at length 100 and range 0 to 100 is value 50 again. If
        // the handle would run into the upper one, it is held about one handle side before it. A p
        // below zero is harmless, as the setter clamps the value.
        const int p = position + kHandleSide / 2 <= upper ? position - 9 : upper - kHandleSide;
        setLowerValue(int(interval() * (double(p) / length()) + minimum_));
    } else if (upperPressed_ && (options_ & UpperHandle)) {
        // With both handles shown the middle must be 24 pixels past the lower handle's leading
        // edge, which leaves one handle side between the two edges; with the upper handle alone 8
        // pixels are enough.
        const double gap = kHandleSide * ((options_ & DoubleHandles) == DoubleHandles ? 1.5 : 0.5);
        const int q = position >= lower + gap ? position - 9 : lower + kHandleSide;
        setUpperValue(int(interval() * (double(q) / length()) + minimum_ + 0.5));
    }
}

void RangeSlider::mouseReleaseEvent(QMouseEvent*)
{
    if (lowerPressed_)
        emit releasemouse(1, lowerValue_);
    else if (upperPressed_)
        emit releasemouse(0, upperValue_);
    lowerPressed_ = upperPressed_ = false;
}

void RangeSlider::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        currentColor_ = isEnabled() ? enabledColor_ : disabledColor_;
        update();
    }
    QWidget::changeEvent(event);
}

void RangeSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The opacity is set on the painter, so groove, handles and span all fade together.
    if (!isEnabled())
        painter.setOpacity(0.4);

    currentColor_ = alternateImages_ ? QColor(45, 45, 48) : QColor(Qt::white);
    const QPixmap lowerImage(alternateImages_ ? QStringLiteral(":/KORVANE/icon/1-16_.png")
                                              : QStringLiteral(":/KORVANE/icon/1-16.png"));
    const QPixmap upperImage(alternateImages_ ? QStringLiteral(":/KORVANE/icon/2-16_.png")
                                              : QStringLiteral(":/KORVANE/icon/2-16.png"));

    const QRectF groove = grooveRect();
    painter.setPen(QPen(currentColor_, 0.8));
    painter.setBrush(currentColor_);
    painter.drawRoundedRect(groove, 1, 1);

    const QRectF lower = handleRect(handlePosition(lowerValue_));
    const QRectF upper = handleRect(handlePosition(upperValue_));
    const bool showLower = options_ & LowerHandle;
    const bool showUpper = options_ & UpperHandle;
    if (showLower)
        painter.drawPixmap(lower, lowerImage, QRectF(lowerImage.rect()));
    if (showUpper)
        painter.drawPixmap(upper, upperImage, QRectF(upperImage.rect()));

    // The span between the handles.
    painter.setRenderHint(QPainter::Antialiasing, false);
    QRectF span = groove;
    if (orientation_ == Qt::Horizontal) {
        // The span starts and stops half a pixel clear of a shown handle; for a hidden one it runs
        // to the outer edge of the handle's place. At width 116, range 0 to 100 and values 20 and
        // 80, both shown, it covers 37.5 to 80.5.
        span.setLeft((showLower ? lower.right() : lower.left()) + 0.5);
        span.setRight((showUpper ? upper.left() : upper.right()) - 0.5);
    } else {
        span.setTop((showLower ? lower.bottom() : lower.top()) + 0.5);
        span.setBottom((showUpper ? upper.top() : upper.bottom()) - 0.5);
    }
    // When the handles touch or overlap, the span has no positive size and is left out.
    if (span.isValid())
        painter.fillRect(span, currentColor_);
}
