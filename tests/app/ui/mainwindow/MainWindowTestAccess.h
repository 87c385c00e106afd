/*
 * Gives main-window tests direct access to a MainWindow's fields, slots and helpers, and supplies
 * the windows, clips and dialog answers they work with. A test usually takes a window from
 * freshWindow(), which starts it on an empty clip list, drives it through MainWindowTestAccess,
 * and lets waitUntilIdle() or waitUntilPlayable() run the event loop until the result can be
 * checked. The accessors keep no state of their own: what they read or write is the window's live
 * state, and a plain field write triggers none of the window's follow-up work. Including the
 * header also installs an encoder probe that finds nothing, during static initialization.
 */
#pragma once
// What the main-window tests reach inside the window, and the fixtures they
// share: small clip files, a scripted file dialog, running posted steps.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include <QCheckBox>
#include <QDialog>
#include <QSignalBlocker>
#include <QComboBox>
#include <QDoubleSpinBox>

#include "app/export/model/ExportQueueModel.h"
#include "app/files/FileInstanceDirs.h"
#include "app/files/FileInstanceManager.h"
#include "app/ui/view/GLViewWindow.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/widgets/CustomTitleBar.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/TimeRangeBar.h"
#include <QFileSystemWatcher>
#include <QPointer>
#include "app/ui/view/ScopeWidget.h"
#include "core/isp/RawISPProcessorGL.h"
#include "core/playback/PlayerEngine.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/mainwindow/EncoderProbeAccess.h"
#include "app/ui/mainwindow/MainWindow.h"
#include "app/ui/presets/PresetStore.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/CustomTitleBar.h"
#include <QFrame>
#include <QMenu>
#include <QSplitter>
#include <functional>
#include "app/ui/widgets/BusyProgressDialog.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/SpeedSamplingNotice.h"
#include "app/ui/widgets/Toast.h"
#include "support/KrvcClipWriter.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// The return type tells what a test holds: a plain value is a copy from the moment of the call and
// must be fetched again after the event loop has run, while a non-const reference writes straight
// into the window.
struct MainWindowTestAccess {
    static MainWindowUI& ui(MainWindow& w) { return w.ui; }
    // The window keeps ownership. The pointer is borrowed, must not be deleted, and is of no use
    // once the window is gone.
    static FileInstanceManager* files(MainWindow& w) { return w.fileManager.get(); }
    static QTimer* pollTimer(MainWindow& w) { return w.missingFilePollTimer; }
    static QWidget* queuePanel(MainWindow& w) { return w.queuePanel; }
    static bool continuousRender(MainWindow& w) { return w.continuousRenderEnabled; }
    static bool darkAppearance(MainWindow& w) { return w.darkAppearance; }
    static bool importInProgress(MainWindow& w) { return w.importInProgress; }
    static bool restoreInProgress(MainWindow& w) { return w.restoreInProgress; }
    static bool initialPopulationDone(MainWindow& w) { return w.initialPopulationDone; }
    // This refers to the window's own list, so its contents change as the window works on it. Copy
    // it to compare before and after.
    static const QStringList& pendingOsOpenPaths(MainWindow& w) { return w.pendingOsOpenPaths; }
    static korvane::app::ui::BusyProgressDialog* progressDialog(MainWindow& w) { return w.progressDialog; }
    // The enum is turned into an int, so tests can compare kinds without naming the window's type.
    static int progressKind(MainWindow& w) { return static_cast<int>(w.progressDialogKind); }
    // Runs one batch on the caller's stack instead of waiting for the event loop, so a test can
    // look at the window between two steps. restoreStep() does the same for the restore.
    static void importStep(MainWindow& w) { w.importNextBatch(); }
    static void restoreStep(MainWindow& w) { w.restoreNextBatch(); }
    static void cancel(MainWindow& w) { w.cancelImport(); }
    static void about(MainWindow& w) { w.handleAboutAction(false); }
    static QWidget* speedNotice(MainWindow& w) { return w.speedNotice; }
    static QWidget* timeRangeHeader(MainWindow& w) { return w.timeRangeHeader; }
    static void placeSpeedNotice(MainWindow& w) { w.placeSpeedSamplingNotice(); }
    static void setController(MainWindow& w, korvane::app::ui::ImportQueuePanelController* c)
    {
        // Only the pointer is swapped: no signals are connected or disconnected here.
        w.importQueueController = c;
    }

