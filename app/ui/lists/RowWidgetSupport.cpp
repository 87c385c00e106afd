/*
 * Reads a row's state from its list item, turns it into card colours and paints the card; also
 * builds the check box and labels of a row and sets up the list around them. Control runs from
 * rowState, which gathers the flags, through cardColors, which picks fill and border, to
 * paintCard, which draws what it is given. The functions keep no state between calls: what has to
 * last is stored as item data, as a list property or in widgets parented to the row.
 */
#include "app/ui/lists/RowWidgetSupport.h"

#include <algorithm>

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/widgets/CheckListStyle.h"

namespace korvane::app::ui::rows {

RowState rowState(const QListWidgetItem* item, const QListWidget* list)
{
    RowState state;
    if (item) {
        // Both conditions count: a disabled item, or one without the user-checkable flag, is
        // unavailable even if its role says otherwise.
        state.available = isCheckable(item) && item->data(AvailableRole).toBool();
        state.selected = item->isSelected();
        state.checked = item->checkState() == Qt::Checked;
        state.current = list && list->currentItem() == item;
        state.missing = item->data(DisplayNameRole).toString().startsWith(kMissingPrefix);
    }
    return state;
}

CardColors cardColors(const RowState& state, bool hovered, const theme::ThemePalette& palette)
{
    // Tested first, so hover and check state have no effect on an unavailable row.
    if (!state.available)
        return {state.selected ? palette.ACTIVE_SURFACE : palette.SURFACE,
                state.current ? palette.ACTIVE_BORDER : palette.DISABLED_BORDER};
    // Hovering changes only the fill of a checked row; the active border stays. A row that is both
    // checked and current is coloured as checked.
    if (state.checked)
        return {hovered ? palette.SUBTLE_HOVER : palette.ACTIVE_SURFACE, palette.ACTIVE_BORDER};
    if (state.current)
        return {palette.ACTIVE_SURFACE, palette.ACTIVE_BORDER};
    if (hovered)
        return {palette.SUBTLE_HOVER, palette.HOVER_BORDER};
    return {palette.SURFACE, palette.BORDER};
}

QCheckBox* makeRowCheckBox(QWidget* row, bool dark)
{
    auto* checkBox = new QCheckBox(row);
    checkBox->setObjectName(QStringLiteral("rowCheckBox"));
    // Measured in the list look, not in the application's switch look.
    applyCheckListStyle(checkBox, dark, 0);
    checkBox->setFixedSize(boundedSizeHint(checkBox, 18, 2));
    checkBox->setFocusPolicy(Qt::NoFocus);
    checkBox->setCursor(Qt::PointingHandCursor);
    // The row sees the check box's events before the box does. The box is a child of the row and
    // is deleted with it.
    checkBox->installEventFilter(row);
    return checkBox;
}

int checkBoxGap(QCheckBox* checkBox)
{
    const int width = boundedSizeHint(checkBox, 18, 2).width();
    // Width 18 leaves a gap of 14 and width 20 one of 12. From 24 on the gap stays at 8, and at 16
    // or less it is 16.
    return std::max(8, 16 - std::max(0, width - 16));
}

RowTextColumn makeTextColumn(QWidget* row, int bottomMargin)
{
    RowTextColumn text;
    text.column = new QWidget(row);
    // The width hint is ignored, so a long name cannot widen the row; the column takes the width
    // it is given.
    text.column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text.column->setAutoFillBackground(false);
    text.column->setStyleSheet(QStringLiteral("background: transparent;"));
    text.column->setCursor(Qt::PointingHandCursor);
    text.column->installEventFilter(row);
    auto* layout = new QVBoxLayout(text.column);
    layout->setContentsMargins(0, 0, 0, bottomMargin);
    // With the fixed label heights the column needs 18 + 2 + 14 = 34 px plus bottomMargin.
    layout->setSpacing(2);
    text.name = new QLabel(text.column);
    text.name->setObjectName(QStringLiteral("rowNameLabel"));
    text.name->setFixedHeight(18);
    text.detail = new QLabel(text.column);
    text.detail->setObjectName(QStringLiteral("rowDetailLabel"));
    text.detail->setFixedHeight(14);
    setUpRowLabel(text.name, row);
    setUpRowLabel(text.detail, row);
    layout->addWidget(text.name);
    layout->addWidget(text.detail);
    return text;
}

// A partially checked state also becomes checked.
Qt::CheckState toggled(Qt::CheckState state)
{
    return state == Qt::Checked ? Qt::Unchecked : Qt::Checked;
}

// The item is only compared by address, so a null item, or one from another list, leaves no row
// selected.
void checkNoneSelectOnly(QListWidget* list, const QListWidgetItem* item)
{
    if (!list)
        return;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* other = list->item(row);
        other->setCheckState(Qt::Unchecked);
        other->setSelected(other == item);
    }
}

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

void setUpCardList(QListWidget* list)
{
    list->setFrameShape(QFrame::NoFrame);
    list->setFrameShadow(QFrame::Plain);
    list->setLineWidth(0);
    list->setMidLineWidth(0);
    list->setContentsMargins(0, 0, 0, 0);
    list->viewport()->setContentsMargins(0, 0, 0, 0);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideRight);
    list->setWordWrap(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSpacing(4);
    list->setLayoutMode(QListView::SinglePass);
    // Each row is measured by its own size hint instead of the first row's standing for all.
    list->setUniformItemSizes(false);
    for (QWidget* widget : {static_cast<QWidget*>(list), list->viewport()}) {
        // Without tracking, move events arrive only while a button is held, and hovering would go
        // unnoticed.
        widget->setMouseTracking(true);
        widget->setCursor(Qt::ArrowCursor);
    }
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
    // Half a device pixel: 0.5 at ratio 1, 0.25 at ratio 2. It keeps the outline inside the row's
    // rectangle; a ratio of 0 or less is not divided by.
    const qreal inset = ratio > 0 ? 0.5 / ratio : 0.5;
    const QRectF card = QRectF(row->rect()).adjusted(inset, inset, -(inset + 8), -inset);
    painter.setRenderHint(QPainter::Antialiasing, true);

    QPainterPath path;
    path.addRoundedRect(card, 4, 4);
    painter.fillPath(path, fill);
    QPen pen(border, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    // A cosmetic pen keeps its width whatever scale the painter has.
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);

    if (current) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        // The bar stops 2 px short of the card at top and bottom: a row 40 high at ratio 1 has a
        // card of 39 and a bar of 35.
        painter.drawRoundedRect(QRectF(card.left(), card.top() + 2, 3, card.height() - 4), 2, 2);
    }
}

// Matches the item widget itself, not a child such as a label inside it. The search is linear in
// the number of rows.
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
    // A missing list or scroll bar reads as 0, and those zeros are still stored and returned.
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
    // The list may be destroyed before a timer fires, so it is held through a guarded pointer and
    // is also the timers' context object.
    auto apply = [guarded = QPointer<QListWidget>(list), v, h] {
        if (!guarded)
            return;
        if (QScrollBar* bar = guarded->verticalScrollBar())
            bar->setValue(v);
        if (QScrollBar* bar = guarded->horizontalScrollBar())
            bar->setValue(h);
    };
    // A scroll bar limits the value to its present range. If the rows are not laid out yet, the
    // value may fall short now and be reached by a later try.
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
