// Construction and teardown of the main window.
#include "app/ui/mainwindow/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QDesktopServices>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QKeySequence>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QShortcut>
#include <QStyleHints>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <new>
#include <stdexcept>

#include "app/export/model/ExportQueueModel.h"
#include "app/files/FileInstanceDirs.h"
#include "app/files/FileInstanceManager.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/presets/PresetStore.h"
#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/ColorScheme.h"
#include "app/ui/widgets/BusyProgressDialog.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "common/Environment.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "core/correction/RawPostProcessor.h"
#include "core/isp/RawISPProcessorGL.h"
#include "core/playback/PlayerEngine.h"

namespace {

// Milliseconds, as QTimer takes them: pollMissingFiles runs about every two seconds, beside the
// signals of the file watcher.
constexpr int kMissingFilePollMs = 2000;
const char* const kSupportPageUrl = "https://www.korvane.com/support";

// Unset: on. Set: on exactly when its integer value is not 0 (text that is
// not a number counts as 0).
bool continuousRenderFromEnvironment()
{
    // Tested apart from the value because unset means on: "1" and "-1" turn it on, "0" and "off"
    // turn it off, and no variable at all returns here.
    if (!korvane::app::envIsSet("KORVANE_CONTINUOUS_RENDER"))
        return true;
    return korvane::app::envIntValue("KORVANE_CONTINUOUS_RENDER") != 0;
}

} // namespace

// The order matters. The palette needs darkAppearance, and everything that touches `ui` has to
// follow setupUi. The menu bar gets its menus before its width is fixed, and the queue model
// exists before the panel that shows it.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), fileDialogs(std::make_shared<korvane::app::ui::FileDialogProvider>())
{
    darkAppearance = korvane::app::ui::theme::isDarkAppearance();
    styleHints = QGuiApplication::styleHints();
    buildPalette();
    ui.setupUi(this);
    buildSettingsTabHeader();
    // Installed on the application, so eventFilter sees the events of other objects in the GUI
    // thread too, from here on and while the rest of the window is still being built. The form's
    // pointers are set by now, but members made further down are still null.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    // Without this policy the list does not emit customContextMenuRequested, and the connection
    // below would stay silent.
    ui.listWidget_import->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui.listWidget_import, &QWidget::customContextMenuRequested, this,
            &MainWindow::showImportItemContextMenu);
    applyPanelChrome();
    restoreWindowGeometry();
    continuousRenderEnabled = continuousRenderFromEnvironment();

    QMenuBar* bar = setupTitleBar();
    setupAppearanceMenu(bar);
    createMenus(bar);
    // Qt 6.4 has no colour-scheme signal: the scheme layer reports changes.
    if (auto* source = korvane::app::ui::theme::colorSchemeSource()) {
        connect(source, &korvane::app::ui::theme::ColorSchemeSource::colorSchemeChanged, this,
                [this](korvane::app::ui::theme::ColorScheme scheme) {
                    // The slot takes a plain int, so the enum is converted here.
                    handleColorSchemeChanged(static_cast<int>(scheme));
                });
    }

    createFileManager();
    createFileWatching();
    loadPresets();
    initUI();
    initConnections();
    (void)isFilePrewarmEnabled();
    restoreLastDirectoriesAndSettings();
    updateUI();
    setAcceptDrops(true);
    setupNativeFrame();

    // Assigned only now: code reached from initUI, initConnections or the first updateUI cannot
    // rely on the model or on the queue panel.
    exportQueueModel = new ExportQueueModel(this);
    // The window deletes the model as its QObject child, so the deleter does nothing; a default
    // one would delete it a second time. Holding a copy does not keep the model alive.
    exportQueueModelRef = std::shared_ptr<ExportQueueModel>(exportQueueModel, [](ExportQueueModel*) {});
    createQueuePanel();
    connectQueueModel();
    connectQueuePanel();
    connectChromeButtons();

    baseWindowTitle = windowTitle().isEmpty() ? QStringLiteral("KORVANE Ruro") : windowTitle();
    auto* closeShortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
    // Fires only while this window is the active one. It goes through close(), so closeEvent still
    // gets its say, as with any other way of closing.
    closeShortcut->setContext(Qt::WindowShortcut);
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);
}

