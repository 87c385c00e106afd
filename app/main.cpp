// Process entry: identity, command line, logging, then exactly one mode:
// usage text, raw-correction test, refusal of both headless modes, headless
// render, headless export, or the GUI.

#include "app/AppPaths.h"
#include "app/BuildInfo.h"
#include "app/crash/CrashHandler.h"
#include "app/gl/QtPlatformGL.h"
#include "app/gl/SurfaceFormat.h"
#include "app/instance/SingleInstanceGuard.h"
#include "app/instance/SingleInstanceServer.h"
#include "app/instance/SingleInstanceStart.h"
#include "app/startup/CommandLine.h"
#include "app/startup/ConsoleAttach.h"
#include "app/startup/DisplayCheck.h"
#include "app/startup/LaunchOptions.h"
#include "app/startup/NumericLocale.h"
#include "app/startup/RawCorrectTestMode.h"
#include "app/startup/ShutdownDeadline.h"
#include "app/startup/SignalExitBound.h"
#include "app/startup/SystemInfo.h"
#include "app/startup/TerminationShutdown.h"
#include "app/startup/Usage.h"
#include "app/export/dng/DngXmpStartup.h"
#include "app/export/video/ffmpeg/EncoderSupportProbe.h"
#include "app/export/headless/HeadlessExportRunner.h"
#include "app/export/headless/HeadlessRenderRunner.h"
#include "app/export/run/BlockedRunsExit.h"
#include "app/gl/HeadlessGL.h"
#include "app/ui/mainwindow/MainWindow.h"
#include "app/ui/WindowActivation.h"
#include "app/ui/widgets/DialogPlaces.h"
#include "app/ui/widgets/Toast.h"
#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/ColorScheme.h"
#include "common/BoundedLook.h"
#include "common/HandedDescriptors.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "common/QtMessageLog.h"
#include "common/SoftwareRendererThreads.h"
#include "platform/posix/StandardDescriptors.h"
#include "platform/posix/StandardStreams.h"
#include "platform/posix/TerminationSignals.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QLocalServer>
#include <QPalette>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <unistd.h>

namespace {

int exitCodeAfterSignals(int result, bool commandLine);

// The Launch lines: the arguments' count, whether the start takes files and
// how many, the modes; then the files it takes, and those whose file system
// did not answer the look (a command-line mode takes them unchecked, the
// window leaves them out). A mode that opens files logs them once it has
// looked at them (takePositionalArguments), one that ends before with none
// taken.
void logLaunch(int argc, const LaunchOptions& options)
{
    LogStream(LogLevel::Info) << "Launch: argc=" << argc
                              << " positionalFileArgs=" << (options.positionalFileArgs ? 1 : 0)
                              << " filesToOpen=" << options.filesToOpen.size()
                              << " headlessExport=" << (options.headlessExport.enabled ? 1 : 0)
                              << " headlessRender=" << (options.headlessRender.enabled ? 1 : 0);
    if (options.filesToOpen.isEmpty())
        LogStream(LogLevel::Info) << "Launch: startup without initial files";
    else
        LogStream(LogLevel::Info) << "Launch: startup files=" << options.filesToOpen.join(QStringLiteral("; "));
    if (!options.filesUnanswered.isEmpty())
        LogStream(LogLevel::Warn) << "Launch: no answer within " << korvane::app::kStartPathLookLimit.count()
                                  << " ms from the file system of: "
                                  << options.filesUnanswered.join(QStringLiteral("; "));
}

// Starts the logging thread and writes the lines held back until now. From
// here on the environment and the C locale stay as they are.
void startLogging()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    initLoggingOnce(activeLogFilePath());
    korvane::core::preinitializeDngXmpSdk();
    printLineToStderr("[logger] active " + activeLogDestination());
}

int runRawCorrectTestMode(const LaunchOptions& options)
{
    const bool ok = runRawCorrectTest(options);
    shutdownLogging();
    return ok ? 0 : 2;
}

// A mode that cannot start says why on stderr and in the log, once.
void reportStartFailure(const std::string& reason)
{
    startLogging();
    printLineToStderr(reason);
    LogStream(LogLevel::Error) << reason;
    shutdownLogging();
}

