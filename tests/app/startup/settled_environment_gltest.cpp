// Every mode of the program changes the environment and the C locale only
// while it runs one thread: each run loads a guard (LD_PRELOAD) that reports
// every setenv, putenv, unsetenv and setlocale with the number of threads
// running then. The numbers of the C library stay point-decimal under a
// decimal-comma locale.

#include "support/ChildProcess.h"
#include "support/KrvcClipWriter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>

using korvane::test::ChildCommand;
using korvane::test::ChildResult;
using korvane::test::readFileBytes;
using korvane::test::runChild;
using korvane::test::splitLines;

namespace {

// Runs the built program in separate processes under a preloaded guard and compares the guard's
// report with what each mode may do. The fixture supplies private folders and one environment list
// that both tests use. The command-line modes go through runGuarded(), while the window test
// drives a QProcess itself, because it must wait for output and then send a signal. readReport()
// turns the report into the facts checked, and it is called once the process has ended, since the
// program's exit line is needed too. Every run writes a report of its own, so that one run's
// changes cannot count against another.
const QString kProgram = QStringLiteral(KORVANE_RURO_BIN);

class SettledEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(runtime_.isValid());
        // The XDG rules want a runtime folder that only its owner can enter, so the mode is set
        // here whatever the umask was.
        ASSERT_EQ(chmod(runtime_.path().toLocal8Bit().constData(), 0700), 0);
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // The environment of one guarded run, with its report at `report`.
    QList<QPair<QString, std::optional<QString>>> environment(const QString& report) const
    {
        // Options already set are kept and joined with a colon: "a=1" becomes
        // "a=1:verify_asan_link_order=0", while an empty value gets no leading colon.
        QString asan = qEnvironmentVariable("ASAN_OPTIONS");
        // The guard comes before a sanitizer's runtime in the load order.
        asan += QLatin1String(asan.isEmpty() ? "" : ":") + QLatin1String("verify_asan_link_order=0");
        // An entry without a value means the variable is removed, not set to an empty text. LC_ALL
        // overrides the other locale variables, so the decimal comma applies whatever the machine
        // uses. The bus address names a socket this fixture does not create, and the process id in
        // USER keeps test processes running at the same time apart.
        return {{"LD_PRELOAD", QStringLiteral(KORVANE_ENVIRONMENT_GUARD)},
                {"KORVANE_ENVIRONMENT_GUARD_REPORT", report},
                {"ASAN_OPTIONS", asan},
                {"LC_ALL", QStringLiteral("de_DE.UTF-8")},
                {"TZ", QStringLiteral("Europe/Berlin")},
                {"KORVANE_LOG_FILE", path("logs/korvane.log")},
                {"KORVANE_LOG_LEVEL", std::nullopt},
                {"KORVANE_CRASH_DUMP_DIR", path("crashes")},
                {"KORVANE_HEADLESS_CRASH_DUMP_DIR", path("crashes")},
                {"HOME", path("home")},
                {"XDG_DATA_HOME", path("data")},
                {"XDG_CONFIG_HOME", path("config")},
                {"XDG_CACHE_HOME", path("cache")},
                {"XDG_RUNTIME_DIR", runtime_.path()},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("no-session-bus")},
                {"USER", QStringLiteral("settled-env-%1").arg(QCoreApplication::applicationPid())}};
    }

    ChildResult runGuarded(const QString& report, const QStringList& args)
    {
        ChildCommand command;
        command.program = kProgram;
        command.args = args;
        command.workDir = dir_.path();
        command.timeoutMs = 120000;
        command.env = environment(report);
        // EXPECT is used from here on because gtest's ASSERT macros need a function that returns
        // void; a failed run is recorded and its result is still handed back.
        ChildResult r = runChild(command);
        EXPECT_FALSE(r.crashed) << r.err.constData();
        EXPECT_FALSE(r.timedOut);
        return r;
    }

    QString writeClip()
    {
        korvane::test::KrvcClipWriter writer(64, 32);
        const QString clip = path("clip.krvc");
        EXPECT_TRUE(writer.writeClip(clip.toStdString(),
                                     {writer.randomFrame(1), writer.randomFrame(2), writer.randomFrame(3),
                                      writer.randomFrame(4)}));
        return clip;
    }

    QTemporaryDir dir_;
    QTemporaryDir runtime_;
};

// The changes come from all processes in the report, the other two fields from the program's own
// process. numericAtExit stays empty without an exit line, so comparing it with "C" then fails.
struct GuardReport {
    bool loaded = false;
    QStringList changes;         // every change, with its thread count
    QStringList withThreads;     // the changes made while other threads ran
    QString numericAtExit;       // LC_NUMERIC of the program at its exit
};