    // Settings record, bad pixels and the playback panel.
    static void applyParams(MainWindow& w, const UiParams& p) { w.applyUiParamsToControls(p); }
    // The record is returned by value, so a snapshot taken before a change can be compared with
    // one taken after it.
    static UiParams snapshot(MainWindow& w) { return w.settingsSnapshot(); }
    static bool applyingUiParams(MainWindow& w) { return w.applyingUiParams; }
    static void loadBadPixels(MainWindow& w) { w.loadBadPixelSettings(); }
    static korvane::core::BadPixelCorrectionParams badPixelParams(MainWindow& w) { return w.currentBadPixelParams(); }
    static QPushButton* reverseButton(MainWindow& w) { return w.reverseButton; }
    static QPushButton* playbackModeButton(MainWindow& w) { return w.playbackModeButton; }
    static QCheckBox* speedToggle(MainWindow& w) { return w.speedToggle; }
    static QDoubleSpinBox* speedSpinBox(MainWindow& w) { return w.speedSpinBox; }
    static QComboBox* playbackModeCombo(MainWindow& w) { return w.playbackModeCombo; }
    static int playbackMode(MainWindow& w) { return w.currentPlaybackMode(); }
    static double speedFactor(MainWindow& w) { return w.playbackSpeedFactor(); }
    static QString rangeLabel(MainWindow& w, int s, int c, int e, int t) { return w.formatRangeLabel(s, c, e, t); }
    // A copy of the shared pointer keeps the engine alive even after the window has let go of it,
    // so hold it only briefly. It can be null, which waitUntilPlayable() allows for.
    static std::shared_ptr<korvane::core::PlayerEngine> engine(MainWindow& w) { return w.engine; }
    static int dropUnsupportedSavedEntries(MainWindow& w) { return w.dropUnsupportedSavedEntries(); }

    // Queue mirror.
    static ExportQueueModel* queueModel(MainWindow& w) { return w.exportQueueModel; }
    static int activeQueueIndex(MainWindow& w) { return w.activeQueueIndex; }
    static void removeQueueRows(MainWindow& w, const QList<int>& rows) { w.removeQueueRows(rows); }
    static void editQueueItem(MainWindow& w, int row, const ExportItem& item) { w.editQueueItem(row, item); }

    // Preview.
    static korvane::app::ui::GLViewWindow* view(MainWindow& w) { return w.glViewWindow; }
    static QWidget* glContainer(MainWindow& w) { return w.glContainer; }
    static void preparePreview(MainWindow& w, int width, int height) { w.preparePreviewISP(width, height); }
    static void attachPreview(MainWindow& w, int width, int height) { w.attachBufferPoolToView(width, height); }
    static std::shared_ptr<korvane::core::RawISPProcessorGL> previewIsp(MainWindow& w) { return w.previewIsp; }
    static bool resetPending(MainWindow& w) { return w.previewResetPending; }
    static bool pipelineReady(MainWindow& w) { return w.videoPipelineReady; }
    // Gives false both when there is no owner yet and when the owner exists but is not bound. The
    // null check has to come first.
    static bool ownerBound(MainWindow& w) { return w.previewIspOwner && w.previewIspOwner->bound; }

