// The export-queue panel: construction, labels and button states, select
// mode, the header and footer actions and the theme.
#include "app/ui/lists/QueuePanelWidget.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/export/model/ExportQueueModel.h"
#include "app/ui/WindowActivation.h"
#include "app/ui/lists/ListRowMarks.h"
#include "app/ui/lists/QueueItemWidget.h"
#include "app/ui/lists/RowWidgetSupport.h"
#include "app/ui/widgets/VisibleRowWidgets.h"
#include "app/ui/lists/WidgetOnlyItemDelegate.h"
#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/theme/ThemedIcon.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "app/ui/widgets/WorkflowButtonFont.h"

using korvane::app::ui::QueueItemWidget;
namespace rows = korvane::app::ui::rows;
namespace theme = korvane::app::ui::theme;

namespace {

// Builds the queue panel and keeps its header, list and footer in step with the list's check
// marks, current row and select mode. List signals lead to updateButtonLabels and
// updateCurrentExportLabel, which recompute their texts from selectedRows and actionRows instead
// of keeping counts. Bulk changes block the list's signals and refresh once at the end. The
// buttons only emit requests carrying row numbers, or none for Export All, and removal asks for
// confirmation first. The widgets must exist before any update method runs, so the constructor
// builds the interface first.
const QChar kQueueEmSpace(0x2003);

// The list's sheet is these two around the thin scroll bar of the rows.
const char* const kListSheetHead =
    "QListWidget#listWidget_export_queue_panel { outline: none; selection-background-color: transparent; }"
    "QListWidget#listWidget_export_queue_panel::indicator { width: 0px; height: 0px; }";
const char* const kListSheetItems =
    "QListWidget#listWidget_export_queue_panel::item { padding: 0px; margin: 0px; border: 0px; outline: none; "
    "background: transparent; }"
    "QListWidget#listWidget_export_queue_panel::item:hover { background: transparent; border: 0px; "
    "outline: none; }"
    "QListWidget#listWidget_export_queue_panel::item:selected { background: transparent; border: 0px; "
    "outline: none; }";

QPushButton* headerButton(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedHeight(28);
    button->setMinimumWidth(72);
    button->setContentsMargins(0, 0, 0, 0);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return button;
}

QPushButton* footerButton(const QString& text, const char* name, QSize iconSize, QWidget* parent)
{
    // The leading em space keeps the text off the icon. updateButtonLabels replaces the whole text
    // and has to add the same prefix again.
    auto* button = new QPushButton(QString(kQueueEmSpace) + text, parent);
    button->setObjectName(QLatin1String(name));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedHeight(36);
    button->setIconSize(iconSize);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Disabled until updateButtonLabels finds a row to act on.
    button->setEnabled(false);
    return button;
}

void setEnabledWithCursor(QWidget* widget, bool enabled)
{
    widget->setEnabled(enabled);
    // Disabling a widget does not reset its cursor, so the pointing hand is swapped for the arrow
    // by hand.
    widget->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool confirmWithDialog(QWidget* parent, bool dark, const QString& title, const QString& message,
                       const QString& confirmText)
{
    korvane::app::ui::ConfirmDialog dialog(parent, dark);
    dialog.setTitle(title);
    dialog.setMessage(message, false);
    dialog.setConfirmText(confirmText);
    const korvane::app::ui::KeyboardReturn keyboard(parent);
    // exec() runs its own event loop and returns once the dialog closes; closing it in any way
    // other than accepting counts as a refusal.
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

QueuePanelWidget::QueuePanelWidget(QWidget* parent) : QWidget(parent), dark(theme::isDarkAppearance())
{
    buildUi();
    updateHeaderCount();
    updateCurrentExportLabel();
    // Comes last because it styles the labels, sets the button icons and walks the list, all of
    // which buildUi creates.
    applyTheme(dark ? 1 : 0);
}

QueuePanelWidget::~QueuePanelWidget() = default;

void QueuePanelWidget::buildUi()
{
    // The column must be installed before the three builders run: each casts layout() to
    // QVBoxLayout and appends its part, so the call order is also the order from top to bottom.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader();
    buildList();
    buildFooter();
}

void QueuePanelWidget::buildHeader()
{
    header = new QWidget(this);
    header->setObjectName(QStringLiteral("exportQueueHeader"));
    header->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 5, 8, 4);
    headerLayout->setSpacing(8);

    titleLabel = new QLabel(tr("Export"), header);
    titleLabel->setObjectName(QStringLiteral("label_export_queue_title"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    titleLabel->setMinimumHeight(16);
    titleLabel->setMaximumHeight(16);
    titleLabel->setIndent(0);
    titleLabel->setContentsMargins(0, 0, 0, 1);
    titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    selectButton = headerButton(tr("Select"), "pushButton_queue_select", header);
    selectAllButton = headerButton(tr("Select All"), "pushButton_queue_select_all", header);
    // Select All and Done start hidden because the panel starts outside select mode; setSelectMode
    // swaps them with Select.
    selectAllButton->hide();
    doneButton = headerButton(tr("Done"), "pushButton_queue_done", header);
    doneButton->hide();
    exportAllButton = headerButton(tr("Export All"), "pushButton_queue_export_all", header);
    exportAllButton->setIconSize(QSize(14, 14));
    exportAllButton->setMinimumWidth(104);

    headerLayout->addWidget(titleLabel, 1, Qt::AlignVCenter);
    for (QPushButton* button : {selectAllButton, selectButton, doneButton, exportAllButton})
        headerLayout->addWidget(button, 0, Qt::AlignVCenter);
    headerLayout->activate();
    // Hidden buttons do not count in the size hint, so this minimum fits the buttons of the normal
    // mode. setSelectMode computes it again when the visible set changes.
    header->setMinimumWidth(headerLayout->sizeHint().width());

    connect(selectButton, &QPushButton::clicked, this, &QueuePanelWidget::onSelectToggled);
    connect(selectAllButton, &QPushButton::clicked, this, &QueuePanelWidget::onSelectAll);
    connect(doneButton, &QPushButton::clicked, this, &QueuePanelWidget::onDoneSelect);
    connect(exportAllButton, &QPushButton::clicked, this, &QueuePanelWidget::onExportAllClicked);
    static_cast<QVBoxLayout*>(layout())->addWidget(header, 0);
}

void QueuePanelWidget::buildList()
{
    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("listWidget_export_queue_panel"));
    list->setItemDelegate(new korvane::app::ui::WidgetOnlyItemDelegate(list));
    list->setFocusPolicy(Qt::StrongFocus);
    rows::setUpCardList(list);
    list->viewport()->installEventFilter(this);
    list->setStyleSheet(QLatin1String(kListSheetHead) + QLatin1String(rows::kThinScrollBarSheet) +
                        QLatin1String(kListSheetItems));

    connect(list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { scheduleRelayout(); });
    // Created before the valueChanged connection below, whose slot uses rowWidgets without a null
    // test.
    rowWidgets = new korvane::app::ui::VisibleRowWidgets(list, [this](QListWidgetItem* item) { return makeRow(item); });
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        rowWidgets->update();
        scheduleHoverRefresh();
    });
    // This follows the current row, not clicks: arrow keys and setCurrentRow reach onRowClicked
    // too, while pressing the row that is already current does not.
    connect(list, &QListWidget::currentRowChanged, this, &QueuePanelWidget::onRowClicked);
    connect(list, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem* previous) {
                // Both ends of the change are refreshed, since one row loses the current look and
                // the other gains it. Either pointer can be null, for example previous on the
                // first selection.
                refreshRowWidget(previous);
                refreshRowWidget(current);
            });
    auto refreshLabels = [this] {
        updateButtonLabels();
        updateCurrentExportLabel();
    };
    // A Shift or Control click on one row checks others: their rows follow.
    connect(list, &QListWidget::itemChanged, this, [this, refreshLabels](QListWidgetItem* item) {
        // Rows away from the view may have no widget; itemWidget then returns null, the cast
        // passes it on and only the labels are refreshed.
        if (auto* row = qobject_cast<QueueItemWidget*>(list->itemWidget(item)))
            row->syncFromListItem();
        refreshLabels();
    });
    connect(list, &QListWidget::itemSelectionChanged, this, refreshLabels);
    static_cast<QVBoxLayout*>(layout())->addWidget(list, 1);
}

