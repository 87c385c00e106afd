#pragma once
// The one top-level window of the GUI mode: the clip list, the export queue,
// the preview with its controls and the settings panel. GUI thread only,
// apart from the prewarm worker it owns.
//
// One class over several files, one per group of duties: construction and
// teardown (MainWindow.cpp), panel chrome (MainWindowChrome.cpp), the clip
// import (MainWindowImport.cpp), import sources (MainWindowImportSources.cpp),
// the restore of the saved clip list and the shared progress dialog
// (MainWindowRestore.cpp), the about box (MainWindowAbout.cpp), start-up
// option setters (MainWindowStartupSetters.cpp), the playback panel and
// output controls (MainWindowPlaybackPanel.cpp), the speed-sampling notice
// (MainWindowSpeedNotice.cpp), shortcuts and list wiring
// (MainWindowWiring.cpp), the settings record (MainWindowSettingsRecord.cpp),
// bad-pixel settings (MainWindowBadPixels.cpp), the queue list mirror
// (MainWindowQueueMirror.cpp), the preview (MainWindowPreview.cpp), output
// framing (MainWindowOutputFraming.cpp), desqueeze ratios
// (MainWindowDesqueezeRatios.cpp), the custom ratio popup
// (MainWindowRatioPopup.cpp), the export format selector
// (MainWindowExportFormat.cpp), window services (MainWindowServices.cpp),
// activation and tab switching (MainWindowActivation.cpp), transport and
// playback status (MainWindowTransport.cpp), the central refresh
// (MainWindowRefresh.cpp), panel reactions (MainWindowPanelReactions.cpp),
// inline feedback (MainWindowFeedback.cpp), the clip list and missing files
// (MainWindowClipList.cpp), adjustment inputs (MainWindowAdjustments.cpp), the
// event filter (MainWindowEventFilter.cpp), the time bar and List Loop
// (MainWindowTimeBar.cpp), the window title (MainWindowTitle.cpp), the window
// shell (MainWindowFrame.cpp, MainWindowWindowState.cpp,
// MainWindowAdaptiveLayout.cpp, MainWindowFullView.cpp, MainWindowTheme.cpp),
// export queue building and launching (MainWindowExportQueue.cpp), queue
// rows and removal (MainWindowQueueRows.cpp, MainWindowQueueRemoval.cpp),
// presets (MainWindowPresets.cpp) and the file prewarm (MainWindowPrewarm.cpp).

#include <QAbstractSpinBox>
#include <QByteArray>
#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include "app/ui/mainwindow/ClipAvailabilityChecker.h"
#include "app/ui/mainwindow/ClipOpener.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/export/model/ExportItem.h"
#include "app/export/model/ItemOutputSize.h"
#include "app/export/model/RenderTaskSettings.h"
#include "app/files/FileUiParams.h"
#include "app/ui/lists/ListViewport.h"
#include "app/ui/mainwindow/FileDialogProvider.h"
#include "app/ui/mainwindow/LayoutProfile.h"
#include "app/ui/mainwindow/MainWindowUI.h"
#include "app/ui/platform/FramelessHitTest.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "core/correction/BadPixelCorrectionParams.h"
#include "core/decode/CinemaDngHeader.h"

class CustomTitleBar;
struct ExportFormatInfo;
class ExportQueueModel;
struct FileInstance;
class FileInstanceManager;
class QActionGroup;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QDialog;
class QDoubleSpinBox;
class QDragEnterEvent;
class QDropEvent;
class QEvent;
class QFileInfo;
class QFileSystemWatcher;
class QFrame;
class QHBoxLayout;
class QKeySequence;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QMenuBar;
class QMoveEvent;
class QOpenGLContext;
class QOpenGLWindow;
class QPaintEvent;
class QPushButton;
class QResizeEvent;
class QScreen;
class QShortcut;
class QShowEvent;
class QSlider;
class QSpinBox;
class QSplitter;
class QStyleHints;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QueuePanelWidget;
class TimeRangeBar;

namespace korvane::core {
class Decoder;
class PlayerEngine;
class RawISPProcessorGL;
class RawPostProcessor;
} // namespace korvane::core

namespace korvane::app {
struct PresetSettings;
class PresetStore;
}

namespace korvane::app::ui {
class BusyProgressDialog;
class CustomRatioPopup;
class GLViewWindow;
class ImportQueuePanelController;
class ScopeWidget;
class SpeedSamplingNotice;
} // namespace korvane::app::ui

namespace korvane::app::ui::platform {
class FramelessWindowLayer;
}

// The per-clip settings record the controls show and the snapshot reads.
using UiParams = FileUiParams;

// What the shared progress dialog shows (the number after "kind=" in the log).
enum class ImportProgressKind : int { None = 0, Restore = 1, Import = 2 };

class MainWindow : public QMainWindow {
    Q_OBJECT
    friend struct MainWindowTestAccess;

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Start-up options, applied by main before the window is shown.
    void setPboMode(const QString& mode);
    void setShowFps(bool show);
    void setStartupIspFragment(const QString& fragment);
    void setStartupFrame(int frame);
    void setStartupServoMode(int mode);
    void setStartupIsoOverride(int iso);
    void setFalseColorEnabled(bool enabled);
    void setTargetFps(double fps);
    void setContinuousRender(bool enabled);
    void startAutoPlay();

    // Paths handed over by the operating system or a second instance; held
    // back until the saved clip list is restored.
    void openFilesFromOS(const QStringList& files);

    // The file dialogs of the import sources; tests install their own.
    void setFileDialogProvider(std::shared_ptr<korvane::app::ui::FileDialogProvider> provider);

    // Clip import (every import source ends here) and the restore of the
    // saved list, each in small posted steps.
    void importFiles(const QStringList& paths);
    void startRestore(int count);