// The files of the positional arguments, looked at once a termination signal
// can end the start: a share that does not answer holds it no longer than
// the look's bound, and a signal meanwhile ends it with 128 + the signal,
// nothing handed on. False when the start ends here, with `result`.
bool takePositionalArguments(int argc, char** argv, LaunchOptions& options, bool commandLine, int& result)
{
    const qsizetype nonUtf8Before = options.nonUtf8Paths.size();
    // So does one that ended the log file's open, its share not answering:
    // the files are then not looked at.
    int signal = logSetUpEndedBySignal();
    const char* waitedFor = "its log file was opened";
    if (signal == 0) {
        signal = acceptPositionalArguments(argc, argv, options);
        waitedFor = "its files were looked at";
    }
    if (!commandLine)
        keepOnlyAnsweredFiles(options);
    logLaunch(argc, options);
    if (signal != 0) {
        LogStream(LogLevel::Info) << "App: ended by " << korvane::platform::terminationSignalName(signal)
                                  << " while " << waitedFor << "; nothing opened";
        shutdownLogging();
        result = 128 + signal;
        return false;
    }
    if (options.nonUtf8Paths.size() == nonUtf8Before)
        return true;
    const std::string refusal = nonUtf8PathMessage(options);
    if (!commandLine) {
        LogStream(LogLevel::Warn) << refusal;
        return true;
    }
    reportStartFailure(refusal);
    result = 2;
    return false;
}

// The headless modes develop frames in GL contexts of their own; without
// them the mode ends at once.
bool enableHeadlessGLOrReport()
{
    std::string reason;
    if (korvane::app::enableHeadlessGL(&reason))
        return true;
    reportStartFailure(reason);
    return false;
}

int runHeadlessRender(int argc, char** argv, LaunchOptions& options)
{
    korvane::app::OffscreenPlatform platform(argc, argv);
    korvane::app::settleClassicNumericLocale();
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    auto app = std::make_unique<QApplication>(platform.argc(), platform.argv());
    startLogging();
    if (int ended = 0; !takePositionalArguments(argc, argv, options, true, ended))
        return ended;
    initCrashHandlerForGui();
    if (!enableHeadlessGLOrReport())
        return 2;

    QString error;
    int result = 0;
    // A signal ends the run within about a second, also while its input's
    // share does not answer.
    auto bound = std::make_unique<korvane::app::SignalExitBound>(korvane::app::kSignalExitLimit);
    const bool rendered = HeadlessRenderRunner::run(options.headlessRender, &error);
    if (rendered) {
        shutdownLogging();
    } else if (const int signal = korvane::platform::firstTerminationSignal()) {
        LogStream(LogLevel::Info) << "HeadlessRenderRunner: stopped by "
                                  << korvane::platform::terminationSignalName(signal) << "; " << error;
        shutdownLogging();
        result = 128 + signal;
    } else {
        LogStream(LogLevel::Error) << error;
        shutdownLogging();
        result = 2;
    }
    bound.reset();
    app.reset();
    return result;
}

int runHeadlessExport(int argc, char** argv, LaunchOptions& options)
{
    korvane::app::OffscreenPlatform platform(argc, argv);
    korvane::app::settleClassicNumericLocale();
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    auto app = std::make_unique<QApplication>(platform.argc(), platform.argv());
    startLogging();
    if (int ended = 0; !takePositionalArguments(argc, argv, options, true, ended))
        return ended;
    initCrashHandler(true);
    logSystemInfo();
    if (!enableHeadlessGLOrReport())
        return 2;

    if (options.headlessExport.inputs.isEmpty() && !options.filesToOpen.isEmpty())
        options.headlessExport.inputs = options.filesToOpen;

    auto runner = std::make_unique<korvane::app::HeadlessExportRunner>(options.headlessExport);
    // SIGINT, SIGTERM and SIGHUP stop the run on the event loop (finished
    // clips kept, the one in flight removed); one that came earlier is taken
    // as soon as the loop runs.
    auto termination = std::make_unique<korvane::app::TerminationShutdown>(
        [target = runner.get()](int signal) { target->stopForSignal(signal); });
    // A signal ends the run within about a second wherever it waits: in
    // the inputs' opening on a share that does not answer, in a worker let
    // go, in the removal of its files.
    auto bound = std::make_unique<korvane::app::SignalExitBound>(korvane::app::kSignalExitLimit);
    QString error;
    int result = 2;
    if (runner->prepare(&error)) {
        QTimer::singleShot(0, runner.get(), &korvane::app::HeadlessExportRunner::start);
        result = app->exec();
        korvane::app::endProcessIfExportRunsBlocked([result] { return exitCodeAfterSignals(result, true); });
    } else {
        LogStream(LogLevel::Error) << error;
    }
    // The bound covers the logging's end too: a log file whose share does
    // not answer holds no signalled run.
    shutdownLogging();
    bound.reset();
    termination.reset();
    runner.reset();
    app.reset();
    return result;
}

