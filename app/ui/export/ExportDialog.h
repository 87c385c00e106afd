#pragma once
// The modal, frameless window in which one export of queue items runs: it
// hands the items to its own export manager, drives start, pause, resume and
// cancel, and shows per-item and overall progress, the task rows, errors and
// the closing summary. GUI thread only; the manager's signals arrive queued.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QDialog>
#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include "app/export/model/ExportItem.h"
#include "core/correction/BadPixelCorrectionParams.h"
#include "core/correction/RawPostProcessor.h"
#include "ui_ExportDialogUI.h"

class ExportQueueModel;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QTimer;

namespace korvane::app {
class ExportManager;
}
namespace korvane::app::ui {
class ConfirmDialog;
class VisibleRowWidgets;
}

using ExportDialogUI = Ui::ExportDialogUI;

// Sizes fitToScreen gives the dialog for a screen's available area and the
// parent window's contents (either may be invalid).
struct ExportDialogFit {
    QSize minimum;
    QSize size;
    bool scrolls = false; // the body does not fit: the vertical scroll bar as needed
};

// The fitting arithmetic: minimum 760 x 502 shrunk to a small screen (never
// below 320 x 240), height the wanted height within the screen and the
// parent's contents less 16, width the current one within those limits.
ExportDialogFit exportDialogFit(const QRect& available, const QSize& parentContents, int wantedHeight,
                                int currentWidth, int maximumHeight);

// Time and progress booked for one task row.
struct TaskProgress {
    int percent = 0;
    int elapsedSec = 0;
    int remainSec = -1;
    bool finalizing = false;
    bool started = false;
};

class ExportDialog : public QDialog {
    Q_OBJECT

public:
    enum ExportState : int { Ready = 0, Running = 1, Paused = 2, Cancelling = 3, Finished = 4, Failed = 5 };

    // Runs a configured message box modally and returns its result; the
    // default calls exec. Tests put a recorder in its place.
    using ConfirmRunner = std::function<int(korvane::app::ui::ConfirmDialog&)>;
    // Returns the chosen folder, empty when the user cancelled.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& title, const QString& startDir)>;

    ExportDialog(QWidget* parent, std::shared_ptr<ExportQueueModel> model, uint8_t themeMode);
    ~ExportDialog() override;

    void applyTheme(uint8_t themeMode);

    void SetOutPath(const std::vector<ExportItem>& items, const QString& outPath, bool batchMode, int selectedIndex);

    void setRawPostProcessorProvider(std::function<std::shared_ptr<korvane::core::RawPostProcessor>()> provider);
    void setRawPostProcessor(std::shared_ptr<korvane::core::RawPostProcessor> processor);
    void setBadPixelCorrectionParamsProvider(std::function<korvane::core::BadPixelCorrectionParams()> provider);

    void setConfirmRunner(ConfirmRunner runner);
    void setFolderChooser(FolderChooser chooser);

    // For the program's shutdown once its event loop has ended (a SIGTERM,
    // SIGINT or SIGHUP): a run in flight is cancelled through its run
    // control and handed to the manager's wind-down, which the shutdown then
    // waits for (ExportManager::waitForRunsWindingDown), so that the
    // unfinished item's output, its temporaries and its claim are gone
    // before the process ends. The dialog hears nothing more from the run.
    // GUI thread.
    void stopExportForShutdown();

    ExportState state() const { return exportState; }

    // The current-clip card, the row bookkeeping and the small texts.
    void updateCurrentItemView(int index);
    void removeCompletedItems();
    void updateButtonState(int state);
    void updateTaskStatusRow(int index, const QString& label, const QString& state);
    void setActiveTask(int index);
    void showExportSummary();
    void updateCurrentTaskPanel();

    static QString formatSummaryText(const ExportItem& item);
    static QString formatDuration(int secs);
    static QString formatRemaining(int secs);
    static void elideToFullText(QLabel* label);
    // The clip-details line: its fields shortened whole, never inside one.
    void elideDetailsLine();
    static QString outputFolderFor(const ExportItem& item, const QString& outPath);

signals:
    void ExportItemFinished(int fileIndex);
    void RemoveQueueItemRequested(QString itemId);
    void RemoveQueueItemsRequested(QStringList itemIds, QStringList filePaths);
    void OutPathSelected(QString outPath);

public slots:
    void on_pushButton_browse_clicked();
    void handle_show_export_target(int fileIndex, QString exportTarget);
    void showTaskOutputContextMenu(QPoint pos);
    void on_pushButton_startpause_clicked();
    void on_pushButton_cancel_clicked();
    void handle_show_progressbar(int nValue, QString label, int elapsedSec, int remainSec);
    void handle_show_all_progressbar(int nValue, int fileIndex, int elapsedSec, int remainSec);
    // `outputKept`: an item that did not succeed left its output under its
    // name all the same (a clip whose comparison pass was stopped).
    void handle_file_completed(int fileIndex, bool success, bool outputKept = false);
    void handle_export_error(int fileIndex, QString errorMsg);
    void onExportFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Construction
    void adjustForm();
    void buildTaskList();
    void connectManager();
    void setUpRemoveCheckBox();
    void fitToScreen();
    void releaseOverlay();
    void placeOverlay();
    void placeAccentBar();
    bool filterTaskRowEvent(QObject* watched, QEvent* event);
    bool filterHeaderDrag(QEvent* event);