    // Export queue building and launching, queue removal, presets, prewarm.
    static void setModalRunner(MainWindow& w, std::function<int(QDialog&)> runner)
    {
        // The window stores the callable and may run it long after this call, so anything it
        // captures by reference must live as long as the window or until another runner is set.
        w.modalDialogRunner = std::move(runner);
    }
    static void setOpenClip(MainWindow& w, int row, int start, int end)
    {
        {
            // With signals blocked, changing the row does not set off the handlers that would
            // react to a user's click, so the test gets the row without a real clip being opened.
            // The inner scope ends the block right after the change.
            const QSignalBlocker block(w.ui.listWidget_import);
            w.ui.listWidget_import->setCurrentRow(row);
        }
        // Row -1 clears the current row and leaves no clip ready, and any row from 0 up counts as
        // ready. The range is taken as given, without a check against the clip.
        w.clipReady = row >= 0;
        w.rangeStart = start;
        w.rangeEnd = end;
    }
    static bool addToQueue(MainWindow& w) { return w.addToQueueViaRenderSettings(); }
    static QPushButton* renderSelectedButton(MainWindow& w) { return w.renderSelectedButton; }
    // The slot is called directly, so it runs even when its button is hidden or disabled. Tests of
    // the button's state have to look at the button itself.
    static void exportAll(MainWindow& w) { w.on_pushButton_exportall_clicked(); }
    static void exportOne(MainWindow& w) { w.on_pushButton_exportone_clicked(); }
    static void deleteQueueRows(MainWindow& w) { w.on_pushButton_delete_queue_clicked(); }
    static void removeById(MainWindow& w, const QString& id) { w.onExportDialogRemoveQueueItemRequested(id); }
    static void removeBatch(MainWindow& w, const QStringList& ids, const QStringList& paths)
    {
        w.onExportDialogRemoveQueueItemsRequested(ids, paths);
    }
    static void switchToImportTabIfQueueEmpty(MainWindow& w) { w.switchToImportTabIfQueueEmpty(); }
    static int rowAfterRemoval(MainWindow& w, int current, int count, const QList<int>& rows)
    {
        return w.queueRowAfterRemoval(current, count, rows);
    }
    static QString lastExportDir(MainWindow& w) { return w.lastExportDir; }
    static QString lastImportDir(MainWindow& w) { return w.lastImportDir; }
    // Sets the field in this window only; nothing is written to the saved settings here.
    static void setLastImportDir(MainWindow& w, const QString& folder) { w.lastImportDir = folder; }
    static void importDngFolder(MainWindow& w) { w.importDngSequenceFolder(); }
    static bool hasRawPostProcessor(MainWindow& w) { return static_cast<bool>(w.rawPostProcessor); }
    static void updateExportPath(MainWindow& w, const QString& path) { w.UpdateExportPath(path); }
    static std::string defaultPresetName(MainWindow& w) { return w.defaultPresetName(); }
    static korvane::app::PresetStore* presetStore(MainWindow& w) { return w.presetStore.get(); }
    static void savePreset(MainWindow& w) { w.saveCurrentAsPreset(); }
    static void loadPreset(MainWindow& w, const std::string& id) { w.loadPresetIntoCurrentClip(id); }
    // Goes through the slot of the button whose object name says reset; that slot is the one tests
    // mean by applying to all.
    static void applyToAll(MainWindow& w) { w.on_pushButton_reset_clicked(); }
    static void openPresets(MainWindow& w) { w.openPresetWindow(); }
    static void schedulePrewarm(MainWindow& w, const std::string& path, int frame, bool reverse)
    {
        w.scheduleFilePrewarm(path, frame, reverse);
    }
    // Puts a fixed on or off in place of the window's own decision. No accessor here takes the
    // override back, so it stays for the rest of that window's life unless it is set again.
    static void setPrewarmPolicy(MainWindow& w, bool on) { w.prewarmPolicyOverride = on; }
    static void setPrewarmThreadStarter(MainWindow& w, std::function<std::thread(std::function<void()>)> starter)
    {
        // The starter receives the work as a function and hands back the thread that the window
        // then keeps. A test can count the starts this way, or hold the work back inside the
        // thread.
        w.prewarmThreadStarter = std::move(starter);
    }
    static void stopPrewarm(MainWindow& w) { w.stopPrewarmThread(); }
    // A thread stays joinable after its function has returned, until it is joined. True therefore
    // means that a thread has not been collected yet, not that it is still working.
    static bool prewarmRunning(MainWindow& w) { return w.prewarmThread.joinable(); }
    // Returns a share in the model, so it stays valid for as long as the test holds it, even if
    // the window has released its own.
    static std::shared_ptr<ExportQueueModel> queueModelRef(MainWindow& w) { return w.exportQueueModelRef; }
    // Moves the last completed prewarm back in time.
    static void agePrewarm(MainWindow& w, std::chrono::milliseconds by)
    {
        // The record of the last prewarm is guarded by this mutex, so it must be held while the
        // time is changed, as a prewarm thread may be running.
        const std::lock_guard<std::mutex> lock(w.prewarmMutex);
        // Moving the time back by 500 ms makes the prewarm look 500 ms older at once, so tests of
        // its age need no sleep.
        w.prewarmLast.completedAt -= by;
    }

