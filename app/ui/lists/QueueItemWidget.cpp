/*
 * Draws one export-queue entry as a card with check box, elided name, summary line and edit
 * button, and keeps it in step with its list item. bindListItem attaches the item and its data;
 * after that the item holds the check state and the shown name, and the box passes the user's
 * toggles on to it. Before the stored item pointer is used, dropStaleBinding clears it if its row
 * is gone. refreshStyle works out the card colours and stores them, and paintEvent draws from the
 * stored values.
 */
#include "app/ui/lists/QueueItemWidget.h"

#include <algorithm>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QSpacerItem>
#include <QTimer>
#include <QToolButton>

#include "app/export/model/ExportItemConversion.h"
#include "app/export/model/OutputNaming.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/lists/RowWidgetSupport.h"
#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/theme/ThemedIcon.h"
#include "app/ui/widgets/CheckListStyle.h"

namespace korvane::app::ui {

using rows::isCheckable;
using rows::isSelectable;
using theme::cssColor;

namespace {

// The summary line: format, container, rate, size and, when given, the range.
QString detailLine(const ExportItem& entry)
{
    const QueueItemDisplayInfo info = queueItemDisplayInfo(entry);
    // For a rate of 25 and a size of 1920 by 1080 the text ends in "25FPS, 1920x1080"; a range
    // label that is not empty follows after a comma.
    QString text = QStringLiteral("%1, %2, %3FPS, %4x%5")
                       .arg(QString::fromStdString(info.formatLabel), QString::fromStdString(info.containerLabel))
                       .arg(info.fps)
                       .arg(info.width)
                       .arg(info.height);
    const QString range = rangeLabel(entry);
    if (!range.isEmpty())
        text += QStringLiteral(", ") + range;
    return text;
}

} // namespace

QueueItemWidget::QueueItemWidget(QWidget* parent)
    : ListRowWidget(&staticMetaObject, parent), dark(theme::isDarkAppearance())
{
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_MouseTracking);
    setObjectName(QStringLiteral("queueItemWidget"));
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
    installEventFilter(this);

    auto* rowLayout = new QHBoxLayout(this);
    rowLayout->setContentsMargins(10, 5, 8, 5);
    rowLayout->setSpacing(0);

    checkBox = rows::makeRowCheckBox(this, dark);
    rowLayout->addWidget(checkBox, 0, Qt::AlignVCenter);

