// What the caller hands the program on its descriptors, as child processes
// (the window under the test X server): standard output and standard error
// into pipes that are full and never read (a stopped pager, a wedged log
// collector) hold no write of the program or its libraries past a
// termination signal, and no export from its end; a log named by a
// descriptor the caller did not hand over is refused and the run logs to
// the console.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/KrvcClipWriter.h"
#include "support/OtherUser.h"
#include "support/UniformCalibrationArchive.h"

namespace {

class CallerDescriptors : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        korvane::test::KrvcClipWriter writer(64, 32);
        clip_ = dir_.filePath("clip.krvc");
        ASSERT_TRUE(writer.writeClip(clip_.toStdString(), {writer.randomFrame(1), writer.randomFrame(2)}));
        ASSERT_TRUE(QDir(dir_.path()).mkpath("out"));
        korvane::test::UniformCalibration calibration;
        calibration.c0 = korvane::test::constantRow(32, 3.0);
        calibration.c1 = korvane::test::constantRow(32, 0.01);
        korvane::test::writeUniformCalibration(dir_.filePath("cal.npz").toStdString(), calibration);
        QFile raw(dir_.filePath("in.raw"));
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
        raw.write(QByteArray(64 * 48 * 2, char(2)));
    }

    // A raw-correction test of a 64x48 frame into "o.raw", with `more`.
    QStringList rawArgs(const QStringList& more) const
    {
        return QStringList{"--raw-correct-test", "--raw-calib", dir_.filePath("cal.npz"), "--raw-input",
                           dir_.filePath("in.raw"), "--raw-output", dir_.filePath("o.raw"), "--raw-width", "64",
                           "--raw-height", "48"}
               + more;
    }

    // A headless export of the clip in `format`; its files go to "out".
    QStringList exportArgs(const QString& format) const
    {
        return {"--headless-export", "--input", clip_, "--out", dir_.filePath("out"), "--format", format};
    }

    // Starts the program with the signal dispositions a shell gives a
    // foreground job and no descriptor above 2 of the test process; then
    // `modifier` runs in the child. `window`: under the test X server, else
    // with no display.
    void start(QProcess& process, const QStringList& args, const QString& logFile, bool window,
               const std::function<void()>& modifier = {})
    {
        QProcessEnvironment env = korvane::test::headlessChildEnvironment(logFile, dir_.path());
        if (window) {
            env = QProcessEnvironment::systemEnvironment();
            env.insert("KORVANE_LOG_FILE", logFile);
            env.insert("XDG_DATA_HOME", dir_.filePath("data"));
            env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
            env.remove("KORVANE_LOG_LEVEL");
            // A user of its own: no other window of the test run is the primary.
            env.insert("USER", QStringLiteral("caller-descriptors-%1").arg(QCoreApplication::applicationPid()));
        }
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir_.path());
        process.setChildProcessModifier([modifier] {
            korvane::test::restoreDefaultSignalActions();
            ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
            if (modifier)
                modifier();
        });
        process.start(QStringLiteral(KORVANE_RURO_BIN), args);
    }

    QTemporaryDir dir_;
    QString clip_;
};

// Waits for the process to end; kills it when it has not after `timeoutMs`.
bool finishes(QProcess& process, int timeoutMs)
{
    if (process.waitForFinished(timeoutMs))
        return true;
    process.kill();
    process.waitForFinished(5000);
    return false;
}

