// The clip import run: paths are checked, probed and added a few per posted
// step, and the run ends with a summary, a save and the last clip opened.
#include "app/ui/mainwindow/MainWindow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <exception>

#include "app/files/CanonicalPath.h"
#include "app/files/FileInstanceManager.h"
#include "app/files/PathFacts.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/ListSelectionAnchor.h"
#include "app/ui/widgets/BusyProgressDialog.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/Toast.h"
#include "app/ui/widgets/WorkflowButtonFont.h"
#include "common/BoundedLook.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "core/decode/Decoder.h"
#include "core/decode/DecoderFactory.h"
#include "core/decode/SourceType.h"
#include "core/playback/PlayerEngine.h"

namespace {

constexpr int kImportPathsPerStep = 3;
constexpr int kImportProgressThreshold = 6;
constexpr int kImportDialogDelayMs = 300;
constexpr int kSummaryToastMs = 1800;
// Import and restore steps run back to back for up to this long before the
// event loop gets its turn, so that a long list is not one paint of the
// window per few rows.
constexpr qint64 kStepSliceMs = 40;

// Opens the file once through a decoder: true when it decodes to at least
// one frame of at least 1 x 1. Never throws.
bool probeDecodes(const QString& path)
{
    const std::string utf8 = path.toUtf8().toStdString();
    std::shared_ptr<korvane::core::Decoder> decoder;
    bool ok = false;
    try {
        decoder = korvane::core::createDecoder(utf8);
        ok = decoder && decoder->open(utf8) && decoder->width() >= 1 && decoder->height() >= 1 &&
             decoder->frameCount() >= 1;
    } catch (const std::exception& e) {
        LogStream(LogLevel::Warn) << "[Import] Decoder validation exception path=" << path << " error=" << e.what();
        ok = false;
    } catch (...) {
        LogStream(LogLevel::Warn) << "[Import] Unknown decoder validation exception path=" << path;
        ok = false;
    }
    if (decoder) {
        try {
            decoder->close();
        } catch (...) {
            // A decoder that fails to close is released all the same.
        }
    }
    return ok;
}

} // namespace

void MainWindow::importFiles(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    stopPlaybackIfPlaying();
    lastImportDir = QFileInfo(paths.first()).absolutePath();

    QStringList incoming = paths;
    if (abandonRestoreForImport()) {
        // The hand-over paths that waited for the restore join this run.
        incoming += pendingOsOpenPaths;
        pendingOsOpenPaths.clear();
    }
    if (!importInProgress && progressDialog && progressDialog->isVisible())
        hideImportProgressDialog();
    QSettings().setValue(QStringLiteral("lastImportDir"), lastImportDir);

    if (!importInProgress) {
        importInProgress = true;
        importCancelRequested = false;
        pendingImportPaths.clear();
        importNextIndex = 0;
        importAddedCount = 0;
        importDuplicateCount = 0;
        importFailedCount = 0;
        lastAddedIndex = -1;
        lastImportError.clear();
        importNotResponding.clear();
        importShownTimer.invalidate();
        savedImportButtonText = ui.pushButton_import ? ui.pushButton_import->text() : tr("Import");
    }
    pendingImportPaths += incoming;
    const int total = static_cast<int>(pendingImportPaths.size());
    LogStream(LogLevel::Info) << "[ImportProgress] import_enqueue added=" << incoming.size() << " total=" << total
                              << " threshold=" << kImportProgressThreshold << " delayMs=" << kImportDialogDelayMs;
    if (ui.pushButton_import) {
        ui.pushButton_import->setEnabled(false);
        ui.pushButton_import->setText(importProgressText());
    }
    if (importNextIndex == 0)
        postImportStep(&MainWindow::importNextBatch);
    if (total >= kImportProgressThreshold)
        showImportProgressDialog(tr("Import Files"), tr("Importing files"), total, true);
    if (progressDialogVisibleOfKind(ImportProgressKind::Import)) {
        progressDialog->setRange(0, total);
        updateImportProgressDialog(importProgressValue(), importProgressText());
    }
    if (ui.label_import_name)
        ui.label_import_name->setText(tr("%1/%2").arg(0).arg(ui.listWidget_import->count()));
    layOutImportCaptions();
}