    // Clip list and missing files, settings inputs, event filter, time bar
    // and List Loop, window title and small services.
    using ScanPolicy = MainWindow::FileScanPolicy;
    // Calls the filter by hand and returns its verdict. The event is not delivered to the object,
    // so only the filter's own effects can be seen.
    static bool filter(MainWindow& w, QObject* o, QEvent* e) { return w.eventFilter(o, e); }
    static korvane::app::ui::ImportQueuePanelController* controller(MainWindow& w) { return w.importQueueController; }
    static void fileChanged(MainWindow& w, const QString& path) { w.onFileSystemChanged(path); }
    static void updateWatcher(MainWindow& w) { w.updateFileWatcher(); }
    static QFileSystemWatcher* watcher(MainWindow& w) { return w.fileWatcher; }
    static void poll(MainWindow& w) { w.pollMissingFiles(); }
    // The file checks of the poll, the check and the row scan run on the
    // calling thread: the disk's word at once, for tests of what the window
    // does with it.
    static void checkFilesInline(MainWindow& w) { w.availabilityChecker->setInline(true); }
    // Whoever uses this without checkFilesInline() has to let the event loop run before expecting
    // the outcome of a file check.
    static korvane::app::ui::ClipAvailabilityChecker* availability(MainWindow& w) { return w.availabilityChecker; }
    // The one-second check of the open clip, its throttle left out.
    static void checkOpenClip(MainWindow& w)
    {
        // A last check at time 0 lies far enough back for the interval not to hold the poll up. It
        // is reset on every call, since an earlier poll may have stored a new time.
        w.lastActiveFileCheckMs = 0;
        w.pollRowFileExistence();
    }
    static int scan(MainWindow& w, QListWidget* list, ScanPolicy policy)
    {
        int n = 0;
        // Whether the list is the import list is worked out from the pointer, so any other list is
        // treated as the queue side. The count comes back through n, which starts at 0 in case the
        // scan leaves it alone.
        w.recoverMissingCurrentFile(list, list == w.ui.listWidget_import, policy, &n);
        return n;
    }
    // Being a reference, this can stand on the left of an assignment. Only the flag changes then:
    // controls and preview are not refreshed, which lets a test set up a state without opening a
    // clip.
    static bool& clipReady(MainWindow& w) { return w.clipReady; }
    static bool& placeholderShown(MainWindow& w) { return w.placeholderShown; }
    static QString& missingCurrentPath(MainWindow& w) { return w.missingCurrentPath; }
    static QString& pendingRecoveryPath(MainWindow& w) { return w.pendingRecoveryPath; }
    static void setRemovalConfirm(MainWindow& w,
                                  std::function<bool(const QString&, const QString&, const QString&)> confirm)
    {
        // A stored answer takes the place of a question to the user. It gets three texts and
        // returns true to go ahead, and what it captures must outlive its use by the window.
        w.removalConfirm = std::move(confirm);
    }
    static void removeClips(MainWindow& w) { w.on_pushButton_delete_import_clicked(); }
    static void contextMenu(MainWindow& w, const QPoint& pos) { w.showImportItemContextMenu(pos); }
    static void enterSelectMode(MainWindow& w) { w.enterClipSelectMode(); }
    static void workflowCaptions(MainWindow& w, int importChecked, int queueChecked)
    {
        // Each count is passed twice, so 2 and 0 become 2, 2, 0, 0. Cases in which the two numbers
        // of a pair differ cannot be reached through this call.
        w.applyWorkflowCaptions(importChecked, importChecked, queueChecked, queueChecked);
    }
    static void leaveSelectMode(MainWindow& w) { w.leaveImportSelectionMode(); }
    static void toggleAllClipsChecked(MainWindow& w) { w.toggleAllImportRowsChecked(); }
    static bool queueingActive(MainWindow& w) { return w.queueingActive; }
    static QLabel* currentClipLabel(MainWindow& w) { return w.currentClipLabel; }
    static bool selectMode(MainWindow& w) { return w.importSelectionMode; }
    static void fitImportRows(MainWindow& w) { w.fitImportRowWidgets(); }
    // The guarded pointer turns null by itself when the popup is destroyed, so it can be tested
    // after closing, when a bare pointer would dangle. With deferred deletion that takes a turn of
    // the event loop.
    static QPointer<QWidget>& transientPopup(MainWindow& w) { return w.transientPopup; }
    static QPoint dragOffset(MainWindow& w) { return w.transientPopupDragOffset; }
    static void closePopup(MainWindow& w) { w.closeTransientPopup(); }
    static QRect popupBounds(MainWindow& w) { return w.popupBounds(); }
    static QRect visibleGlobalRect(MainWindow& w, QWidget* widget) { return w.visibleGlobalRect(widget); }

    static void validate(MainWindow& w, QAbstractSpinBox* box) { w.validateSettingsInput(box); }
    static QString validation(MainWindow& w, QAbstractSpinBox* box, const QString& text, QString* state)
    {
        // The window demands a place for its error flag, but the flag is dropped here: tests see
        // the message as the result and the state through their own pointer.
        bool error = false;
        return w.validationMessage(box, text, state, &error);
    }
    // A static function of the window class, so hint texts can be tested without creating a
    // window.
    static QString formatHint(QObject* input) { return MainWindow::settingsInputHintText(input); }
    static void commit(MainWindow& w, QAbstractSpinBox* box) { w.commitSettingsInput(box); }
    static void rejectedHint(MainWindow& w, QAbstractSpinBox* box) { w.showInputRejectedHint(box); }
    static bool commitInProgress(MainWindow& w) { return w.settingsCommitInProgress; }
    static QString sliderText(MainWindow& w, QAbstractSpinBox* box) { return w.sliderValueText(box); }
    // Runs the slot with a position of the test's choice. The slider itself is not moved, so its
    // value may differ from p afterwards.
    static void exposureSliderMoved(MainWindow& w, int p) { w.on_horizontalSlider_Exposure_sliderMoved(p); }
    static void showSpeedNotice(MainWindow& w) { w.showSpeedSamplingNotice(); }
    static QTimer* speedNoticeTimer(MainWindow& w) { return w.speedNoticeTimer; }
    static bool clearOnEscape(MainWindow& w) { return w.clearCheckedRowsOnEscape(); }
    // Writing through this changes the flag alone, with no change of layout. To switch the view
    // the way the window does it, use setFullView().
    static bool& fullView(MainWindow& w) { return w.fullView; }
    static float& squeezeFactor(MainWindow& w) { return w.currentSqueezeFactor; }

