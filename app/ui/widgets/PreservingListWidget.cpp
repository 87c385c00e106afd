/*
 * Drops scroll requests for a valid index while the owner's property is true; with the property
 * unset or false, or an invalid index, QListWidget scrolls as usual.
 */
#include "app/ui/widgets/PreservingListWidget.h"

#include <QVariant>

namespace korvane::app::ui {

PreservingListWidget::PreservingListWidget(QWidget* parent) : QListWidget(parent) {}

void PreservingListWidget::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    const bool valid = index.row() >= 0 && index.column() >= 0 && index.model() != nullptr;
    if (valid && property("_korvane_preserve_viewport").toBool())
        return;
    QListWidget::scrollTo(index, hint);
}

} // namespace korvane::app::ui