// KORVANE_LOG_FILE naming a descriptor that is closed when the run starts:
// the number then belongs to the run's own files (its signal pipe), which
// must not take the log. The run says so, logs to the console, and ends as
// it should: the export writes its file, the window shuts down on SIGTERM.
TEST_F(CallerDescriptors, ALogOnADescriptorNotHandedOverGoesToTheConsole)
{
    struct Case {
        const char* name;
        QString log;
        bool window;
    };
    const Case cases[] = {
        {"headless export, /dev/fd/3", "/dev/fd/3", false},
        {"headless export, /proc/self/fd/4", "/proc/self/fd/4", false},
        {"window, /dev/fd/3", "/dev/fd/3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir_.filePath("out")).removeRecursively();
        ASSERT_TRUE(QDir(dir_.path()).mkpath("out"));
        QProcess process;
        start(process, c.window ? QStringList{} : exportArgs("h264"), c.log, c.window);
        ASSERT_TRUE(process.waitForStarted(10000));
        QByteArray console;
        if (c.window) {
            const bool up = korvane::test::readOutputUntil(
                process, console, "[OSOpen] No startup files to open in primary instance", 30000);
            ASSERT_TRUE(up) << console.constData() << process.readAllStandardError().constData();
            ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        }
        const bool ended = finishes(process, c.window ? 10000 : 60000);
        console += c.window ? process.readAllStandardOutput() : process.readAllStandardError();
        const QByteArray err = c.window ? process.readAllStandardError() : console;
        ASSERT_TRUE(ended) << err.constData();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << err.constData();
        const QByteArray number = c.log.right(1).toUtf8();
        EXPECT_TRUE(err.contains("[logger] cannot open file=" + c.log.toUtf8() + ": descriptor " + number
                                 + " was not handed to this run; logging to " + (c.window ? "stdout" : "stderr")))
            << err.constData();
        if (c.window) {
            EXPECT_TRUE(console.contains("App: received SIGTERM; shutting down")) << console.constData();
        } else {
            EXPECT_TRUE(console.contains("HeadlessExportRunner: finish exitCode=0")) << console.constData();
            EXPECT_EQ(QDir(dir_.filePath("out")).entryList({"*.mp4"}, QDir::Files).size(), 1);
        }
    }
}

// A log named by a descriptor the caller handed for reading only: through
// its /proc entry the file would open again for writing and take the lines.
// The run says why it logs to the console (on standard error, unless that
// is the read-only descriptor) and exports as ever; the file stays as it
// was.
TEST_F(CallerDescriptors, ALogOnADescriptorHandedForReadingGoesToTheConsole)
{
    const QByteArray handed = "handed over for reading\n";
    const struct {
        const char* name;
        QString log;
        int fd; // what the file is open on, for reading
    } cases[] = {
        {"/dev/fd/5, 5<ro.txt", "/dev/fd/5", 5},
        {"/dev/stderr, 2<ro.txt", "/dev/stderr", STDERR_FILENO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir_.filePath("ro.txt");
        QFile::remove(file);
        {
            QFile ro(file);
            ASSERT_TRUE(ro.open(QIODevice::WriteOnly));
            ro.write(handed);
        }
        QDir(dir_.filePath("out")).removeRecursively();
        ASSERT_TRUE(QDir(dir_.path()).mkpath("out"));
        const QByteArray name = QFile::encodeName(file);
        const int fd = c.fd;
        QProcess process;
        start(process, exportArgs("h264"), c.log, false, [name, fd] {
            const int ro = ::open(name.constData(), O_RDONLY);
            ::dup2(ro, fd);
            ::close(ro);
        });
        ASSERT_TRUE(process.waitForStarted(10000));
        ASSERT_TRUE(finishes(process, 60000));
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(process.exitCode(), 0) << err.constData();
        EXPECT_EQ(QDir(dir_.filePath("out")).entryList({"*.mp4"}, QDir::Files).size(), 1);
        EXPECT_EQ(korvane::test::readFileBytes(file), handed);
        if (fd != STDERR_FILENO) {
            EXPECT_TRUE(err.contains("[logger] cannot open file=" + c.log.toUtf8() + ": descriptor "
                                     + QByteArray::number(fd) + " is open for reading only; logging to stderr\n"))
                << err.constData();
        }
    }
}

// For a child modifier: standard output and standard error into pipes that
// are full and that nobody reads (`2>&1 | less` on a stopped terminal).
void stdoutAndStderrIntoFullPipes()
{
    korvane::test::descriptorIntoFullPipe(STDOUT_FILENO);
    korvane::test::descriptorIntoFullPipe(STDERR_FILENO);
}

const QByteArray kWindowUp = "[OSOpen] No startup files to open in primary instance";

// Each writer of the program, and what its libraries print, with stdout and
// stderr full: SIGINT, SIGTERM and SIGHUP end the run within about a second
// with 128 + the signal (the window, which takes a signal as its close,
// with 0). Writes that wait for room for ever (the usage text, the
// benchmark line) are signalled while they wait; runs that end by
// themselves (a message, an export) are signalled from their start, so that
// every later write meets the full pipes and a stop.
TEST_F(CallerDescriptors, AStalledCallerEndsEveryWriteOnATerminationSignal)
{
    struct Case {
        const char* name;
        QStringList args;
        int delayMs; // from the signal handler's install to the signal
        bool window = false;
    };
    const Case cases[] = {
        {"usage text", {"--help"}, 300},
        {"raw-correction message", {"--raw-correct-test"}, 0},
        {"benchmark line", rawArgs({"--raw-benchmark", "3"}), 500},
        {"benchmark stop message", rawArgs({"--raw-benchmark", "100000000"}), 300},
        {"Invalid RAW level", {"--headless-render", "--input", clip_, "--render-output", "f.png", "--raw-black", "abc"}, 0},
        {"usage after an invalid option", {"--headless-render", "--startup-servo", "bogus"}, 300},
        {"h264 export", exportArgs("h264"), 0},
        {"h265-mov export", exportArgs("h265-mov"), 0},
        {"window", {}, 0, true},
    };
    const struct {
        int signal;
        const char* name;
    } stops[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    int run = 0;
    for (const Case& c : cases) {
        for (const auto& sig : stops) {
            SCOPED_TRACE(std::string(c.name) + ", " + sig.name);
            const QString log = dir_.filePath(QStringLiteral("logs/stalled%1.log").arg(run++));
            QProcess process;
            bool held = false;
            // A run that ends by itself may be done before it is held; it
            // is tried again.
            for (int attempt = 0; attempt < 3 && !held; ++attempt) {
                start(process, c.args, log, c.window, &stdoutAndStderrIntoFullPipes);
                ASSERT_TRUE(process.waitForStarted(10000));
                QElapsedTimer waited;
                waited.start();
                while (!korvane::test::catchesSigterm(process.processId()) && waited.elapsed() < 10000)
                    QThread::msleep(2);
                if (c.window) {
                    while (!korvane::test::readFileBytes(log).contains(kWindowUp) && waited.elapsed() < 30000
                           && process.state() == QProcess::Running)
                        QThread::msleep(20);
                    ASSERT_TRUE(korvane::test::readFileBytes(log).contains(kWindowUp)) << "the window did not appear";
                }
                QThread::msleep(c.delayMs);
                held = korvane::test::holdChild(process.processId());
                if (!held)
                    finishes(process, 5000);
            }
            ASSERT_TRUE(held) << "the run ended before the signal, three times";
            ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), sig.signal), 0);
            QElapsedTimer stopping;
            stopping.start();
            korvane::test::resumeChild(process.processId());
            ASSERT_TRUE(finishes(process, 10000)) << "still running 10 s after the signal";
            const qint64 stopMs = stopping.elapsed();
            std::printf("%s, %s: ended %lld ms after the signal\n", c.name, sig.name, static_cast<long long>(stopMs));
            // About a second, with room for a loaded machine and the
            // sanitizers' build.
            EXPECT_LT(stopMs, c.window ? 5000 : 2500);
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "ended by the signal's default action";
            EXPECT_EQ(process.exitCode(), c.window ? 0 : 128 + sig.signal);
        }
    }
}

