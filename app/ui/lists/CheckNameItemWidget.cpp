/*
 * Shows one list item as a card and turns presses on the card into changes of that item. Binding
 * stores the item, its list and the full texts; a sync then copies flags and check state into the
 * child widgets, and a restyle derives the colours that painting reads later. In the other
 * direction, the event filter consumes left presses and changes check or selection on the item,
 * while the check box writes its own toggles to the item. The sync blocks the check box's signals,
 * so a state read from the item is not written back to it.
 */
#include "app/ui/lists/CheckNameItemWidget.h"

#include <algorithm>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QSpacerItem>

#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/lists/ListSelectionAnchor.h"
#include "app/ui/lists/RowWidgetSupport.h"
#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/widgets/CheckListStyle.h"

namespace korvane::app::ui {

using rows::isCheckable;
using rows::isSelectable;
using theme::cssColor;

CheckNameItemWidget::CheckNameItemWidget(QWidget* parent)
    : ListRowWidget(&staticMetaObject, parent), dark(theme::isDarkAppearance())
{
    setObjectName(QStringLiteral("checkNameItemWidget"));
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_MouseTracking);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
    // The row filters its own events too, so a press on its bare area reaches eventFilter with the
    // row itself as the watched object.
    installEventFilter(this);

    rowLayout = new QHBoxLayout(this);
    rowLayout->setContentsMargins(8, 5, 8, 5);

    checkBox = rows::makeRowCheckBox(this, dark);
    rowLayout->addWidget(checkBox, 0, Qt::AlignVCenter);

    const rows::RowTextColumn text = rows::makeTextColumn(this, 2);
    nameLabel = text.name;
    detailLabel = text.detail;
    rowLayout->addWidget(text.column, 1, Qt::AlignVCenter);

    // Zero wide while the check box is shown; setCheckBoxVisible widens it when the box goes.
    badgeSpacer = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    rowLayout->addSpacerItem(badgeSpacer);

    badgeLabel = new QLabel(this);
    badgeLabel->setObjectName(QStringLiteral("rowBadgeLabel"));
    badgeLabel->setTextFormat(Qt::PlainText);
    badgeLabel->setFixedHeight(18);
    badgeLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    badgeLabel->setAlignment(Qt::AlignCenter);
    badgeLabel->setContentsMargins(0, 0, 0, 0);
    badgeLabel->setCursor(Qt::PointingHandCursor);
    badgeLabel->installEventFilter(this);
    badgeLabel->hide();
    rowLayout->addWidget(badgeLabel, 0, Qt::AlignVCenter);
    rowLayout->addSpacing(6);
    // Has to follow the creation of checkBox, from which the gap is taken.
    rowLayout->setSpacing(checkBoxGap());

    connect(checkBox, &QCheckBox::toggled, this, [this](bool checked) {
        if (isCheckable(item))
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    });

    backgroundColor = Qt::transparent;
    // No item is bound yet, so the restyle runs here with a null item and a null list.
    refreshStyle();
}

CheckNameItemWidget::~CheckNameItemWidget() = default;

int CheckNameItemWidget::checkBoxGap() const
{
    return rows::checkBoxGap(checkBox);
}

// A null item clears the list and the detail text, and the sync at the end then returns without
// touching the check box or the colours.
void CheckNameItemWidget::bindListItem(QListWidgetItem* listItem, const QString& rowName)
{
    item = listItem;
    list = listItem ? listItem->listWidget() : nullptr;
    name = rowName;
    detailText = listItem ? listItem->data(DetailTextRole).toString() : QString();
    if (nameLabel) {
        nameLabel->setToolTip(QString());
        updateElidedTexts();
    }
    syncFromListItem();
}

