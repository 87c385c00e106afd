#include "app/ui/widgets/StyledSplitter.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/ui/theme/ThemePalette.h"

namespace korvane::app::ui {

StyledSplitter::StyledSplitter(QWidget* parent)
    : StyledSplitter(Qt::Horizontal, parent)
{
}

StyledSplitter::StyledSplitter(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent)
{
    setChildrenCollapsible(false);
    setHandleWidth(1);
}

StyledSplitter::~StyledSplitter() = default;

QSplitterHandle* StyledSplitter::createHandle()
{
    return new StyledSplitterHandle(orientation(), this);
}

StyledSplitterHandle::StyledSplitterHandle(Qt::Orientation orientation, QSplitter* parent)
    : QSplitterHandle(orientation, parent)
{
    setAutoFillBackground(false);
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_MouseTracking);
}

StyledSplitterHandle::~StyledSplitterHandle() = default;

void StyledSplitterHandle::setHovered(bool value)
{
    hovered = value;
    update();
}

bool StyledSplitterHandle::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
    case QEvent::EnabledChange:
    case QEvent::UngrabMouse:
        setHovered(false);
        break;
    default:
        break;
    }
    return QSplitterHandle::event(event);
}

void StyledSplitterHandle::mouseReleaseEvent(QMouseEvent* event)
{
    QSplitterHandle::mouseReleaseEvent(event);
    setHovered(rect().contains(event->position().toPoint()));
}

void StyledSplitterHandle::enterEvent(QEnterEvent* event)
{
    QSplitterHandle::enterEvent(event);
    setHovered(true);
}

void StyledSplitterHandle::leaveEvent(QEvent* event)
{
    QSplitterHandle::leaveEvent(event);
    setHovered(false);
}

void StyledSplitterHandle::resizeEvent(QResizeEvent* event)
{
    // Qt widens a thin handle by equal margins on both sides and lets the
    // whole widened area take the mouse. Here the mouse is masked to the
    // line and the margin after it, so a press on the pane before the
    // handle reaches that pane.
    QSplitterHandle::resizeEvent(event);
    const QMargins m = contentsMargins();
    if (m.isNull())
        return;
    const QRect grab = orientation() == Qt::Horizontal ? rect().adjusted(m.left(), 0, 0, 0)
                                                       : rect().adjusted(0, m.top(), 0, 0);
    setAttribute(Qt::WA_MouseNoMask, false);
    setMask(QRegion(grab));
    // Above the pane after it, even one that became a native window (as a
    // preview's pane does), so that its margin can be grabbed there.
    raise();
}

void StyledSplitterHandle::paintEvent(QPaintEvent*)
{
    const bool active = hovered && isEnabled();
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QColor grip = dark ? QColor(0x4A, 0x4A, 0x4A) : QColor(0xC9, 0xC9, 0xC9);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (active) {
        painter.fillRect(contentsRect(), theme::currentPalette(dark).FOCUS);
        return;
    }
    QPen pen(grip);
    pen.setWidth(0);
    pen.setCosmetic(true);
    painter.setPen(pen);
    const QPoint centre = contentsRect().center();
    if (orientation() == Qt::Horizontal)
        painter.drawLine(QPointF(centre.x(), 0), QPointF(centre.x(), height()));
    else
        painter.drawLine(QPointF(0, centre.y()), QPointF(width(), centre.y()));
}

} // namespace korvane::app::ui
