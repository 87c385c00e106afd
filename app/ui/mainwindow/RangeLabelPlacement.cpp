#include "app/ui/mainwindow/RangeLabelPlacement.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QWidget>

namespace korvane::app::ui {

RangeLabelPlacement::RangeLabelPlacement(QLabel* label, QWidget* header, QBoxLayout* column)
    : QObject(header), label(label), header(header), column(column)
{
    setObjectName(QStringLiteral("rangeLabelPlacement"));
    // The label's own width never widens the pane: the placement moves it
    // under the row before the row would have to squeeze it.
    label->setMinimumWidth(1);
    header->installEventFilter(this);
    if (QWidget* container = header->parentWidget())
        container->installEventFilter(this);
    label->installEventFilter(this);
}

// The row's width with the label in it at its one-line width.
int RangeLabelPlacement::rowWidthNeeded() const
{
    auto* row = qobject_cast<QBoxLayout*>(header->layout());
    if (!row)
        return 0;
    const int rowHint = row->sizeHint().width();
    return inRow ? rowHint : rowHint + label->sizeHint().width();
}

void RangeLabelPlacement::place()
{
    auto* row = qobject_cast<QBoxLayout*>(header->layout());
    // Only a shown header has its real width.
    if (placing || !row || !column || label->isHidden() || !header->isVisible())
        return;
    const bool fits = header->width() >= rowWidthNeeded();
    if (fits == inRow)
        return;
    placing = true;
    if (fits) {
        column->removeWidget(label);
        row->addWidget(label, 0, Qt::AlignRight | Qt::AlignVCenter);
        label->setContentsMargins(0, 0, 0, 0);
    } else {
        row->removeWidget(label);
        column->insertWidget(column->indexOf(header) + 1, label, 0, Qt::AlignRight | Qt::AlignVCenter);
        // In line with the row's right margin, a little under the options.
        label->setContentsMargins(0, 2, 4, 0);
    }
    inRow = fits;
    label->show();
    placing = false;
}

bool RangeLabelPlacement::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::LayoutRequest:
    case QEvent::Show:
        if (watched == header || watched == label || watched == header->parentWidget())
            place();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace korvane::app::ui