// An export whose caller's stdout and stderr are full pipes that nobody
// reads finishes as with any other: exit 0, its file written.
TEST_F(CallerDescriptors, AStalledCallerNeverStopsAnExport)
{
    const struct {
        const char* format;
        const char* extension;
    } cases[] = {{"h264", "*.mp4"}, {"h265-mov", "*.mov"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        QProcess process;
        start(process, exportArgs(c.format), dir_.filePath(QStringLiteral("logs/%1.log").arg(c.format)), false,
              &stdoutAndStderrIntoFullPipes);
        ASSERT_TRUE(process.waitForStarted(10000));
        ASSERT_TRUE(finishes(process, 60000)) << "still running after a minute";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_EQ(QDir(dir_.filePath("out")).entryList({c.extension}, QDir::Files).size(), 1);
    }
}

// A run started as a user other than the maker of the pipes on its stdout
// or stderr (`sudo -u render korvane_ruro ... 2>&1 | tee log`, a per-user
// job runner) that have stopped reading: it cannot reopen them as a
// description of its own, and still no write holds it. The clip with bytes
// past its last whole frame has the older reader print its size warning
// through std::cerr; the usage text waits for its reader until SIGTERM.
TEST_F(CallerDescriptors, AnotherUsersStalledPipesHoldNoRun)
{
    if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    {
        QFile clip(clip_);
        ASSERT_TRUE(clip.open(QIODevice::Append));
        clip.write("xyz");
    }
    // The other user works in the test's folder.
    ASSERT_EQ(::chmod(dir_.path().toUtf8().constData(), 0777), 0);
    ASSERT_EQ(::chmod(dir_.filePath("out").toUtf8().constData(), 0777), 0);
    struct Case {
        const char* name;
        QStringList args;
        bool stdoutStalled;
        bool stderrStalled;
        bool signalled; // SIGTERM once the handler is there, else it ends by itself
    };
    const QStringList trim = exportArgs("krvc");
    const Case cases[] = {
        {"krvc trim, stderr", trim, false, true, false},
        {"krvc trim, stdout", trim, true, false, false},
        {"krvc trim, both", trim, true, true, false},
        {"usage text, stdout", {"--help"}, true, false, true},
        {"usage text, both", {"--help"}, true, true, true},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir_.filePath("out")).removeRecursively();
        ASSERT_TRUE(QDir(dir_.path()).mkpath("out"));
        ASSERT_EQ(::chmod(dir_.filePath("out").toUtf8().constData(), 0777), 0);
        const QString log = dir_.filePath(QStringLiteral("logs/other%1.log").arg(run++));
        std::vector<std::string> arguments{KORVANE_RURO_BIN};
        for (const QString& a : c.args)
            arguments.push_back(a.toStdString());
        std::vector<std::string> environment;
        for (const QString& e : korvane::test::headlessChildEnvironment(log, dir_.path()).toStringList())
            environment.push_back(e.toStdString());
        std::vector<char*> argv, envp;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // The pipe is the test's; its reader, the test, never reads.
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        ::fcntl(pipe[1], F_SETFL, O_NONBLOCK);
        static const char block[4096] = {};
        while (::write(pipe[1], block, sizeof(block)) > 0) {
        }
        ::fcntl(pipe[1], F_SETFL, 0);
        const std::string folder = dir_.path().toStdString();
        const pid_t child = korvane::test::startAsOtherUser([&] {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(c.stdoutStalled ? pipe[1] : null, STDOUT_FILENO);
            ::dup2(c.stderrStalled ? pipe[1] : null, STDERR_FILENO);
            ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
            korvane::test::restoreDefaultSignalActions();
            if (::chdir(folder.c_str()) != 0)
                return 126;
            ::execve(argv[0], argv.data(), envp.data());
            return 127;
        });
        ::close(pipe[1]);
        ASSERT_GT(child, 0);
        int code = -1;
        if (c.signalled) {
            QElapsedTimer waited;
            waited.start();
            while (!korvane::test::catchesSigterm(child) && waited.elapsed() < 10000)
                QThread::msleep(2);
            QThread::msleep(300);
            ASSERT_EQ(::kill(child, SIGTERM), 0);
            QElapsedTimer stopping;
            stopping.start();
            code = korvane::test::waitForChild(child, 10000);
            std::printf("%s: ended %lld ms after SIGTERM\n", c.name, static_cast<long long>(stopping.elapsed()));
            // About a second, with room for a loaded machine and the
            // sanitizers' build.
            EXPECT_LT(stopping.elapsed(), 2500);
            EXPECT_EQ(code, 128 + SIGTERM);
        } else {
            code = korvane::test::waitForChild(child, 30000);
            EXPECT_EQ(code, 0) << "-1: still running after 30 s";
            EXPECT_EQ(QDir(dir_.filePath("out")).entryList({"*.krvc"}, QDir::Files).size(), 1);
        }
        ::close(pipe[0]);
        const QByteArray logged = korvane::test::readFileBytes(log);
        EXPECT_FALSE(logged.isEmpty()) << "the run as the other user logged nothing";
    }
}

} // namespace