MainWindow::~MainWindow()
{
    // A termination signal ends the event loop without a close: an export
    // still running is stopped here while the window is whole, so that what
    // its unfinished item made is removed before the process ends.
    stopExportsForShutdown();
    // Removed before the members go, since a later event would otherwise run eventFilter on a
    // window half taken down. The application object itself may already be gone, hence the test.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    closeTransientPopup();
    // The worker is joined before playback and the file manager are released, so it cannot be
    // running while they go.
    stopPrewarmThread();
    releasePlaybackForShutdown();
    // The manager writes the file-instances file as it goes.
    fileManager.reset();
    presetStore.reset();
}

void MainWindow::buildPalette()
{
    // Starts from the current palette so that only the Window role changes and the other roles
    // stay as they were.
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, darkAppearance ? QColor(30, 30, 30) : QColor(255, 255, 255));
    setPalette(windowPalette);
}

void MainWindow::createMenus(QMenuBar* bar)
{
    if (!bar)
        return;
    // The DNG folder import would get its own "Import" menu; DNG input is off.
    if (isDngInputEnabled()) {
        QMenu* importMenu = bar->addMenu(tr("Import"));
        QAction* folder = new QAction(tr("Import DNG Sequence Folder"), this);
        connect(folder, &QAction::triggered, this, &MainWindow::importDngSequenceFolder);
        importMenu->addAction(folder);
    }
    QMenu* help = bar->addMenu(tr("Help"));
    QAction* about = new QAction(tr("About KORVANE Ruro"), this);
    connect(about, &QAction::triggered, this, &MainWindow::handleAboutAction);
    help->addAction(about);
    QAction* support = new QAction(tr("Visit Support Page"), this);
    // The lambda uses nothing of the window; `this` is the context object that ends the connection
    // with it.
    connect(support, &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kSupportPageUrl))); });
    help->addAction(support);
    // Measured after the last menu is added, because minimum and maximum are both pinned to it: a
    // hint of 150 fixes the bar at 162. A menu added later would not widen it.
    const int width = bar->sizeHint().width() + 12;
    bar->setMinimumWidth(width);
    bar->setMaximumWidth(width);
}

// Leaves fileManager null when memory runs out, and construction carries on without it. The save
// hook captures `this`, which holds because the window owns the manager and resets it in its
// destructor.
void MainWindow::createFileManager()
{
    const std::string configDir = korvane::app::fileInstancesConfigDir();
    const std::string legacyDir = korvane::app::legacyFileInstancesConfigDir();
    try {
        fileManager = std::make_unique<FileInstanceManager>();
    } catch (const std::bad_alloc& e) {
        LogStream(LogLevel::Error) << "[MainWindow] new FileInstanceManager bad_alloc: " << e.what();
    }
    if (!fileManager) {
        LogStream(LogLevel::Warn) << "[MainWindow] FileInstanceManager allocation failed";
        return;
    }
    try {
        // If this throws, the legacy directory is not added either; the error is logged and the
        // manager is kept.
        fileManager->setConfigDir(configDir);
        if (!legacyDir.empty())
            fileManager->addLegacyConfigDir(legacyDir);
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "[MainWindow] Exception in setConfigDir: " << e.what();
    }
    // The first open of a clip refreshes its record: the list is saved with
    // the other deferred saves, off the clip switch itself.
    fileManager->setRefreshSaveHook([this] { scheduleFileListSave(); });
    LogStream(LogLevel::Info) << "[MainWindow] FileInstanceManager initialized with config dir: " << configDir
                              << " ptr=" << static_cast<const void*>(fileManager.get());
}