    // Whether the import takes the path's source type (asked with the bound
    // of a click; one whose disk did not answer is taken by its name), and
    // those of `paths` it takes; the reason a path cannot be imported (empty
    // when it can; touches the disk, any thread); whether a reason means the
    // source is missing.
    bool isSupportedImportSource(const QFileInfo& info) const;
    QStringList importableOf(const QStringList& paths) const;
    static bool isDngInputEnabled() { return false; }
    static QString sourceValidationReason(const QString& path);
    // What the availability checks find at a path (touches the disk; any
    // thread).
    static korvane::app::ui::ClipAvailability probeClipAvailability(const QString& path);
    static bool isMissingSourceReason(const QString& reason);
    static QString importTimeText(int64_t importedAt, int sourceImportIndex);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Clip list, settings inputs, time bar and window services
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Window shell: painting, geometry, state and close.
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    // Bound to the form by name.
    void on_pushButton_import_clicked();
    void on_pushButton_delete_import_clicked();
    void on_listWidget_import_itemClicked(QListWidgetItem* item);
    void on_pushButton_delete_queue_clicked();
    void on_listWidget_queue_itemClicked(QListWidgetItem* item);
    void on_pushButton_exportall_clicked();
    void on_pushButton_addtoqueue_clicked();
    void on_pushButton_exportone_clicked();
    void on_tabWidget_currentChanged(int index);
    void on_pushButton_to1_clicked();
    void on_pushButton_is1_clicked();
    void on_pushButton_back1_clicked();
    void on_pushButton_playpause_clicked();
    void on_pushButton_forward1_clicked();
    void on_pushButton_is2_clicked();
    void on_pushButton_to2_clicked();
    void on_pushButton_reset_clicked();
    void on_horizontalSlider_Exposure_sliderMoved(int position);
    void on_horizontalSlider_Exposure_sliderReleased();
    void on_horizontalSlider_Lightness_sliderMoved(int position);
    void on_horizontalSlider_Lightness_sliderReleased();
    void on_horizontalSlider_WB_sliderMoved(int position);
    void on_horizontalSlider_WB_sliderReleased();
    void on_horizontalSlider_Tint_sliderMoved(int position);
    void on_horizontalSlider_Tint_sliderReleased();
    void on_horizontalSlider_Contrast_sliderMoved(int position);
    void on_horizontalSlider_Contrast_sliderReleased();
    void on_horizontalSlider_Saturation_sliderMoved(int position);
    void on_horizontalSlider_Saturation_sliderReleased();
    void on_lineEdit_Exposure_editingFinished();
    void on_lineEdit_Lightness_editingFinished();
    void on_lineEdit_WB_editingFinished();
    void on_lineEdit_Tint_editingFinished();
    void on_lineEdit_Contrast_editingFinished();
    void on_lineEdit_Saturation_editingFinished();
    void on_comboBox_FPS_currentIndexChanged(int index);

    // Menu, dialogs and panel actions.
    void handleAboutAction(bool checked = false);
    void cancelImport();
    void importDngSequenceFolder();
    void handleColorSchemeChanged(int scheme);
    void saveCurrentAsPreset();
    void openPresetWindow();
    void resetCurrentSettings();
    void showImportItemContextMenu(const QPoint& pos);
    void onFileSystemChanged(const QString& path);
    void pollMissingFiles();
    void enterClipSelectMode();
    void leaveImportSelectionMode();
    bool addToQueueViaRenderSettings();
    void relayoutQueueRows();
    void onQueueItemRemoved(int index);
    void onQueueItemAdded(int index);
    void onQueueItemsAdded(int first, int count);
    void onQueueModelReset();
    void onQueueItemUpdated(int index);
    void removeQueueRows(const QList<int>& rows);
    void editQueueItem(int row, const ExportItem& item);
    void on_playbackUIUpdate();
    void on_reverseClipButton_toggled(bool checked);
    void toggleFullscreen();
    void handleTimeBarScrubStarted(int value);
    void handleTimeBarScrubMoved(int value);
    void handleTimeBarScrubFinished(int value);
    void handleTimeBarSelectionChanged(int start, int end);
    // Export queue building, export launching and queue removal
    void UpdateExportPath(const QString& path);
    void onExportDialogRemoveQueueItemRequested(QString id);
    void onExportDialogRemoveQueueItemsRequested(QStringList ids, QStringList paths);
    void switchToImportTabIfQueueEmpty();
    // Clip list, settings inputs, time bar and window services
    void applySettingsSliderValue(QSlider* slider, int value);

private:
    // Construction and teardown (MainWindow.cpp).
    void buildPalette();
    void createFileManager();
    void createFileWatching();
    void createMenus(QMenuBar* bar);
    void createQueuePanel();
    void stopPrewarmThread();

    // Panel chrome (MainWindowChrome.cpp).
    void buildSettingsTabHeader();
    void applyPanelChrome();
    void applyLayoutSpacing();
    void styleSectionHeaders();
    void styleSmallRowLabels();
    QList<QLabel*> smallRowLabels() const;
    void colourPanelLabels(bool dark);
    void hideExportSection();
    void styleListHeaders();
    void styleListHeader(QHBoxLayout* layout, QCheckBox* box, QLabel* label);
    void addImportHeaderButtons();
    void addQueueHeaderButton();
    void applyLabelColumn();
    void styleSliderRows();
    void styleCombos();
    void applyRowStretches();
    void applyRightPanelInsets();
    void buildClipsFooter();
    void applyIconsAndTexts();
    void applyTabBackgrounds();
    void styleTabBars();

    // Clip import (MainWindowImport.cpp).
    // One import-list row for a manager index (the last added or restored),
    // before it is in the list.
    struct ImportRowSpec {
        int index = -1;
        QString fileName;
        QString filePath;
        int sourceType = 0;
        QString missingReason; // a restored record whose file is gone: why
    };
    // What the import asks of a path's disk: why it cannot be imported
    // (empty when it can), its type, whether it decodes, its canonical
    // name. Made on a look thread (touches nothing of the window's).
    struct ImportCheck {
        QString reason;
        int sourceType = 0;
        bool decodes = false;
        std::string canonicalPath;
    };
    static ImportCheck checkImportSource(const QString& path);
    static std::vector<std::optional<ImportCheck>> checkImportSources(const QStringList& paths);
    void importNextBatch();
    // `check` is nothing when the path's disk did not answer in time.
    void importOnePath(const QString& path, const std::optional<ImportCheck>& check, QList<ImportRowSpec>& stepRows);
    // Posts `step`, or, inside a slice of steps, runs it next in that slice.
    void postImportStep(void (MainWindow::*step)());
    // Runs steps back to back for up to one slice of time, then yields to the
    // event loop, so that painting and input are served between slices.
    void runImportStepSlice(void (MainWindow::*step)());
    void finishImport();
    void openLastAddedClip();
    void showImportSummary(bool canceled, int added, int duplicates, int failed, const QString& lastError,
                           const QStringList& notResponding);
    QString importProgressText() const;
    int importProgressValue() const;
    void layOutImportCaptions();
    bool hasVisibleExportDialog() const;
    bool shouldSwitchToImportTab() const;
    bool abandonRestoreForImport();

    // Restore of the saved clip list and the shared progress dialog (MainWindowRestore.cpp).
    void restoreNextBatch();
    // The row of a saved record; none when the manager has no such record.
    std::optional<ImportRowSpec> restoreRowSpec(int index);
    void finishRestore();
    void reopenSavedRow(int row);
    void scheduleRestoreProgressDialog();
    void checkRestoreProgressDialog(uint64_t generation);
    void showImportProgressDialog(const QString& title, const QString& text, int maximum, bool cancelable);
    void hideImportProgressDialog();
    void updateImportProgressDialog(int value, const QString& text);
    // Appends the rows of one step in one insertion, set up with the list's
    // signals held.
    void appendImportRows(const QList<ImportRowSpec>& rows);
    void setImportHeaderCount();
    bool progressDialogVisibleOfKind(ImportProgressKind kind) const;

    // Start-up option setters (MainWindowStartupSetters.cpp).
    void autoPlayStep();

