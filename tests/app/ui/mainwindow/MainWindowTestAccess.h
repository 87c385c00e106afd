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

#include <memory>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>

#include "app/export/model/ExportQueueModel.h"
#include "app/files/FileInstanceDirs.h"
#include "app/files/FileInstanceManager.h"
#include "app/ui/view/GLViewWindow.h"
#include "core/isp/RawISPProcessorGL.h"
#include "core/playback/PlayerEngine.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/mainwindow/MainWindow.h"
#include "app/ui/widgets/BusyProgressDialog.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/SpeedSamplingNotice.h"
#include "app/ui/widgets/Toast.h"
#include "support/KrvcClipWriter.h"

struct MainWindowTestAccess {
    static MainWindowUI& ui(MainWindow& w) { return w.ui; }
    static FileInstanceManager* files(MainWindow& w) { return w.fileManager.get(); }
    static QTimer* pollTimer(MainWindow& w) { return w.missingFilePollTimer; }
    static QWidget* queuePanel(MainWindow& w) { return w.queuePanel; }
    static bool continuousRender(MainWindow& w) { return w.continuousRenderEnabled; }
    static bool darkAppearance(MainWindow& w) { return w.darkAppearance; }
    static bool importInProgress(MainWindow& w) { return w.importInProgress; }
    static bool restoreInProgress(MainWindow& w) { return w.restoreInProgress; }
    static bool initialPopulationDone(MainWindow& w) { return w.initialPopulationDone; }
    static const QStringList& pendingOsOpenPaths(MainWindow& w) { return w.pendingOsOpenPaths; }
    static korvane::app::ui::BusyProgressDialog* progressDialog(MainWindow& w) { return w.progressDialog; }
    static int progressKind(MainWindow& w) { return static_cast<int>(w.progressDialogKind); }
    static void importStep(MainWindow& w) { w.importNextBatch(); }
    static void restoreStep(MainWindow& w) { w.restoreNextBatch(); }
    static void cancel(MainWindow& w) { w.cancelImport(); }
    static void about(MainWindow& w) { w.handleAboutAction(false); }
    static QWidget* speedNotice(MainWindow& w) { return w.speedNotice; }
    static QWidget* timeRangeHeader(MainWindow& w) { return w.timeRangeHeader; }
    static void placeSpeedNotice(MainWindow& w) { w.placeSpeedSamplingNotice(); }
    static void setController(MainWindow& w, korvane::app::ui::ImportQueuePanelController* c)
    {
        w.importQueueController = c;
    }

    // Settings record, bad pixels and the playback panel.
    static void applyParams(MainWindow& w, const UiParams& p) { w.applyUiParamsToControls(p); }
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
    static bool ownerBound(MainWindow& w) { return w.previewIspOwner && w.previewIspOwner->bound; }