void applyApplicationFont(QApplication& app)
{
    QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    if (family.isEmpty())
        family = QStringLiteral("Segoe UI");
    app.setProperty("appFontFamily", QVariant(family));
    QFont font(family);
    font.setPointSize(10);
    QApplication::setFont(font);
}

void applyApplicationPalette(bool dark)
{
    QPalette palette = QApplication::palette();
    const QColor surface = dark ? QColor(30, 30, 30) : QColor(255, 255, 255);
    const QColor base = dark ? QColor(30, 30, 30) : QColor(Qt::white);
    const QColor text = dark ? QColor(Qt::white) : QColor(Qt::black);
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(surface));
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(text));
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(base));
    palette.setBrush(QPalette::All, QPalette::AlternateBase, QBrush(surface));
    palette.setBrush(QPalette::All, QPalette::Text, QBrush(text));
    palette.setBrush(QPalette::All, QPalette::Button, QBrush(surface));
    palette.setBrush(QPalette::All, QPalette::ButtonText, QBrush(text));
    QApplication::setPalette(palette);
}

void applyStartupOptions(MainWindow& window, const LaunchOptions& options)
{
    window.setPboMode(options.pboMode);
    window.setShowFps(options.showFps);
    window.setStartupIspFragment(options.ispFrag);
    if (options.startupFrame >= 0)
        window.setStartupFrame(options.startupFrame);
    if (options.startupServo >= 0)
        window.setStartupServoMode(options.startupServo);
    if (options.startupIso >= 0)
        window.setStartupIsoOverride(options.startupIso);
    window.setFalseColorEnabled(options.falseColor);
    if (options.targetFps >= 0)
        window.setTargetFps(options.targetFps);
    if (options.continuousRender)
        window.setContinuousRender(true);
}

// How long the window shows the start's files it did not open.
constexpr int kUnansweredNoticeMs = 6000;

// The window says which of its start's files it did not open.
void showUnansweredFiles(QWidget& window, const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    const QString text = QCoreApplication::translate("Startup", "Not opened, its file system does not answer: %1")
                             .arg(names.join(QStringLiteral(", ")));
    // The import of the files that did open says its own after it, below it.
    korvane::app::ui::Toast::showLastingMessage(&window, text, kUnansweredNoticeMs);
}

// The encoder probe's detached thread logs and holds FFmpeg encoders open;
// logging must not be torn down nor the process end under it. A probe that
// hangs does not hold the exit up for long.
void awaitEncoderSupportProbe()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!korvane::core::isEncoderProbeFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The longest the window's end may take once its event loop has ended.
constexpr std::chrono::milliseconds kWindowShutdownLimit{4000};

// A second start leaves; with 2 when files of its own were not opened, also
// when the others went to the window.
int leaveTheWindowRunning(const korvane::app::InstanceStart& start, const std::string& unanswered)
{
    if (unanswered.empty() || start.exitCode >= 128) {
        if (!start.failure.empty())
            reportStartFailure(start.failure);
        return start.exitCode;
    }
    if (!start.failure.empty()) {
        printLineToStderr(start.failure);
        LogStream(LogLevel::Error) << start.failure;
    }
    reportStartFailure(unanswered);
    return 2;
}

