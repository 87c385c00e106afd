// The custom ratio popup as the window runs it: opening and placing it, its
// list of ratios, and what "Add", "Delete" and a double click do to the
// ratios of the selector. GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QSignalBlocker>

#include <algorithm>

#include "app/ui/WindowActivation.h"
#include "app/ui/mainwindow/OutputFramingRules.h"
#include "app/ui/widgets/CustomRatioPopup.h"
#include "app/ui/widgets/ExpandingTabWidget.h"

using korvane::app::ui::CustomRatioPopup;

namespace {

// Runs the popup for custom squeeze ratios from opening to closing. Its signals are wired to
// commit, add or delete a ratio, after which the list is rebuilt if needed and the input text
// follows the result. The list carries two properties as one-time hints for which row to select at
// the next rebuild. transientPopup tracks the open popup, and closing it cuts its connections to
// the window before deletion is scheduled.
const char* const kPreferredValue = "preferredSelectionValue";
// Set by deleteRatioFromPopup just before a rebuild and cleared by populateRatioList as it is
// read.
const char* const kPreferredRow = "preferredSelectionRow";

} // namespace

void MainWindow::showCustomRatioPopup()
{
    QComboBox* selector = ui.comboBox_AnamorphicFactor;
    if (queueTabCurrent() || !selector)
        return;
    // Closes the previous popup first, so that at most one is open and tracked.
    closeTransientPopup();

    auto* popup = new CustomRatioPopup(this, currentSqueezeRatioText());
    transientPopup = popup;
    populateRatioList(popup->ratioList());

    // Runs when the popup dies without closeTransientPopup, which disconnects it. The captured
    // pointer is only compared, never used, and a newer popup that has taken its place stays
    // tracked.
    connect(popup, &QObject::destroyed, this, [this, popup] {
        if (transientPopup.data() == popup || transientPopup.isNull())
            transientPopup = nullptr;
        transientPopupDragOffset = QPoint(0, 0);
    });
    connect(popup, &CustomRatioPopup::doneRequested, this, &MainWindow::closeTransientPopup);
    connect(popup, &CustomRatioPopup::itemCommitRequested, this, [this, popup](const QString& ratio) {
        if (commitCustomRatio(ratio, false))
            popup->setInputText(currentSqueezeRatioText());
    });
    // A rejected text leaves the list and the input as they are, so the user can correct it.
    connect(popup, &CustomRatioPopup::addRequested, this, [this, popup](const QString& text) {
        if (!commitCustomRatio(text, true))
            return;
        populateRatioList(popup->ratioList());
        popup->updateDeleteButton();
        popup->setInputText(currentSqueezeRatioText());
    });
    connect(popup, &CustomRatioPopup::deleteRequested, this, [this, popup] { deleteRatioFromPopup(popup); });

    popup->refreshInputState();
    popup->updateDeleteButton();

    const QRect area = popupBounds();
    // Leaves 16 pixels free in each direction but never goes below the popup's minimum: with a
    // minimum width of 300, an area 800 wide allows 784, and one 300 wide allows 300, not 284.
    const QSize limit(std::max(area.width() - 16, popup->minimumWidth()),
                      std::max(area.height() - 16, popup->minimumHeight()));
    popup->setMaximumSize(limit);
    const QWidget* anchor = ui.rightPanelFrame ? static_cast<QWidget*>(ui.rightPanelFrame) : selector;
    const int anchorLeft = anchor->mapToGlobal(QPoint(0, 0)).x();
    const QRect selectorRect(selector->mapToGlobal(QPoint(0, 0)), selector->size());
    const QPoint position =
        korvane::app::ui::customRatioPopupPosition(area, popup->size(), anchorLeft, selectorRect);

    popup->setAttribute(Qt::WA_DeleteOnClose, true);
    popup->raise();
    popup->show();
    popup->move(position);
    if (popup->layout())
        popup->layout()->activate();
    popup->activateWindow();
    popup->input()->setFocus();
}

void MainWindow::deleteRatioFromPopup(CustomRatioPopup* popup)
{
    QListWidget* list = popup->ratioList();
    QListWidgetItem* item = list->currentItem();
    if (!item)
        return;
    // The row number is noted before the rebuild so that the selection stays in place. Deleting
    // row 2 of 5 selects the new row 2, formerly row 3; deleting the last row 4 is clamped to 3.
    const int row = list->currentRow();
    removeCustomRatio(item->data(Qt::UserRole).toString(), true);
    list->setProperty(kPreferredRow, row);
    populateRatioList(list);
    popup->updateDeleteButton();
    if (QListWidgetItem* current = list->currentItem())
        popup->setInputText(current->data(Qt::UserRole).toString());
    else
        popup->setInputText(currentSqueezeRatioText());
}

void MainWindow::populateRatioList(QListWidget* list)
{
    if (!list)
        return;
    const QString current = currentSqueezeRatioText();
    const QVariant preferredValue = list->property(kPreferredValue);
    const QVariant preferredRow = list->property(kPreferredRow);
    // Hints are cleared as soon as they are read, so a later rebuild falls back to the current
    // ratio.
    list->setProperty(kPreferredValue, QVariant());
    list->setProperty(kPreferredRow, QVariant());
    const bool hasValue = preferredValue.isValid();
    const bool hasRow = preferredRow.isValid();

    const QStringList ratios = korvane::app::ui::sortedSqueezeRatios(customSqueezeFactors);
    const QSignalBlocker block(list);
    list->clear();
    // The inner max keeps the upper bound at 0 for an empty list; std::clamp requires that it not
    // lie below the lower one.
    int select = hasRow ? std::clamp(preferredRow.toInt(), 0, std::max(0, int(ratios.size()) - 1)) : 0;
    for (const QString& ratio : ratios) {
        auto* item = new QListWidgetItem(ratioDisplayLabel(ratio), list);
        item->setData(Qt::UserRole, ratio);
        // A ratio can be deleted only if it is custom and not also a preset.
        item->setData(CustomRatioPopup::kDeletableRole,
                      customSqueezeFactors.contains(ratio) && !isPresetSqueezeRatio(ratio));
        // A preferred value wins over a preferred row, and the current ratio counts only when
        // neither is given. Without a match, the starting row chosen above stands.
        if (hasValue ? ratio == preferredValue.toString() : (!hasRow && ratio == current))
            select = list->count() - 1;
    }
    if (list->count() > 0)
        list->setCurrentRow(std::clamp(select, 0, list->count() - 1));
}

void MainWindow::closeTransientPopup()
{
    QWidget* popup = transientPopup.data();
    transientPopup = nullptr;
    transientPopupDragOffset = QPoint(0, 0);
    if (!popup)
        return;
    // Its reactions die with it: none may run once the window is going.
    popup->disconnect(this);
    // Read before hiding, because a hidden popup is no longer the active window.
    const bool hadKeyboard = popup->isActiveWindow();
    popup->hide();
    // Deletion is deferred because this can be running inside one of the popup's own signals, such
    // as doneRequested.
    popup->deleteLater();
    // The selector dropped the keyboard as it opened the popup: then the
    // list has it again.
    if (hadKeyboard && focusWidget())
        korvane::app::ui::returnKeyboardTo(this);
    else if (hadKeyboard)
        returnKeyboardToList();
}
