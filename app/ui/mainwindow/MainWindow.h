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
// output controls (MainWindowPlaybackPanel.cpp), shortcuts and list wiring
// (MainWindowWiring.cpp), the settings record (MainWindowSettingsRecord.cpp),
// bad-pixel settings (MainWindowBadPixels.cpp), the queue list mirror
// (MainWindowQueueMirror.cpp), the preview (MainWindowPreview.cpp) and the
// duties other groups fill in later (MainWindowStandIns.cpp).

#include <QElapsedTimer>
#include <QFont>
#include <QPersistentModelIndex>
#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/export/model/ExportItem.h"
#include "app/files/FileUiParams.h"
#include "app/ui/mainwindow/FileDialogProvider.h"
#include "app/ui/lists/ListViewport.h"
#include "app/ui/mainwindow/MainWindowUI.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "core/correction/BadPixelCorrectionParams.h"
#include "core/decode/CinemaDngHeader.h"

class CustomTitleBar;
struct FileInstance;
class ExportQueueModel;
class FileInstanceManager;
class QCheckBox;
class QComboBox;
class QAbstractSpinBox;
class QDoubleSpinBox;
class QKeySequence;
class QListWidget;
class QOpenGLContext;
class QOpenGLWindow;
class QShortcut;
class QSpinBox;
class QVBoxLayout;
class QDragEnterEvent;
class QDropEvent;
class QFileInfo;
class QFileSystemWatcher;
class QHBoxLayout;
class QLabel;
class QListWidgetItem;
class QMenuBar;
class QPushButton;
class QStyleHints;
class QTimer;
class QToolButton;
class QueuePanelWidget;
class TimeRangeBar;

namespace korvane::core {
class Decoder;
class PlayerEngine;
class RawISPProcessorGL;
class RawPostProcessor;
} // namespace korvane::core

namespace korvane::app {
class PresetStore;
}

namespace korvane::app::ui {
class BusyProgressDialog;
class GLViewWindow;
class ScopeWidget;
class ImportQueuePanelController;
class SpeedSamplingNotice;
} // namespace korvane::app::ui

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

    // Importable source type; the reason a path cannot be imported (empty
    // when it can); whether a reason means the source is missing.
    bool isSupportedImportSource(const QFileInfo& info) const;
    static bool isDngInputEnabled() { return false; }
    static QString sourceValidationReason(const QString& path);
    static bool isMissingSourceReason(const QString& reason);
    static QString importTimeText(int64_t importedAt, int sourceImportIndex);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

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
    void addToQueueViaRenderSettings();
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