    // These four are references to the window's own numbers. Nothing checks what is written, so
    // keeping the start, the end and the current frame within the frame count is up to the test.
    static int& rangeStart(MainWindow& w) { return w.rangeStart; }
    static int& rangeEnd(MainWindow& w) { return w.rangeEnd; }
    static int& currentFrame(MainWindow& w) { return w.currentFrame; }
    static int& frameCount(MainWindow& w) { return w.clipFrameCount; }
    static TimeRangeBar* timeBar(MainWindow& w) { return w.timeRangeBar; }
    static void selectionChanged(MainWindow& w, int s, int e) { w.handleTimeBarSelectionChanged(s, e); }
    static void scrubStarted(MainWindow& w, int v) { w.handleTimeBarScrubStarted(v); }
    static void scrubFinished(MainWindow& w, int v) { w.handleTimeBarScrubFinished(v); }
    static bool scrubbing(MainWindow& w) { return w.timeBarScrubbing; }
    static bool stepListLoop(MainWindow& w, int direction) { return w.stepListLoop(direction); }
    static bool startAtRangeBoundary(MainWindow& w) { return w.startAtRangeBoundary; }

    static QString reverseSuffix(const QString& title, const UiParams* p)
    {
        return MainWindow::appendReverseSuffix(title, p);
    }
    static void setBaseTitle(MainWindow& w, const QString& t)
    {
        // The base title is stored before the update, so that the visible title is built from the
        // new text and not the old one.
        w.baseWindowTitle = t;
        w.updateWindowTitle();
    }
    static void setTitleBar(MainWindow& w, CustomTitleBar* bar) { w.titleBar = bar; }
    static void fitFonts(MainWindow& w, QComboBox* combo) { w.fitDisplayFonts(combo); }
    static bool applyToQueueItem(MainWindow& w, std::function<void(ExportItem&)> m)
    {
        return w.applyToActiveQueueItem(std::move(m));
    }
    // Window shell: frame, geometry, layout, full view, close and theme.
    static void restoreGeometry(MainWindow& w) { w.restoreWindowGeometry(); }
    // A running count since the window was created. Read it before and after an action and compare
    // the difference, since start-up may already have added to it.
    static int layoutRefreshRuns(MainWindow& w) { return w.layoutRefreshRuns; }
    static void connectScreens(MainWindow& w) { w.connectScreenSignals(); }
    static CustomTitleBar* titleBar(MainWindow& w) { return w.titleBar; }
    static void toggleMaximized(MainWindow& w) { w.toggleMaximized(); }
    static void setExitConfirmation(MainWindow& w, std::function<bool()> f) { w.exitConfirmation = std::move(f); }
    // Needs no window and takes the available area as an argument, so screen sizes other than the
    // real one can be tried.
    static QSize minimumWindowSize(QSize preferred, QRect available)
    {
        return MainWindow::minimumWindowSize(preferred, available);
    }
    static QList<int> splitterSizes(QSplitter* s, const LayoutProfile& p, bool reset)
    {
        return MainWindow::computeMainSplitterSizes(s, p, reset);
    }
    static int splitterAvailableWidth(QSplitter* s) { return MainWindow::splitterAvailableWidth(s); }
    // Sets the mode flag alone. enterSelectMode() and leaveSelectMode() run the window's own code
    // for the change.
    static void setImportSelectionMode(MainWindow& w, bool on) { w.importSelectionMode = on; }
    static void applyLeftPanelRequirement(MainWindow& w) { w.applyLeftPanelRequirement(); }
    static QSplitter* rightPanelSplitter(MainWindow& w) { return w.rightPanelSplitter; }
    static QWidget* scopeWidget(MainWindow& w) { return w.scopeWidget; }
    static void setFullView(MainWindow& w, bool on) { w.setFullView(on); }
    static bool floatingControlsShown(MainWindow& w) { return w.floatingControlsShown; }
    static QTimer* floatingHideTimer(MainWindow& w) { return w.floatingHideTimer; }
    static QRect floatingControlsRect(QSize window, int height) { return MainWindow::floatingControlsRect(window, height); }
    static void autoHide(MainWindow& w) { w.autoHideFloatingControls(); }
    // Also a running total: the difference between two readings tells how many theme passes a
    // series of requests led to.
    static int themePassCount(MainWindow& w) { return w.themePassCount; }
    static void scheduleApplyTheme(MainWindow& w) { w.scheduleApplyTheme(); }
    // The index is used unchecked and has to be a valid one for the window's edge lines.
    static QFrame* edgeLine(MainWindow& w, int i) { return w.edgeLines[i]; }
    static void applyComboPopupWidth(MainWindow& w, QComboBox* c, int extra, bool lock, bool narrower)
    {
        w.applyComboPopupWidth(c, extra, lock, narrower);
    }
    static void roundMenuCorners(MainWindow& w, QMenu* m) { w.roundMenuCorners(m); }
    static void showPlaceholder(MainWindow& w, const QString& text) { w.showVideoPlaceholderMessage(text); }
    static QLabel* resizeSnapshot(MainWindow& w) { return w.resizeSnapshot; }
    static void chooseAppearance(MainWindow& w, const QString& mode) { w.chooseAppearance(mode); }
    static bool liveResizeActive(MainWindow& w) { return w.liveResizeActive; }
    static void setClipReady(MainWindow& w, bool ready) { w.clipReady = ready; }
    // Output framing, desqueeze ratios, the ratio popup, the export format
    // selector and window services.
    static void setClip(MainWindow& w, int width, int height, bool ready)
    {
        // Only the size and the ready flag change; the other header fields keep what they held.
        // Sizes must not be negative, since the cast to unsigned would turn -1 into 4294967295.
        w.currentHeader.nWidth = static_cast<uint32_t>(width);
        w.currentHeader.nHeight = static_cast<uint32_t>(height);
        w.clipReady = ready;
    }
    static CINEMADNG_HEADER& header(MainWindow& w) { return w.currentHeader; }
    static void setPlaceholderShown(MainWindow& w, bool shown) { w.placeholderShown = shown; }
    static void setIntelGpu(MainWindow& w, int state) { w.intelGpuOverride = state; }
    static void setShowFps(MainWindow& w, bool on) { w.showFps = on; }
    static void setMeasuredFps(MainWindow& w, double fps) { w.measuredFps = fps; }
    static void setStatusClock(MainWindow& w, std::function<std::chrono::steady_clock::time_point()> clock)
    {
        // Supplies the time in place of the real steady clock, so a test can step time forward
        // without sleeping. A clock that reads a captured variable needs that variable to outlive
        // the window's use of it.
        w.statusClock = std::move(clock);
    }
    static QWidget* videoAspectMat(MainWindow& w) { return w.videoAspectMat; }
    static void updateFrameResolutions(MainWindow& w, bool keep) { w.updateResolutionComboLabels(keep); }
    static void populateExportResolutions(MainWindow& w, bool keep) { w.populateResolutionCombo(keep); }
    static void updateOutputSizeHints(MainWindow& w) { w.updateOutputSizeHints(); }
    static void updateDesqueezeControls(MainWindow& w) { w.updateDesqueezeControls(); }
    static void updatePreviewAspect(MainWindow& w) { w.updatePreviewAspect(); }
    static void updateCustomSizeVisibility(MainWindow& w) { w.updateCustomSizeVisibility(); }
    // Refers to the live list, which commitRatio(), removeRatio() and loadCustomRatios() may
    // alter. Take a copy before calling them if the old contents matter.
    static const QStringList& customRatios(MainWindow& w) { return w.customSqueezeFactors; }
    // The read-only twin of squeezeFactor(): it returns a copy, so a stored value does not follow
    // later changes.
    static float currentSqueezeFactor(MainWindow& w) { return w.currentSqueezeFactor; }
    static void loadCustomRatios(MainWindow& w) { w.loadCustomSqueezeFactors(); }
    static void saveCustomRatios(MainWindow& w) { w.saveCustomSqueezeFactors(); }
    static void populateRatioCombo(MainWindow& w) { w.populateCustomRatioCombo(); }
    static QString currentRatioText(MainWindow& w) { return w.currentSqueezeRatioText(); }
    static bool commitRatio(MainWindow& w, const QString& text, bool showError)
    {
        return w.commitCustomRatio(text, showError);
    }
    static void removeRatio(MainWindow& w, const QString& ratio, bool neighbour) { w.removeCustomRatio(ratio, neighbour); }
    static void showRatioPopup(MainWindow& w) { w.showCustomRatioPopup(); }
    static void closeTransientPopup(MainWindow& w) { w.closeTransientPopup(); }
    static void updateExportFormats(MainWindow& w, bool keep) { w.updateExportFormatSelector(keep); }
    static void updateExportFormatControls(MainWindow& w) { w.updateExportFormatControls(); }
    static int pendingExportFormatId(MainWindow& w) { return w.pendingExportFormatId; }
    static QTimer* encoderProbeTimer(MainWindow& w) { return w.encoderProbeTimer; }
    static void startProbePolling(MainWindow& w) { w.startEncoderProbePolling(); }
    static void resetSettings(MainWindow& w) { w.resetCurrentSettings(); }
    static void releasePlayback(MainWindow& w) { w.releasePlaybackForShutdown(); }
    static QString diagnosticsText(MainWindow& w) { return w.diagnosticsOverlayText(); }
    static void storeViewTransformInQueueItem(MainWindow& w) { w.storeViewTransformInQueueItem(); }
    static bool scopeDataWanted(MainWindow& w) { return w.scopeDataWanted(); }
    static uint64_t playbackGeneration(MainWindow& w) { return w.playbackGeneration; }
    static bool hasTimeRangeBar(MainWindow& w) { return w.timeRangeBar != nullptr; }
    // The deduced type follows whatever the window's provider function returns, so a change of
    // that type needs no edit here.
    static auto rawProvider(MainWindow& w) { return w.exportRawPostProcessorProvider(); }
    static auto badPixelProvider(MainWindow& w) { return w.exportBadPixelParamsProvider(); }
    static void pushRawPostProcessor(MainWindow& w) { w.pushRawPostProcessorToEngine(); }
    // Activation, transport, refresh, setters and panel reactions.
    static bool playing(MainWindow& w) { return w.playing; }
    static int clipFrameCount(MainWindow& w) { return w.clipFrameCount; }
    static void setFrames(MainWindow& w, int current, int start, int end, int count)
    {
        // The order here is current, start, end, count, whereas rangeLabel() takes the start first
        // and the current frame second. Passing 5, 0, 9, 10 makes frame 5 current in a range from
        // 0 to 9 with a count of 10.
        w.currentFrame = current;
        w.rangeStart = start;
        w.rangeEnd = end;
        w.clipFrameCount = count;
    }
    static bool endOfRangeReached(MainWindow& w) { return w.endOfRangeReached; }
    static int activeImportRow(MainWindow& w) { return w.activeImportRow; }
    static QString baseWindowTitle(MainWindow& w) { return w.baseWindowTitle; }
    static void setCurrentIso(MainWindow& w, int iso) { w.currentIso = iso; }
    // Runs one tick of the status update by hand, so a test need not wait for the timer. Together
    // with setStatusClock() the time between two ticks is under its control.
    static void statusTick(MainWindow& w) { w.on_playbackUIUpdate(); }
    static QTimer* statusTimer(MainWindow& w) { return w.playbackUiTimer; }
    static QLabel* perfWarningLabel(MainWindow& w) { return w.perfWarningLabel; }
    static void updateFpsWidths(MainWindow& w) { w.updateFpsControlWidths(); }
    // The pointer can be null when there is no such dialog, so check it before use. The same goes
    // for the input hint and its timer below.
    static QWidget* perfWarningDialog(MainWindow& w) { return w.perfWarningDialog.data(); }
    static void playPause(MainWindow& w) { w.on_pushButton_playpause_clicked(); }
    static void markIn(MainWindow& w) { w.on_pushButton_is1_clicked(); }
    static void markOut(MainWindow& w) { w.on_pushButton_is2_clicked(); }
    static void back(MainWindow& w) { w.on_pushButton_back1_clicked(); }
    static void forward(MainWindow& w) { w.on_pushButton_forward1_clicked(); }
    static void refresh(MainWindow& w) { w.updateUI(); }
    // Skips the public refresh and passes the scan policy itself, which limits the file checks to
    // the active entry. refresh() leaves that choice to the window.
    static void refreshActiveOnly(MainWindow& w) { w.updateUIImpl(MainWindow::FileScanPolicy::ActiveOnly); }
    static void infoPanel(MainWindow& w) { w.updateInfoPanelAndTitle(); }
    static void activateQueuePanelRow(MainWindow& w, int row) { w.activateQueuePanelRow(row); }
    static void frameReady(MainWindow& w) { w.onEngineFrameReady(); }
    static int frameRepaints(const MainWindow& w) { return w.frameRepaintsRequested; }
    // Stored atomically, as the window declares it. This is another flag than the one
    // continuousRender() reads, so setting it does not change that result.
    static void setContinuousRenderActive(MainWindow& w, bool on) { w.continuousRenderActive.store(on); }
    static QString ispFragment(MainWindow& w) { return w.ispFragmentPreference; }
    static int startupServo(MainWindow& w) { return w.startupServoMode; }
    static int startupIso(MainWindow& w) { return w.startupIso; }
    static bool autoPlayArmed(MainWindow& w) { return w.autoPlayArmed; }
    static QLabel* inputHint(MainWindow& w) { return w.inputHintLabel.data(); }
    static QTimer* inputHintTimer(MainWindow& w) { return w.inputHintTimer.data(); }
    static void speedRejected(MainWindow& w) { w.onSpeedInputRejected(); }
    // Flips the flag without a theme pass, so colours already applied stay as they are.
    // chooseAppearance() goes through the window instead.
    static void setDark(MainWindow& w, bool dark) { w.darkAppearance = dark; }
};

