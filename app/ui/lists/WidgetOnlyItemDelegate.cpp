/*
 * Paints nothing for a row, leaving its look to a widget placed on it, and takes the row's size
 * from its size-hint data, or from the standard delegate without a valid hint.
 */
#include "app/ui/lists/WidgetOnlyItemDelegate.h"

namespace korvane::app::ui {

WidgetOnlyItemDelegate::~WidgetOnlyItemDelegate() = default;

void WidgetOnlyItemDelegate::paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const {}

QSize WidgetOnlyItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant hint = index.data(Qt::SizeHintRole);
    if (hint.canConvert<QSize>() && hint.toSize().isValid())
        return hint.toSize();
    return QStyledItemDelegate::sizeHint(option, index);
}

} // namespace korvane::app::ui