    // Playback panel and output controls (MainWindowPlaybackPanel.cpp).
    void createEngineAndPreviewProcessor();
    void connectBadPixelControls();
    void commitBadPixelSettings();
    void prepareVideoArea();
    void createListController();
    void createRelayoutTimer();
    void setupMainSplitter();
    void setupExportSelectorLabels();
    void buildPlaybackControlPanel();
    void buildTransportButtons(QWidget* panel, QVBoxLayout* panelLayout);
    void movePreviewInfoIntoFrame();
    void fillChoiceControls();
    void setupExportSelectors();
    void setupOutputFraming();
    void setupAdjustmentRanges();
    void showSettingsRows();
    void buildPlaybackOptions();
    void buildPlaybackOptionsPanel();
    void buildSpeedNotice();
    void stepPlaybackMode();
    void filterSavedClipList();
    int dropUnsupportedSavedEntries();
    void initUI();

    // Speed-sampling notice (MainWindowSpeedNotice.cpp).
    // Docks the speed-sampling notice in the time bar's header while hidden and
    // floats it over the preview while shown.
    void placeSpeedSamplingNotice();

    // Shortcuts and list wiring (MainWindowWiring.cpp).
    QShortcut* addShortcut(const QKeySequence& key, bool autoRepeat);
    void onImportCurrentRowChanged(int row);
    void onQueueCurrentRowChanged(int row);
    void connectChromeButtons();
    void toggleAllImportRowsChecked();
    void connectListController();
    void initConnections();

    // The settings record and the controls (MainWindowSettingsRecord.cpp).
    void pushAdjustmentsToPreview();
    void applyUiParamsToControls(const UiParams& params);
    void applyAdjustmentsToControls(const UiParams& params);
    void applySqueezeRatioToControls(float factor);
    void applyOutputSizeToControls(int width, int height);
    UiParams settingsSnapshot() const;
    int currentPlaybackMode() const;
    double playbackSpeedFactor() const;
    void applyPlaybackSpeedToEngine();
    QString formatRangeLabel(int start, int current, int end, int total) const;
    static int displayFrameNumber(int frame) { return frame; }
    static double frameRateOfFpsIndex(int emsubFps);
    // The export-queue tab is shown: settings handlers then do nothing.
    bool queueTabCurrent() const;
    void syncTimeBarFrameRate();

    // Bad-pixel detection settings (MainWindowBadPixels.cpp).
    void loadBadPixelSettings();
    void saveBadPixelSettings();
    korvane::core::BadPixelCorrectionParams currentBadPixelParams() const;
    void pushBadPixelSettingsToPreview();
    void updateRawCorrectionStatus();
    void saveRawCorrectionSettings();

    // Queue list mirror (MainWindowQueueMirror.cpp).
    void connectQueueModel();
    void connectQueuePanel();
    void appendQueueRow(const ExportItem& item);
    void syncQueueSelectAll();
    static int queueRowAfterSingleRemoval(int removed, int current, int before, int after);
    int queueIndexOfItem(int row, const std::string& id) const;
    void exportQueuePanelSelection(const QList<int>& rows);
    void activateQueuePanelRow(int row);

    // Preview (MainWindowPreview.cpp).
    // Which context and window the preview processor's GL objects belong
    // to; the processor's deleter, so that they die with that context current.
    struct PreviewISPOwner {
        QPointer<QOpenGLContext> context;
        QPointer<QOpenGLWindow> window;
        bool bound = false;
        void release(korvane::core::RawISPProcessorGL* processor);
    };
    // What a pending attach retry was made for.
    struct PreviewAttachCapture {
        uint64_t generation = 0;
        std::weak_ptr<korvane::core::RawISPProcessorGL> processor;
        QPointer<korvane::app::ui::GLViewWindow> view;
        QPointer<QOpenGLContext> context;
        bool hadContext = false;
        int width = 0;
        int height = 0;
    };
    void createScopePanel();
    bool scopeDataWanted() const;
    void connectPreviewSignals();
    void storeViewTransform(const std::function<void(UiParams&)>& change);
    bool canReusePreviewIsp(const std::shared_ptr<korvane::core::RawISPProcessorGL>& current, QOpenGLContext* context,
                            bool ownerCurrent, int width, int height) const;
    void preparePreviewISP(int width, int height);
    void bindPreviewIspContext(QOpenGLContext* context);
    void onPreviewContextLost();
    void attachBufferPoolToView(int width, int height);
    void retryAttachBufferPool(const PreviewAttachCapture& capture);
    void releasePreviewISP();
    void loadIspShaderSources();
    void setupGLViewWindow();

    // Output framing (MainWindowOutputFraming.cpp).
    void updateResolutionComboLabels(bool keepSelection);
    void updateCustomSizeVisibility();
    void updateDesqueezeControls();
    void updatePreviewAspect();
    void populateResolutionCombo(bool keepSelection);
    void updateCustomSizeControls();
    std::pair<int, int> engineSourceSize() const;
    std::pair<int, int> frameSourceSize() const;
    bool desqueezeActive(int* direction, double* ratio) const;
    double targetFrameAspect() const;
    void updateOutputSizeHints();
    ExportSizeChoice exportSizeChoice() const;

    // Desqueeze ratios (MainWindowDesqueezeRatios.cpp).
    void loadCustomSqueezeFactors();
    void saveCustomSqueezeFactors();
    void populateCustomRatioCombo();
    static bool isPresetSqueezeRatio(const QString& text);
    QString currentSqueezeRatioText() const;
    QString ratioDisplayLabel(const QString& ratio) const;
    bool commitCustomRatio(const QString& text, bool showError);
    void removeCustomRatio(const QString& ratio, bool selectNeighbour);
    void applyAnamorphicFactorToActiveItem(float ratio);

    // Custom ratio popup (MainWindowRatioPopup.cpp).
    void closeTransientPopup();
    void showCustomRatioPopup();
    void deleteRatioFromPopup(korvane::app::ui::CustomRatioPopup* popup);
    void populateRatioList(QListWidget* list);

    // Export format selector (MainWindowExportFormat.cpp).
    void updateExportFormatSelector(bool keepSelection);
    void startEncoderProbePolling();
    void updateExportFormatHint();
    void updateExportSelectorState();
    bool intelIntegratedGpu() const;
    QString exportFormatItemTooltip(const ExportFormatInfo& row) const;
    int savedExportFormatId() const;
    void updateExportFormatControls();
    void pollEncoderProbe();

    // Window services (MainWindowServices.cpp).
    void storeViewTransformInQueueItem();
    void releasePlaybackForShutdown();
    void pushRawPostProcessorToEngine();
    QString diagnosticsOverlayText() const;
    std::function<std::shared_ptr<korvane::core::RawPostProcessor>()> exportRawPostProcessorProvider() const;
    std::function<korvane::core::BadPixelCorrectionParams()> exportBadPixelParamsProvider();

