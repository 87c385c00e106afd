// The export dialog's task rows: one row per item with its name and status
// pill, the active and inspected row, eliding, the error details of a failed
// row and the output menu of a finished one.

#include <QDesktopServices>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "app/export/run/ExportManager.h"
#include "app/files/PathFacts.h"
#include "app/ui/export/ExportDialog.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "app/ui/widgets/ExportDirectories.h"
#include "app/ui/widgets/FieldElision.h"
#include "app/ui/widgets/FileExplorerReveal.h"
#include "app/ui/widgets/PopupActionCard.h"
#include "app/ui/widgets/Toast.h"
#include "app/ui/widgets/VisibleRowWidgets.h"
#include "common/Logging.h"

namespace {

// Shows each export item as a list row whose truth lives in the list item's data, while the row
// widget is a view that may not exist yet. updateTaskStatusRow and setActiveTask write the data
// first and then restyle the widget if there is one; makeTaskRow builds a missing widget from the
// same data. One index ties together items, rows, exportTargets, taskProgress and errors, so
// rebuildTaskRows has to run when the items change. Looks hang on dynamic properties, which is why
// a changed property is followed by a restyle.
constexpr int kRowHeight = 38;
constexpr int kVisibleRows = 5;
// Holds a fixed, untranslated word such as "waiting", "running" or "done" that the code compares.
// The text the user reads is kept apart in kPillTextRole.
const int kStatusRole = Qt::UserRole;
const int kActiveRole = Qt::UserRole + 1;
// The pill of the row: its text, tooltip and whether it opens error details.
const int kPillTextRole = Qt::UserRole + 2;
const int kPillTipRole = Qt::UserRole + 3;
const int kPillErrorRole = Qt::UserRole + 4;

// Setting a dynamic property does not make Qt match the stylesheet again; unpolish and polish do,
// so call this after the properties are set.
void restyleTaskWidget(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// States that a row does not leave for "running" again; updateTaskStatusRow enforces this.
bool isTerminal(const QString& status)
{
    return status == QLatin1String("done") || status == QLatin1String("failed")
           || status == QLatin1String("cancelled");
}

// The message as rich text that shows every character as typed.
QString escapedRichText(const QString& message)
{
    // Escaping has to come before the line breaks are inserted, or the inserted break tags would
    // be escaped too and show up as text.
    QString html = message.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    return QStringLiteral("<p>") + html + QStringLiteral("</p>");
}

} // namespace

// An index out of range gives an empty word, which equals no state, so callers can compare without
// a range check of their own.
QString ExportDialog::taskStatusWord(int index) const
{
    if (!taskStatusList || index < 0 || index >= taskStatusList->count())
        return QString();
    return taskStatusList->item(index)->data(kStatusRole).toString();
}

int ExportDialog::doneTaskCount() const
{
    int done = 0;
    for (int i = 0; taskStatusList && i < taskStatusList->count(); ++i)
        done += taskStatusWord(i) == QLatin1String("done") ? 1 : 0;
    return done;
}

// Also creates the entry for an index that has none, so callers must pass a valid row index or
// they leave stray entries behind.
TaskProgress& ExportDialog::progressOf(int index) { return taskProgress[index]; }

// Starts the list over for the current items: clearing removes the old rows with their widgets,
// and the targets and progress kept by index are dropped with them. The row manager and its scroll
// connection are made only the first time.
void ExportDialog::rebuildTaskRows()
{
    if (!taskStatusList)
        return;
    taskStatusList->clear();
    exportTargets.assign(items.size(), QString());
    taskProgress.clear();
    if (!taskRows) {
        taskRows = new korvane::app::ui::VisibleRowWidgets(taskStatusList,
                                                           [this](QListWidgetItem* item) { return makeTaskRow(item); });
        // Scrolling changes which rows are near the view, and so which ones need a widget.
        connect(taskStatusList->verticalScrollBar(), &QScrollBar::valueChanged, taskRows,
                &korvane::app::ui::VisibleRowWidgets::update);
    }

    for (size_t i = 0; i < items.size(); ++i) {
        auto* item = new QListWidgetItem(taskStatusList);
        // The pill roles are left unset on purpose of this path: makeTaskRow takes their absence
        // as a row that still waits.
        item->setData(kStatusRole, QStringLiteral("waiting"));
        item->setData(kActiveRole, false);
        // The height comes from the item, not from a widget, so the scroll range is right even for
        // rows that have no widget.
        item->setSizeHint(QSize(0, kRowHeight));
        taskRows->adopt(item);
    }

    const int n = static_cast<int>(items.size());
    taskStatusList->setVisible(n > 0);
    // Between one and five rows high: three items give 114 pixels, nine give 190 and scroll, and
    // an empty list, hidden above, still counts as one row of 38.
    const int height = kRowHeight * std::max(1, std::min(n, kVisibleRows));
    taskStatusList->setFixedHeight(height);
    ui.taskListFrame->setFixedHeight(height);
    ui.filesSection->setFixedHeight(height + ui.label_files_title->sizeHint().height() + ui.filesLayout->spacing());

    setActiveTask(n > 0 ? 0 : -1);
    fitToScreen();
}

// Builds the widget for one item from the item's stored data, so a row that changed while it had
// no widget comes up in its current state. Returns null for an item that is not in the list or has
// no matching entry in items.
QWidget* ExportDialog::makeTaskRow(QListWidgetItem* item)
{
    const int index = taskStatusList ? taskStatusList->row(item) : -1;
    if (index < 0 || index >= static_cast<int>(items.size()))
        return nullptr;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("taskStatusRow"));
    // The row, name and pill all carry the index, because an event filter is handed only the
    // object and has to learn from it which task is meant.
    row->setProperty("taskIndex", index);
    row->setAttribute(Qt::WA_StyledBackground);
    row->installEventFilter(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(12);

    const QString fileName = QString::fromStdString(items[static_cast<size_t>(index)].fileName);
    auto* name = new QLabel(fileName, row);
    name->setObjectName(QStringLiteral("taskStatusName"));
    // Keeps a file name that looks like markup from being rendered as rich text.
    name->setTextFormat(Qt::PlainText);
    // The visible text is later overwritten by a shortened one, so the whole name is kept here for
    // elideTaskTexts.
    name->setProperty("fullText", fileName);
    name->setProperty("taskIndex", index);
    name->installEventFilter(this);
    // With an ignored width hint a long name cannot widen the row; it takes the space the pill
    // leaves and is shortened to fit.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->setWordWrap(false);
    layout->addWidget(name, 1);

    auto* pill = new QToolButton(row);
    pill->setObjectName(QStringLiteral("taskStatusValue"));
    pill->setProperty("taskIndex", index);
    pill->installEventFilter(this);
    pill->setAutoRaise(true);
    pill->setFocusPolicy(Qt::NoFocus);
    pill->setCursor(Qt::ArrowCursor);
    pill->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout->addWidget(pill, 0);
    // The index is read from the row at the click, not captured. A click on a row without a
    // recorded error ends in showTaskErrorDetails, which returns at once.
    connect(pill, &QToolButton::clicked, this, [this, row] {
        showTaskErrorDetails(row->property("taskIndex").toInt());
    });

    const bool active = item->data(kActiveRole).toBool();
    const bool inspected = index == inspectedIndex;
    row->setProperty("activeTask", active);
    row->setProperty("inspectedTask", inspected);
    // An inspected row takes the selection away from the active one. With row 2 active and
    // inspectedIndex 5, only row 5 is selected; with inspectedIndex -1 it is row 2.
    row->setProperty("selectedTask", inspectedIndex >= 0 ? inspected : active);
    if (item->data(kPillTextRole).isValid()) {
        applyTaskRowLook(item, row);
    } else {
        // Not updated since the run was set up.
        pill->setText(tr("WAITING"));
        pill->setToolTip(tr("Waiting to export"));
    }
    // A row made while the list shows is shortened with the others once it
    // has its width.
    if (!taskElisionPending && taskStatusList->isVisible()) {
        // Many rows can be made in one go; the flag lets them share a single pass of
        // elideTaskTexts, which runs after their layout.
        taskElisionPending = true;
        QTimer::singleShot(0, this, [this] {
            taskElisionPending = false;
            elideTaskTexts();
        });
    }
    return row;
}

// Copies the item's stored state to its widget. Each restyle is guarded by a comparison, so
// repeated updates with an unchanged state do not polish the widgets again.
void ExportDialog::applyTaskRowLook(QListWidgetItem* item, QWidget* row)
{
    const QString state = item->data(kStatusRole).toString();
    const bool active = item->data(kActiveRole).toBool();
    // An unset property reads as false and would look equal to an inactive row; the validity check
    // makes sure it is set once, so stylesheet rules can match it.
    if (row->property("activeTask").toBool() != active || !row->property("activeTask").isValid()) {
        row->setProperty("activeTask", active);
        restyleTaskWidget(row);
    }
    if (auto* pill = row->findChild<QToolButton*>(QStringLiteral("taskStatusValue"))) {
        const bool hasError = item->data(kPillErrorRole).toBool();
        pill->setText(item->data(kPillTextRole).toString());
        pill->setToolTip(item->data(kPillTipRole).toString());
        // Only a row with error details can be clicked, and the cursor says the same.
        pill->setEnabled(hasError);
        pill->setCursor(hasError ? Qt::PointingHandCursor : Qt::ArrowCursor);
        if (pill->property("taskState").toString() != state) {
            pill->setProperty("taskState", state);
            restyleTaskWidget(pill);
            pill->repaint();
        }
    }
    if (auto* name = row->findChild<QLabel*>(QStringLiteral("taskStatusName"))) {
        // A cancelled row's pill is disabled and shows no tooltip: its name
        // tells what became of the item.
        const QString nameTip = state == QLatin1String("cancelled") ? item->data(kPillTipRole).toString() : QString();
        if (name->toolTip() != nameTip)
            name->setToolTip(nameTip);
        if (name->property("taskState").toString() != state) {
            name->setProperty("taskState", state);
            restyleTaskWidget(name);
            name->repaint();
        }
    }
}

// Adds the whole seconds on taskTimer to the item's total, so 12,700 ms count as 12. Nothing is
// added for an item that is not current or not started, or during a pause. The timer is not
// restarted, so a second call would count the same stretch again; updateTaskStatusRow calls this
// only as a row leaves "running".
void ExportDialog::bookRunningTime(int index)
{
    TaskProgress& p = progressOf(index);
    if (index == currentIndex && p.started && taskTimer.isValid() && !taskTimerPaused && !managerPaused())
        p.elapsedSec += static_cast<int>(taskTimer.elapsed() / 1000);
}

// Single entry for a row's change of state. label is the translated text for the pill, state the
// fixed word the code compares. An error must be in errors before this is called with the error
// label, or the pill will neither open details nor mention them.
void ExportDialog::updateTaskStatusRow(int index, const QString& label, const QString& state)
{
    const int rows = taskStatusList ? taskStatusList->count() : 0;
    if (!taskStatusList || index < 0 || index >= rows) {
        LogStream(LogLevel::Warn) << "ExportDialog: updateTaskStatusRow dropped out-of-range index=" << index
                                  << " rows=" << rows;
        return;
    }
    QListWidgetItem* item = taskStatusList->item(index);
    const QString current = item->data(kStatusRole).toString();
    const bool toRunning = state == QLatin1String("running");
    // A late progress report must not bring back a row that already ended, for example one marked
    // cancelled.
    if (isTerminal(current) && toRunning)
        return;

    // Called for its side effect: the progress entry exists from here on, whatever the new state
    // is.
    progressOf(index);
    // Has to happen while the old state is still known, before the new one is stored.
    if (current == QLatin1String("running") && !toRunning)
        bookRunningTime(index);
    if (state == QLatin1String("done")) {
        TaskProgress& p = progressOf(index);
        // The last progress report may have stopped short of the end, so a finished item is set to
        // full here.
        p.percent = 100;
        p.remainSec = 0;
    }
    if (current != state)
        item->setData(kStatusRole, state);

    // Comes after the state is stored, so that a look at taskStatusWord from the panel gives the
    // new word.
    updateCurrentTaskPanel();

    const auto error = errors.find(index);
    // Both are needed: the label says the row failed, the entry supplies the text to show.
    const bool hasError = label == tr("ERROR") && error != errors.end();
    QString tip = label;
    if (hasError)
        tip = tr("Click to view error details:\n%1").arg(error->second);
    else if (label == tr("DONE"))
        tip = tr("Export completed successfully");
    else if (state == QLatin1String("cancelled"))
        tip = cancelOutcomeText(index);
    item->setData(kPillTextRole, label);
    item->setData(kPillTipRole, tip);
    item->setData(kPillErrorRole, hasError);
    // A row far from the view has no widget: it shows this when it gets one.
    if (QWidget* row = taskStatusList->itemWidget(item))
        applyTaskRowLook(item, row);
}

// Makes one row the active one and clears the mark on the others; an index outside the list, such
// as -1, leaves none active. Marks go to every item first, because updateTaskRowStates reads them
// back and rows without a widget pick them up later.
void ExportDialog::setActiveTask(int index)
{
    if (!taskStatusList)
        return;
    // Inspecting another row ends when the active task moves, so the selection follows the run
    // again.
    if (inspectedIndex >= 0 && inspectedIndex != index)
        inspectedIndex = -1;
    for (int i = 0; i < taskStatusList->count(); ++i)
        taskStatusList->item(i)->setData(kActiveRole, i == index);
    updateTaskRowStates();
    if (index >= 0 && index < taskStatusList->count())
        taskStatusList->scrollToItem(taskStatusList->item(index), QAbstractItemView::EnsureVisible);
}

void ExportDialog::updateTaskRowStates()
{
    if (!taskStatusList)
        return;
    for (int i = 0; i < taskStatusList->count(); ++i) {
        QListWidgetItem* item = taskStatusList->item(i);
        QWidget* row = taskStatusList->itemWidget(item);
        // Nothing is lost by skipping it: makeTaskRow sets the same three marks when the widget is
        // made.
        if (!row)
            continue;
        const bool active = item->data(kActiveRole).toBool();
        const bool inspected = i == inspectedIndex;
        const bool selected = inspectedIndex >= 0 ? inspected : active;
        // Only rows whose marks change are styled again: a new active task
        // changes two rows, not every row of a long run.
        const auto same = [row](const char* name, bool value) {
            const QVariant now = row->property(name);
            // A property that was never set counts as different, so a new mark is written even
            // when its value is false.
            return now.isValid() && now.toBool() == value;
        };
        if (same("activeTask", active) && same("inspectedTask", inspected) && same("selectedTask", selected))
            continue;
        row->setProperty("activeTask", active);
        row->setProperty("inspectedTask", inspected);
        row->setProperty("selectedTask", selected);
        restyleTaskWidget(row);
        row->repaint();
    }
}

// Shortens from the stored full text rather than the text on show, so names grow back when the
// dialog gets wider. Rows without a widget are passed over; makeTaskRow schedules another pass
// when they get one.
void ExportDialog::elideTaskTexts()
{
    elideToFullText(ui.label_filename);
    elideDetailsLine();
    if (!taskStatusList)
        return;
    for (int i = 0; i < taskStatusList->count(); ++i) {
        QWidget* row = taskStatusList->itemWidget(taskStatusList->item(i));
        if (!row)
            continue;
        auto* name = row->findChild<QLabel*>(QStringLiteral("taskStatusName"));
        if (!name)
            continue;
        const QString full = name->property("fullText").toString();
        if (full.isEmpty())
            continue;
        const int width = std::max(0, name->contentsRect().width());
        // Cutting in the middle keeps both the start of the name and its extension readable.
        name->setText(QFontMetrics(name->font()).elidedText(full, Qt::ElideMiddle, width));
    }
}

// Works like the name eliding, from the stored full text, but through elideFieldList because this
// line is a list of fields.
void ExportDialog::elideDetailsLine()
{
    if (!clipDetailsLabel)
        return;
    const QString full = clipDetailsLabel->property("fullText").toString();
    if (full.isEmpty())
        return;
    const int width = std::max(0, clipDetailsLabel->contentsRect().width());
    clipDetailsLabel->setText(
        korvane::app::ui::elideFieldList(full, QFontMetrics(clipDetailsLabel->font()), width));
}

void ExportDialog::showTaskErrorDetails(int index)
{
    const auto error = errors.find(index);
    if (error == errors.end())
        return;
    // Stays true for as long as the box is being run. The message is handed over before that, and
    // the iterator is not used afterwards, when errors may have changed.
    modalActive = true;
    korvane::app::ui::ConfirmDialog box(this, themeMode != 0);
    box.setTitle(tr("Export Error"));
    box.setMessage(escapedRichText(error->second), true);
    box.setCancelVisible(false);
    box.setConfirmText(tr("OK"));
    runConfirm(box);
    modalActive = false;
}

// Offers the output menu for a finished row only. pos is in the coordinates of the list's
// viewport, which itemAt expects and which is mapped to the screen at the end.
void ExportDialog::showTaskOutputContextMenu(QPoint pos)
{
    if (!taskStatusList)
        return;
    QListWidgetItem* item = taskStatusList->itemAt(pos);
    const int row = item ? taskStatusList->row(item) : -1;
    if (row < 0 || row >= static_cast<int>(exportTargets.size()) || taskStatusWord(row) != QLatin1String("done"))
        return;
    const QString target = exportTargets[static_cast<size_t>(row)].trimmed();
    if (target.isEmpty())
        return;
    // Asked with a bound: the output may lie on a share that stopped
    // answering. Such a row's menu is greyed and says so.
    const std::optional<korvane::app::PathFacts> facts = korvane::app::lookAtPathFacts(target);
    // Three answers are possible: a missing file gives no menu, an existing one the full menu, and
    // no answer in time falls through to the greyed menu.
    if (facts && !facts->exists)
        return;

    auto* card = new korvane::app::ui::PopupActionCard(themeMode != 0, {tr("Open Export"), tr("Show in Explorer")},
                                                       this);
    // Copied into the handler below, because exportTargets can be rebuilt while the card is still
    // open.
    const QString absolute = QFileInfo(target).absoluteFilePath();
    if (!facts)
        card->setUnavailable(korvane::app::ui::folderNotRespondingText(QFileInfo(absolute).absolutePath()));
    connect(card, &korvane::app::ui::PopupActionCard::actionTriggered, this, [this, absolute](int action) {
        // Looked at again when an action is picked, since the file may have gone or its folder
        // stopped answering while the menu was open.
        const std::optional<korvane::app::PathFacts> now = korvane::app::lookAtPathFacts(absolute);
        if (!now) {
            korvane::app::ui::Toast::showMessage(
                this, korvane::app::ui::folderNotRespondingText(QFileInfo(absolute).absolutePath()), 2500);
            return;
        }
        if (!now->exists)
            return;
        // The numbers follow the order of the labels given to the card: 0 opens the file, 1 shows
        // it in its folder. Change both together.
        if (action == 0)
            QDesktopServices::openUrl(QUrl::fromLocalFile(absolute));
        else if (action == 1)
            korvane::app::ui::revealInFileExplorer(absolute, korvane::app::ui::RevealCheck::AlreadyChecked);
    });
    card->showAt(taskStatusList->viewport()->mapToGlobal(pos));
}
