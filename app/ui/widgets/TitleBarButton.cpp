/*
 * Keeps hover and press state from the mouse events and paints the button from it. The handlers
 * set the two flags, schedule a repaint and pass the event on, so QPushButton still does its own
 * click handling. paintEvent then picks the background from the flags and the kind, the glyph
 * colour mainly from the parent's palette and the shape from the kind.
 */
#include "app/ui/widgets/TitleBarButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

TitleBarButton::TitleBarButton(int kind, QWidget* parent)
    : QPushButton(parent), kind_(kind)
{
    setFixedSize(46, 32);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover, true);
}

void TitleBarButton::setKind(int kind)
{
    if (kind_ == kind)
        return;
    kind_ = kind;
    update();
}

void TitleBarButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
    }
    QPushButton::mousePressEvent(event);
}

// The release of another button also clears the pressed look, though only the left one sets it.
void TitleBarButton::mouseReleaseEvent(QMouseEvent* event)
{
    pressed_ = false;
    update();
    QPushButton::mouseReleaseEvent(event);
}

void TitleBarButton::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QPushButton::enterEvent(event);
}

void TitleBarButton::leaveEvent(QEvent* event)
{
    hovered_ = false;
    pressed_ = false;
    update();
    QPushButton::leaveEvent(event);
}

bool TitleBarButton::parentIsDark() const
{
    const QWidget* parent = parentWidget();
    if (!parent)
        return false;
    // The HSV value is the largest of red, green and blue, from 0 to 255: a window colour of (37,
    // 37, 38) gives 38, hence dark.
    return parent->palette().color(QPalette::Window).value() < 128;
}

QColor TitleBarButton::backgroundColor() const
{
    const bool close = kind_ == Close;
    // Tested before hover, since a pressed button is normally hovered too.
    if (pressed_)
        return close ? QColor(232, 72, 56, 255) : QColor(255, 255, 255, 35);
    if (hovered_)
        return close ? QColor(196, 43, 28, 255) : QColor(255, 255, 255, 20);
    // Alpha 0 makes paintEvent skip the fill, so what lies behind stays visible.
    return QColor(0, 0, 0, 0);
}

void TitleBarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    const bool dark = parentIsDark();
    const QColor background = backgroundColor();
    if (background.alpha() > 0)
        painter.fillRect(rect(), background);

    QColor glyph = dark ? QColor(210, 210, 210) : QColor(75, 75, 75);
    if (kind_ == Close && (hovered_ || pressed_))
        glyph = Qt::white;
    QPen pen(glyph, 1.2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    // In the fixed 46x32 button the centre is (23, 16), so the Minimize line runs from x 18 to 28
    // at y 17.
    const int cx = width() / 2;
    const int cy = height() / 2;
    switch (kind_) {
    case Minimize:
        painter.drawLine(QPointF(cx - 5, cy + 1), QPointF(cx + 5, cy + 1));
        break;
    case Maximize:
        painter.drawRect(QRectF(cx - 5, cy - 5, 10, 10));
        break;
    case Restore: {
        painter.drawRect(QRectF(cx - 3, cy - 6, 8, 8));
        painter.drawRect(QRectF(cx - 5, cy - 3, 8, 8));
        // Hide the back window's edge where the front window covers it.
        QColor cover = background;
        if (cover.alpha() == 0)
            cover = dark ? QColor(37, 37, 38) : QColor(243, 243, 243);
        painter.setPen(Qt::NoPen);
        painter.setBrush(cover);
        painter.drawRect(QRectF(cx - 3, cy - 5, 6, 2));
        break;
    }
    case Close:
        painter.drawLine(QPointF(cx - 5, cy - 5), QPointF(cx + 5, cy + 5));
        painter.drawLine(QPointF(cx + 5, cy - 5), QPointF(cx - 5, cy + 5));
        break;
    default:
        break;
    }
}