    // Activation and tab switching (MainWindowActivation.cpp).
    // Logs how long a tab-switch stage took, when KORVANE_TRACE_TAB_SWITCH
    // holds a non-zero integer.
    struct TabSwitchTrace {
        TabSwitchTrace(const char* stage, bool activeOnly);
        ~TabSwitchTrace();
        TabSwitchTrace(const TabSwitchTrace&) = delete;
        TabSwitchTrace& operator=(const TabSwitchTrace&) = delete;
        const char* stage;
        bool activeOnly;
        int scannedRows = 0;
        bool enabled = false;
        QElapsedTimer timer;
    };
    void clearVideoPlaceholder();
    void syncCurrentFileState();
    // The clip list reaches its file within about a second of a change of a
    // clip's stored state; a burst of changes (a slider drag) is one write,
    // made off the GUI thread.
    void scheduleFileListSave();
    void saveFileListAfterChange();
    void activateImportItem(QListWidgetItem* item, bool activeOnly);
    void activateQueueItem(QListWidgetItem* item, bool activeOnly);
    void pauseAndHideActiveClip();
    void leaveForImportTab();
    void leaveForQueueTab();
    void postDeferredActivation(QListWidget* list, int row, uint64_t generation);
    void runDeferredActivation(QListWidget* list, const QPersistentModelIndex& index, const QString& path,
                               uint64_t generation, int tab);
    void saveImportClipLeft(int previousRow, int targetRow);
    bool controlsShowRecord(const FileInstance* record) const;
    void showClipNotOpen();
    void showSettingsNotOpen(const UiParams& stored);
    void installImportDecoder(QListWidgetItem* item, int row, const FileInstance& record,
                              const std::shared_ptr<korvane::core::Decoder>& decoder, bool boundaryStart);
    // A clip opened off the GUI thread: its check and its decoder (the
    // clip list's cached one for record `recordIndex`, else a new one),
    // waited for a short while; none when the file system has not answered
    // by then (the item then shows that it is opening, and the clip is
    // opened once it answers, while its row is still the current one).
    std::optional<korvane::app::ui::ClipOpenResult> openClip(const QString& path, int recordIndex);
    // The record of the clip list whose path is `path` as it is spelt (the
    // file system is not asked); -1 for none.
    int recordIndexOf(const QString& path) const;
    void showClipOpening(QListWidget* list, QListWidgetItem* item, int row, const QString& path, bool boundaryStart);
    void onClipOpenAnswered(const QString& path);
    void completeImportActivation(QListWidget* list, QListWidgetItem* item, int row,
                                  const korvane::app::ui::ClipOpenResult& opened,
                                  const korvane::app::ui::ListViewportSnapshot& snapshot, bool boundaryStart);
    void completeQueueActivation(QListWidgetItem* item, int row, const ExportItem& entry,
                                 const korvane::app::ui::ClipOpenResult& opened,
                                 const korvane::app::ui::ListViewportSnapshot& snapshot);
    void setRowOpening(QListWidgetItem* item, int row, bool opening);
    // Another item is opened: neither the open under way nor the share
    // waited for is taken up when it answers.
    void dropPendingClipOpen();
    // The item waiting for its share no longer does; its row says so.
    void dropAwaitedShare();
    // The clip at `path` of `list` is opened once its open or its share
    // answers.
    bool isClipOpening(const QListWidget* list, const QString& path) const;
    void installQueueDecoder(QListWidgetItem* item, int row, const ExportItem& entry,
                             const std::shared_ptr<korvane::core::Decoder>& decoder);
    void takeHeaderOf(const std::shared_ptr<korvane::core::Decoder>& decoder);
    int clampRangeToClip();
    void unloadActiveItem();
    void finishFailedImportActivation(QListWidget* list, QListWidgetItem* item,
                                      const korvane::app::ui::ListViewportSnapshot& snapshot);
    void finishFailedQueueActivation(QListWidget* list, QListWidgetItem* item,
                                     const korvane::app::ui::ListViewportSnapshot& snapshot, const UiParams& stored);
    void finishFailedActivation(QListWidget* list, QListWidgetItem* item,
                                const korvane::app::ui::ListViewportSnapshot& snapshot);
    int savedBoundaryFrame(bool reverse) const;
    void releaseDecoderCacheFor(const QString& path);
    void resetPerfWarning();
    void refreshRawCorrectionState();

    // Transport and playback status (MainWindowTransport.cpp).
    void updateReverseButtonIcon();
    void cycleGlobalPlaybackMode();
    void syncPlaybackOptionsToActiveItem();
    void updatePlayPauseIcon();
    void applyPlayRangeToEngine(int frame);
    void publishMarkedRange();
    void startReversePlayback();
    bool deferPlayUntilPipelineReady();
    void takeUpPendingPlayRequest();
    bool isReverseChecked() const;
    void setContinuousRenderActive(bool isPlaying);
    void pausePlaybackIfPlaying(bool updateUi);
    void stopPlaybackIfPlaying();
    void moveToFrame(int frame);
    void handlePlaybackFailure(int code);
    QString activeItemName() const;
    bool handleEndWhilePaused(int endFrame);
    bool handleEndWhilePlaying(int presented);
    void updateLowSpeedWarning();
    void showPerfWarningDialog(double actual, double target);
    static double targetRateOfFpsIndex(int index);
    void updateFpsControlWidths();
    void setCurrentFrameUi(int frame);

    // Central refresh and info panel (MainWindowRefresh.cpp).
    // How much of the lists the central refresh checks against the disk.
    enum class FileScanPolicy : int { Full = 0, ActiveOnly = 1, Cached = 2 };
    void updateInfoPanelAndTitle();
    void updateClipsSelectedLabel();
    void updateExpandAllButton();
    void updateUI();
    void updateUIImpl(FileScanPolicy policy);
    void resetForEmptyList(QListWidget* list);
    void rescanRows(FileScanPolicy policy, TabSwitchTrace& trace);
    bool activeSourceValid(FileScanPolicy policy) const;
    void applyEnabledStates(bool ready, bool editable, int importChecked, int importCheckedValid, int queueChecked);
    void applyWorkflowCaptions(int importChecked, int importCheckedValid, int queueChecked, int queueCheckedValid);
    void applyWorkflowCursors();
    bool isSourceValid(const QString& path) const;
    void setWindowTitleBase(const QString& base);
    QString clipMetadataText(const QString& path) const;

    // Playback panel reactions (MainWindowPanelReactions.cpp).
    void onEngineFrameReady();
    void repaintForNewFrame();
    void onRawPostProcessDiagnostic(const std::string& text);
    void onMainSplitterMoved(int pos, int index);
    void onExportFormatChanged(int index);
    void syncExportResolutionEnabled(int formatIndex);
    void setupEvenSizeSpinBox(QSpinBox* box, const QString& hint);
    void onOutputSizeChanged();
    void onFitRuleChanged();
    void onSpeedInputRejected();
    void onSpeedEditingFinished();
    void onSpeedToggled(bool on);
    void onSpeedValueChanged(double value);
    void minimizeFromShortcut();
    void syncExportResolutionFromFrame();
    bool validateEvenSizeInput(QSpinBox* box) const;
    void onEvenSizeEditingFinished(QSpinBox* box, const QString& hint);

