#include "app/ui/lists/CheckNameItemWidget.h"

#include <algorithm>

#include <QCheckBox>
#include <QCursor>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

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

namespace {

Qt::CheckState toggled(Qt::CheckState state)
{
    return state == Qt::Checked ? Qt::Unchecked : Qt::Checked;
}

} // namespace

CheckNameItemWidget::CheckNameItemWidget(QWidget* parent) : QWidget(parent), dark(theme::isDarkAppearance())
{
    setObjectName(QStringLiteral("checkNameItemWidget"));
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_MouseTracking);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
    installEventFilter(this);

    rowLayout = new QHBoxLayout(this);
    rowLayout->setContentsMargins(8, 5, 8, 5);

    checkBox = new QCheckBox(this);
    checkBox->setObjectName(QStringLiteral("rowCheckBox"));
    // Measured in the list look, not in the application's switch look.
    applyCheckListStyle(checkBox, dark, 0);
    checkBox->setFixedSize(boundedSizeHint(checkBox, 18, 2));
    checkBox->setFocusPolicy(Qt::NoFocus);
    checkBox->setCursor(Qt::PointingHandCursor);
    checkBox->installEventFilter(this);
    rowLayout->addWidget(checkBox, 0, Qt::AlignVCenter);

    auto* textColumn = new QWidget(this);
    textColumn->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    textColumn->setAutoFillBackground(false);
    textColumn->setStyleSheet(QStringLiteral("background: transparent;"));
    textColumn->setCursor(Qt::PointingHandCursor);
    textColumn->installEventFilter(this);
    auto* textLayout = new QVBoxLayout(textColumn);
    textLayout->setContentsMargins(0, 0, 0, 2);
    textLayout->setSpacing(2);
    nameLabel = new QLabel(textColumn);
    nameLabel->setObjectName(QStringLiteral("rowNameLabel"));
    nameLabel->setFixedHeight(18);
    detailLabel = new QLabel(textColumn);
    detailLabel->setObjectName(QStringLiteral("rowDetailLabel"));
    detailLabel->setFixedHeight(14);
    rows::setUpRowLabel(nameLabel, this);
    rows::setUpRowLabel(detailLabel, this);
    textLayout->addWidget(nameLabel);
    textLayout->addWidget(detailLabel);
    rowLayout->addWidget(textColumn, 1, Qt::AlignVCenter);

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
    rowLayout->setSpacing(checkBoxGap());

    connect(checkBox, &QCheckBox::toggled, this, [this](bool checked) {
        if (isCheckable(item))
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    });

    backgroundColor = Qt::transparent;
    refreshStyle();
}

CheckNameItemWidget::~CheckNameItemWidget() = default;

// Check box and gap take 32 px together until the gap reaches its floor of 8.
int CheckNameItemWidget::checkBoxGap() const
{
    const int width = boundedSizeHint(checkBox, 18, 2).width();
    return std::max(8, 16 - std::max(0, width - 16));
}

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
    if (!checkable && item->checkState() != Qt::Unchecked)
        item->setCheckState(Qt::Unchecked);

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
    rowLayout->setSpacing(visible ? checkBoxGap() : 0);
    rowLayout->invalidate();
    updateGeometry();
    refreshStyle();
}

void CheckNameItemWidget::applyTheme(bool darkTheme)
{
    dark = darkTheme;
    item = rows::itemOfWidget(list, this);
    refreshStyle();
    updateElidedTexts();
}

void CheckNameItemWidget::refreshStyle()
{
    bool available = false, selected = false, checked = false, current = false, missing = false;
    if (item) {
        available = isCheckable(item) && item->data(AvailableRole).toBool();
        selected = item->isSelected();
        checked = item->checkState() == Qt::Checked;
        current = list && list->currentItem() == item;
        missing = item->data(DisplayNameRole).toString().startsWith(kMissingPrefix);
    }
    const theme::ThemePalette palette = theme::currentPalette(dark);
    if (!available) {
        backgroundColor = selected ? palette.ACTIVE_SURFACE : palette.SURFACE;
        borderColor = current ? palette.ACTIVE_BORDER : palette.DISABLED_BORDER;
    } else if (checked) {
        backgroundColor = hovered ? palette.SUBTLE_HOVER : palette.ACTIVE_SURFACE;
        borderColor = palette.ACTIVE_BORDER;
    } else if (current) {
        backgroundColor = palette.ACTIVE_SURFACE;
        borderColor = palette.ACTIVE_BORDER;
    } else if (hovered) {
        backgroundColor = palette.SUBTLE_HOVER;
        borderColor = palette.HOVER_BORDER;
    } else {
        backgroundColor = palette.SURFACE;
        borderColor = palette.BORDER;
    }

    applyCheckListStyle(checkBox, dark, 0);
    const QColor nameColor = missing ? palette.ERROR : available ? palette.TEXT : palette.DISABLED_FOREGROUND;
    rows::setStyleSheetIfChanged(
        nameLabel, QStringLiteral("QLabel { background: transparent; color: %1; font-size: 12px; font-weight: 600; }")
                       .arg(cssColor(nameColor)));
    rows::setStyleSheetIfChanged(detailLabel,
                                 QStringLiteral("QLabel { background: transparent; color: %1; font-size: 11px; }")
                                     .arg(cssColor(available ? palette.TEXT_SECONDARY : palette.DISABLED_FOREGROUND)));
    if (!badgeLabel->isHidden()) {
        const bool emphasised = checked || (checkBox->isHidden() && current);
        rows::setStyleSheetIfChanged(
            badgeLabel, QStringLiteral("QLabel { background: %1; color: %2; font-size: 9px; font-weight: 600; "
                                       "border-radius: 3px; padding: 0px 2px; }")
                            .arg(cssColor(emphasised ? palette.ACTIVE_SURFACE : palette.NEUTRAL_HOVER),
                                 cssColor(emphasised ? palette.ACTIVE_FOREGROUND : palette.TEXT_SECONDARY)));
    }
    if (styleSheet().isEmpty())
        setStyleSheet(QStringLiteral("#checkNameItemWidget { background: transparent; border-radius: 4px; }"
                                     "#checkNameItemWidget QCheckBox { background: transparent; }"));
    update();
}