// The import's captions change the widths the clip list's header asks for,
// and each step blocks the event loop until it is done: the list's page is
// laid out at once, and the footer's fitted caption follows its width, so
// that whatever is painted before the next step shows them whole.
void MainWindow::layOutImportCaptions()
{
    if (QLayout* layout = ui.tab_import ? ui.tab_import->layout() : nullptr)
        layout->activate();
    if (renderSelectedButton)
        korvane::app::ui::fitWorkflowButtonFont(renderSelectedButton);
}

// An import during the restore abandons it. Every record still waiting gets
// its row first, so that rows and records keep the same order; the import
// then counts as the end of the initial population. True when a restore was
// abandoned.
bool MainWindow::abandonRestoreForImport()
{
    if (!restoreInProgress && !restoreDialogScheduled)
        return false;
    const bool rowsWaiting = restoreInProgress;
    restoreInProgress = false;
    restoreDialogScheduled = false;
    ++restoreGeneration;
    if (rowsWaiting && fileManager) {
        QList<ImportRowSpec> waiting;
        while (restoreNextIndex < restoreRows.size()) {
            if (std::optional<ImportRowSpec> row = restoreRowSpec(restoreRows.at(restoreNextIndex++)))
                waiting << *row;
        }
        appendImportRows(waiting);
    }
    restoreRows.clear();
    restoreNextIndex = 0;
    if (progressDialogKind == ImportProgressKind::Restore)
        hideImportProgressDialog();
    LogStream(LogLevel::Info) << "[ImportProgress] restore_abandoned rows=" << ui.listWidget_import->count()
                              << " pendingOsOpen=" << pendingOsOpenPaths.size();
    initialPopulationDone = true;
    return true;
}

QString MainWindow::importProgressText() const
{
    return tr("Importing %1/%2").arg(importProgressValue()).arg(pendingImportPaths.size());
}

int MainWindow::importProgressValue() const
{
    return std::min(importNextIndex, static_cast<int>(pendingImportPaths.size()));
}

void MainWindow::importNextBatch()
{
    if (!importInProgress || !fileManager)
        return;
    if (importCancelRequested) {
        finishImport();
        return;
    }
    // What changed since the list was last shown (the first step follows
    // the window's start) is laid out and painted before this step blocks
    // the event loop; in between, a step adds its rows and counts: painting
    // the list after every few rows made the import's cost grow with the
    // square of the list.
    const bool show = !importShownTimer.isValid() || importShownTimer.elapsed() >= kStepSliceMs;
    if (show) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        layOutImportCaptions();
        if (ui.tab_import && ui.tab_import->isVisible())
            ui.tab_import->repaint();
        importShownTimer.start();
    }
    ui.listWidget_import->setUpdatesEnabled(false);
    QList<ImportRowSpec> stepRows;
    const QStringList stepPaths = pendingImportPaths.mid(importNextIndex, kImportPathsPerStep);
    importNextIndex += static_cast<int>(stepPaths.size());
    const std::vector<std::optional<ImportCheck>> checks = checkImportSources(stepPaths);
    for (qsizetype i = 0; i < stepPaths.size(); ++i)
        importOnePath(stepPaths.at(i), checks[static_cast<size_t>(i)], stepRows);
    appendImportRows(stepRows);
    const bool addedRow = !stepRows.isEmpty();
    ui.listWidget_import->setUpdatesEnabled(true);

    const bool last = importNextIndex >= pendingImportPaths.size();
    if (ui.pushButton_import)
        ui.pushButton_import->setText(importProgressText());
    updateImportProgressDialog(importProgressValue(), importProgressText());
    if (ui.label_import_name)
        ui.label_import_name->setText(tr("%1/%2").arg(0).arg(ui.listWidget_import->count()));
    layOutImportCaptions();
    // The box counts every row: with the list shown, and once at the end.
    if ((show || last) && ui.checkBox_import_all && importQueueController)
        importQueueController->syncSelectAllCheckState(ui.listWidget_import, ui.checkBox_import_all);
    if (addedRow)
        ui.listWidget_import->viewport()->update();

    if (!last)
        postImportStep(&MainWindow::importNextBatch);
    else
        finishImport();
}