void CheckNameItemWidget::syncFromListItem()
{
    if (!item || !checkBox)
        return;
    const bool checkable = isCheckable(item);
    // A row that cannot be checked must not keep a check. This writes to the item before the check
    // box reads it below; if the write leads back here through the list's item-changed signal, the
    // item is already unchecked and nothing is written again.
    if (!checkable && item->checkState() != Qt::Unchecked)
        item->setCheckState(Qt::Unchecked);

    // Without the block, setChecked would fire toggled and write the state back to the item. The
    // earlier block state is restored at the end, so a caller's own block survives.
    const bool wasBlocked = checkBox->blockSignals(true);
    checkBox->setEnabled(checkable);
    checkBox->setCursor(checkable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    checkBox->setChecked(item->checkState() == Qt::Checked);
    setCursor(isSelectable(item) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    nameLabel->setCursor(cursor());
    detailLabel->setCursor(cursor());
    refreshStyle();
    checkBox->blockSignals(wasBlocked);
}

// Does not restyle. Since refreshStyle passes over a hidden badge, a badge shown for the first
// time has its colours only after the next restyle.
void CheckNameItemWidget::setBadgeText(const QString& text)
{
    if (!badgeLabel)
        return;
    if (text.isEmpty()) {
        badgeLabel->hide();
    } else {
        badgeLabel->setText(text);
        badgeLabel->setFixedWidth(badgeLabel->fontMetrics().horizontalAdvance(text) + 8);
        badgeLabel->show();
    }
    updateGeometry();
}

void CheckNameItemWidget::setCheckBoxVisible(bool visible)
{
    checkBoxShown = visible;
    badgeSpacer->changeSize(visible ? 0 : 16, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    checkBox->setVisible(visible);
    // Spacing drops to 0 without the check box, so the spacer alone makes the gap.
    rowLayout->setSpacing(visible ? checkBoxGap() : 0);
    // A spacer resized after it was added takes effect only once the layout is invalidated.
    rowLayout->invalidate();
    updateGeometry();
    // The badge colours depend on whether the check box is hidden.
    refreshStyle();
}

void CheckNameItemWidget::applyTheme(bool darkTheme)
{
    dark = darkTheme;
    // Looks the item up by this widget instead of relying on the pointer kept since binding.
    item = rows::itemOfWidget(list, this);
    refreshStyle();
    updateElidedTexts();
}

void CheckNameItemWidget::refreshStyle()
{
    const rows::RowState state = rows::rowState(item, list);
    const auto [available, selected, checked, current, missing] = state;
    const theme::ThemePalette palette = theme::currentPalette(dark);
    const rows::CardColors card = rows::cardColors(state, hovered, palette);
    backgroundColor = card.fill;
    borderColor = card.border;

    applyCheckListStyle(checkBox, dark, 0);
    // Missing wins over available: a row with both flags gets the error colour.
    const QColor nameColor = missing ? palette.ERROR : available ? palette.TEXT : palette.DISABLED_FOREGROUND;
    rows::setStyleSheetIfChanged(
        nameLabel, QStringLiteral("QLabel { background: transparent; color: %1; font-size: 12px; font-weight: 600; }")
                       .arg(cssColor(nameColor)));
    rows::setStyleSheetIfChanged(detailLabel,
                                 QStringLiteral("QLabel { background: transparent; color: %1; font-size: 11px; }")
                                     .arg(cssColor(available ? palette.TEXT_SECONDARY : palette.DISABLED_FOREGROUND)));
    // isHidden, unlike isVisible, is false for a shown badge in a row that is not on screen yet,
    // so such a badge is styled too.
    if (!badgeLabel->isHidden()) {
        // With check boxes only a check emphasises the badge; without them the current row does so
        // as well.
        const bool emphasised = checked || (checkBox->isHidden() && current);
        rows::setStyleSheetIfChanged(
            badgeLabel, QStringLiteral("QLabel { background: %1; color: %2; font-size: 9px; font-weight: 600; "
                                       "border-radius: 3px; padding: 0px 2px; }")
                            .arg(cssColor(emphasised ? palette.ACTIVE_SURFACE : palette.NEUTRAL_HOVER),
                                 cssColor(emphasised ? palette.ACTIVE_FOREGROUND : palette.TEXT_SECONDARY)));
    }
    // Set once, as the sheet holds no theme colour.
    if (styleSheet().isEmpty())
        setStyleSheet(QStringLiteral("#checkNameItemWidget { background: transparent; border-radius: 4px; }"
                                     "#checkNameItemWidget QCheckBox { background: transparent; }"));
    update();
}

void CheckNameItemWidget::updateElidedTexts()
{
    if (!nameLabel)
        return;
    // Both lines are cut to the width of the name label. A label not laid out yet, with width 0,
    // counts as 10.
    const int width = std::max(10, nameLabel->width());
    const QString elidedName = nameLabel->fontMetrics().elidedText(name, Qt::ElideRight, width);
    if (nameLabel->text() != elidedName)
        nameLabel->setText(elidedName);
    if (detailLabel) {
        detailLabel->setVisible(!detailText.isEmpty());
        const QString elidedDetail = detailLabel->fontMetrics().elidedText(detailText, Qt::ElideRight, width);
        if (detailLabel->text() != elidedDetail)
            detailLabel->setText(elidedDetail);
    }
}

QSize CheckNameItemWidget::sizeHint() const
{
    return QSize(QWidget::sizeHint().width(), rowHeight(detailText));
}

void CheckNameItemWidget::selectRowKeepingViewport()
{
    if (!item)
        return;
    if (!list) {
        item->setSelected(true);
        return;
    }
    // Making an item current can scroll the list, so the scroll values are taken here and put back
    // at the end.
    int v = 0, h = 0;
    rows::markViewportPreserved(list, item, &v, &h);
    setSelectionAnchorRow(list, list->row(item));
    QListWidgetItem* previous = list->currentItem();
    // Handlers run by setCurrentItem may rebind this row, so the item is kept in a local.
    QListWidgetItem* boundNow = item;
    list->setCurrentItem(boundNow, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current);
    // The row that was current before has to lose its marking, so both rows are synced.
    for (QListWidgetItem* touched : {previous, boundNow}) {
        if (!touched || !list)
            continue;
        if (auto* row = qobject_cast<CheckNameItemWidget*>(list->itemWidget(touched)))
            row->syncFromListItem();
    }
    rows::restoreScrollValues(list, v, h);
}

void CheckNameItemWidget::handleLeftPress(QObject* watched, Qt::KeyboardModifiers modifiers)
{
    if (!isCheckable(item)) {
        // On a row that cannot be checked, a press on the check box selects nothing.
        if (watched != checkBox) {
            selectRowKeepingViewport();
            refreshStyle();
        }
        return;
    }
    if (!checkBoxShown) {
        rows::checkNoneSelectOnly(list, item);
        selectRowKeepingViewport();
        return;
    }
    toggleCheckOnPress(item, modifiers);
}

bool CheckNameItemWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (followHoverEvent(event->type()))
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
        // The text column narrows when the check box appears, without the
        // row itself changing size.
        if (watched == nameLabel)
            updateElidedTexts();
        break;
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton)
            break;
        handleLeftPress(watched, press->modifiers());
        // Consumed, so that the watched widget does not handle the press as well; a check box
        // would otherwise toggle a second time.
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void CheckNameItemWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // Runs before the colours are read below, as losing the hover can change them.
    dropHoverIfCursorLeft();
    QPainter painter(this);
    const bool current = item && list && list->currentItem() == item;
    rows::paintCard(painter, this, backgroundColor, borderColor, current,
                    theme::currentPalette(dark).ACTIVE_BORDER);
}

void CheckNameItemWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateElidedTexts();
}

} // namespace korvane::app::ui