void CheckNameItemWidget::updateElidedTexts()
{
    if (!nameLabel)
        return;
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
    return QSize(QWidget::sizeHint().width(), detailText.isEmpty() ? 42 : 54);
}

void CheckNameItemWidget::selectRowKeepingViewport()
{
    if (!item)
        return;
    if (!list) {
        item->setSelected(true);
        return;
    }
    int v = 0, h = 0;
    rows::markViewportPreserved(list, item, &v, &h);
    setSelectionAnchorRow(list, list->row(item));
    QListWidgetItem* previous = list->currentItem();
    QListWidgetItem* boundNow = item;
    list->setCurrentItem(boundNow, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current);
    for (QListWidgetItem* touched : {previous, boundNow}) {
        if (!touched || !list)
            continue;
        if (auto* row = qobject_cast<CheckNameItemWidget*>(list->itemWidget(touched)))
            row->syncFromListItem();
    }
    rows::restoreScrollValues(list, v, h);
}

void CheckNameItemWidget::setHovered(bool on)
{
    if (hovered == on)
        return;
    hovered = on;
    if (on)
        clearOtherHovers();
    refreshStyle();
}

void CheckNameItemWidget::clearHover()
{
    setHovered(false);
}

void CheckNameItemWidget::updateHoverFromCursor()
{
    setHovered(isCursorOverWidget(this));
}

void CheckNameItemWidget::clearOtherHovers()
{
    if (!list)
        return;
    for (int row = 0; row < list->count(); ++row) {
        auto* other = qobject_cast<CheckNameItemWidget*>(list->itemWidget(list->item(row)));
        if (other && other != this && other->isHovered())
            other->clearHover();
    }
}

void CheckNameItemWidget::handleLeftPress(QObject* watched, Qt::KeyboardModifiers modifiers)
{
    if (!isCheckable(item)) {
        if (watched != checkBox) {
            selectRowKeepingViewport();
            refreshStyle();
        }
        return;
    }
    if (!checkBoxShown) {
        if (list) {
            for (int row = 0; row < list->count(); ++row) {
                QListWidgetItem* other = list->item(row);
                other->setCheckState(Qt::Unchecked);
                other->setSelected(other == item);
            }
        }
        selectRowKeepingViewport();
        return;
    }
    if (applyModifierClickSelection(item, modifiers))
        return;
    const bool wasCurrent = list && list->currentItem() == item;
    item->setCheckState(toggled(item->checkState()));
    if (list && item) {
        list->setCurrentItem(item, QItemSelectionModel::Current);
        setSelectionAnchorRow(list, list->row(item));
    }
    syncFromListItem();
    if (!wasCurrent)
        selectRowKeepingViewport();
}

bool CheckNameItemWidget::eventFilter(QObject* watched, QEvent* event)
{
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
        return true;
    }
    case QEvent::Enter:
    case QEvent::HoverEnter:
        hovered = true;
        refreshStyle();
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        QTimer::singleShot(0, this, &CheckNameItemWidget::updateHoverFromCursor);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void CheckNameItemWidget::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void CheckNameItemWidget::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    QTimer::singleShot(0, this, &CheckNameItemWidget::updateHoverFromCursor);
}

void CheckNameItemWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (hovered && !isCursorOverWidget(this))
        setHovered(false);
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

bool applyModifierClickSelection(QListWidgetItem* item, Qt::KeyboardModifiers modifiers)
{
    QListWidget* list = item ? item->listWidget() : nullptr;
    if (!list)
        return false;
    if (!isCheckable(item))
        return true;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool control = modifiers & Qt::ControlModifier;
    const int row = list->row(item);
    if (!shift && !control) {
        setSelectionAnchorRow(list, row);
        return false;
    }
    if (row < 0)
        return true;

    if (shift) {
        bool ok = false;
        int anchor = list->property(kSelectionAnchorProperty).toInt(&ok);
        if (!ok || anchor < 0 || anchor >= list->count())
            anchor = list->currentRow() >= 0 ? list->currentRow() : row;
        const int first = std::min(row, anchor);
        const int last = std::max(row, anchor);
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* other = list->item(i);
            const bool inRange = i >= first && i <= last && isCheckable(other);
            other->setSelected(inRange);
            other->setCheckState(inRange ? Qt::Checked : Qt::Unchecked);
        }
        list->setCurrentItem(item, QItemSelectionModel::Current);
        return true;
    }

    item->setCheckState(toggled(item->checkState()));
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* other = list->item(i);
        other->setSelected(isCheckable(other) && other->checkState() == Qt::Checked);
    }
    list->setCurrentItem(item, QItemSelectionModel::Current);
    setSelectionAnchorRow(list, row);
    return true;
}

bool isCursorOverWidget(QWidget* widget)
{
    if (!widget || !widget->isVisible())
        return false;
    const QPoint local = widget->mapFromGlobal(QCursor::pos());
    if (!widget->rect().contains(local))
        return false;
    QWidget* parent = widget->parentWidget();
    if (!parent)
        return true;
    // A row scrolled partly out of its viewport does not count its hidden part.
    return parent->rect().contains(widget->mapTo(parent, local));
}

} // namespace korvane::app::ui