    // Placeholder, row marks, inline hint and queue modifiers (MainWindowFeedback.cpp).
    QString showFileNotFound(const QString& fileName) const;
    bool applyToActiveQueueItem(const std::function<void(ExportItem&)>& modifier);
    void showSettingsInputHint(QWidget* input, const QString& text, bool isError, int durationMs);
    void setInputState(QWidget* input, const QString& state);
    void hideInputHint(QWidget* anchor = nullptr);

    // Clip list and missing files (MainWindowClipList.cpp).
    void scheduleDeferredUiRefresh();
    void refreshImportSelectionState(QListWidget* list, QCheckBox* selectAll);
    void updateFileWatcher();
    void fitImportRowWidgets();
    QString activeItemPath(QListWidget** list = nullptr, int* row = nullptr) const;
    // Whether the list's rows are on screen: the queue list itself stays
    // hidden behind the queue panel, which shows its rows.
    bool isListShown(const QListWidget* list) const;
    void pollRowFileExistence();
    // The last answer of the availability checks for a path, asking for a
    // new one; none before the first answer (the row stays as it stands).
    std::optional<korvane::app::ui::ClipAvailability> clipAvailability(const QString& path);
    // The checked answer for a path, found on the spot (with a bound) when
    // the watcher says the file changed; nothing when its share did not
    // answer in time (a check is queued instead).
    std::optional<korvane::app::ui::ClipAvailability> checkClipNow(const QString& path);
    void onClipAvailabilityAnswered(const QString& path, bool changed);
    void applyClipAvailabilityAnswers();
    void checkActiveItemAvailability();
    void handleVanishedFile(const QString& path);
    bool deferWhileShareStalled(QListWidget* list, int row, const QString& path);
    // The share holding `path` has not answered a check for a while.
    bool clipShareStalled(const QString& path);
    void recoverMissingCurrentFile(QListWidget* list, bool isClipList, FileScanPolicy policy, int* scannedRows);
    void scanRowFile(QListWidget* list, int row, bool isClipList, bool fullScan);
    void postFileRecovery(bool isClipList, int row, const QString& path);
    void detachMissingActiveFile(const QString& path);
    void restoreDetachedFrame(const QString& path);
    void markPathMissingInLists(const QString& path);
    void markMissingRows();
    bool confirmClipRemoval(int count);
    // Whether the keyboard is in the clip or queue panel (its list, or a
    // footer button that took it on the click) as a dialog opens from there;
    // the list gets it back, and the window is activated again, when the
    // dialog has closed.
    bool keyboardInListPanel() const;
    void returnKeyboardToList();
    // Runs one of the window's dialogs (`run` opens it and returns its
    // result) and gives the keyboard back when it has closed: to the list
    // when the dialog opened from the list panel, else to the widget that
    // had it.
    int runKeepingKeyboard(const std::function<int()>& run);
    void removeImportRowsFromList(const QList<int>& descendingRows);
    void afterImportRowsRemoved(int nextRow);
    void relayoutQueueItemWidgets();
    void relayoutQueueItem(QListWidgetItem* item);
    static bool isRowPlayable(const QListWidgetItem* item);
    static int listRowWidth(const QListWidget* list);

    // Adjustment inputs (MainWindowAdjustments.cpp).
    void setupSettingsInputValidation();
    void validateSettingsInput(QAbstractSpinBox* input);
    void setupAdjustmentSpinBox(QAbstractSpinBox* box);
    void connectAdjustmentInput(QAbstractSpinBox* box);
    void adjustmentFollowUp(QSlider* slider, int position, const std::function<void(ExportItem&)>& modifier);
    void sliderMovedFollowUp(const std::function<void(ExportItem&)>& modifier);
    void finishAdjustmentEdit(const std::function<void(ExportItem&)>& modifier);
    int finishIntegerEdit(QSpinBox* box, QSlider* slider, const QString& hintFormat);
    void onAnamorphicDirectionChanged(int index);
    void onAnamorphicFactorSelected(int index);
    void reopenCustomRatioPopup(const QPointer<QComboBox>& combo, const QString& ratioText);
    void showInputRejectedHint(QAbstractSpinBox* input);
    QString rejectedKeyHint(QAbstractSpinBox* input) const;
    static QString settingsInputHintText(const QObject* input);
    QString validationMessage(QAbstractSpinBox* input, const QString& text, QString* state, bool* isError) const;
    bool isSettingsInput(const QObject* object) const;
    QAbstractSpinBox* settingsInputForWidget(QObject* object) const;
    static QLineEdit* spinBoxLineEdit(QObject* spinBox);
    static void setSpinBoxEditText(QAbstractSpinBox* spinBox, const QString& text);
    void setInputHovered(QWidget* input, bool hovered);
    void showSpeedSamplingNotice();
    static float exposureFromSlider(int position);
    static int exposureSliderPosition(float ev);

    // Event filter (MainWindowEventFilter.cpp).
    bool clearCheckedRowsOnEscape();
    // The Escape being handled was typed while a popup was open.
    bool escapeOfPopup = false;
    bool paintMetadataLabel();
    void followShowThemeAndSplitter(QObject* watched, QEvent* event);
    bool filterAdjustmentSlider(QSlider* slider, QEvent* event);
    bool wheelAdjustmentSlider(QSlider* slider, QEvent* event);
    bool filterSettingsInput(QObject* watched, QEvent* event);
    void releaseSettingsInputFocus(QObject* target);
    void moveFocusOffInput(QAbstractSpinBox* input, bool toControls);
    void commitSettingsInput(QAbstractSpinBox* input);
    QString sliderValueText(QAbstractSpinBox* input) const;
    bool repeatsCommittedEdit(QAbstractSpinBox* input) const;
    void clampPopupWidth(QObject* watched);
    void keepPopupInsideWindow(QWidget* popup);
    bool filterTransientPopupDrag(QObject* watched, QEvent* event);
    bool filterTooltip(QObject* watched, QEvent* event);
    bool filterFloatingPointer(QObject* watched, QEvent* event);
    bool filterViewerArea(QObject* watched, QEvent* event);
    QRect visibleGlobalRect(const QWidget* w) const;
    QRect popupBounds() const;

    // Time bar and List Loop (MainWindowTimeBar.cpp).
    bool stepListLoop(int direction);
    void restartSingleRow();
    void startPlaybackAfterStep();
    void refreshRangeLabel();

    // Window title (MainWindowTitle.cpp).
    void fitDisplayFonts(QComboBox* combo);
    void reserveComboTextWidth(QComboBox* combo);
    void updateWindowTitle();
    static QString appendReverseSuffix(const QString& title, const UiParams* options);