    leadingSpacer = new QSpacerItem(leadingGap(), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    rowLayout->addSpacerItem(leadingSpacer);

    const rows::RowTextColumn text = rows::makeTextColumn(this, 0);
    nameLabel = text.name;
    detailLabel = text.detail;
    rowLayout->addWidget(text.column, 1, Qt::AlignVCenter);

    trailingSpacer = new QSpacerItem(16, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    rowLayout->addSpacerItem(trailingSpacer);

    editButton = new QToolButton(this);
    editButton->setObjectName(QStringLiteral("rowEditButton"));
    editButton->setAutoRaise(true);
    editButton->setIconSize(QSize(14, 14));
    editButton->setFixedSize(18, 18);
    editButton->setFocusPolicy(Qt::NoFocus);
    editButton->setCursor(Qt::PointingHandCursor);
    editButton->setToolTip(tr("Edit render task"));
    editButton->setStyleSheet(
        QStringLiteral("QToolButton { padding: 0px; margin: 0px; background: transparent; border: none; }"));
    editButton->installEventFilter(this);
    rowLayout->addWidget(editButton, 0, Qt::AlignVCenter);
    rowLayout->addSpacing(8);

    // The id and entry are read at the click, not when the connection is made, so a row bound
    // again later sends its new entry.
    connect(editButton, &QToolButton::clicked, this, [this] { emit EditClicked(id, entry); });
    connect(checkBox, &QCheckBox::toggled, this, &QueueItemWidget::onCheckToggled);

    fillColor = Qt::transparent;
    refreshStyle();
}

QueueItemWidget::~QueueItemWidget() = default;

int QueueItemWidget::leadingGap() const
{
    return rows::checkBoxGap(checkBox);
}

QSize QueueItemWidget::sizeHint() const
{
    return QSize(QWidget::sizeHint().width(), kRowHeight);
}

void QueueItemWidget::bindListItem(QListWidgetItem* item, const ExportItem& newEntry)
{
    listItem = item;
    list = item ? item->listWidget() : nullptr;
    // A persistent index follows its row when others are inserted or removed and turns invalid
    // when the row goes. It must be set before syncFromListItem, which would otherwise drop the
    // new item as stale.
    index = list ? QPersistentModelIndex(list->model()->index(list->row(item), 0)) : QPersistentModelIndex();
    id = item ? item->data(QueueItemIdRole).toString() : QString();
    entry = newEntry;
    syncFromListItem();
    setItem(newEntry);
}

void QueueItemWidget::dropStaleBinding()
{
    // List items are no QObjects, so no QPointer can watch them; the index stands in as the sign
    // that the row still exists. Without this test a deleted item would be read.
    if (!list || !index.isValid())
        listItem = nullptr;
}

void QueueItemWidget::lookUpItemAgain(bool renewIndex)
{
    // With renewIndex false the old index stays, so the item found here lasts only while that
    // index is valid; the next dropStaleBinding clears it otherwise.
    listItem = rows::itemOfWidget(list, this);
    if (renewIndex)
        index = listItem ? QPersistentModelIndex(list->model()->index(list->row(listItem), 0))
                         : QPersistentModelIndex();
}

QString QueueItemWidget::displayName() const
{
    const QString shown = listItem ? listItem->data(DisplayNameRole).toString() : QString();
    return shown.isEmpty() ? QString::fromStdString(entry.fileName) : shown;
}

void QueueItemWidget::setItem(const ExportItem& newEntry)
{
    dropStaleBinding();
    entry = newEntry;
    fullName = displayName();
    nameLabel->setText(fullName);
    // updateNameElision returns early for an empty name, so an old tool tip has to be cleared
    // here.
    nameLabel->setToolTip(QString());
    updateNameElision();
    fullDetail = detailLine(entry);
    detailLabel->setText(fullDetail);
    updateDetailToolTip();
}

void QueueItemWidget::refreshName()
{
    dropStaleBinding();
    if (!listItem || !nameLabel)
        return;
    fullName = displayName();
    if (nameLabel->text() != fullName) {
        nameLabel->setText(fullName);
        updateNameElision();
    }
}

void QueueItemWidget::updateNameElision()
{
    if (!nameLabel || fullName.isEmpty())
        return;
    // The name is cut from fullName and not from the label's own text, so that a widened row gets
    // its letters back. A name 180 pixels wide is cut and gets a tool tip at label width 120; at
    // 200 it stands whole without one. The floor of 10 covers labels that have no useful width
    // yet.
    const int available = std::max(10, nameLabel->width());
    const QFontMetrics metrics(nameLabel->font());
    const QString elided = metrics.elidedText(fullName, Qt::ElideRight, available);
    if (nameLabel->text() != elided)
        nameLabel->setText(elided);
    nameLabel->setToolTip(metrics.horizontalAdvance(fullName) > available ? fullName : QString());
}

// The summary is elided like the name (a cut in mid-word reads as a fault);
// the tool tip carries it whole.
void QueueItemWidget::updateDetailToolTip()
{
    if (!detailLabel)
        return;
    const QFontMetrics metrics(detailLabel->font());
    const int available = std::max(10, detailLabel->width());
    const bool wider = metrics.horizontalAdvance(fullDetail) > available;
    const QString shown = wider ? metrics.elidedText(fullDetail, Qt::ElideRight, available) : fullDetail;
    if (detailLabel->text() != shown)
        detailLabel->setText(shown);
    detailLabel->setToolTip(wider ? fullDetail : QString());
}

void QueueItemWidget::syncFromListItem()
{
    dropStaleBinding();
    if (!listItem || !checkBox)
        return;
    const bool checkable = isCheckable(listItem);
    // A row that cannot be checked must not keep an old check. Testing the state first means a
    // repeated sync writes nothing more.
    if (!checkable && listItem->checkState() != Qt::Unchecked)
        listItem->setCheckState(Qt::Unchecked);
    {
        // Without the blocker setChecked would emit toggled and onCheckToggled would write the
        // state back to the item.
        const QSignalBlocker blocker(checkBox);
        checkBox->setEnabled(checkable);
        checkBox->setCursor(checkable ? Qt::PointingHandCursor : Qt::ArrowCursor);
        checkBox->setChecked(listItem && listItem->checkState() == Qt::Checked);
    }
    const Qt::CursorShape shape = isSelectable(listItem) ? Qt::PointingHandCursor : Qt::ArrowCursor;
    setCursor(shape);
    nameLabel->setCursor(shape);
    detailLabel->setCursor(shape);
    refreshStyle();
}

void QueueItemWidget::onCheckToggled(bool checked)
{
    dropStaleBinding();
    if (isCheckable(listItem))
        listItem->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void QueueItemWidget::setCheckBoxVisible(bool visible)
{
    if (!checkBox)
        return;
    selectMode = visible;
    checkBox->setVisible(visible);
    // A spacer already in a layout takes effect at its new size only after the layout is
    // invalidated, which follows below.
    leadingSpacer->changeSize(visible ? leadingGap() : 0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    trailingSpacer->changeSize(16, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    if (layout())
        layout()->invalidate();
    updateGeometry();
}

void QueueItemWidget::applyTheme(int themeMode)
{
    dark = themeMode != 0;
    lookUpItemAgain(false);
    // The restyle sets the label fonts, so the elision has to be measured after it.
    refreshStyle();
    updateNameElision();
    updateDetailToolTip();
}

void QueueItemWidget::refreshStyle()
{
    dropStaleBinding();
    const rows::RowState state = rows::rowState(listItem, list);
    const auto [available, selected, checked, current, missing] = state;
    const theme::ThemePalette palette = theme::currentPalette(dark);
    const rows::CardColors card = rows::cardColors(state, hovered, palette);
    fillColor = card.fill;
    borderColor = card.border;

    applyCheckListStyle(checkBox, dark, 0);
    // Missing outranks available for the name. The summary line asks for available first: a
    // missing row still marked available has a red name over a normal summary, an unavailable
    // missing row is red in both.
    const QString textColor = missing     ? QString::fromLatin1(dark ? "#FF7B72" : "#C62828")
                              : available ? QString::fromLatin1(dark ? "#CCCCCC" : "#222222")
                                          : QString::fromLatin1(dark ? "#6F7782" : "#9AA3AD");
    rows::setStyleSheetIfChanged(
        nameLabel, QStringLiteral("QLabel { background: transparent; color: %1; font-size: 12px; font-weight: 600; }")
                       .arg(textColor));
    rows::setStyleSheetIfChanged(detailLabel,
                                 QStringLiteral("QLabel { background: transparent; color: %1; font-size: 11px; }")
                                     .arg(available ? cssColor(palette.TEXT_SECONDARY) : textColor));

    // In select mode being current does not count: an unchecked current row keeps the plain
    // button, while outside select mode it gets the active one.
    const bool active = checked || (!selectMode && current);
    const QString buttonSheet =
        QStringLiteral("QToolButton {padding: 0px; margin: 0px;background: %1;border: 1px solid %2;"
                       "border-radius: 4px;}QToolButton:hover {background: %3;border-color: %4;}")
            .arg(active ? cssColor(palette.ACTIVE_SURFACE) : QStringLiteral("transparent"),
                 cssColor(active ? palette.ACTIVE_BORDER : palette.BORDER),
                 cssColor(active ? palette.PRIMARY_SOFT : palette.NEUTRAL_HOVER),
                 cssColor(active ? palette.PRIMARY : palette.TEXT_SECONDARY));
    const QString iconPath =
        active ? palette.brandIcons[theme::EditActiveBrandIcon] : QStringLiteral(":/KORVANE/icon/edit.svg");
    // The button remembers its last icon path and theme in two properties, so a mere hover change
    // does not build the icon again. Unset properties differ from a real path, which makes the
    // first pass set it.
    if (editButton->property("iconPath").toString() != iconPath ||
        editButton->property("iconDark").toBool() != dark) {
        editButton->setIcon(theme::themedIcon(iconPath, dark));
        editButton->setProperty("iconPath", iconPath);
        editButton->setProperty("iconDark", dark);
    }
    rows::setStyleSheetIfChanged(editButton, buttonSheet);

    // This sheet holds no theme colours, so one write is enough; the card's fill and border are
    // painted.
    if (styleSheet().isEmpty())
        setStyleSheet(QStringLiteral("#queueItemWidget { background: transparent; border-radius: 4px; }"
                                     "#queueItemWidget QCheckBox { background: transparent; }"));
    update();
}

void QueueItemWidget::paintEvent(QPaintEvent* event)
{
    dropStaleBinding();
    QWidget::paintEvent(event);
    // Runs before the card is painted, since dropping the hover restyles the row and changes the
    // fill and border used below.
    dropHoverIfCursorLeft();
    QPainter painter(this);
    const bool current = listItem && list && list->currentItem() == listItem;
    rows::paintCard(painter, this, fillColor, borderColor, current, theme::currentPalette(dark).ACTIVE_BORDER);
}

void QueueItemWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateNameElision();
    updateDetailToolTip();
    // Labels that get their final width only after this event are measured again on the next turn
    // of the event loop.
    QTimer::singleShot(0, this, [this] {
        updateNameElision();
        updateDetailToolTip();
    });
}

} // namespace korvane::app::ui
