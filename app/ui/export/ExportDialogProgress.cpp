// The export dialog's reactions to the manager's reports: item start,
// per-item and overall progress, completion, errors, the end of the run,
// the current-clip card, the small labels and the closing summary.

#include <algorithm>
#include <cstdlib>
#include <exception>

#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "app/export/model/ExportFormats.h"
#include "app/export/model/ExportItemConversion.h"
#include "app/export/model/OutputNaming.h"
#include "app/export/run/ExportManager.h"
#include "app/ui/export/ExportDialog.h"
#include "app/ui/theme/ColorScheme.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/theme/ThemedIcon.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "common/Logging.h"
#include "common/QtFormat.h"

namespace theme = korvane::app::ui::theme;

namespace {

// Lays out the row of a text that has just changed at once. Its right-aligned
// text grows to the left; painted before the posted layout pass has run, it
// would show cut on the left.
void layOutNow(QLabel* label)
{
    // Does nothing for a null label or one whose parent is missing or has no layout.
    if (QWidget* parent = label ? label->parentWidget() : nullptr; parent && parent->layout())
        parent->layout()->activate();
}

constexpr int kSummaryEntries = 20;
constexpr int kTickMs = 1000;
const QString kSummaryGrey = QStringLiteral("#8A8F98");
const QString kSummaryRed = QStringLiteral("#E74C3C");

// The format tag of a summary entry: the item's format and output size.
QString summaryFormatTag(const ExportItem& item)
{
    // The result is rich text, hence the escaped format name. An output size that is not set falls
    // back to the source size.
    const ExportFormatInfo* row = exportFormatById(item.formatId);
    const int w = item.outputWidth > 0 ? item.outputWidth : item.sourceWidth;
    const int h = item.outputHeight > 0 ? item.outputHeight : item.sourceHeight;
    return QStringLiteral("<span style='color: #0078D4; font-weight: 500;'>[%1, %2x%3]</span>")
        .arg((row ? row->name : QStringLiteral("DNG")).toHtmlEscaped())
        .arg(w)
        .arg(h);
}

// One entry of a summary: a heading and a line of `colour` (empty: the
// box's own text colour) below it; both already rich text.
QString summaryEntry(const QString& heading, const QString& line, const QString& colour)
{
    // The multi-argument arg() below fills the markers in one pass, so a "%1" inside a file name
    // or an error message is left as it stands.
    const QString style = colour.isEmpty() ? QString() : QStringLiteral(" color: %1;").arg(colour);
    return QStringLiteral("<div style='margin-bottom: 12px; padding-bottom: 8px; border-bottom: 1px solid "
                          "rgba(128,128,128,0.1);'><div style='font-weight: 600; font-size: 13px; color: "
                          "%1;'>%2</div><div style='font-size: 12px;%3 margin-top: 2px; "
                          "line-height: 1.4;'>%4</div></div>")
        .arg(kSummaryGrey, heading, style, line);
}

// The overall value last written to the log, shared by every dialog.
int lastLoggedOverall = -1;

void repolish(QWidget* widget)
{
    // Style sheet rules that select on a dynamic property are not applied again when the property
    // changes; taking the style off and putting it on makes them match the new value.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void setTextIfDifferent(QAbstractButton* button, const QString& text)
{
    if (button->text() != text)
        button->setText(text);
}

void enableWithHand(QAbstractButton* button)
{
    button->setEnabled(true);
    button->setCursor(Qt::PointingHandCursor);
}

QString qStringFromUtf8(const std::string& text) { return QString::fromStdString(text); }

} // namespace

const std::vector<ExportItem>& ExportDialog::runList() const
{
    // Gives a reference into the dialog's own vectors, so it must not be held across a change of
    // items or runItems, as SetOutPath() makes.
    return (batchMode && !runItems.empty()) ? runItems : items;
}

int ExportDialog::runCount() const
{
    return static_cast<int>(!runItems.empty() ? runItems.size() : items.size());
}

void ExportDialog::stopTickTimer()
{
    // The null pointer is what lets the next progress report create a new timer. The timer is
    // deleted at once, so its own slot, updateCurrentTaskPanel(), must not come to call this while
    // the timeout is still being delivered.
    if (tickTimer) {
        tickTimer->stop();
        delete tickTimer;
        tickTimer = nullptr;
    }
}

void ExportDialog::clearRunFlags()
{
    taskTimerPaused = false;
    itemFinalizing = false;
    overallFinalizing = false;
}

void ExportDialog::setProgressState(QProgressBar* bar, const QString& state)
{
    // The property is set before the repolish, which reads it. The states in use here are
    // "warning", "error" and the empty string for the normal look.
    bar->setProperty("progressState", state);
    repolish(bar);
}

void ExportDialog::handle_show_export_target(int fileIndex, QString exportTarget)
{
    // exportTargets has to be sized for the run beforehand; a report for an index beyond it is
    // dropped.
    if (fileIndex < 0 || fileIndex >= static_cast<int>(exportTargets.size()))
        return;
    exportTargets[static_cast<size_t>(fileIndex)] = exportTarget;
    currentIndex = fileIndex;
    TaskProgress& p = progressOf(fileIndex);
    // Starts the item's progress from nothing. A 100 percent left from an earlier attempt would
    // make handle_show_progressbar() refuse the lower values of the new one.
    p = TaskProgress{};
    p.started = true;
    taskTimerPaused = false;
    taskTimer.restart();

    setActiveTask(fileIndex);
    updateTaskStatusRow(fileIndex, tr("Exporting"), QStringLiteral("running"));
    updateCurrentItemView(fileIndex);
    updateCurrentTaskPanel();
    // An earlier item has failed, so the overall bar shows the warning look while the run goes on.
    if (batchMode && !errors.empty())
        setProgressState(ui.progressBar_all, QStringLiteral("warning"));

    const std::vector<ExportItem>& list = runList();
    // While the user inspects a row the card belongs to that row, so the item that has just
    // started does not take over the name and the tip.
    if (inspectedIndex < 0 && fileIndex < static_cast<int>(list.size())) {
        const ExportItem& item = list[static_cast<size_t>(fileIndex)];
        ui.label_filename->setProperty(
            "fullText", qStringFromUtf8(item.outputNameOverride.empty() ? item.fileName : item.outputNameOverride));
        ui.label_filename->setToolTip(exportTarget);
        ui.label_filename->show();
        updateClipDetails(item);
    }
}

void ExportDialog::handle_show_progressbar(int nValue, QString label, int elapsedSec, int remainSec)
{
    Q_UNUSED(label);
    // Reports that arrive while one of the dialog's boxes is open are dropped, not queued; the
    // next report after it closes brings the display up to date.
    if (modalActive) {
        LogStream(LogLevel::Info) << "ExportDialog::handle_show_progressbar skipped while modal dialog is active";
        return;
    }
    if (cancelling)
        return;
    const bool concluded = exportState == Finished || exportState == Failed;
    // The status is a fixed English word, apart from the translated text in the row, so these
    // comparisons hold in other languages. A row that is done, failed or cancelled is final, and a
    // late report must not set it running again.
    const QString status = taskStatusWord(currentIndex);
    if (status == QLatin1String("done") || status == QLatin1String("failed") || status == QLatin1String("cancelled"))
        return;

    const int percent = std::clamp(nValue, 0, 100);
    // A remaining time of -2 means that the output is being finalized; other negative values mean
    // that the time is not known. Finalizing is stored as 0 remaining with its own flag, so -2
    // does not reach the time texts.
    const bool finalizing = remainSec == -2;
    itemFinalizing = finalizing;
    const int remain = (finalizing || percent == 100) ? 0 : remainSec;
    TaskProgress& p = progressOf(currentIndex);
    // A report below 100 that comes after the item has reached 100 is out of date and leaves the
    // stored values alone. The timer is still restarted, as the report shows the worker to be
    // alive.
    if (!(p.started && p.percent >= 100 && percent < 100)) {
        p.percent = percent;
        p.elapsedSec = std::max(elapsedSec, 0);
        p.remainSec = remain;
        p.finalizing = finalizing;
        p.started = true;
    }
    taskTimer.restart();
    // After the run has concluded the numbers above are still taken in, but the row, the buttons
    // and the tick timer stay as the conclusion left them.
    if (concluded)
        return;

    // A single item concludes on its completion report, not here: an
    // exporter reports 100 before it has flushed and closed its output.
    if (percent < 100 || status == QLatin1String("waiting"))
        updateTaskStatusRow(currentIndex, finalizing ? tr("Finalizing") : tr("Exporting"), QStringLiteral("running"));
    // At 100 percent a single item keeps its button state until its completion report. Finalizing
    // shows as running even when the manager is paused.
    if (percent < 100 || batchMode)
        updateButtonState(managerPaused() && !finalizing ? Paused : Running);
    // The first report of a run creates the timer. It redraws the panel once a second, so the
    // elapsed time moves on between reports.
    if (!tickTimer) {
        taskTimer.start();
        tickTimer = new QTimer(this);
        connect(tickTimer, &QTimer::timeout, this, &ExportDialog::updateCurrentTaskPanel);
        tickTimer->start(kTickMs);
    }
    // A fresh report ends the pause bookkeeping: its elapsed time already holds what went before,
    // so counting starts again from zero here.
    taskTimerPaused = false;
    taskTimer.restart();
    updateCurrentTaskPanel();
}

void ExportDialog::handle_show_all_progressbar(int nValue, int fileIndex, int elapsedSec, int remainSec)
{
    if (modalActive) {
        LogStream(LogLevel::Info)
            << "ExportDialog::handle_show_all_progressbar skipped while modal dialog is active";
        return;
    }
    if (cancelling || exportState == Finished || exportState == Failed)
        return;
    const int count = runCount();
    // fileIndex counts from zero, so with 5 items the last one is 4. An overall 100 on an earlier
    // item does not end the run.
    const bool last = count >= 1 && fileIndex >= count - 1;
    overallFinalizing = last && remainSec == -2;
    const bool reachedEnd = last && nValue >= 100;
    // If the batch has already been concluded by handle_file_completed(), that handler has posted
    // the follow-ups itself.
    const bool followUps = reachedEnd && batchMode && !finished;

    // The end is shown through the buttons and bars alone; finished is left for
    // handle_file_completed() or onExportFinished() to set, since the last item's result may still
    // be on its way.
    if (reachedEnd) {
        running = false;
        clearRunFlags();
        stopTickTimer();
        emit ExportItemFinished(fileIndex);
        if (errors.empty()) {
            setTextIfDifferent(ui.pushButton_startpause, QStringLiteral("Done"));
            setProgressState(ui.progressBar_current, QString());
        } else {
            ui.pushButton_startpause->setText(tr("Done"));
            const theme::ThemePalette palette = theme::currentPalette(themeMode != 0);
            ui.pushButton_startpause->setIcon(
                theme::themedIcon(palette.brandIcons[theme::ActionCloseBrandIcon], themeMode != 0));
            setProgressState(ui.progressBar_current,
                             errors.count(fileIndex) ? QStringLiteral("error") : QString());
            setProgressState(ui.progressBar_all, QStringLiteral("warning"));
        }
        enableWithHand(ui.pushButton_startpause);
        setTextIfDifferent(ui.pushButton_cancel, QStringLiteral("Close"));
        enableWithHand(ui.pushButton_cancel);
    }

    // Keeps the log short: 0 and 100 are written, and in between a value at least 10 away from the
    // last one written. After 20, a 29 is skipped and a 30 is logged.
    if (nValue == 0 || nValue == 100 || std::abs(nValue - lastLoggedOverall) > 9) {
        lastLoggedOverall = nValue;
        LogStream(LogLevel::Info) << "ExportDialog::handle_show_all_progressbar value=" << nValue
                                  << " fileIndex=" << fileIndex << " elapsed=" << elapsedSec
                                  << " remain=" << remainSec;
    }

    const int percent = std::clamp(nValue, 0, 100);
    overallElapsedSec = std::max(elapsedSec, 0);
    updateRunCountLabel(count);
    ui.label_overall_percent->setText(QStringLiteral("%1%").arg(percent));
    ui.progressBar_all->setFixedHeight(8);
    ui.progressBar_all->setValue(percent);
    ui.progressBar_current->setFixedHeight(4);

    updateCurrentItemView(fileIndex);

    if (followUps) {
        // Posted, so that the removal and the modal summary run from the event loop and not inside
        // this report. The last item may not be in completedIndices yet; its completion report
        // posts a removal of its own.
        QTimer::singleShot(0, this, [this] { removeCompletedItems(); });
        if (!errors.empty())
            QTimer::singleShot(0, this, [this] { showExportSummary(); });
    }

    // At 100 the remaining time is forced to 0, whatever was reported, unless the last item is
    // still finalizing. At 65 seconds elapsed and 30 remaining the text reads "01:05 (-00:30)".
    const int remain = (nValue >= 100 && !overallFinalizing) ? 0 : remainSec;
    QString text;
    if (overallFinalizing)
        text = QStringLiteral("%1 (Finalizing...)").arg(formatDuration(elapsedSec));
    else if (remain < 0)
        text = QStringLiteral("%1 (%2)").arg(formatDuration(elapsedSec), QStringLiteral("--:--"));
    else
        text = QStringLiteral("%1 (-%2)").arg(formatDuration(elapsedSec), formatRemaining(remain));
    if (ui.label_timea->text() != text)
        ui.label_timea->setText(text);
    layOutNow(ui.label_overall_percent);
    layOutNow(ui.label_timea);
}

void ExportDialog::setDoneButtons(bool withCloseIcon)
{
    ui.pushButton_startpause->setText(QStringLiteral("Done"));
    enableWithHand(ui.pushButton_startpause);
    if (withCloseIcon) {
        const theme::ThemePalette palette = theme::currentPalette(themeMode != 0);
        ui.pushButton_startpause->setIcon(
            theme::themedIcon(palette.brandIcons[theme::ActionCloseBrandIcon], themeMode != 0));
    }
    ui.pushButton_cancel->setText(QStringLiteral("Close"));
    enableWithHand(ui.pushButton_cancel);
}

// A run that ended badly: the overall line keeps its elapsed time only, and
// where the run did not get to its end the outcome stands in place of the
// percent; nothing finalizes or remains any more.
void ExportDialog::showRunOutcome(const QString& outcome)
{
    // Uses the last reported overall time, because no further report will come to correct it. A
    // bar that already stands at 100 keeps its percent.
    const QString time = formatDuration(overallElapsedSec);
    if (ui.label_timea->text() != time)
        ui.label_timea->setText(time);
    if (ui.progressBar_all->value() < 100)
        ui.label_overall_percent->setText(outcome);
    layOutNow(ui.label_overall_percent);
    layOutNow(ui.label_timea);
}

void ExportDialog::concludeSingleItem(bool success)
{
    running = false;
    clearRunFlags();
    stopTickTimer();
    // A reported success still counts as a failure when an error was recorded during the run.
    if (success && errors.empty()) {
        runSettled = true;
        updateButtonState(Finished);
        setTextIfDifferent(ui.pushButton_startpause, QStringLiteral("Done"));
        setTextIfDifferent(ui.pushButton_cancel, QStringLiteral("Close"));
    } else {
        updateButtonState(Failed);
        setTextIfDifferent(ui.pushButton_cancel, QStringLiteral("Close"));
        showRunOutcome(tr("Failed"));
    }
    enableWithHand(ui.pushButton_startpause);
    enableWithHand(ui.pushButton_cancel);
}

void ExportDialog::requestRemovalOfSingleItem(int fileIndex)
{
    if (!ui.checkBox_removeAfterExport || !ui.checkBox_removeAfterExport->isChecked())
        return;
    // The index is not checked here; handle_file_completed() has already held it against the same
    // list.
    const ExportItem& item = runList()[static_cast<size_t>(fileIndex)];
    if (!item.id.empty()) {
        // An id goes out once, and is remembered in the set that removeCompletedItems() uses, so
        // the two paths cannot both request it.
        if (removalRequestedIds.insert(item.id).second)
            emit RemoveQueueItemRequested(qStringFromUtf8(item.id));
    } else if (!item.filePath.empty()) {
        emit RemoveQueueItemsRequested({QStringLiteral("__PATH_FALLBACK__")}, {qStringFromUtf8(item.filePath)});
    }
}

void ExportDialog::handle_file_completed(int fileIndex, bool success, bool outputKept)
{
    const std::vector<ExportItem>& list = runList();
    // The index is checked against the list in use, which makes the unchecked accesses further
    // down valid.
    const int size = static_cast<int>(list.size());
    if (fileIndex < 0 || fileIndex >= size)
        return;
    // A cancelled run is concluded by its end (concludeCancelledRun).
    if (batchMode && fileIndex >= size - 1 && !finished && !cancelling) {
        running = false;
        finished = true;
        clearRunFlags();
        stopTickTimer();
        // The last item may have succeeded and the batch still counts as failed, because an
        // earlier item left an error.
        const bool failed = !success || !errors.empty();
        setDoneButtons(failed);
        if (failed)
            setProgressState(ui.progressBar_all, QStringLiteral("warning"));
        updateButtonState(failed ? Failed : Finished);
        if (!success)
            showRunOutcome(tr("Failed"));
        // Posted although this item is not in completedIndices yet: the insertion at the end of
        // this method happens before the event loop runs the call.
        QTimer::singleShot(0, this, [this] { removeCompletedItems(); });
        QTimer::singleShot(0, this, [this] { showExportSummary(); });
    }

    TaskProgress& p = progressOf(fileIndex);
    if (success) {
        p.percent = 100;
        p.remainSec = 0;
    } else if (fileIndex == currentIndex && p.started && taskTimer.isValid() && !taskTimerPaused) {
        // A failed item gets no closing elapsed time, so the whole seconds since its last report
        // are added: 12 reported and 3.4 on the timer give 15. The restart keeps them from being
        // counted twice. During a pause updateCurrentTaskPanel() has already added them.
        p.elapsedSec += static_cast<int>(taskTimer.elapsed() / 1000);
        taskTimer.restart();
    }
    p.finalizing = false;
    p.started = true;
    // The item did not succeed, yet its output stays on disk. The cancel summary counts it as kept
    // and names the file.
    if (!success && outputKept)
        keptUnfinished.insert(fileIndex);

    // While cancelling, an item that did not succeed is a cancelled one unless an error was
    // recorded for it; outside a cancel it is an error.
    if (success)
        updateTaskStatusRow(fileIndex, tr("DONE"), QStringLiteral("done"));
    else if (cancelling && !errors.count(fileIndex))
        updateTaskStatusRow(fileIndex, tr("Cancelled"), QStringLiteral("cancelled"));
    else
        updateTaskStatusRow(fileIndex, tr("ERROR"), QStringLiteral("failed"));
    // Has to follow the status change above, since the label recounts the done tasks.
    updateRunCountLabel(size);
    setActiveTask(-1);
    updateCurrentTaskPanel();

    if (!batchMode && !cancelling)
        concludeSingleItem(success);

    if (!success)
        return;
    if (batchMode) {
        // Items of a batch are collected and removed from the queue at its end, so the indices of
        // the run stay valid while it lasts. A single item is requested at once.
        completedIndices.insert(fileIndex);
        if (finished)
            QTimer::singleShot(0, this, [this] { removeCompletedItems(); });
    } else {
        requestRemovalOfSingleItem(fileIndex);
    }
}

void ExportDialog::showExportFailedBox(const QString& message)
{
    // While the flag is set both progress handlers drop their reports, so the display behind the
    // box does not move.
    modalActive = true;
    korvane::app::ui::ConfirmDialog box(this, themeMode != 0);
    box.setTitle(tr("Export Failed"));
    box.setMessage(tr("An error occurred during export:\n%1").arg(message), true);
    box.setCancelVisible(false);
    box.setConfirmText(tr("OK"));
    runConfirm(box);
    modalActive = false;
}

void ExportDialog::handle_export_error(int fileIndex, QString errorMsg)
{
    // Qt does not support exceptions leaving a slot, so whatever is thrown here is logged and goes
    // no further.
    try {
        LogStream(LogLevel::Error) << "ExportDialog: error during fileIndex=" << fileIndex << ": "
                                   << errorMsg.toStdString();
        // A second error for the same index replaces the first. Index -1 stands for an error of
        // the whole run and not of one item.
        errors[fileIndex] = errorMsg;
        // In a batch the error of one item does not stop the others; a single export or a global
        // error does end the run.
        if (!batchMode || fileIndex == -1)
            running = false;
        updateCurrentItemView(fileIndex);
        if (fileIndex >= 0)
            updateTaskStatusRow(fileIndex, tr("ERROR"), QStringLiteral("failed"));
        updateCurrentTaskPanel();

        if (cancelling) {
            // The end of the cancelled run reports it with the other items.
        } else if (!batchMode) {
            const theme::ThemePalette palette = theme::currentPalette(themeMode != 0);
            ui.pushButton_startpause->setIcon(
                theme::themedIcon(palette.brandIcons[theme::ActionCloseBrandIcon], themeMode != 0));
            updateButtonState(Failed);
            showRunOutcome(tr("Failed"));
            ui.pushButton_cancel->setText(QStringLiteral("Close"));
            enableWithHand(ui.pushButton_cancel);
            // The message is captured by value, because the box opens after this call has returned
            // and its parameter is gone.
            QTimer::singleShot(0, this, [this, errorMsg] { showExportFailedBox(errorMsg); });
        } else if (fileIndex == -1) {
            // A global error ends the batch without a completion report for the last item, so the
            // buttons, the outcome and the summary are dealt with here.
            ui.pushButton_startpause->setIcon(QIcon(QStringLiteral(":/KORVANE/icon/action_close_white.svg")));
            updateButtonState(Failed);
            showRunOutcome(tr("Failed"));
            ui.pushButton_cancel->setText(tr("Close"));
            enableWithHand(ui.pushButton_cancel);
            QTimer::singleShot(0, this, [this] { showExportSummary(); });
        }
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "ExportDialog: Exception in handle_export_error: " << e.what();
    } catch (...) {
        LogStream(LogLevel::Error) << "ExportDialog: Unknown exception in handle_export_error";
    }
}

void ExportDialog::concludeRun(bool failed)
{
    finished = true;
    running = false;
    clearRunFlags();
    stopTickTimer();
    // Rows still waiting or running will get no report any more, so they are closed as cancelled.
    // Rows that already have a result keep it.
    const int rows = taskStatusList ? taskStatusList->count() : 0;
    bool cancelledRows = false;
    for (int i = 0; i < rows; ++i) {
        const QString status = taskStatusWord(i);
        if (status == QLatin1String("waiting") || status == QLatin1String("running")) {
            updateTaskStatusRow(i, tr("Cancelled"), QStringLiteral("cancelled"));
            cancelledRows = true;
        }
    }
    ui.pushButton_startpause->setText(tr("Done"));
    enableWithHand(ui.pushButton_startpause);
    // The icon and the warning look go by the recorded errors and not by the parameter: a
    // cancelled run passes false here and may still hold failed items.
    if (!errors.empty())
        ui.pushButton_startpause->setIcon(QIcon(QStringLiteral(":/KORVANE/icon/action_close_white.svg")));
    ui.pushButton_cancel->setText(tr("Close"));
    enableWithHand(ui.pushButton_cancel);
    if (!errors.empty())
        setProgressState(ui.progressBar_all, QStringLiteral("warning"));
    updateButtonState(failed ? Failed : Finished);
    // A run where the items all reached a result, and that is not marked failed, keeps its percent
    // and time as they stand.
    if (failed || cancelledRows)
        showRunOutcome(failed ? tr("Failed") : tr("Cancelled"));
    updateCurrentTaskPanel();
}

void ExportDialog::onExportFinished()
{
    // A cancelled run is concluded here and not by its last item, so that the rows without a
    // result are settled together.
    if (cancelling) {
        concludeCancelledRun();
        return;
    }
    if (batchMode) {
        // Usually the last item's completion report has concluded the batch by now; this covers a
        // run that ended without it.
        if (!finished)
            concludeRun(!errors.empty());
        QTimer::singleShot(0, this, [this] { showExportSummary(); });
        return;
    }
    // A single item whose completion never came (the worker ended early).
    if (exportState == Running || exportState == Paused) {
        // Read before concludeRun(), which changes the rows. Without a recorded error the item
        // passes as successful if its row had reached done, otherwise as failed.
        const bool done = taskStatusWord(currentIndex) == QLatin1String("done");
        concludeRun(!errors.empty() || !done);
        // concludeRun() sets finished, the mark the other handlers use for a batch; for a single
        // item it is taken back, and runSettled records the end instead.
        finished = false;
        runSettled = true;
    }
}

void ExportDialog::showExportSummary()
{
    // This is posted from several places for one run. The first call that gets through sets
    // summaryShown, and the rest return here. showCancelSummary() tests the same flag, so a run
    // does not get both boxes.
    if (!batchMode || errors.empty() || summaryShown || cancelling)
        return;
    summaryShown = true;
    const int count = runCount();

    QString list;
    int entries = 0;
    for (const auto& [index, message] : errors) {
        // The list stops after 20 entries and tells how many are left: with 23 errors it closes
        // with "... and 3 more issues".
        if (entries == kSummaryEntries) {
            list += QStringLiteral("<p style='color: %1; font-style: italic; margin-top: 8px;'>%2</p>")
                        .arg(kSummaryGrey,
                             tr("... and %2 more issues").arg(static_cast<int>(errors.size()) - kSummaryEntries));
            break;
        }
        list += summaryEntry(summaryHeading(index), message.toHtmlEscaped(), kSummaryRed);
        ++entries;
    }

    // The list is filled in last, so that percent signs inside error messages are not taken for
    // markers by a later arg().
    if (!list.isEmpty())
        runSummaryBox(QStringLiteral("<html><body>%1 of %2 failed:<br>%3</body></html>")
                          .arg(static_cast<int>(errors.size()))
                          .arg(count)
                          .arg(list),
                      true);
}

// The "Export Summary" box, in the platform's colour scheme.
void ExportDialog::runSummaryBox(const QString& message, bool isError, const QString& confirmText)
{
    modalActive = true;
    korvane::app::ui::ConfirmDialog box(this, theme::platformColorScheme() == theme::ColorScheme::Dark);
    box.setTitle(tr("Export Summary"));
    box.setCancelVisible(false);
    box.setMessage(message, isError);
    // Without a text the box keeps its own wording for the button.
    if (!confirmText.isEmpty())
        box.setConfirmText(confirmText);
    runConfirm(box);
    modalActive = false;
}

QString ExportDialog::summaryHeading(int index) const
{
    // The index counts from zero and is shown from one: index 2 of 5 reads "Item 3 of 5". The
    // result is rich text, so callers add it without escaping it again.
    const int count = runCount();
    if (index == -1)
        return tr("Global export error");
    if (index >= 0 && index < static_cast<int>(runItems.size())) {
        const ExportItem& item = runItems[static_cast<size_t>(index)];
        return tr("Item %1 of %2: %3").arg(index + 1).arg(count).arg(qStringFromUtf8(item.fileName).toHtmlEscaped())
               + QLatin1Char(' ') + summaryFormatTag(item);
    }
    return tr("Item %1 of %2: filename unavailable").arg(index + 1).arg(count);
}

QString ExportDialog::cancelOutcomeText(int index) const
{
    // The result is plain text that may hold a line break; showCancelSummary() escapes it. The
    // order of the tests matters: the row's own result comes first, then a kept output, then one
    // left behind, and the empty target last, since an item left behind may have no target yet.
    const QString status = taskStatusWord(index);
    const QString target =
        index >= 0 && index < static_cast<int>(exportTargets.size()) ? exportTargets[static_cast<size_t>(index)]
                                                                      : QString();
    const QString name = QFileInfo(target).fileName();
    if (status == QLatin1String("done"))
        return tr("Finished before the cancel; kept as %1").arg(name);
    if (status == QLatin1String("failed")) {
        const auto error = errors.find(index);
        return error != errors.end() ? error->second : tr("Failed");
    }
    if (keptUnfinished.count(index))
        return tr("Cancelled after its output was finished; kept as %1").arg(name);
    // The worker still holds it: it goes once the disk the worker waits on
    // (the output's or the clip's) answers while the program runs, else with
    // the next export's clean-up of that folder. Its name is not known yet
    // when the worker waits in the folder's check or the claim of the name.
    // The break keeps the row's tip within a small screen (the summary wraps).
    if (index == outputLeftByLetGo)
        return (name.isEmpty() ? tr("Cancelled; its unfinished output\nwill be removed when the disk it waits on "
                                    "answers, or by the next export there")
                               : tr("Cancelled; its unfinished output %1\nwill be removed when the disk it waits "
                                    "on answers, or by the next export there")
                                     .arg(name));
    // The target is stored when the item starts, so an empty one means that its start was not
    // reported.
    if (target.isEmpty())
        return tr("Cancelled before it started");
    return tr("Cancelled; its unfinished output %1 was removed").arg(name);
}

bool ExportDialog::itemBegun(int index) const
{
    // An item the worker was let go with counts as begun even without a target, so the summary
    // lists it by name and not among the items that were not started.
    return index == outputLeftByLetGo
           || (index >= 0 && index < static_cast<int>(exportTargets.size())
               && !exportTargets[static_cast<size_t>(index)].isEmpty());
}

// A run let go while its worker still held its item in flight (its output
// made, or the folder's check or the claim of its name under way): what
// stands in the folder meanwhile is said and logged, not taken for removed.
void ExportDialog::noteOutputLeftByLetGo()
{
    // Stays -1 unless the manager let the run go while it held an item. A valid index therefore
    // also proves that exportManager is not null, which the log call below relies on.
    outputLeftByLetGo = exportManager && exportManager->runLetGo() ? exportManager->letGoWithItemOf() : -1;
    // The index is used on both the targets and the run list below, so it must fit both; otherwise
    // it is dropped.
    if (outputLeftByLetGo < 0 || outputLeftByLetGo >= static_cast<int>(exportTargets.size())
        || outputLeftByLetGo >= static_cast<int>(runList().size())) {
        outputLeftByLetGo = -1;
        return;
    }
    const QString target = exportTargets[static_cast<size_t>(outputLeftByLetGo)];
    // Before the name is claimed there is no target, so the folder is worked out from the chosen
    // path or the item's own.
    const QString folder = !target.isEmpty()
                               ? QFileInfo(target).absolutePath()
                               : outputFolderFor(runList()[static_cast<size_t>(outputLeftByLetGo)], outPath);
    LogStream(LogLevel::Warn) << "ExportDialog: cancelled; the unfinished output "
                              << (!target.isEmpty() ? target : QStringLiteral("of item %1").arg(outputLeftByLetGo + 1))
                              << " is left in " << folder << " while its export waits on "
                              << exportManager->letGoWaitsOn()
                              << ": it is removed when its worker goes on, or by the next export there";
}

void ExportDialog::concludeCancelledRun()
{
    // Comes first because cancelOutcomeText() and itemBegun() choose their answers by
    // outputLeftByLetGo.
    noteOutputLeftByLetGo();
    cancelling = false;
    runSettled = true;
    concludeRun(false);
    bool allDone = true;
    for (int i = 0; taskStatusList && i < taskStatusList->count(); ++i)
        allDone = allDone && taskStatusWord(i) == QLatin1String("done");
    // Every item was finished before the cancel took effect: nothing was
    // cancelled after all.
    if (allDone) {
        // Overall reports are ignored while cancelling, so the bar may have stopped short of 100
        // although the last file was written.
        ui.label_overall_percent->setText(QStringLiteral("100%"));
        ui.progressBar_all->setValue(100);
    } else {
        // Needed beyond concludeRun(), which sets this outcome if it closed a row itself; the last
        // row may have been marked cancelled by its completion report before.
        showRunOutcome(tr("Cancelled"));
    }
    updateRunCountLabel(runCount());
    QTimer::singleShot(0, this, [this] { removeCompletedItems(); });
    QTimer::singleShot(0, this, [this] { showCancelSummary(); });
}

void ExportDialog::showCancelSummary()
{
    if (summaryShown)
        return;
    summaryShown = true;
    const int count = runCount();
    QString list;
    int entries = 0;
    int notStarted = 0;
    int kept = 0;
    int more = 0;
    // A global error belongs to no row, so it is put in ahead of the items and takes up one of the
    // 20 entries.
    if (const auto global = errors.find(-1); global != errors.end()) {
        list += summaryEntry(summaryHeading(-1), global->second.toHtmlEscaped(), kSummaryRed);
        ++entries;
    }
    for (int i = 0; i < count; ++i) {
        const QString status = taskStatusWord(i);
        // Counts files that are on disk: items that are done and those whose output was kept
        // although they did not succeed.
        kept += status == QLatin1String("done") || keptUnfinished.count(i) ? 1 : 0;
        // Items that were not begun are gathered into one line at the end, so a long queue
        // cancelled early does not fill the box with equal entries.
        if (status == QLatin1String("cancelled") && !itemBegun(i)) {
            ++notStarted;
            continue;
        }
        // The loop goes on past the limit because kept and notStarted must cover the whole run.
        // With a global error and 25 items begun, 19 of them are listed and the closing line tells
        // of 6 more.
        if (entries == kSummaryEntries) {
            ++more;
            continue;
        }
        list += summaryEntry(summaryHeading(i), cancelOutcomeText(i).toHtmlEscaped(),
                             status == QLatin1String("failed") ? kSummaryRed : QString());
        ++entries;
    }
    if (more > 0)
        list += QStringLiteral("<p style='color: %1; font-style: italic; margin-top: 8px;'>%2</p>")
                    .arg(kSummaryGrey, tr("... and %1 more").arg(more));
    if (notStarted > 0)
        list += QStringLiteral("<p style='color: %1; font-size: 12px; margin-top: 8px;'>%2</p>")
                    .arg(kSummaryGrey, notStarted == 1 ? tr("1 item was not started")
                                                       : tr("%1 items were not started").arg(notStarted));

    // Both texts go into one arg() call, so percent signs in file names within the list are left
    // alone.
    runSummaryBox(QStringLiteral("<html><body>%1<br>%2</body></html>")
                      .arg(tr("Export cancelled: %1 of %2 kept.").arg(kept).arg(count), list),
                  false, tr("OK"));
}

void ExportDialog::updateCurrentTaskPanel()
{
    if (!ui.label_timec || !taskStatusList)
        return;
    const bool paused = managerPaused();
    // At the first refresh that finds the manager paused, the seconds run since the last report
    // are added to the stored time, and the flag keeps later refreshes from adding them again. The
    // next progress report clears it.
    if (paused && !taskTimerPaused) {
        const auto it = taskProgress.find(currentIndex);
        if (it != taskProgress.end() && it->second.started && taskTimer.isValid())
            it->second.elapsedSec += static_cast<int>(taskTimer.elapsed() / 1000);
        taskTimerPaused = true;
        taskTimer.restart();
    }
    const int shown = inspectedIndex >= 0 ? inspectedIndex : currentIndex;
    // The row must exist before its progress is looked up; a negative index or an empty list
    // leaves the panel as it was.
    if (shown < 0 || shown >= taskStatusList->count())
        return;
    const QString status = taskStatusWord(shown);
    const TaskProgress& p = progressOf(shown);
    const int live = taskTimer.isValid() ? static_cast<int>(taskTimer.elapsed() / 1000) : 0;
    const bool isRunningRow = status == QLatin1String("running");
    int elapsed = p.elapsedSec;
    // Live seconds are added for display and not stored. Since taskTimerPaused is tested too, the
    // time stands still after a resume until the first new report, and the paused stretch is not
    // counted.
    if (isRunningRow && shown == currentIndex && !paused && !taskTimerPaused && p.started)
        elapsed += std::max(live, 0);
    const int percent = status == QLatin1String("done") ? 100 : p.percent;

    QString statusText;
    // The row's result outranks the rest, then finalizing, then paused: an item that is finalizing
    // shows so even while the manager is paused.
    if (status == QLatin1String("waiting"))
        statusText = tr("Waiting");
    else if (status == QLatin1String("done"))
        statusText = tr("Done");
    else if (status == QLatin1String("failed"))
        statusText = tr("Failed");
    else if (status == QLatin1String("cancelled"))
        statusText = tr("Cancelled");
    else if (p.finalizing)
        statusText = tr("Finalizing...");
    else if (paused)
        statusText = tr("Paused");
    else
        statusText = tr("Exporting");

    ui.label_2->setText(inspectedIndex < 0 ? tr("CURRENT CLIP") : tr("SELECTED TASK"));
    // A file that failed or was cancelled has no percent to tell.
    const bool ended = status == QLatin1String("failed") || status == QLatin1String("cancelled");
    ui.label_current->setText(ended ? statusText : tr("%1 \u00b7 %2%").arg(statusText).arg(percent));
    layOutNow(ui.label_current);
    ui.progressBar_current->setValue(percent);
    const QString barState = status == QLatin1String("failed") ? QStringLiteral("error") : QString();
    // The timer comes here once a second, so the bar is repolished just when its state has
    // changed.
    if (ui.progressBar_current->property("progressState").toString() != barState)
        setProgressState(ui.progressBar_current, barState);
    ui.progressBar_current->setFixedHeight(4);

    QString time = p.started ? formatDuration(elapsed) : QStringLiteral("--:--");
    // A remaining time is shown for a running row alone. It is the last reported value and does
    // not count down between reports, while the elapsed time does move on.
    if (isRunningRow && p.started) {
        if (p.finalizing)
            time += tr(" (Finalizing...)");
        else if (p.remainSec < 0)
            time += QStringLiteral(" (--:--)");
        else
            time += QStringLiteral(" (-%1)").arg(formatRemaining(p.remainSec));
    }
    ui.label_timec->setText(time);
    layOutNow(ui.label_timec);
}

// Only files that were written count as completed; a failed one does not.
void ExportDialog::updateRunCountLabel(int total)
{
    completedCount = doneTaskCount();
    // A negative total becomes 0, because std::clamp() needs a lower bound that is not above the
    // upper one. The count cannot exceed the total shown beside it.
    const int t = std::max(total, 0);
    const int done = std::clamp(completedCount, 0, t);
    ui.label_run_count->setText(t == 1 ? tr("%1 of 1 file completed").arg(done)
                                       : tr("%1 of %2 files completed").arg(done).arg(t));
}

void ExportDialog::updateFormatHeading(int index, int count)
{
    // Index 1 of 4 in a batch reads "(2/4)"; a single export has no position to show.
    const QString text = (batchMode && count > 0 && index >= 0) ? tr("Export Format (%1/%2):").arg(index + 1).arg(count)
                                                                : tr("Export Format:");
    ui.label_format->setText(text);
    ui.label_format->setToolTip(text);
}

void ExportDialog::updateFormatLabel(const ExportItem& item, int index, int count)
{
    if (!ui.label_current_format)
        return;
    updateFormatHeading(index, count);
    const QString text = formatSummaryText(item);
    ui.label_current_format->setText(text);
    ui.label_current_format->setToolTip(text);
    // The details label is optional, here and in updateClipDetails(). It gets the text as a
    // property and not as its visible text, which is cut to fit when the texts are elided.
    if (clipDetailsLabel) {
        clipDetailsLabel->setProperty("fullText", text);
        clipDetailsLabel->setToolTip(text);
    }
}

void ExportDialog::updateClipDetails(const ExportItem& item)
{
    if (!clipDetailsLabel)
        return;
    const QueueItemDisplayInfo info = queueItemDisplayInfo(item);
    // The two labels go into one arg() call, and the numbers then fill the markers %3 to %5 in
    // rising order.
    QString text = QStringLiteral("%1, %2, %3FPS, %4x%5")
                       .arg(qStringFromUtf8(info.formatLabel), qStringFromUtf8(info.containerLabel))
                       .arg(info.fps)
                       .arg(info.width)
                       .arg(info.height);
    const QString range = rangeLabel(item);
    if (!range.isEmpty())
        text += QStringLiteral(", ") + range;
    // The property must be set before elideTaskTexts() runs, otherwise the label would be cut from
    // the text of the item shown before.
    clipDetailsLabel->setProperty("fullText", text);
    clipDetailsLabel->show();
    elideTaskTexts();
}