    // Window shell: frame and geometry (MainWindowFrame.cpp), window state and
    // close (MainWindowWindowState.cpp), adaptive layout
    // (MainWindowAdaptiveLayout.cpp), full view (MainWindowFullView.cpp),
    // theme (MainWindowTheme.cpp).
    void restoreWindowGeometry();
    void setupNativeFrame();
    void settleSettingsInputAfterLeave(QAbstractSpinBox* input);
    korvane::app::ui::platform::HitTestParams hitTestParams() const;
    void attachWindowLayer();
    void beginLiveResize();
    void makeResizeSnapshot();
    void endLiveResize();
    void finishLiveResizeStep();
    void connectScreenSignals();
    void scheduleLayoutRefresh();
    void saveSettingsOnClose();
    void stretchExportSectionLine();
    QSize minimumWindowPixels() const;
    void toggleMaximized();
    void toggleMaximizedWithoutWindowManager();
    // The window fills its screen as maximised, so that the title bar's
    // middle button restores it and the frame takes the maximised insets:
    // without a window manager only once the window took the screen itself
    // (a start maximised there keeps its normal frame).
    bool fillsScreenMaximized() const;
    void fitSplitterToScreen(bool force);
    void relayoutMainSplitter();
    void updateCentralMargins();
    void centerOnScreen();
    static QScreen* screenOf(QWidget* widget);
    static QSize minimumWindowSize(const QSize& preferred, const QRect& available);
    void fitWindowToScreen(const QRect& available);
    void applySplitterPaneLimits(QSplitter* splitter, const LayoutProfile& profile);
    void applyInitialRightPanelSplit();
    bool leftPaneSelectionModeActive() const;
    int selectionModeLeftWidth() const;
    int settingsPanelWidth() const;
    void fitRightPaneToSettings(LayoutProfile& profile) const;
    void keepSettingsPanelWhole();
    bool confirmExitWithQueuedItems();
    void closeExportDialogs();
    // Stops every export dialog's run in flight and waits for it (the
    // shutdown after the event loop ended).
    void stopExportsForShutdown();
    void setupRightPanelSplitter();
    static LayoutProfile layoutProfile(const QRect& available);
    static int clampSidePanelWidth(int total, int minimum, int maximum);
    static int splitterAvailableWidth(QSplitter* splitter);
    static int sumOfPositiveSizes(const QList<int>& sizes);
    static QList<int> computeMainSplitterSizes(QSplitter* splitter, const LayoutProfile& profile, bool reset);
    void applyLeftPanelRequirement();
    void arrangeImportActionRow(int paneWidth);
    QSplitter* mainSplitter() const;
    void setFullView(bool on);
    void enterFullView();
    void leaveFullView();
    void takeControlsOut();
    void putControlsBack();
    void showFloatingControls();
    void placeFloatingControls();
    // Where the floating controls go in a window of that size (window coordinates).
    static QRect floatingControlsRect(const QSize& window, int height);
    void autoHideFloatingControls();
    bool cursorOverFloatingControls() const;
    // The popup width rule of a settings combo.
    void applyComboPopupWidth(QComboBox* combo, int extraWidth, bool lockWidth, bool allowNarrower);
    void applyTheme();
    QMenuBar* setupTitleBar();
    void setupAppearanceMenu(QMenuBar* bar);
    void scheduleApplyTheme();
    void updateWindowEdgeLines();
    void updateWindowFrameAttributes();
    void updatePresetActionIcons();
    void roundMenuCorners(QMenu* menu);
    void chooseAppearance(const QString& mode);
    void applyThemePalettes(bool dark);
    void styleWindowSurfaces(bool dark);
    void styleThemeTabBars(bool dark);
    void styleThemeSeparators(bool dark);
    void styleThemeSectionLines(bool dark);
    void styleThemeSelectors(bool dark);
    void refreshThemedOverlays();
    void applyThemeToChildWindows(bool dark);
    void applyThemeIcons(bool dark);
    void showVideoPlaceholderMessage(const QString& text);
    // Shortens the placeholder's lines to the preview's width (on resizes).
    void fitVideoPlaceholder();

    // Export queue building and export launching (MainWindowExportQueue.cpp).
    enum class ExportLaunch { All, Selection, Now };
    void restoreLastDirectoriesAndSettings();
    bool collectRenderRecord(int row, std::vector<RenderTaskSettings>& records);
    // The size and frame count of the clips of `rows` not known yet, from
    // the clip opener, waited for a short while together; the names of those
    // whose files did not answer by then (MainWindowRenderSources.cpp).
    QStringList learnRenderSources(const QList<int>& rows);
    // A clip opened off the GUI thread, taken into its clip list record.
    void learnFromClipOpen(const QString& path, const korvane::app::ui::ClipOpenResult& opened);
    // Names the clips left out as not ready, over `over` (the dialog the
    // others go to, once it shows: under it the notice would be hidden),
    // else over the window.
    void showNotReadyClips(const QStringList& names, QWidget* over = nullptr);
    // The names, each once, the first few of them and how many more.
    static QString namedClips(const QStringList& names);
    // Whether each of `paths` is there: the availability checks' last
    // answer, else a check through the clip opener, waited for a short while
    // together; none for a path whose file system has not answered by then.
    // The menu's Fresh look checks again where its share answers.
    enum class SourceLook { LastAnswer, Fresh };
    std::vector<std::optional<korvane::app::ui::ClipAvailability>>
    sourceAvailabilities(const QStringList& paths, SourceLook look = SourceLook::LastAnswer);
    bool queueRenderRecords(const std::vector<RenderTaskSettings>& records, int action);
    void queueAddNextBatch();
    void finishQueueAdd();
    // The window shows the clip at `path` as opening: an open of its own is
    // under way, or its share does not answer (MainWindowRenderSources.cpp).
    bool isClipStillOpening(const QString& path);
    // The items of the queue's `rows` that can be exported; the names of
    // those still opening or whose files have not answered yet go to
    // `notReady`.
    std::vector<ExportItem> exportItemsFromQueueRows(const QList<int>& rows, QStringList& notReady);
    // Takes the items still opening out of `items`; their names.
    QStringList leaveOutOpeningItems(std::vector<ExportItem>& items);
    QList<int> chosenQueueRows() const;
    void launchExportDialog(ExportLaunch variant, const std::vector<ExportItem>& items,
                            const QStringList& notReady = {});
    void resetRawPostProcessor();
    bool isImportItemUsable(QListWidgetItem* item) const;
    // Runs a modal dialog of the clip workflow; tests replace the runner.
    int runModalDialog(QDialog& dialog);

    // Queue rows and removal (MainWindowQueueRows.cpp, MainWindowQueueRemoval.cpp).
    void setAllQueueRowsExpanded(bool expanded);
    void applyQueueOutputNameOverride(const QString& id, const QString& name);
    void refitQueueRow(QListWidgetItem* row, bool animate);
    int queueRowAfterRemoval(int current, int count, const QList<int>& rows) const;
    void handleQueueEmptied();
    void removeQueueRowsByDeleteButton(const QList<int>& rows);

    // Presets and apply to all (MainWindowPresets.cpp).
    void loadPresets();
    std::string defaultPresetName() const;
    void loadPresetIntoCurrentClip(const std::string& presetId);
    void applyPresetToCurrentClip(const korvane::app::PresetSettings& settings);
    void applyCurrentSettingsToAll();
    void logPresetWindowTrace(const QString& stage);
    bool presetLoadAllowed();