namespace mwtest {

// A combo box's entries as text (or another role of each entry).
inline QStringList comboTexts(const QComboBox* combo, int role = Qt::DisplayRole)
{
    QStringList list;
    // A null combo box ends the loop before the first entry and gives an empty list. Entries
    // without text, such as separators, come out as empty strings, so list positions match combo
    // box indices.
    for (int i = 0; combo && i < combo->count(); ++i)
        list << combo->itemData(i, role).toString();
    return list;
}

// The real encoder probe runs on a detached thread that would outlive these
// short test programs; their windows see a probe that finds no encoder,
// unless a test installs its own.
inline korvane::app::ui::EncoderProbeAccess heldBackEncoderProbe()
{
    // The order must match the members of the access record: starting does nothing, the second
    // callable answers false, and the third answers false for whatever format it is asked about.
    return {[] {}, [] { return false; }, [](const ExportFormatInfo&) { return false; }};
}
// The comma expression makes the assignment a side effect of initializing this constant. Being
// inline, it is one variable for the whole program however many test sources include the header,
// so the probe is installed once and does not overwrite a later one set by a test.
inline const bool encoderProbeHeldBack = (korvane::app::ui::encoderProbeAccess() = heldBackEncoderProbe(), true);

// A scripted answer to the import button's file dialog.
class ScriptedFileDialogs : public korvane::app::ui::FileDialogProvider {
public:
    // Left empty, it acts like a user who cancels the dialog. Set it before triggering the import.
    // The asked fields hold the values of the latest call only.
    QStringList answer;
    QString askedCaption;
    QString askedFolder;
    QString askedFilter;
    // The line the chooser would show of a folder that did not answer.
    QString askedNotice;
    // Counts both kinds of dialog together, so a test that cares which one was opened should also
    // look at the caption.
    int calls = 0;