void MainWindow::createFileWatching()
{
    fileWatcher = new QFileSystemWatcher(this);
    connect(fileWatcher, &QFileSystemWatcher::fileChanged, this, &MainWindow::onFileSystemChanged);
    // The path serves only the log: whichever directory changed, the watched set is renewed first
    // and the window refreshed after it.
    connect(fileWatcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
        LogStream(LogLevel::Debug) << "[Watcher] Directory changed: " << path;
        updateFileWatcher();
        updateUI();
    });
    // The probe is a static function, so it can run off the GUI thread without touching the
    // window; results come back through the `answered` signal. The clip opener below is given the
    // same probe.
    availabilityChecker = new korvane::app::ui::ClipAvailabilityChecker(&MainWindow::probeClipAvailability, this);
    connect(availabilityChecker, &korvane::app::ui::ClipAvailabilityChecker::answered, this,
            &MainWindow::onClipAvailabilityAnswered);
    clipOpener = new korvane::app::ui::ClipOpener(&MainWindow::probeClipAvailability, this);
    connect(clipOpener, &korvane::app::ui::ClipOpener::answered, this, &MainWindow::onClipOpenAnswered);
    missingFilePollTimer = new QTimer(this);
    missingFilePollTimer->setInterval(kMissingFilePollMs);
    connect(missingFilePollTimer, &QTimer::timeout, this, &MainWindow::pollMissingFiles);
    missingFilePollTimer->start();
}

void MainWindow::createQueuePanel()
{
    if (!ui.verticalLayout_8)
        return;
    // The form's own queue widgets are hidden rather than deleted, so pointers to them stay valid.
    // The casts give the braced list one element type, which the loop needs.
    for (QWidget* w : {static_cast<QWidget*>(ui.checkBox_queue_all), static_cast<QWidget*>(ui.label_queue_name),
                       static_cast<QWidget*>(ui.listWidget_queue), static_cast<QWidget*>(ui.pushButton_delete_queue),
                       static_cast<QWidget*>(ui.pushButton_exportall), static_cast<QWidget*>(queueExpandAllButton)}) {
        if (w)
            w->hide();
    }
    queuePanel = new QueuePanelWidget(ui.tab_queue);
    ui.verticalLayout_8->setContentsMargins(0, 0, 0, 0);
    ui.verticalLayout_8->setSpacing(0);
    ui.verticalLayout_8->addWidget(queuePanel);
    // Needs exportQueueModel, so the constructor creates the model before calling this method.
    queuePanel->setModel(exportQueueModel);
    // The panel's rows follow the availability checks, never the disk itself.
    queuePanel->setExistenceLookup([this](const QString& path) -> std::optional<bool> {
        // Three answers are possible: there, not there, or nothing while no check has answered
        // yet. An unknown file is therefore not reported as missing.
        const std::optional<korvane::app::ui::ClipAvailability> known = clipAvailability(path);
        return known ? std::optional<bool>(known->exists) : std::nullopt;
    });
}

// Stops the background prewarm worker and waits for it; a worker that was
// never started is only told to stop.
void MainWindow::stopPrewarmThread()
{
    {
        // The flag is set under the mutex so that a worker about to wait cannot miss both the flag
        // and the notification. The lock is released before the join, as a woken worker must take
        // the mutex again to leave its wait.
        const std::lock_guard<std::mutex> lock(prewarmMutex);
        prewarmStopRequested = true;
    }
    // Moves the serial on, so a request numbered earlier no longer carries the newest one.
    prewarmRequestSerial.fetch_add(1);
    prewarmCondition.notify_all();
    // Joining a thread that was never started would throw. The test also lets a second call pass
    // without effect.
    if (prewarmThread.joinable()) {
        prewarmThread.join();
        prewarmThread = std::thread();
    }
}
