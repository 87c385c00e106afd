/*
 * Painting is taken over from QLabel: paintEvent draws what shownText works out from the current
 * size, so the stored text stays untouched and a resize needs no bookkeeping. The setters only
 * record a value and ask for a repaint.
 */
#include "app/ui/widgets/ElidedLabel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace korvane::app::ui {

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    if (mode_ == mode)
        return;
    mode_ = mode;
    update();
}

void ElidedLabel::setKeptTail(const QString& tail)
{
    if (tail_ == tail)
        return;
    tail_ = tail;
    update();
}

QString ElidedLabel::shownText() const
{
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetrics metrics = fontMetrics();
    const QString whole = text();
    if (metrics.horizontalAdvance(whole) <= area.width())
        return whole;
    // A tail that does not end the text, or is all of it, leaves nothing to treat separately.
    if (tail_.isEmpty() || !whole.endsWith(tail_) || whole.size() == tail_.size())
        return metrics.elidedText(whole, mode_, area.width());
    // In a 100 pixel area a 30 pixel tail leaves 70 for the rest; a wider tail leaves 0, not a
    // negative width.
    const int room = std::max(0, area.width() - metrics.horizontalAdvance(tail_));
    return metrics.elidedText(whole.chopped(tail_.size()), mode_, room) + tail_;
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, area, static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())),
                          palette(), isEnabled(), shownText(), foregroundRole());
}

} // namespace korvane::app::ui