    QStringList getOpenFileNames(QWidget*, const QString& caption, const QString& folder,
                                 const QString& filter) override
    {
        ++calls;
        askedCaption = caption;
        askedFolder = folder;
        askedFilter = filter;
        // The notice is read while the dialog call is still running, because a test that looked
        // afterwards might no longer find it.
        askedNotice = korvane::app::ui::ChooserStart::openingNotice();
        return answer;
    }
    // Answers as if the user had cancelled, whatever is in the scripted answer. A folder dialog
    // has no name filter, so the filter recorded by an earlier file dialog stays in place.
    QString getExistingDirectory(QWidget*, const QString& caption, const QString& folder,
                                 QFileDialog::Options) override
    {
        ++calls;
        askedCaption = caption;
        askedFolder = folder;
        askedNotice = korvane::app::ui::ChooserStart::openingNotice();
        return QString();
    }
};

// A valid clip of `frames` frames, 64 x 32 unless told.
inline QString writeClip(const QDir& dir, const QString& name, int frames = 2, uint32_t width = 64,
                         uint32_t height = 32)
{
    korvane::test::KrvcClipWriter writer(width, height);
    std::vector<korvane::test::KrvcFrame> list;
    // The argument runs from 1 to the number of frames, so two frames get 1 and 2, and no two
    // frames share the same one.
    for (int i = 0; i < frames; ++i)
        list.push_back(writer.randomFrame(static_cast<uint32_t>(i + 1)));
    const QString path = dir.filePath(name);
    // An ASSERT cannot be used in a function that returns a value, so a failed write is reported
    // and the path is returned all the same.
    EXPECT_TRUE(writer.writeClip(path.toStdString(), list)) << path.toStdString();
    return path;
}

// Makes a file of exactly that many 'x' bytes, with no clip structure inside. An existing file of
// that name is truncated. The size has to fit an int, and the file is closed, and so flushed, when
// f goes out of scope before the caller uses the path.
inline QString writeBytes(const QDir& dir, const QString& name, qint64 size)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(static_cast<int>(size), 'x'));
    return path;
}