    // File prewarm (MainWindowPrewarm.cpp).
    struct PrewarmRequest {
        std::string path;
        int frame = 0;
        bool reverse = false;
        uint64_t serial = 0;
    };
    struct PrewarmCompleted {
        std::string path;
        int frame = -1;
        bool reverse = false;
        std::chrono::steady_clock::time_point completedAt{};
    };
    bool isFilePrewarmEnabled();
    void scheduleFilePrewarm(const std::string& path, int frame, bool reverse);
    bool startPrewarmThread();
    void prewarmWorker();
    int prewarmServe(const PrewarmRequest& request, int framesPerRequest, int& startFrame);
    bool prewarmPolicyOn();

    // Data members. Their order is their construction and destruction
    // order (the prewarm thread, owned objects and the preview processor
    // depend on it), so they stay in one section.

    // The form.
    MainWindowUI ui;

    // Look and window state.
    bool darkAppearance = false;
    QStyleHints* styleHints = nullptr;
    QString baseWindowTitle;
    QString ispFragmentPreference = QStringLiteral("3x3");
    double measuredFps = -1.0;
    bool continuousRenderEnabled = true;
    bool showFps = false;
    bool falseColorEnabled = false;
    double targetFps = -1.0;
    bool autoPlayArmed = false;
    CINEMADNG_HEADER currentHeader;
    int activeImportRow = -1;
    // File of the clip list record whose settings, range and rate the
    // controls and the window's members show: set when a clip is opened,
    // cleared when they show anything else. Only that record takes them.
    std::string controlsClipPath;
    int activeQueueIndex = -1;
    int startupFrame = -1;
    int startupServoMode = -1;
    int startupIso = -1;
    float currentSqueezeFactor = 1.0f;
    int pendingExportFormatId = -1;
    bool floatingControlsShown = true;
    int savedSplitterMinWidth = -1;
    bool importSelectionMode = false;
    bool fullView = false;
    bool splitterDragging = false;
    bool playing = false;
    uint64_t playbackGeneration = 0;
    bool applyingUiParams = false;
    // Mode of the playback-mode selector's last choice: 0 single, 1 list
    // loop, 2 loop clip.
    int playbackModeFallback = 0;
    bool clipReady = false;
    QStringList customSqueezeFactors;
    // Frame positions of the time bar and the transport state.
    int currentFrame = 0;
    int rangeStart = 0;
    int rangeEnd = 0;
    int clipFrameCount = 0;
    bool timeBarScrubbing = false;
    bool endOfRangeReached = false;
    QString lastExportDir;
    // Export-queue batches and removals run by the window.
    bool queueingActive = false;
    // Steps after the first of a queue add run in slices.
    bool queueAddSliced = false;
    std::vector<ExportItem> pendingQueueAdds;
    bool batchRemovalActive = false;
    bool queueDeleteActive = false;

    // Owned objects.
    std::unique_ptr<FileInstanceManager> fileManager;
    std::unique_ptr<korvane::app::PresetStore> presetStore;
    QFileSystemWatcher* fileWatcher = nullptr;
    QTimer* missingFilePollTimer = nullptr;
    korvane::app::ui::ClipAvailabilityChecker* availabilityChecker = nullptr;
    bool availabilityRefreshPending = false;
    // The item left unopened because its share did not answer, opened when
    // it does (while it is still the current row of that list).
    QString awaitingSharePath;
    QListWidget* awaitingShareList = nullptr;
    int awaitingShareRow = -1;
    korvane::app::ui::ClipOpener* clipOpener = nullptr;
    // The import row whose clip is being opened off the GUI thread, taken up
    // when the open answers while nothing else was opened meanwhile.
    struct PendingClipOpen {
        QString path;
        QListWidget* list = nullptr;
        int row = -1;
        bool boundaryStart = false;
    };
    PendingClipOpen pendingClipOpen;
    QTimer* fileListSaveTimer = nullptr;
    bool fileListSaveRunning = false;
    ExportQueueModel* exportQueueModel = nullptr;
    // The same model for dialogs that want a shared pointer; it never owns.
    std::shared_ptr<ExportQueueModel> exportQueueModelRef;
    QueuePanelWidget* queuePanel = nullptr;
    korvane::app::ui::ImportQueuePanelController* importQueueController = nullptr;
    CustomTitleBar* titleBar = nullptr;
    std::shared_ptr<korvane::core::PlayerEngine> engine;
    std::shared_ptr<korvane::core::RawISPProcessorGL> previewIsp;
    // The preview; made once, owned by its container.
    korvane::app::ui::GLViewWindow* glViewWindow = nullptr;
    korvane::app::ui::ScopeWidget* scopeWidget = nullptr;
    QWidget* glContainer = nullptr;
    QWidget* videoAspectMat = nullptr;
    QWidget* videoRightDivider = nullptr;
    // Read on the decode thread: the view drives its own repaints, and the
    // view the frame-ready reaction may ask for one.
    std::atomic<bool> continuousRenderActive{false};
    std::atomic<korvane::app::ui::GLViewWindow*> previewView{nullptr};
    // The repaints the frame-ready reaction asked for (GUI thread), counted
    // apart from the other calls posted to the window.
    int frameRepaintsRequested = 0;
    std::shared_ptr<PreviewISPOwner> previewIspOwner;
    std::weak_ptr<korvane::core::RawISPProcessorGL> boundPreviewIsp;
    QMetaObject::Connection previewContextConnection;
    int previewWidth = 0;
    int previewHeight = 0;
    bool videoPipelineReady = false;
    bool previewResetPending = false;
    std::shared_ptr<korvane::core::RawPostProcessor> rawPostProcessor;
    QTimer* playbackUiTimer = nullptr;
    QTimer* relayoutTimer = nullptr;
    TimeRangeBar* timeRangeBar = nullptr;
    // Playback panel under the preview.
    QWidget* timeRangeHeader = nullptr;
    QPushButton* reverseButton = nullptr;
    QPushButton* playbackModeButton = nullptr;
    QCheckBox* speedToggle = nullptr;
    QDoubleSpinBox* speedSpinBox = nullptr;
    QComboBox* playbackModeCombo = nullptr;
    korvane::app::ui::SpeedSamplingNotice* speedNotice = nullptr;
    QTimer* speedNoticeTimer = nullptr;
    bool speedNoticeFloating = false;
    QWidget* playbackControlPanel = nullptr;
    QWidget* playbackOptionsPanel = nullptr;
    QLabel* perfWarningLabel = nullptr;
    QFont exportSelectorFont;
    bool exportSelectorFontSet = false;
    std::shared_ptr<korvane::app::ui::FileDialogProvider> fileDialogs;