    // Run control
    bool everyItemHasFolder() const;
    void beginNewRun();
    void resetProgressBars();
    void showFolderRequiredBox();
    void armCancelTimeout();
    int runConfirm(korvane::app::ui::ConfirmDialog& box);

    // Task rows
    void rebuildTaskRows();
    // The widget of a task row as its item's roles show it now.
    QWidget* makeTaskRow(QListWidgetItem* item);
    // The pill and name of task row `row` (a widget) in the item's state.
    void applyTaskRowLook(QListWidgetItem* item, QWidget* row);
    void updateTaskRowStates();
    void elideTaskTexts();
    void showTaskErrorDetails(int index);
    QString taskStatusWord(int index) const;
    int doneTaskCount() const;
    TaskProgress& progressOf(int index);

    // Progress and completion
    const std::vector<ExportItem>& runList() const;
    int runCount() const;
    void stopTickTimer();
    void clearRunFlags();
    void concludeRun(bool failed);
    // The end of a cancelled run: the window stays, each row tells what
    // became of its item, and the summary names what was kept and removed.
    void concludeCancelledRun();
    void showCancelSummary();
    // What became of item `index` of a cancelled run, for its row and the
    // summary: kept under its name, removed, not started, or failed.
    QString cancelOutcomeText(int index) const;
    // The worker took item `index` of the run: it named its output, or was
    // let go while it held the item.
    bool itemBegun(int index) const;
    void noteOutputLeftByLetGo();
    // The heading of item `index`'s summary entry, as rich text.
    QString summaryHeading(int index) const;
    void runSummaryBox(const QString& message, bool isError, const QString& confirmText = QString());
    void concludeSingleItem(bool success);
    void setDoneButtons(bool withCloseIcon);
    void showRunOutcome(const QString& outcome);
    void showExportFailedBox(const QString& message);
    void requestRemovalOfSingleItem(int fileIndex);
    void updateRunCountLabel(int total);
    void updateFormatHeading(int index, int count);
    void updateFormatLabel(const ExportItem& item, int index, int count);
    void updateClipDetails(const ExportItem& item);
    void setProgressState(QProgressBar* bar, const QString& state);
    void bookRunningTime(int index);
    bool managerPaused() const;

    ExportDialogUI ui;
    korvane::app::ExportManager* exportManager = nullptr;
    std::function<std::shared_ptr<korvane::core::RawPostProcessor>()> rawPostProcessorProvider;
    std::function<korvane::core::BadPixelCorrectionParams()> badPixelParamsProvider;
    QString outPath;
    std::vector<ExportItem> items;
    std::vector<ExportItem> runItems;
    std::unordered_set<std::string> removalRequestedIds;
    std::unordered_set<int> completedIndices;
    std::unordered_set<int> keptUnfinished; // items that did not succeed but kept their output
    // The item a cancelled run's worker still held when the run was let go
    // (its folder did not answer), its output made or not yet, else -1.
    int outputLeftByLetGo = -1;
    std::map<int, QString> errors;
    bool finished = false;
    int completedCount = 0;
    int currentIndex = 0;
    int selectedIndex = 0;
    bool batchMode = false;
    bool running = false;
    uint8_t themeMode = 0;
    bool runSettled = false;
    bool cancelling = false;
    ExportState exportState = Ready;
    QString exportStateName, startPauseText, cancelText;
    bool startPauseEnabled = true, cancelEnabled = true;
    QElapsedTimer taskTimer;
    QTimer* tickTimer = nullptr;
    bool taskTimerPaused = false, itemFinalizing = false, overallFinalizing = false, modalActive = false,
         summaryShown = false;
    // Seconds since the run started, as the last overall report gave them.
    int overallElapsedSec = 0;
    int inspectedIndex = -1;
    std::unordered_map<int, TaskProgress> taskProgress;
    QListWidget* taskStatusList = nullptr;
    // Task-row widgets only near the list's view of a long run.
    korvane::app::ui::VisibleRowWidgets* taskRows = nullptr;
    bool taskElisionPending = false;
    std::vector<QString> exportTargets;
    QLabel* clipDetailsLabel = nullptr;
    bool headerDragging = false;
    QPoint headerDragOffset;
    QWidget* overlay = nullptr;
    QWidget* overlayHost = nullptr;

    ConfirmRunner confirmRunner;
    FolderChooser folderChooser;
};