// Runs the event loop until the import or restore has ended.
inline bool waitUntilIdle(MainWindow& w, int timeoutMs = 10000)
{
    // If neither flag is set at the start, this returns true at once, so work that is merely
    // scheduled and has not begun is not waited for. False means that the time ran out, which the
    // caller should check.
    return QTest::qWaitFor(
        [&] { return !MainWindowTestAccess::importInProgress(w) && !MainWindowTestAccess::restoreInProgress(w); },
        timeoutMs);
}

inline QString toastText()
{
    // An empty result can mean no toast at all, so tests that expect a message should compare the
    // text itself.
    korvane::app::ui::Toast* toast = korvane::app::ui::Toast::current();
    return toast ? toast->textLabel()->text() : QString();
}

// Until the preview has set up the engine's video pipeline, play is ignored.
inline bool waitUntilPlayable(MainWindow& w, int timeoutMs = 5000)
{
    return QTest::qWaitFor(
        [&] {
            // The engine is fetched anew at every poll, since the window may have none yet or may
            // replace it during the wait. A missing engine counts as not ready.
            auto engine = MainWindowTestAccess::engine(w);
            return engine && engine->isVideoPipelineInitialized();
        },
        timeoutMs);
}

// A window on a clip list of its own: the file-instances file is removed
// first, so that every test starts from an empty list.
inline std::unique_ptr<MainWindow> freshWindow()
{
    // The window restores the saved list on its first event-loop turn: with
    // no saved list that restore ends at once.
    QFile::remove(QDir(QString::fromStdString(korvane::app::fileInstancesConfigDir()))
                      .filePath(QStringLiteral("file_instances_v2.json")));
    // Built only after the file is gone: the window would otherwise find the earlier test's list
    // when it restores.
    auto window = std::make_unique<MainWindow>();
    // The restore has to be over before the list is emptied, or it could still add clips
    // afterwards.
    EXPECT_TRUE(QTest::qWaitFor([&] { return MainWindowTestAccess::initialPopulationDone(*window); }, 2000));
    FileInstanceManager* files = MainWindowTestAccess::files(*window);
    EXPECT_NE(files, nullptr);
    // Removing the first entry moves the next one to index 0, so the loop ends at a count of 0
    // without skipping any. The null check is needed because a failed EXPECT does not stop the
    // function.
    while (files && files->fileCount() > 0)
        files->removeFile(0);
    return window;
}

} // namespace mwtest