void MainWindow::postImportStep(void (MainWindow::*step)())
{
    if (importStepSliceActive) {
        nextImportStep = step;
        return;
    }
    QTimer::singleShot(0, this, [this, step] { runImportStepSlice(step); });
}

void MainWindow::runImportStepSlice(void (MainWindow::*step)())
{
    if (importStepSliceActive) {
        // Reached from an event loop that a step opened: one step, whose
        // next step the slice under way takes up.
        (this->*step)();
        return;
    }
    QElapsedTimer slice;
    slice.start();
    importStepSliceActive = true;
    void (MainWindow::*next)() = step;
    do {
        nextImportStep = nullptr;
        (this->*next)();
        next = nextImportStep;
    } while (next && slice.elapsed() < kStepSliceMs);
    importStepSliceActive = false;
    nextImportStep = nullptr;
    if (next)
        QTimer::singleShot(0, this, [this, next] { runImportStepSlice(next); });
}

MainWindow::ImportCheck MainWindow::checkImportSource(const QString& path)
{
    ImportCheck check;
    check.reason = sourceValidationReason(path);
    if (!check.reason.isEmpty())
        return check;
    check.canonicalPath = korvane::core::canonicalPathString(path.toUtf8().toStdString());
    check.sourceType = korvane::core::detectSourceType(check.canonicalPath);
    check.decodes = probeDecodes(path);
    return check;
}

void MainWindow::importOnePath(const QString& path, const std::optional<ImportCheck>& check,
                               QList<ImportRowSpec>& stepRows)
{
    const QFileInfo info(path);
    if (!check) {
        ++importFailedCount;
        importNotResponding << info.fileName();
        LogStream(LogLevel::Warn) << "[Import] Skipped: its disk did not answer: " << path;
        return;
    }
    if (!check->reason.isEmpty()) {
        ++importFailedCount;
        lastImportError = tr("%1: %2").arg(info.fileName(), check->reason);
        LogStream(LogLevel::Warn) << "[Import] Skipped unsupported input: " << path << " reason=" << check->reason;
        return;
    }
    const int sourceType = check->sourceType;
    if (!check->decodes) {
        ++importFailedCount;
        lastImportError = tr("%1: unsupported or invalid source").arg(info.fileName());
        LogStream(LogLevel::Warn) << "[Import] Source validation failed: " << path;
        return;
    }
    std::string error;
    const int index = fileManager->addCheckedFile(check->canonicalPath, sourceType, error);
    if (index < 0) {
        ++importFailedCount;
        if (!error.empty())
            lastImportError = QString::fromStdString(error);
        return;
    }
    stepRows << ImportRowSpec{index, info.fileName(), info.filePath(), sourceType, QString()};
    if (const FileInstance* added = fileManager->fileAt(index); added && added->sourceImportIndex > 0)
        ++importDuplicateCount;
    ++importAddedCount;
    lastAddedIndex = index;
    LogStream(LogLevel::Info) << "[Import] Added new file: " << info.fileName();
}

// The step's paths are asked all together, each at most the bound of a
// click: a share that stopped answering costs the step that bound.
std::vector<std::optional<MainWindow::ImportCheck>> MainWindow::checkImportSources(const QStringList& paths)
{
    std::vector<korvane::common::LookPlace> places;
    std::vector<std::function<ImportCheck()>> looks;
    for (const QString& path : paths) {
        places.push_back({QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString(), "import check"});
        looks.emplace_back([path] { return checkImportSource(path); });
    }
    return korvane::common::lookAllWithin<ImportCheck>(places, looks, korvane::app::kClickLookLimit).found;
}