    // Widgets added to the form's panels.
    QToolButton* savePresetButton = nullptr;
    QToolButton* openPresetsButton = nullptr;
    QToolButton* resetSettingsButton = nullptr;
    QPushButton* clipSelectButton = nullptr;
    QPushButton* clipSelectAllButton = nullptr;
    QPushButton* clipDoneButton = nullptr;
    QLabel* importSelectionCountLabel = nullptr;
    QToolButton* queueExpandAllButton = nullptr;
    QLabel* currentClipLabel = nullptr;
    QHBoxLayout* importActionRow = nullptr;
    QPushButton* renderSelectedButton = nullptr;
    // Widths of the settings label column and of the export labels.
    int labelColumnWidth = 0;
    int exportLabelColumnWidth = 0;

    // Background file prewarm: one worker, the newest request only.
    std::thread prewarmThread;
    std::mutex prewarmMutex;
    std::condition_variable prewarmCondition;
    std::atomic<uint64_t> prewarmRequestSerial{0};
    bool prewarmStopRequested = false;
    bool prewarmPendingValid = false;
    PrewarmRequest prewarmPending;
    bool prewarmActiveValid = false;
    PrewarmRequest prewarmActive;
    PrewarmCompleted prewarmLast;
    // Starts the worker thread (tests make it fail); empty: std::thread.
    std::function<std::thread(std::function<void()>)> prewarmThreadStarter;
    // Set by tests in place of the once-per-process policy.
    std::optional<bool> prewarmPolicyOverride;

    // Import run and restore.
    QString lastImportDir;
    bool importInProgress = false;
    bool importCancelRequested = false;
    bool restoreInProgress = false;
    // A slice of import or restore steps runs; the step it runs next.
    bool importStepSliceActive = false;
    // Since the import last laid out and painted the clips tab.
    QElapsedTimer importShownTimer;
    void (MainWindow::*nextImportStep)() = nullptr;
    QStringList pendingImportPaths;
    int importNextIndex = 0;
    int importAddedCount = 0;
    int importDuplicateCount = 0;
    int importFailedCount = 0;
    int lastAddedIndex = -1;
    QString lastImportError;
    QStringList importNotResponding; // the names of the run's paths whose disk did not answer
    QString savedImportButtonText;
    QList<int> restoreRows;
    int restoreNextIndex = 0;
    int savedIndex = -1;
    bool restoreDialogScheduled = false;
    uint64_t restoreGeneration = 0;
    bool initialPopulationDone = false;
    QStringList pendingOsOpenPaths;
    bool importFromOs = false;
    QPointer<korvane::app::ui::BusyProgressDialog> progressDialog;
    ImportProgressKind progressDialogKind = ImportProgressKind::None;
    // The progress window came up while the keyboard was in the list panel:
    // it goes back there when the window closes.
    bool progressTookListKeyboard = false;

    // Export queue building, launching and presets
    int pendingQueueIndex = 0;
    std::function<int(QDialog&)> modalDialogRunner;
    // Clip list and missing files, settings inputs, event filter, time bar
    // and List Loop, window title and small services
    QHash<QString, bool> knownFileExistence;
    qint64 lastActiveFileCheckMs = 0;
    QString missingCurrentPath;
    QString pendingRecoveryPath;
    // The playhead of the active item when its file vanished, put back when
    // the file returns and the item is re-opened.
    QString detachedFramePath;
    int detachedFrame = -1;
    bool placeholderShown = false;
    QString placeholderMessage; // the whole placeholder text, before shortening
    bool deferredUiRefreshPending = false;
    bool uiRefreshActive = false;
    bool settingsCommitInProgress = false;
    bool startAtRangeBoundary = false;
    bool autoAdvanced = false;
    QPointer<QWidget> hoveredSettingsInput;
    // The input a commit just finished and the text it left, until the
    // next event-loop turn: the box's own editingFinished then repeats it.
    QPointer<QAbstractSpinBox> committedInput;
    QString committedText;
    QPointer<QWidget> transientPopup;
    QPoint transientPopupDragOffset;
    // Asks whether clips may be removed; empty: the window's message box.
    std::function<bool(const QString& title, const QString& message, const QString& confirmText)> removalConfirm;
    // Window shell: frame, geometry, layout, full view and theme.
    korvane::app::ui::platform::FramelessWindowLayer* windowLayer = nullptr;
    bool liveResizeActive = false;
    QLabel* resizeSnapshot = nullptr;
    QTimer* layoutRefreshTimer = nullptr;
    int layoutRefreshRuns = 0;
    QPointer<QScreen> layoutScreen;
    QRect layoutAvailableGeometry;
    QList<QMetaObject::Connection> screenConnections;
    QMetaObject::Connection windowScreenConnection;
    bool screenChangedConnected = false;
    bool layoutInitialised = false;
    bool firstShowDone = false;
    bool rightPanelSplitApplied = false;
    bool splitterUserSized = false;
    QSplitter* rightPanelSplitter = nullptr;
    // The normal frame of a window that fills its screen without a window
    // manager (MainWindowFrame.cpp); empty otherwise.
    std::optional<QRect> normalFrameWhileFilled;
    QByteArray fullViewSavedGeometry;
    bool fullViewWasMaximized = false;
    QTimer* floatingHideTimer = nullptr;
    QPointF lastCursorPos;
    QPointer<QWidget> controlsHomeParent;
    int controlsHomeIndex = -1;
    bool applyingTheme = false;
    bool themeRefreshPending = false;
    int themePassCount = 0;
    QFrame* edgeLines[4] = {nullptr, nullptr, nullptr, nullptr};
    QActionGroup* appearanceGroup = nullptr;
    // Asked before closing with queued items; unset shows the confirmation box.
    std::function<bool()> exitConfirmation;
    // Output framing, ratio popup, export format selector and window services.
    QTimer* encoderProbeTimer = nullptr;
    // Tests answer the Intel-GPU question: -1 asks the preview, 0 no, 1 yes.
    int intelGpuOverride = -1;
    // Activation and tab switching.
    uint64_t tabSwitchGeneration = 0;
    int currentIso = 0;

    // Transport and playback status.
    bool pausedFrameHold = false;
    int pausedFrame = 0;
    // A play press made while the open clip's video pipeline was not yet up,
    // kept for the activation (playbackGeneration) it was made in.
    bool playRequestPending = false;
    uint64_t playRequestGeneration = 0;
    // When the running streak of slow status updates began; empty without one.
    std::optional<std::chrono::steady_clock::time_point> lowSpeedSince;
    // The clock of that streak; tests set their own.
    std::function<std::chrono::steady_clock::time_point()> statusClock = [] {
        return std::chrono::steady_clock::now();
    };
    bool perfWarningShown = false;
    QPointer<korvane::app::ui::ConfirmDialog> perfWarningDialog;

    // Central refresh.
    bool uiRefreshLight = false;
    bool uiRefreshDeferred = false;

    // Start-up option setters.
    int autoPlayAttemptsLeft = 0;

    // Inline hint under the settings inputs.
    QPointer<QLabel> inputHintLabel;
    QPointer<QTimer> inputHintTimer;
    QPointer<QWidget> inputHintAnchor;
};