void QueuePanelWidget::buildFooter()
{
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("queueFooterContainer"));
    footer->setAutoFillBackground(false);
    footer->setStyleSheet(QStringLiteral("#queueFooterContainer { background: transparent; }"));
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(0);

    footerSeparator = new QWidget(footer);
    footerSeparator->setObjectName(QStringLiteral("queueFooterSeparator"));
    footerSeparator->setAttribute(Qt::WA_StyledBackground);
    footerSeparator->setFixedHeight(1);
    footerLayout->addWidget(footerSeparator);

    currentTaskLabel = new QLabel(footer);
    currentTaskLabel->setObjectName(QStringLiteral("label_current_task"));
    currentTaskLabel->setTextFormat(Qt::PlainText);
    currentTaskLabel->setContentsMargins(6, 8, 0, 4);
    currentTaskLabel->setVisible(true);
    footerLayout->addWidget(currentTaskLabel);

    // Created without a parent; addLayout below hands it to the footer's layout, which then owns
    // it.
    footerButtonLayout = new QHBoxLayout();
    footerButtonLayout->setContentsMargins(8, 8, 8, 8);
    footerButtonLayout->setSpacing(8);
    removeButton = footerButton(tr("Remove"), "pushButton_queue_remove", QSize(22, 14), footer);
    exportSelectedButton =
        footerButton(tr("Export Selected"), "pushButton_queue_export_selected", QSize(14, 14), footer);
    exportSelectedButton->setStyleSheet(QString());
    footerButtonLayout->addWidget(removeButton, 1);
    footerButtonLayout->addWidget(exportSelectedButton, 1);
    footerLayout->addLayout(footerButtonLayout);

    connect(removeButton, &QPushButton::clicked, this, &QueuePanelWidget::onRemoveClicked);
    connect(exportSelectedButton, &QPushButton::clicked, this, &QueuePanelWidget::onExportSelectedClicked);
    static_cast<QVBoxLayout*>(layout())->addWidget(footer, 0);
}