    // Activation, transport, refresh, setters and panel reactions.
    static bool clipReady(MainWindow& w) { return w.clipReady; }
    static bool playing(MainWindow& w) { return w.playing; }
    static int currentFrame(MainWindow& w) { return w.currentFrame; }
    static int rangeStart(MainWindow& w) { return w.rangeStart; }
    static int rangeEnd(MainWindow& w) { return w.rangeEnd; }
    static int clipFrameCount(MainWindow& w) { return w.clipFrameCount; }
    static void setFrames(MainWindow& w, int current, int start, int end, int count)
    {
        w.currentFrame = current;
        w.rangeStart = start;
        w.rangeEnd = end;
        w.clipFrameCount = count;
    }
    static bool endOfRangeReached(MainWindow& w) { return w.endOfRangeReached; }
    static int activeImportRow(MainWindow& w) { return w.activeImportRow; }
    static bool placeholderShown(MainWindow& w) { return w.placeholderShown; }
    static QString baseWindowTitle(MainWindow& w) { return w.baseWindowTitle; }
    static CINEMADNG_HEADER& header(MainWindow& w) { return w.currentHeader; }
    static void setCurrentIso(MainWindow& w, int iso) { w.currentIso = iso; }
    static void setClipReady(MainWindow& w, bool ready) { w.clipReady = ready; }
    static void setMeasuredFps(MainWindow& w, double fps) { w.measuredFps = fps; }
    static void statusTick(MainWindow& w) { w.on_playbackUIUpdate(); }
    static QTimer* statusTimer(MainWindow& w) { return w.playbackUiTimer; }
    static QLabel* perfWarningLabel(MainWindow& w) { return w.perfWarningLabel; }
    static QWidget* perfWarningDialog(MainWindow& w) { return w.perfWarningDialog.data(); }
    static void playPause(MainWindow& w) { w.on_pushButton_playpause_clicked(); }
    static void markIn(MainWindow& w) { w.on_pushButton_is1_clicked(); }
    static void markOut(MainWindow& w) { w.on_pushButton_is2_clicked(); }
    static void back(MainWindow& w) { w.on_pushButton_back1_clicked(); }
    static void forward(MainWindow& w) { w.on_pushButton_forward1_clicked(); }
    static void refresh(MainWindow& w) { w.updateUI(); }
    static void refreshActiveOnly(MainWindow& w) { w.updateUIImpl(MainWindow::FileScanPolicy::ActiveOnly); }
    static void infoPanel(MainWindow& w) { w.updateInfoPanelAndTitle(); }
    static void activateQueuePanelRow(MainWindow& w, int row) { w.activateQueuePanelRow(row); }
    static void frameReady(MainWindow& w) { w.onEngineFrameReady(); }
    static void setContinuousRenderActive(MainWindow& w, bool on) { w.continuousRenderActive.store(on); }
    static QString ispFragment(MainWindow& w) { return w.ispFragmentPreference; }
    static int startupServo(MainWindow& w) { return w.startupServoMode; }
    static int startupIso(MainWindow& w) { return w.startupIso; }
    static bool autoPlayArmed(MainWindow& w) { return w.autoPlayArmed; }
    static QLabel* inputHint(MainWindow& w) { return w.inputHintLabel.data(); }
    static QTimer* inputHintTimer(MainWindow& w) { return w.inputHintTimer.data(); }
    static void speedRejected(MainWindow& w) { w.onSpeedInputRejected(); }
    static void setDark(MainWindow& w, bool dark) { w.darkAppearance = dark; }
};

namespace mwtest {

// A scripted answer to the import button's file dialog.
class ScriptedFileDialogs : public korvane::app::ui::FileDialogProvider {
public:
    QStringList answer;
    QString askedCaption;
    QString askedFolder;
    QString askedFilter;
    int calls = 0;

    QStringList getOpenFileNames(QWidget*, const QString& caption, const QString& folder,
                                 const QString& filter) override
    {
        ++calls;
        askedCaption = caption;
        askedFolder = folder;
        askedFilter = filter;
        return answer;
    }
    QString getExistingDirectory(QWidget*, const QString&, const QString&, QFileDialog::Options) override
    {
        ++calls;
        return QString();
    }
};

// A valid 64 x 32 clip of `frames` frames.
inline QString writeClip(const QDir& dir, const QString& name, int frames = 2)
{
    korvane::test::KrvcClipWriter writer(64, 32);
    std::vector<korvane::test::KrvcFrame> list;
    for (int i = 0; i < frames; ++i)
        list.push_back(writer.randomFrame(static_cast<uint32_t>(i + 1)));
    const QString path = dir.filePath(name);
    EXPECT_TRUE(writer.writeClip(path.toStdString(), list)) << path.toStdString();
    return path;
}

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
    return QTest::qWaitFor(
        [&] { return !MainWindowTestAccess::importInProgress(w) && !MainWindowTestAccess::restoreInProgress(w); },
        timeoutMs);
}

inline QString toastText()
{
    korvane::app::ui::Toast* toast = korvane::app::ui::Toast::current();
    return toast ? toast->textLabel()->text() : QString();
}

// Until the preview has set up the engine's video pipeline, play is ignored.
inline bool waitUntilPlayable(MainWindow& w, int timeoutMs = 5000)
{
    return QTest::qWaitFor(
        [&] {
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
    auto window = std::make_unique<MainWindow>();
    EXPECT_TRUE(QTest::qWaitFor([&] { return MainWindowTestAccess::initialPopulationDone(*window); }, 2000));
    FileInstanceManager* files = MainWindowTestAccess::files(*window);
    EXPECT_NE(files, nullptr);
    while (files && files->fileCount() > 0)
        files->removeFile(0);
    return window;
}

} // namespace mwtest
