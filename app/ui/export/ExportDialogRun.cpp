// The export dialog's run control: start, pause and resume, cancel and
// close, the folder chooser, the providers of a run's corrections, keys,
// showing with the dimming overlay, and resizing.

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QSet>
#include <QSettings>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>

#include "app/export/run/ExportManager.h"
#include "app/ui/export/ExportDialog.h"
#include "app/ui/WindowActivation.h"
#include "app/ui/widgets/ChooserStart.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "app/ui/widgets/ExportDirectories.h"
#include "common/Logging.h"

namespace {

// Drives one export run from the dialog's buttons. The first press of start copies the current
// items into a fresh run state and hands them to exportManager; later presses go to the same
// startPause() call, and the buttons are then set from what the manager reports. Cancel only asks
// the manager to stop, so an active run keeps the dialog open until it ends or the safety timer
// fires. Each close() here comes after runSettled is set, and beginNewRun clears that flag again.
// Showing and resizing also keep the dimming overlay and the shortened texts in step with the
// window sizes.
constexpr int kCancelSafetyTimeoutMs = 15000;

} // namespace

bool ExportDialog::managerPaused() const { return exportManager && exportManager->isPaused(); }

bool ExportDialog::everyItemHasFolder() const
{
    // std::all_of is true for an empty range, so without this check a dialog with no items would
    // pass as having every folder set.
    if (items.empty())
        return false;
    return std::all_of(items.begin(), items.end(),
                       [](const ExportItem& i) { return !QString::fromStdString(i.outputDir).trimmed().isEmpty(); });
}

void ExportDialog::showFolderRequiredBox()
{
    korvane::app::ui::ConfirmDialog box(this, themeMode != 0);
    box.setTitle(tr("Export Folder Required"));
    box.setCancelVisible(false);
    box.setMessage(tr("Please choose an export folder before exporting."), false);
    box.setConfirmText(tr("OK"));
    // The button is looked up by object name; if the box has none of that name, it just keeps its
    // normal width.
    if (auto* confirm = box.findChild<QPushButton*>(QStringLiteral("pushButton_confirm")))
        confirm->setFixedWidth(120);
    runConfirm(box);
}

void ExportDialog::resetProgressBars()
{
    // Each bar is paired with its own pixel height, 4 for the current item and 8 for the whole
    // run.
    const std::pair<QProgressBar*, int> bars[] = {{ui.progressBar_current, 4}, {ui.progressBar_all, 8}};
    for (const auto& [bar, height] : bars) {
        bar->setFixedHeight(height);
        bar->setProperty("progressState", QString());
        // A stylesheet rule that depends on progressState is not looked at again when the property
        // changes. Unpolish and polish force that, and since polishing can apply the stylesheet's
        // own size limits, the height is set a second time afterwards.
        bar->style()->unpolish(bar);
        bar->style()->polish(bar);
        bar->setFixedHeight(height);
        bar->setValue(0);
    }
}

// Resets everything that belongs to the previous run. The caller must have checked exportManager,
// which is used here without a test. The providers are asked at this moment, so a run gets the
// corrections as they are when it starts; with no provider, the manager keeps what it was last
// given.
void ExportDialog::beginNewRun()
{
    if (rawPostProcessorProvider)
        exportManager->setRawPostProcessor(rawPostProcessorProvider());
    if (badPixelParamsProvider)
        exportManager->setBadPixelCorrectionParams(badPixelParamsProvider());
    // The run works from its own copy, so later changes to items do not shift the indices of a run
    // under way.
    runItems = items;
    removalRequestedIds.clear();
    completedIndices.clear();
    keptUnfinished.clear();
    outputLeftByLetGo = -1;
    errors.clear();
    finished = false;
    summaryShown = false;
    inspectedIndex = -1;
    completedCount = 0;
    overallElapsedSec = 0;
    currentIndex = 0;
    exportManager->setExportItems(runItems);
    // Cleared only when the new run is set up; from here until the run is settled again, the
    // dialog has a run to account for.
    runSettled = false;
    resetProgressBars();
}