GuardReport readReport(const QString& file, qint64 pid)
{
    static const QRegularExpression threads(QStringLiteral(" threads=(\\d+) "));
    GuardReport report;
    // The spaces on both sides keep process 12 from matching the line of process 123.
    const QString own = QStringLiteral(" pid=%1 ").arg(pid);
    for (const QString& line : splitLines(readFileBytes(file))) {
        // The added space lets a field at the very end of a line match too, as both patterns ask
        // for a space after the number.
        const QString padded = line + QLatin1Char(' ');
        if (padded.startsWith(QStringLiteral("change "))) {
            // A change in any process of the run counts (the program's
            // children included).
            report.changes << line;
            // A change counts as made beside other threads unless it plainly says threads=1:
            // threads=3 is listed, and so is a line without a readable count, so that a malformed
            // report cannot pass.
            const QRegularExpressionMatch m = threads.match(padded);
            if (!m.hasMatch() || m.captured(1).toInt() != 1)
                report.withThreads << line;
        } else if (padded.startsWith(QStringLiteral("loaded")) && padded.contains(own)) {
            report.loaded = true;
        } else if (padded.startsWith(QStringLiteral("exit")) && padded.contains(own)) {
            // Takes the text after the first "LC_NUMERIC=", so "LC_NUMERIC=C" gives "C". It reads
            // the unpadded line, as the added space would spoil the comparison.
            report.numericAtExit = line.section(QStringLiteral("LC_NUMERIC="), 1);
        }
    }
    return report;
}


} // namespace

TEST_F(SettledEnvironment, CommandLineModesChangeNothingWhileThreadsRun)
{
    const QString clip = writeClip();
    struct Case {
        const char* mode;
        QStringList args;
        int exitCode;
        bool applicationObject; // the mode makes one, and Qt sets the locale
    } cases[] = {
        {"help", {"--help"}, 0, false},
        {"raw-correction test", {"--raw-correct-test"}, 2, false},
        {"both headless modes", {"--headless-export", "--headless-render"}, 2, false},
        {"headless render", {"--headless-render", "--input", clip, "--render-output", path("frame.png")}, 0, true},
        {"headless export",
         {"--headless-export", "--input", clip, "--out", path("out"), "--format", "h264"}, 0, true},
    };
    ASSERT_TRUE(QDir().mkpath(path("out")));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The counter gives guard-0.txt, guard-1.txt and so on, one report for each case.
        const QString reportFile = path(QStringLiteral("guard-%1.txt").arg(n++));
        const ChildResult r = runGuarded(reportFile, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.constData();
        const GuardReport report = readReport(reportFile, r.pid);
        // An empty list of changes would also come from a guard that never ran, so its load is
        // checked first.
        EXPECT_TRUE(report.loaded) << "the guard was not loaded";
        EXPECT_TRUE(report.withThreads.isEmpty()) << report.changes.join('\n').toStdString();
        if (c.applicationObject) {
            EXPECT_EQ(report.numericAtExit, QStringLiteral("C"));
            // The guard sees the changes that are made: Qt's locale step and
            // the switch of Qt's offscreen platform.
            EXPECT_FALSE(report.changes.filter(QStringLiteral(" setlocale ")).isEmpty());
            EXPECT_FALSE(report.changes.filter(QStringLiteral(" setenv QT_QPA_OFFSCREEN_NO_GLX ")).isEmpty())
                << report.changes.join('\n').toStdString();
        }
    }
    // Exit code 0 alone would not show that the render case wrote its picture.
    EXPECT_TRUE(QFile::exists(path("frame.png")));
}

TEST_F(SettledEnvironment, WindowChangesNothingWhileThreadsRun)
{
    const QString reportFile = path("guard-gui.txt");
    // Starts from the test's own environment, so that the display settings reach the window, and
    // then lays the guarded values over it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment(reportFile)) {
        if (value)
            env.insert(name, *value);
        else
            env.remove(name);
    }
    // The window's own switch, given on the command line.
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir_.path());
    process.start(kProgram, {"--continuous-render"});
    ASSERT_TRUE(process.waitForStarted(10000));
    // Kept now because QProcess reports 0 once the process has ended, and the report is searched
    // by this id afterwards.
    const qint64 pid = process.processId();
    QByteArray out;
    // This line marks the end of start-up, so the signal comes only after the changes made on the
    // way there had their chance to be reported.
    const bool up = korvane::test::readOutputUntil(process, out,
                                                   "[OSOpen] No startup files to open in primary instance", 30000);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    const bool finished = process.waitForFinished(20000);
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // The checks wait until the process was stopped, by force if need be, so that a failed one
    // does not leave the window running.
    ASSERT_TRUE(up) << out.constData() << process.readAllStandardError().constData();
    ASSERT_TRUE(finished);
    // The window answers SIGTERM with an ordinary end and code 0, not with 128 plus the signal's
    // number.
    EXPECT_EQ(process.exitCode(), 0);

    const GuardReport report = readReport(reportFile, pid);
    EXPECT_TRUE(report.loaded) << "the guard was not loaded";
    EXPECT_TRUE(report.withThreads.isEmpty()) << report.changes.join('\n').toStdString();
    EXPECT_FALSE(report.changes.filter(QStringLiteral(" setlocale ")).isEmpty());
    EXPECT_EQ(report.numericAtExit, QStringLiteral("C"));
}
