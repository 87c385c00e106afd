#include "app/ui/lists/RowWidgetSupport.h"

#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include "app/ui/lists/ListRowRoles.h"

namespace korvane::app::ui::rows {

void setUpRowLabel(QLabel* label, QObject* filter)
{
    // Names come from files: never interpret them as markup.
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(false);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAutoFillBackground(false);
    QPalette palette = label->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, Qt::transparent);
        palette.setColor(group, QPalette::Base, Qt::transparent);
    }
    label->setPalette(palette);
    label->setStyleSheet(QStringLiteral("QLabel { background: transparent; }"));
    label->setContextMenuPolicy(Qt::NoContextMenu);
    label->setCursor(Qt::PointingHandCursor);
    label->installEventFilter(filter);
}

void setStyleSheetIfChanged(QWidget* widget, const QString& sheet)
{
    if (widget && widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

void paintCard(QPainter& painter, const QWidget* row, const QColor& fill, const QColor& border, bool current,
               const QColor& accent)
{
    const qreal ratio = row->devicePixelRatioF();
    const qreal inset = ratio > 0 ? 0.5 / ratio : 0.5;
    const QRectF card = QRectF(row->rect()).adjusted(inset, inset, -(inset + 8), -inset);
    painter.setRenderHint(QPainter::Antialiasing, true);

    QPainterPath path;
    path.addRoundedRect(card, 4, 4);
    painter.fillPath(path, fill);
    QPen pen(border, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);

    if (current) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawRoundedRect(QRectF(card.left(), card.top() + 2, 3, card.height() - 4), 2, 2);
    }
}

QListWidgetItem* itemOfWidget(QListWidget* list, const QWidget* widget)
{
    if (!list || !widget)
        return nullptr;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* candidate = list->item(row);
        if (list->itemWidget(candidate) == widget)
            return candidate;
    }
    return nullptr;
}

void markViewportPreserved(QListWidget* list, QListWidgetItem* item, int* v, int* h)
{
    const int vertical = list && list->verticalScrollBar() ? list->verticalScrollBar()->value() : 0;
    const int horizontal = list && list->horizontalScrollBar() ? list->horizontalScrollBar()->value() : 0;
    if (list)
        list->setProperty(kPreserveViewportProperty, true);
    if (item) {
        item->setData(PreserveViewportRole, true);
        item->setData(ViewportScrollYRole, vertical);
        item->setData(ViewportScrollXRole, horizontal);
    }
    if (v)
        *v = vertical;
    if (h)
        *h = horizontal;
}

void restoreScrollValues(QListWidget* list, int v, int h)
{
    if (!list)
        return;
    auto apply = [guarded = QPointer<QListWidget>(list), v, h] {
        if (!guarded)
            return;
        if (QScrollBar* bar = guarded->verticalScrollBar())
            bar->setValue(v);
        if (QScrollBar* bar = guarded->horizontalScrollBar())
            bar->setValue(h);
    };
    apply();
    QTimer::singleShot(0, list, apply);
    QTimer::singleShot(16, list, apply);
}

bool isCheckable(const QListWidgetItem* item)
{
    return item && (item->flags() & Qt::ItemIsEnabled) && (item->flags() & Qt::ItemIsUserCheckable);
}

bool isSelectable(const QListWidgetItem* item)
{
    return item && (item->flags() & Qt::ItemIsEnabled) && (item->flags() & Qt::ItemIsSelectable);
}

} // namespace korvane::app::ui::rows