void ExportDialog::on_pushButton_startpause_clicked()
{
    if (!exportManager)
        return;
    // In the two end states this button closes the dialog, and while cancelling it does nothing.
    // All other states fall through to start, pause or resume.
    switch (exportState) {
    case Finished:
        runSettled = true;
        close();
        return;
    case Failed:
        // A batch with errors shows its summary once before the dialog goes away. summaryShown
        // stops a second showing, and a cancelled run skips it.
        if (batchMode && !errors.empty() && !summaryShown && !cancelling)
            showExportSummary();
        runSettled = true;
        close();
        return;
    case Cancelling:
        return;
    default:
        break;
    }

    // A common folder is needed only when some item lacks its own. With outPath blank and three
    // items, two of them with a folder, the box appears; once the third has one too, the run may
    // start.
    if (outPath.trimmed().isEmpty() && !everyItemHasFolder()) {
        showFolderRequiredBox();
        return;
    }
    // The last report of a run can clear `running` while the worker still
    // finishes its file; a press then must neither restart nor pause it.
    if (!running && exportManager->isRunning())
        return;

    // Kept from before startPause(), because it separates a fresh start, which needs folders and a
    // reset, from a pause or resume, which must leave the run's counters alone.
    const bool wasRunning = running;
    if (!wasRunning) {
        // Each folder once, each making bounded: the home may lie on a
        // share that stopped answering.
        QSet<QString> folders;
        for (const ExportItem& item : items) {
            const QString folder = outputFolderFor(item, outPath);
            if (!folders.contains(folder)) {
                folders.insert(folder);
                korvane::app::ui::createDefaultExportDirectory(folder);
            }
        }
        beginNewRun();
    }
    exportManager->startPause();
    if (!wasRunning)
        running = true;

    // The labels follow the manager's answer rather than the button's old text, so one path serves
    // start, pause and resume.
    const bool paused = exportManager->isPaused();
    updateButtonState(paused ? Paused : Running);
    if (paused) {
        updateCurrentTaskPanel();
    } else if (taskTimerPaused) {
        // Restarting drops the time spent paused: bookRunningTime adds what the timer shows, and
        // after a resume that must count from now.
        taskTimerPaused = false;
        taskTimer.restart();
    }
    if (ui.pushButton_cancel->text() != QLatin1String("Cancel"))
        ui.pushButton_cancel->setText(tr("Cancel"));
    ui.pushButton_startpause->setText(paused ? tr("Resume") : tr("Pause"));
    ui.pushButton_startpause->setEnabled(true);
}

void ExportDialog::on_pushButton_cancel_clicked()
{
    // Both the manager and the dialog's own state are asked, since either may still count the run
    // as active when the other no longer does. This must be worked out before the state changes to
    // Cancelling below.
    const bool active = (exportManager && (exportManager->isRunning() || exportManager->isPaused()))
                        || exportState == Running || exportState == Paused;
    running = false;
    // Once the button reads Close there is nothing to stop, so the press only settles the run and
    // closes.
    if (ui.pushButton_cancel->text().trimmed() == QLatin1String("Close")) {
        runSettled = true;
        close();
        return;
    }
    if (active) {
        // Set before cancel() is called, so that whatever is reported back during that call
        // already finds the dialog cancelling.
        cancelling = true;
        updateButtonState(Cancelling);
        // Paints at once instead of waiting for the event loop, so the new state is visible even
        // if the calls below take a while.
        ui.pushButton_cancel->repaint();
    }
    removeCompletedItems();
    if (exportManager)
        exportManager->cancel();
    if (!active) {
        runSettled = true;
        close();
        return;
    }
    stopTickTimer();
    const int rows = taskStatusList ? taskStatusList->count() : 0;
    // Starts after the current item, whose row is not touched here. With currentIndex 2 and five
    // rows, rows 3 and 4 become cancelled.
    for (int i = currentIndex + 1; i < rows; ++i)
        updateTaskStatusRow(i, tr("Cancelled"), QStringLiteral("cancelled"));
    armCancelTimeout();
}

// Last resort for a cancel that is never confirmed: after 15 seconds the dialog closes by itself.
// The callback does nothing if cancelling was cleared in the meantime, and as the timer is bound
// to this dialog, it does not fire once the dialog is destroyed.
void ExportDialog::armCancelTimeout()
{
    QTimer::singleShot(kCancelSafetyTimeoutMs, Qt::PreciseTimer, this, [this] {
        if (!cancelling)
            return;
        LogStream(LogLevel::Warn) << "ExportDialog: cancel safety timeout \u2014 forcing close";
        cancelling = false;
        runSettled = true;
        close();
    });
}