int QueuePanelWidget::currentRow() const
{
    return list ? list->currentRow() : -1;
}

void QueuePanelWidget::setCurrentRow(int row)
{
    if (!list)
        return;
    // A row outside the list clears the current row: with three rows, 3 becomes -1. If a row was
    // current, onRowClicked then runs with -1 and refreshes the labels without emitting
    // rowActivated.
    list->setCurrentRow(row >= 0 && row < list->count() ? row : -1);
}

void QueuePanelWidget::setCurrentRowSilently(int row)
{
    if (!list)
        return;
    // Blocking the list also silences the panel's own slots for current-row changes, so button
    // states, labels and row widgets are not refreshed through them; a caller that needs that has
    // to see to it.
    const QSignalBlocker blocker(list);
    list->setCurrentRow(row >= 0 && row < list->count() ? row : -1);
}

QList<int> QueuePanelWidget::selectedRows() const
{
    QList<int> rows;
    if (!list)
        return rows;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        // The flags are tested along with the check state, so a row that was checked and later
        // disabled drops out of the counts and of the rows acted on. Walking from row 0 upward
        // gives the ascending order.
        if ((item->flags() & Qt::ItemIsEnabled) && (item->flags() & Qt::ItemIsUserCheckable) &&
            item->checkState() == Qt::Checked)
            rows.append(row);
    }
    return rows;
}

QList<int> QueuePanelWidget::actionRows() const
{
    // With row 2 current and rows 0 and 4 checked, select mode gives {0, 4}; outside it the checks
    // are ignored and the result is {2}. Select mode with nothing checked also falls back to {2},
    // and without a current row the list is empty.
    if (selectMode) {
        const QList<int> checked = selectedRows();
        if (!checked.isEmpty())
            return checked;
    }
    const int current = currentRow();
    return current >= 0 ? QList<int>{current} : QList<int>{};
}

int QueuePanelWidget::headerContentWidth() const
{
    const int headerWidth = headerLayout ? headerLayout->sizeHint().width() : 0;
    // The footer's buttons in their full fonts: the width that keeps their
    // counts whole.
    const int footerWidth = korvane::app::ui::workflowButtonRowWidth(footerButtonLayout);
    // The wider of the two button rows decides: a header of 300 and a footer of 340 give 340.
    return std::max({headerWidth, footerWidth, 0});
}

void QueuePanelWidget::setRemoveConfirmFunction(RemoveConfirmFunction confirm)
{
    confirmRemove = std::move(confirm);
}

bool QueuePanelWidget::askRemoveConfirmation(const QString& message)
{
    const QString title = tr("Remove Queue Items?");
    const QString confirmText = tr("Remove");
    // A function set by the owner replaces the modal dialog entirely and gets the same texts and
    // theme.
    if (confirmRemove)
        return confirmRemove(this, dark, title, message, confirmText);
    return confirmWithDialog(this, dark, title, message, confirmText);
}