private:
    // Construction steps.
    void buildPalette();
    void createFileManager();
    void createFileWatching();
    void createMenus(QMenuBar* bar);
    void createQueuePanel();
    void connectQueueModel();

    // Panel chrome (MainWindowChrome.cpp).
    void buildSettingsTabHeader();
    void applyPanelChrome();
    void applyLayoutSpacing();
    void styleSectionHeaders();
    void styleSmallRowLabels();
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
    // The popup width rule of a settings combo.
    void applyComboPopupWidth(QComboBox* combo, int extraWidth, bool lockWidth, bool allowNarrower);

    // Import (MainWindowImport.cpp).
    void importNextBatch();
    void importOnePath(const QString& path, bool& addedRow);
    void finishImport();
    void openLastAddedClip();
    void showImportSummary(bool canceled, int added, int duplicates, int failed, const QString& lastError);
    QString importProgressText() const;
    int importProgressValue() const;
    bool hasVisibleExportDialog() const;
    bool shouldSwitchToImportTab() const;
    bool abandonRestoreForImport();

    // Restore and the shared progress dialog (MainWindowRestore.cpp).
    void restoreNextBatch();
    void restoreEntry(int index);
    void finishRestore();
    void reopenSavedRow(int row);
    void scheduleRestoreProgressDialog();
    void checkRestoreProgressDialog(uint64_t generation);
    void showImportProgressDialog(const QString& title, const QString& text, int maximum, bool cancelable);
    void hideImportProgressDialog();
    void updateImportProgressDialog(int value, const QString& text);
    // One import-list row for a manager index (the last added or restored).
    QListWidgetItem* appendImportRow(int index, const QString& fileName, const QString& filePath, int sourceType);
    void setImportHeaderCount();
    bool progressDialogVisibleOfKind(ImportProgressKind kind) const;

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
    // Docks the speed-sampling notice in the time bar's header while hidden and
    // floats it over the preview while shown.
    void placeSpeedSamplingNotice();
    void stepPlaybackMode();
    void filterSavedClipList();
    int dropUnsupportedSavedEntries();

    // Wiring (MainWindowWiring.cpp).
    QShortcut* addShortcut(const QKeySequence& key, bool autoRepeat);
    void onImportCurrentRowChanged(int row);
    void onQueueCurrentRowChanged(int row);
    void connectChromeButtons();
    void toggleAllImportRowsChecked();
    void connectListController();

    // Queue mirror (MainWindowQueueMirror.cpp).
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
    void pushAdjustmentsToPreview();

    // The settings record and the controls (MainWindowSettingsRecord.cpp).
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

    // Bad-pixel detection settings (MainWindowBadPixels.cpp).
    void loadBadPixelSettings();
    void saveBadPixelSettings();
    korvane::core::BadPixelCorrectionParams currentBadPixelParams() const;
    void pushBadPixelSettingsToPreview();
    void updateRawCorrectionStatus();
    void saveRawCorrectionSettings();

    // Duties filled in by other groups (MainWindowStandIns.cpp).
    void loadCustomSqueezeFactors();
    void saveCustomSqueezeFactors();
    void populateCustomRatioCombo();
    static bool isPresetSqueezeRatio(const QString& text);
    QString currentSqueezeRatioText() const;
    void updateResolutionComboLabels(bool keepSelection);
    void updateCustomSizeVisibility();
    void updateDesqueezeControls();
    void syncTimeBarFrameRate();
    void updateReverseButtonIcon();
    void onEngineFrameReady();
    void onRawPostProcessDiagnostic(const std::string& text);
    void updatePreviewAspect();
    void applyTheme();
    void fitSplitterToScreen(bool force);
    void onMainSplitterMoved(int pos, int index);
    void updateExportFormatSelector(bool keepSelection);
    void startEncoderProbePolling();
    void onExportFormatChanged(int index);
    void syncExportResolutionEnabled(int formatIndex);
    void updateExportFormatHint();
    void populateResolutionCombo(bool keepSelection);
    void updateExportSelectorState();
    void fitDisplayFonts(QComboBox* combo);
    void setupEvenSizeSpinBox(QSpinBox* box, const QString& hint);
    void updateCustomSizeControls();
    void onOutputSizeChanged();
    void onFitRuleChanged();
    void setupSettingsInputValidation();
    void validateSettingsInput(QAbstractSpinBox* input);
    void onSpeedInputRejected();
    void onSpeedEditingFinished();
    void onSpeedToggled(bool on);
    void onSpeedValueChanged(double value);
    void cycleGlobalPlaybackMode();
    void syncPlaybackOptionsToActiveItem();
    void minimizeFromShortcut();
    void setFullView(bool on);
    bool clearCheckedRowsOnEscape();
    void updateInfoPanelAndTitle();
    void scheduleDeferredUiRefresh();
    void setAllQueueRowsExpanded(bool expanded);
    void updateClipsSelectedLabel();
    void relayoutMainSplitter();
    QString appendReverseSuffix(const QString& name) const;
    void applyQueueOutputNameOverride(const QString& id, const QString& name);
    void refitQueueRow(QListWidgetItem* row, bool animate);
    void updateExpandAllButton();
    int queueRowAfterRemoval(int current, int count, const QList<int>& rows) const;
    void handleQueueEmptied();
    void refreshImportSelectionState(QListWidget* list, QCheckBox* selectAll);
    void clearVideoPlaceholder();
    void setupRightPanelSplitter();
    void updateWindowTitle();
    void storeViewTransformInQueueItem();
    void restoreWindowGeometry();
    QMenuBar* setupTitleBar();
    void setupAppearanceMenu(QMenuBar* bar);
    void setupNativeFrame();
    void loadPresets();
    void initUI();
    void initConnections();
    bool isFilePrewarmEnabled();
    void restoreLastDirectoriesAndSettings();
    void updateUI();
    void updateFileWatcher();
    void updatePlayPauseIcon();
    void setupGLViewWindow();
    void fitImportRowWidgets();
    void closeTransientPopup();
    void stopPrewarmThread();
    void releasePlaybackForShutdown();
    void syncCurrentFileState();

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
    void activateImportItem(QListWidgetItem* item, bool activeOnly);
    void activateQueueItem(QListWidgetItem* item, bool activeOnly);
    void leaveForImportTab();
    void leaveForQueueTab();
    void postDeferredActivation(QListWidget* list, int row, uint64_t generation);
    void runDeferredActivation(QListWidget* list, const QPersistentModelIndex& index, const QString& path,
                               uint64_t generation, int tab);
    void saveImportClipLeft(int previousRow, int targetRow);
    void installImportDecoder(QListWidgetItem* item, int row, const FileInstance& record,
                              const std::shared_ptr<korvane::core::Decoder>& decoder, bool boundaryStart);
    void installQueueDecoder(QListWidgetItem* item, int row, const ExportItem& entry,
                             const std::shared_ptr<korvane::core::Decoder>& decoder);
    std::shared_ptr<korvane::core::Decoder> openQueueDecoder(const QString& path);
    void takeHeaderOf(const std::shared_ptr<korvane::core::Decoder>& decoder);
    int clampRangeToClip();
    void unloadActiveItem();
    void finishFailedImportActivation(QListWidget* list, QListWidgetItem* item,
                                      const korvane::app::ui::ListViewportSnapshot& snapshot);
    void finishFailedActivation(QListWidget* list, QListWidgetItem* item,
                                const korvane::app::ui::ListViewportSnapshot& snapshot);
    int savedBoundaryFrame(bool reverse) const;
    void releaseDecoderCacheFor(const QString& path);
    void resetPerfWarning();
    void refreshRawCorrectionState();

    // Transport and playback status (MainWindowTransport.cpp).
    void applyPlayRangeToEngine(int frame);
    void startReversePlayback();
    bool isReverseChecked() const;
    void setContinuousRenderActive(bool isPlaying);
    void pausePlaybackIfPlaying(bool updateUi);
    void stopPlaybackForFrameMove();
    void moveToFrame(int frame);
    void handlePlaybackFailure(int code);
    QString activeItemPath() const;
    QString activeItemName() const;
    bool handleEndWhilePaused(int endFrame);
    bool handleEndWhilePlaying(int presented);
    void updateLowSpeedWarning();
    void showPerfWarningDialog(double actual, double target);
    static double targetRateOfFpsIndex(int index);
    void updateFpsControlWidths();
    void setCurrentFrameUi(int frame);

    // Central refresh and info panel (MainWindowRefresh.cpp).
    enum class FileScanPolicy : int { Full = 0, ActiveOnly = 1, Cached = 2 };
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

    // Start-up option setters (MainWindowStartupSetters.cpp).
    void autoPlayStep();

    // Playback panel reactions (MainWindowPanelReactions.cpp).
    void syncExportResolutionFromFrame();
    bool validateEvenSizeInput(QSpinBox* box) const;
    void onEvenSizeEditingFinished(QSpinBox* box, const QString& hint);

    // Placeholder, row marks, inline hint and queue modifiers
    // (MainWindowFeedback.cpp).
    void showVideoPlaceholderMessage(const QString& text);
    QString showFileNotFound(const QString& fileName) const;
    bool applyToActiveQueueItem(const std::function<void(ExportItem&)>& modifier);
    void showSettingsInputHint(QWidget* input, const QString& text, bool isError, int durationMs);
    void setInputState(QWidget* input, const QString& state);
    void hideInputHint(QWidget* anchor = nullptr);

    // Clip list, time bar and adjustment inputs (stand-ins).
    void pollRowFileExistence();
    void markMissingRows();
    void recoverMissingCurrentFile(QListWidget* list, bool isClipList, FileScanPolicy policy,
                                   TabSwitchTrace* trace);
    void relayoutQueueItemWidgets();
    bool stepListLoop(int step);
    void showSpeedSamplingNotice();

    // Window shell (stand-ins).
    void applyLeftPanelRequirement();

    // File prewarm (stand-in).
    void scheduleFilePrewarm(const QString& path, int frame, bool reverse);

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
    std::vector<ExportItem> pendingQueueAdds;
    bool batchRemovalActive = false;
    bool queueDeleteActive = false;

    // Owned objects.
    std::unique_ptr<FileInstanceManager> fileManager;
    std::unique_ptr<korvane::app::PresetStore> presetStore;
    QFileSystemWatcher* fileWatcher = nullptr;
    QTimer* missingFilePollTimer = nullptr;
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

    // Background file prewarm; the worker is started by the clip workflow.
    std::thread prewarmThread;
    std::mutex prewarmMutex;
    std::condition_variable prewarmCondition;
    std::atomic<uint64_t> prewarmGeneration{0};
    bool prewarmStop = false;
    bool prewarmRequestPending = false;
    std::string prewarmPath;
    std::string prewarmSourceType;
    std::string prewarmReason;
    int prewarmLastCompletedFrame = -1;

    // Import run and restore.
    QString lastImportDir;
    bool importInProgress = false;
    bool importCancelRequested = false;
    bool restoreInProgress = false;
    QStringList pendingImportPaths;
    int importNextIndex = 0;
    int importAddedCount = 0;
    int importDuplicateCount = 0;
    int importFailedCount = 0;
    int lastAddedIndex = -1;
    QString lastImportError;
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

    // Activation and tab switching.
    uint64_t tabSwitchGeneration = 0;
    bool startAtRangeBoundary = false;
    QString missingCurrentPath;
    QString pendingRecoveryPath;
    int currentIso = 0;
    bool placeholderShown = false;

    // Transport and playback status.
    bool pausedFrameHold = false;
    int pausedFrame = 0;
    int lowSpeedTickCount = 0;
    bool perfWarningShown = false;
    QPointer<korvane::app::ui::ConfirmDialog> perfWarningDialog;

    // Central refresh.
    bool uiRefreshActive = false;
    bool uiRefreshLight = false;
    bool uiRefreshDeferred = false;
    // Set while the clip list's posted light refresh waits.
    bool deferredUiRefreshPending = false;

    // Start-up option setters.
    int autoPlayAttemptsLeft = 0;

    // Playback panel reactions: the user dragged the main splitter.
    bool splitterUserSized = false;

    // Inline hint under the settings inputs.
    QPointer<QLabel> inputHintLabel;
    QPointer<QTimer> inputHintTimer;
    QPointer<QWidget> inputHintAnchor;
};