void ExportDialog::on_pushButton_browse_clicked()
{
    const korvane::app::ui::ChooserStart start(outPath);
    const QString title = tr("Select export directory");
    const korvane::app::ui::KeyboardReturn keyboard(this);
    // A folderChooser that has been set replaces the standard folder dialog and gets the same
    // title and start folder.
    const QString chosen = folderChooser ? folderChooser(this, title, start.folder())
                                         : korvane::app::ui::chooseExistingFolder(this, title, start.folder(),
                                                                                  QFileDialog::ShowDirsOnly);
    // An empty result means nothing was chosen; the old path, the settings and the manager all
    // stay as they were.
    if (chosen.isEmpty())
        return;
    {
        QSettings settings;
        settings.setValue(QStringLiteral("lastExportDir"), chosen);
        settings.setValue(QStringLiteral("lastExportDirUserSelected"), true);
        settings.sync();
    }
    outPath = chosen;
    ui.lineEdit_path->setText(chosen);
    ui.lineEdit_path->setToolTip(chosen);
    emit OutPathSelected(outPath);
    if (exportManager)
        exportManager->setOutputDir(outPath, batchMode, selectedIndex);
    updateCurrentItemView(-1);
}

// Takes effect twice: the manager gets the provider's current result now, and beginNewRun asks
// again at each start. An empty provider clears the manager's processor here, after which
// beginNewRun leaves it alone.
void ExportDialog::setRawPostProcessorProvider(
    std::function<std::shared_ptr<korvane::core::RawPostProcessor>()> provider)
{
    rawPostProcessorProvider = std::move(provider);
    if (exportManager)
        exportManager->setRawPostProcessor(rawPostProcessorProvider ? rawPostProcessorProvider() : nullptr);
}

void ExportDialog::setRawPostProcessor(std::shared_ptr<korvane::core::RawPostProcessor> processor)
{
    // The lambda holds a shared reference, so the processor lives at least as long as this
    // provider is kept.
    setRawPostProcessorProvider([processor] { return processor; });
}

void ExportDialog::setBadPixelCorrectionParamsProvider(std::function<korvane::core::BadPixelCorrectionParams()> provider)
{
    badPixelParamsProvider = std::move(provider);
    // Without a provider the manager gets default-constructed parameters, so none from an earlier
    // provider linger.
    if (exportManager)
        exportManager->setBadPixelCorrectionParams(badPixelParamsProvider ? badPixelParamsProvider()
                                                                          : korvane::core::BadPixelCorrectionParams{});
}

void ExportDialog::keyPressEvent(QKeyEvent* event)
{
    // Space is swallowed when it reaches the dialog, so it triggers nothing further up.
    if (event->key() == Qt::Key_Space) {
        event->accept();
        return;
    }
    // QDialog rejects itself on Escape, which would dismiss the dialog in the middle of a run.
    // Once the button reads Close, Escape works as usual again.
    if (event->key() == Qt::Key_Escape && running && ui.pushButton_cancel->text() != QLatin1String("Close")) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ExportDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    fitToScreen();
    // Fits a second time after pending events, when the layout may have settled to another size.
    // The dialog can be hidden by then, hence the check.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            fitToScreen();
    });

    QWidget* host = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
    // The overlay is made once and reused on later shows. The dialog itself can be the active
    // window when it has no parent, and it must not cover itself.
    if (host && host != this && !overlay) {
        overlayHost = host;
        overlay = new QWidget(host);
        overlay->setObjectName(QStringLiteral("DialogExportOverlay"));
        overlay->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        overlay->setAttribute(Qt::WA_StyledBackground, true);
        placeOverlay();
        overlay->show();
        overlay->raise();
        // The overlay is no part of the host's layout, so it does not follow the host's size by
        // itself; the filter lets this dialog see the host's events.
        host->installEventFilter(this);
        QTimer::singleShot(0, this, [this] { placeOverlay(); });
    }
    raise();
    activateWindow();
    QTimer::singleShot(0, this, [this] { updateCurrentItemView(currentIndex); });
}

// Covers the whole host window except the preview, which stays undimmed. In a host of 1000 by 800
// with a preview of 600 by 400 at (200, 50), the mask is the full rectangle minus that inner one.
// Without a preview the mask is cleared, so no old hole remains.
void ExportDialog::placeOverlay()
{
    if (!overlay || !overlayHost)
        return;
    overlay->setGeometry(overlayHost->rect());
    if (auto* preview = overlayHost->findChild<QWidget*>(QStringLiteral("glContainer"))) {
        // The preview may sit several widgets deep, so its corner is converted to the host's
        // coordinates, which are also the overlay's.
        const QRect hole(preview->mapTo(overlayHost, QPoint(0, 0)), preview->size());
        overlay->setMask(QRegion(overlay->rect()).subtracted(QRegion(hole)));
    } else {
        overlay->clearMask();
    }
    overlay->raise();
    overlay->update();
}

void ExportDialog::resizeEvent(QResizeEvent* event)
{
    // The base class goes first; the steps after it depend on the dialog's new size.
    QDialog::resizeEvent(event);
    elideTaskTexts();
    placeAccentBar();
    updateCurrentItemView(currentIndex);
}