void QueuePanelWidget::setSelectMode(bool on)
{
    // Set before anything below is refreshed, because actionRows and updateButtonLabels read it.
    selectMode = on;
    selectButton->setVisible(!on);
    selectAllButton->setVisible(on);
    doneButton->setVisible(on);
    // The visible buttons have changed, so the cached size hint is dropped and recomputed before
    // the signal goes out; a listener calling headerContentWidth then gets the new mode's width.
    headerLayout->invalidate();
    headerLayout->activate();
    emit layoutRequirementsChanged();

    if (auto* headerWidget = findChild<QWidget*>(QStringLiteral("exportQueueHeader"))) {
        if (auto* box = qobject_cast<QHBoxLayout*>(headerWidget->layout())) {
            box->activate();
            headerWidget->setMinimumWidth(box->sizeHint().width());
        }
    }

    {
        // Unblocked, each check that changes would run the itemChanged slot, which walks the whole
        // list again to count checks. The rows and labels are refreshed once after the block
        // instead.
        const QSignalBlocker blocker(list);
        QListWidgetItem* current = list->currentItem();
        for (int row = 0; row < list->count(); ++row)
            list->item(row)->setCheckState(Qt::Unchecked);
        // Leaving select mode drops any wider selection and selects just the row that was current,
        // so the footer has a single row to act on again. Entering keeps the selection as it is.
        if (!on) {
            list->clearSelection();
            if (current) {
                current->setSelected(true);
                list->setCurrentItem(current);
            }
        }
    }
    // Every row, not only those in view: a row scrolled in later must not
    // keep the other mode's click rules.
    refreshRowSelectWidgets();
    refreshVisibleRows();
    updateButtonLabels();
    updateCurrentExportLabel();
}

void QueuePanelWidget::onSelectToggled()
{
    setSelectMode(!selectMode);
}

void QueuePanelWidget::onDoneSelect()
{
    setSelectMode(false);
    updateButtonLabels();
    updateCurrentExportLabel();
}

void QueuePanelWidget::onSelectAll()
{
    int checkable = 0;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        if ((item->flags() & Qt::ItemIsEnabled) && (item->flags() & Qt::ItemIsUserCheckable))
            ++checkable;
    }
    // The button works as a toggle over the checkable rows. With five rows of which four can be
    // checked, four checks count as all and are cleared, while three checks lead to all four being
    // checked. The test for more than zero keeps 0 == 0 from passing as all checked.
    const bool allChecked = checkable > 0 && selectedRows().size() == checkable;
    const Qt::CheckState state = allChecked ? Qt::Unchecked : Qt::Checked;
    {
        const QSignalBlocker blocker(list);
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            const bool canCheck = (item->flags() & Qt::ItemIsEnabled) && (item->flags() & Qt::ItemIsUserCheckable);
            // Rows that cannot be checked are set to unchecked in either case, so no stale mark
            // stays on them.
            item->setCheckState(canCheck ? state : Qt::Unchecked);
        }
    }
    refreshRowSelectWidgets();
    updateButtonLabels();
    updateCurrentExportLabel();
}

void QueuePanelWidget::onExportAllClicked()
{
    // Carries no rows, unlike exportSelectedRequested: the receiver works out itself what the
    // whole queue is.
    emit exportAllRequested();
}

void QueuePanelWidget::onExportSelectedClicked()
{
    const QList<int> rows = actionRows();
    if (!rows.isEmpty())
        emit exportSelectedRequested(rows);
}

void QueuePanelWidget::onRemoveClicked()
{
    // Read once, so the count in the question and the rows in the signal are the same.
    const QList<int> rows = actionRows();
    if (rows.isEmpty())
        return;
    const QString message = rows.size() == 1
                                ? tr("Remove this queue item? Edited settings will not be saved.")
                                : tr("Remove %1 queue items? Edited settings will not be saved.").arg(rows.size());
    if (askRemoveConfirmation(message))
        emit removeRequested(rows);
}

void QueuePanelWidget::onRowClicked(int row)
{
    // -1 means the current row was cleared: nothing is activated, but the labels still have to
    // change.
    if (row >= 0)
        emit rowActivated(row);
    updateButtonLabels();
    updateCurrentExportLabel();
}

void QueuePanelWidget::updateHeaderCount()
{
    const int count = list ? list->count() : 0;
    titleLabel->setText(tr("Export  %1").arg(count));
    // An emptied queue leaves select mode, which also hides Done; that is why Done is missing from
    // the buttons enabled below. setSelectMode does not call back into this method, so there is no
    // recursion.
    if (count < 1 && selectMode)
        setSelectMode(false);
    for (QPushButton* button : {selectButton, selectAllButton, exportAllButton})
        setEnabledWithCursor(button, count > 0);
}