int runGui(int& argc, char** argv, LaunchOptions& options)
{
    if (const std::string reason = missingDisplayReason(); !reason.empty()) {
        logLaunch(argc, options);
        reportStartFailure(reason);
        return 2;
    }
    korvane::app::settleClassicNumericLocale();
    auto displayGuard = std::make_unique<DisplayFailureGuard>();
    auto app = std::make_unique<QApplication>(argc, argv);
    startLogging();
    initCrashHandlerForGui();
    displayGuard.reset();
    if (int ended = 0; !takePositionalArguments(argc, argv, options, false, ended))
        return ended;
    // Handed to the window unchecked, a file whose share does not answer
    // would hold its import, which checks each file on the GUI thread: it
    // takes only those that answered.
    const QStringList files = options.filesToOpen;
    const std::string unanswered = unansweredPathMessage(options);

    // One GUI per user: a second instance hands its files to the primary and
    // leaves; the lock is held until the end.
    // The encoder probe starts only in the primary: a second instance that
    // left while the probe's detached thread still logged would crash in
    // the exit-time teardown of the loggers.
    korvane::app::SingleInstanceGuard instanceGuard;
    const korvane::app::InstanceStart instanceStart =
        korvane::app::settleSingleInstance(instanceGuard, files);
    if (!instanceStart.becomeWindow)
        return leaveTheWindowRunning(instanceStart, unanswered);
    if (!unanswered.empty())
        LogStream(LogLevel::Warn) << unanswered;
    korvane::core::startEncoderSupportProbe();
    std::unique_ptr<QLocalServer> server = korvane::app::startSingleInstanceServer(instanceGuard);
    // A crash or kill while a chooser was open left places of Qt's file
    // dialog held back from the settings every Qt program shares.
    korvane::app::ui::putBackRecordedDialogState(true);
    // SIGTERM, SIGINT and SIGHUP end the event loop (once it runs); the
    // shutdown after it then runs as when the window is closed.
    auto termination = std::make_unique<korvane::app::TerminationShutdown>();

    korvane::core::setPlatformGL(std::make_shared<korvane::app::QtPlatformGL>());
    logSystemInfo();
    LogStream(LogLevel::Info) << "App: encoder support probe running asynchronously.";

    applyApplicationFont(*app);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(korvane::app::kAppVersion));

    // The platform scheme is read before the program's own palette hides it.
    korvane::app::ui::theme::initPlatformColorScheme();
    korvane::app::ui::theme::loadAppearanceFromSettings();
    const bool dark = korvane::app::ui::theme::isDarkAppearance();
    applyApplicationPalette(dark);

    auto window = std::make_unique<MainWindow>();
    applyStartupOptions(*window, options);
    if (dark)
        window->setWindowIcon(QIcon(QStringLiteral(":/KORVANE/icon/korvane_ruro_icon.png")));

    korvane::app::ui::bringWindowToFront(window.get());

    if (!files.isEmpty()) {
        LogStream(LogLevel::Info) << "[OSOpen] Opening startup files in primary instance: "
                                  << files.join(QStringLiteral("; "));
        window->openFilesFromOS(files);
    } else {
        LogStream(LogLevel::Info) << "[OSOpen] No startup files to open in primary instance";
    }
    if (!options.filesUnanswered.isEmpty())
        showUnansweredFiles(*window, options.filesUnanswered);
    if (options.autoPlay)
        window->startAutoPlay();

    MainWindow* shownWindow = window.get();
    korvane::app::connectHandOverReceiver(
        server.get(), [shownWindow](const QStringList& files) { shownWindow->openFilesFromOS(files); },
        [shownWindow] { korvane::app::ui::bringWindowToFront(shownWindow); });

    const int result = app->exec();

    {
        // The settings and the clip list were saved at the close; the lock
        // and socket go with the process, so that the next start is the
        // window, however long a thread waits on a share that hangs.
        const korvane::app::ShutdownDeadline deadline(kWindowShutdownLimit,
                                                      [result] { return exitCodeAfterSignals(result, false); });
        // The window goes first, while the application object still exists.
        window.reset();
        korvane::app::endProcessIfExportRunsBlocked([result] { return exitCodeAfterSignals(result, false); },
                                                    [&server] { server.reset(); });
        awaitEncoderSupportProbe();
    }
    shutdownLogging();
    termination.reset();
    server.reset();
    app.reset();
    return result;
}

// The exit code once the program has run. A command-line run that a
// termination signal reached ends with 128 + the first one, whenever it came
// (before the mode watched for it, while it ran, after its last line). The
// window takes a signal as its close (0); one it never took still counts.
int exitCodeAfterSignals(int result, bool commandLine)
{
    if (commandLine) {
        if (const int signal = korvane::platform::firstTerminationSignal())
            return 128 + signal;
        return result;
    }
    if (const int signal = korvane::platform::takeTerminationSignal())
        return 128 + signal;
    return result;
}

} // namespace