void MainWindow::finishImport()
{
    const bool nothingAdded = lastAddedIndex < 0;
    const bool canceled = importCancelRequested;
    const int added = importAddedCount;
    const int duplicates = importDuplicateCount;
    const int failed = importFailedCount;
    const QString lastError = lastImportError;
    const QStringList notResponding = importNotResponding;

    importInProgress = false;
    importCancelRequested = false;
    pendingImportPaths.clear();
    importNextIndex = 0;
    if (ui.pushButton_import) {
        ui.pushButton_import->setEnabled(true);
        ui.pushButton_import->setText(savedImportButtonText.isEmpty() ? tr("Import") : savedImportButtonText);
    }
    layOutImportCaptions();
    hideImportProgressDialog();
    if (!nothingAdded)
        openLastAddedClip();
    importFromOs = false;
    importAddedCount = 0;
    importDuplicateCount = 0;
    importFailedCount = 0;
    lastAddedIndex = -1;
    lastImportError.clear();
    importNotResponding.clear();
    if (!nothingAdded && fileManager && !fileManager->save())
        LogStream(LogLevel::Warn) << "[Import] Saving the clip list failed after the import";
    updateFileWatcher();
    updateUI();
    layOutImportCaptions();
    LogStream(LogLevel::Info) << "[ImportProgress] import_finish added=" << added << " errors=" << failed
                              << " canceled=" << (canceled ? 1 : 0);
    showImportSummary(canceled, added, duplicates, failed, lastError, notResponding);
}

// Switches to the clips tab when asked to and opens the last added clip,
// unless an export dialog is in front.
void MainWindow::openLastAddedClip()
{
    const bool exportDialogVisible = hasVisibleExportDialog();
    if (ui.tabWidget->currentIndex() != 0 && shouldSwitchToImportTab())
        ui.tabWidget->setCurrentIndex(0);
    QListWidget* list = ui.listWidget_import;
    if (exportDialogVisible || lastAddedIndex >= list->count())
        return;
    setupGLViewWindow();
    {
        // The row is opened once, below, not by the list's row handler too.
        const QSignalBlocker blocker(list);
        korvane::app::ui::setCurrentRowWithAnchor(list, lastAddedIndex);
    }
    QListWidgetItem* item = list->item(lastAddedIndex);
    list->scrollToItem(item, QAbstractItemView::EnsureVisible);
    on_listWidget_import_itemClicked(item);
    if (engine)
        engine->pause();
    playing = false;
    updatePlayPauseIcon();
}

void MainWindow::showImportSummary(bool canceled, int added, int duplicates, int failed, const QString& lastError,
                                   const QStringList& notResponding)
{
    // A duplicate is one of the clips added: it is named once, as such.
    const int addedNew = added - duplicates;
    QStringList parts;
    if (addedNew > 0)
        parts << tr("added %1").arg(addedNew);
    if (duplicates > 0)
        parts << tr("imported %1 duplicates as new clips").arg(duplicates);
    if (failed > 0)
        parts << tr("%1 failed").arg(failed);
    const QString joined = parts.join(QStringLiteral(", "));
    QString message;
    if (canceled)
        message = parts.isEmpty() ? tr("Import canceled") : tr("Import canceled: %1").arg(joined);
    else if (added == 0 && failed == 1 && !lastError.isEmpty())
        message = lastError;
    else if (!parts.isEmpty())
        message = tr("Import complete: %1").arg(joined);
    // The files whose share did not answer are named: nothing else says
    // where they went.
    if (!notResponding.isEmpty()) {
        const QString named = tr("Not responding: %1").arg(namedClips(notResponding));
        message = added == 0 && failed == static_cast<int>(notResponding.size()) && !canceled
                      ? named
                      : message + QLatin1Char('\n') + named;
    }
    if (!message.isEmpty())
        korvane::app::ui::Toast::showMessage(this, message, kSummaryToastMs);
}

bool MainWindow::hasVisibleExportDialog() const
{
    const QList<QDialog*> dialogs = findChildren<QDialog*>();
    return std::any_of(dialogs.begin(), dialogs.end(),
                       [](const QDialog* d) { return d->inherits("ExportDialog") && d->isVisible(); });
}

bool MainWindow::shouldSwitchToImportTab() const
{
    const bool dialogShown = progressDialog && progressDialog->isVisible();
    return importFromOs && !dialogShown && !hasVisibleExportDialog();
}
