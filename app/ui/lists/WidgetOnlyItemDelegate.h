#pragma once
// An item delegate that paints nothing, so that only the item widgets of a
// list show; its size hint is the item's own when it has a valid one. GUI
// thread only.

#include <QStyledItemDelegate>

namespace korvane::app::ui {

class WidgetOnlyItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~WidgetOnlyItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace korvane::app::ui