// Everything main does once the termination signals are taken; sets
// `commandLine` for a mode without window (the usage text included).
static int runProgram(int argc, char** argv, bool& commandLine)
{
    // The environment and the C locale change only while the process runs
    // one thread (the logging thread reads TZ for every line's time): until
    // the mode has settled them and made its application object, log lines
    // wait in memory and no logging thread runs.
    QCoreApplication::setOrganizationName(QStringLiteral("KORVANE"));
    QCoreApplication::setApplicationName(QStringLiteral("KORVANE Ruro"));
    holdLogLinesUntilSetUp(logFilePathFromEnvironment().toUtf8().toStdString());
    routeQtMessagesToLog();

    LaunchOptions options = parseCommandLine(argc, argv);
    commandLine = options.help || options.rawCorrectTest.enabled || options.headlessExport.enabled
                  || options.headlessRender.enabled;
    // A pipe without reader is a failed write (EPIPE): a command-line mode
    // reports it by name, the window's log drops the lines, and neither
    // ends by the signal.
    korvane::platform::ignoreBrokenPipe();
    attachConsoleIfRequested(false);

    const bool headless = options.headlessExport.enabled || options.headlessRender.enabled;
    if (headless)
        setConsoleLoggingEnabled(false);
    // The usage text and the raw-correction test's frame or benchmark line
    // are the only things these modes write to standard output.
    else if (options.help || options.rawCorrectTest.enabled)
        setConsoleLogOnStderr(true);
    initAppPaths(headless);
    // A mode that opens files logs the Launch lines once it has taken them;
    // the others take none, nor does a start refused before the look.
    const bool takesFiles = !options.help && !options.rawCorrectTest.enabled
                            && !(options.headlessExport.enabled && options.headlessRender.enabled);
    if (!takesFiles)
        logLaunch(argc, options);
    const auto refuseStart = [&](const std::string& refusal) {
        if (takesFiles)
            logLaunch(argc, options);
        reportStartFailure(refusal);
        return 2;
    };

    if (options.help) {
        startLogging();
        std::string error;
        if (!printUsage(argc >= 1 ? argv[0] : nullptr, error) || !printEnvironmentSwitches(error)) {
            printLineToStderr("cannot write the usage text to standard output: " + error);
            return 2;
        }
        return options.helpExitCode;
    }
    // The program's paths are text: a name that is not UTF-8 would reach
    // another file, so a command-line mode refuses it by name.
    if (const std::string refusal = nonUtf8PathMessage(options); !refusal.empty()) {
        if (options.rawCorrectTest.enabled || headless)
            return refuseStart(refusal);
        LogStream(LogLevel::Warn) << refusal;
    }
    // Nor does a relative path once the working folder is gone: it names
    // nothing there, and made absolute it would lead below the root.
    if (const std::string refusal = relativePathMessage(options); !refusal.empty()) {
        if (options.rawCorrectTest.enabled || headless)
            return refuseStart(refusal);
        LogStream(LogLevel::Warn) << refusal;
    }
    if (options.rawCorrectTest.enabled) {
        startLogging();
        return runRawCorrectTestMode(options);
    }

    configureDefaultSurfaceFormat(options.vsync);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    if (options.headlessExport.enabled && options.headlessRender.enabled) {
        startLogging();
        LogStream(LogLevel::Error) << "Choose either --headless-export or --headless-render, not both.";
        shutdownLogging();
        return 2;
    }
    if (options.headlessRender.enabled)
        return runHeadlessRender(argc, argv, options);
    if (options.headlessExport.enabled)
        return runHeadlessExport(argc, argv, options);
    return runGui(argc, argv, options);
}

int main(int argc, char** argv)
{
    // Closed standard descriptors are held on /dev/null before anything
    // opens a file that could take their numbers.
    korvane::platform::holdClosedStandardDescriptors();
    // Only what the caller handed over may be named as /dev/fd/N, by an
    // output or by the log.
    korvane::platform::noteInheritedDescriptors();
    korvane::common::setHandedDescriptorRule(&korvane::platform::descriptorNotHandedReason);
    // A caller's stdout or stderr that stops taking data (a stalled pager,
    // a wedged log collector) never holds a thread for long, whatever
    // prints to it.
    korvane::platform::settleStandardStreams();
    // Mesa's software renderer reads its thread count when the first GL
    // context is made: the count the rest of the program takes (a cgroup
    // CPU quota included) goes into the environment now, before any thread.
    korvane::common::settleSoftwareRendererThreads();
    // Before anything else, and kept to exit: a termination signal at any
    // time ends the process by exit after its clean-up, never by the
    // signal's default action.
    korvane::platform::installTerminationSignals();
    // Every bounded look into the file system ends its wait on a signal.
    korvane::common::setLookTerminationCheck(&korvane::platform::firstTerminationSignal);
    bool commandLine = false;
    const int result = runProgram(argc, argv, commandLine);
    const int code = exitCodeAfterSignals(result, commandLine);
    // A logging thread left waiting on its file's share would hold the
    // destructors of the statics: the process ends without them.
    if (loggingThreadLeft()) {
        std::fflush(stdout);
        ::_exit(code);
    }
    return code;
}