void QueuePanelWidget::fitFooterButtonFonts()
{
    korvane::app::ui::fitWorkflowButtonFont(removeButton);
    korvane::app::ui::fitWorkflowButtonFont(exportSelectedButton);
}

void QueuePanelWidget::updateButtonLabels()
{
    const int checked = static_cast<int>(selectedRows().size());
    const int actionable = static_cast<int>(actionRows().size());
    // Measured before the texts change, for the comparison at the end. Going from 9 to 10 checked
    // rows adds a digit to both labels and can widen the button row.
    const int widthBefore = korvane::app::ui::workflowButtonRowWidth(footerButtonLayout);
    removeButton->setText(QString(kQueueEmSpace) + (checked > 0 ? tr("Remove (%1)").arg(checked) : tr("Remove")));
    fitFooterButtonFonts();
    // Uses the rows acted on, not the checks, so a current row is enough to enable Remove when
    // nothing is checked.
    removeButton->setEnabled(actionable > 0);
    exportSelectedButton->setText(QString(kQueueEmSpace) +
                                  (checked > 0 ? tr("Export Selected (%1)").arg(checked) : tr("Export Current")));
    korvane::app::ui::fitWorkflowButtonFont(exportSelectedButton);
    // Fits the font once more on the next pass of the event loop. The button is also the timer's
    // context object, so the call is dropped if the button is destroyed first and the captured
    // pointer is never used afterwards.
    QTimer::singleShot(0, exportSelectedButton,
                       [button = exportSelectedButton] { korvane::app::ui::fitWorkflowButtonFont(button); });
    // Export has a stricter condition than Remove: a lone current row with a missing source can be
    // removed but not exported.
    updateExportEnabled();
    // A longer count may need a wider pane in the selection mode.
    if (selectMode && korvane::app::ui::workflowButtonRowWidth(footerButtonLayout) != widthBefore)
        emit layoutRequirementsChanged();
}

void QueuePanelWidget::updateExportEnabled()
{
    // A row whose source is missing cannot be exported.
    exportSelectedButton->setEnabled(korvane::app::ui::countValidRows(list, actionRows()) > 0);
}

void QueuePanelWidget::updateCurrentExportLabel()
{
    if (!currentTaskLabel || !list)
        return;
    // The order of the cases matters. Checks win over the current row, and the empty list is
    // tested before the missing current row because an empty list has none either and would
    // otherwise ask for a selection.
    const int checked = static_cast<int>(selectedRows().size());
    QString text;
    if (checked >= 1)
        text = tr("Export Selected (%1)").arg(checked);
    else if (list->count() == 0)
        text = tr("No Exports");
    else if (list->currentRow() < 0)
        text = tr("Select an Export");
    else
        text = tr("Current Export");
    currentTaskLabel->setText(text);
    currentTaskLabel->show();
}

void QueuePanelWidget::applyTheme(int themeMode)
{
    // Kept for later use as well: the removal confirmation is opened with this value.
    dark = themeMode != 0;
    const theme::ThemePalette palette = theme::currentPalette(dark);
    const QString secondary = theme::cssColor(palette.TEXT_SECONDARY);
    titleLabel->setStyleSheet(QStringLiteral("QLabel { background: transparent; color: %1; }").arg(secondary));
    currentTaskLabel->setStyleSheet(
        QStringLiteral("QLabel { background: transparent; color: %1; font-size: 11px; }").arg(secondary));
    footerSeparator->setStyleSheet(
        QStringLiteral("#queueFooterSeparator { background: %1; }").arg(theme::cssColor(palette.BORDER)));
    const QIcon exportIcon = theme::themedIcon(palette.brandIcons[theme::ActionExportCompactBrandIcon], dark);
    exportAllButton->setIcon(exportIcon);
    exportSelectedButton->setIcon(exportIcon);
    removeButton->setIcon(theme::themedIcon(QStringLiteral(":/KORVANE/icon/action_remove.svg"), dark));
    // Reaches only the row widgets that exist now; rows without one are skipped by the cast, and
    // widgets made later are not covered by this loop.
    for (int row = 0; row < list->count(); ++row) {
        if (auto* widget = qobject_cast<QueueItemWidget*>(list->itemWidget(list->item(row))))
            widget->applyTheme(themeMode);
    }
    update();
}

void QueuePanelWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitFooterButtonFonts();
    // Fits again once control is back in the event loop, after the resize has been handled. With
    // the panel as context, the call is dropped if the panel is destroyed first.
    QTimer::singleShot(0, this, [this] { fitFooterButtonFonts(); });
}
