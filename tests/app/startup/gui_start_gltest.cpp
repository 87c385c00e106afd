// The GUI mode of the program on the test X server: it opens its window, hands
// the start-up files to it, keeps running its event loop, keeps its log file
// current and shuts down in order on SIGTERM, SIGINT and SIGHUP.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/ChildProcess.h"

namespace {


// Log, data and settings in dir, the log at "gui.log"; a user of its own, so
// that no other GUI instance of the test run is taken for a running primary.
QProcessEnvironment guiEnvironment(const QTemporaryDir& dir, const char* user)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVANE_LOG_FILE", dir.filePath("gui.log"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.remove("KORVANE_LOG_LEVEL");
    env.insert("USER", QStringLiteral("%1-%2").arg(user).arg(QCoreApplication::applicationPid()));
    return env;
}

TEST(GuiStart, OpensTheWindowAndKeepsTheStartupFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString clip = dir.filePath("clip.krvc");
    {
        QFile f(clip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QProcess process;
    process.setProcessEnvironment(guiEnvironment(dir, "gui-start-test"));
    process.start(QStringLiteral(KORVANE_RURO_BIN), {clip, "--startup-iso", "800"});
    ASSERT_TRUE(process.waitForStarted(10000));

    QByteArray out;
    const bool deferred = korvane::test::readOutputUntil(
        process, out,
        "[OSOpen] Deferring OS-open files until initial population finishes. pending=1", 30000);
    const bool running = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished(5000);
    out += process.readAllStandardOutput();

    ASSERT_TRUE(deferred) << out.constData() << process.readAllStandardError().constData();
    EXPECT_TRUE(running);
    // The start-up ISO is stored only; it logs nothing.
    EXPECT_FALSE(out.contains("startup ISO override"));
    EXPECT_TRUE(out.contains(("[OSOpen] Opening startup files in primary instance: " + clip).toUtf8()));
    EXPECT_TRUE(out.contains(
        ("[OSOpen] MainWindow::openFilesFromOS files=1 initialPopulationDone=0 paths=" + clip).toUtf8()));
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(GuiStart, KeepsItsLogCurrentAndShutsDownInOrderOnTerminationSignals)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const QByteArray name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
        SCOPED_TRACE(name.constData());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString log = dir.filePath("gui.log");
        QProcess process;
        process.setProcessEnvironment(guiEnvironment(dir, "gui-signal-test"));
        // A window started under nohup or from a script's background job
        // keeps the SIGHUP or SIGINT it inherits ignored.
        process.setChildProcessModifier(&korvane::test::restoreDefaultSignalActions);
        process.start(QStringLiteral(KORVANE_RURO_BIN), QStringList{});
        ASSERT_TRUE(process.waitForStarted(10000));

        const QByteArray started = "[OSOpen] No startup files to open in primary instance";
        QByteArray out;
        const bool up = korvane::test::readOutputUntil(process, out, started, 30000);
        // While it runs, the file catches up within about a second.
        QDeadlineTimer deadline(5000);
        while (up && !readFile(log).contains(started) && !deadline.hasExpired())
            QThread::msleep(50);
        const QByteArray runningLog = readFile(log);

        ::kill(static_cast<pid_t>(process.processId()), signal);
        const bool finished = process.waitForFinished(20000);
        if (!finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        ASSERT_TRUE(up) << out.constData() << process.readAllStandardError().constData();
        EXPECT_TRUE(runningLog.contains(started)) << runningLog.constData();
        ASSERT_TRUE(finished);
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const QByteArray finalLog = readFile(log);
        EXPECT_TRUE(finalLog.contains("App: received " + name + "; shutting down")) << finalLog.constData();
        EXPECT_TRUE(finalLog.endsWith('\n'));
    }
}

// A reader of the window's output that goes (`korvane_ruro | head -1`, a
// log FIFO read by a `cat` that is killed) costs the window the lines, not
// its life: it runs on and shuts down in order when asked to.
TEST(GuiStart, OutlivesTheReaderOfItsOutput)
{
    const QByteArray up = "[OSOpen] No startup files to open in primary instance";
    for (const bool logFifo : {false, true}) {
        SCOPED_TRACE(logFifo ? "log FIFO whose reader has gone" : "standard output into a pipe without reader");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString log = dir.filePath("gui.log");
        QProcessEnvironment env = guiEnvironment(dir, "gui-pipe-test");
        int fifoReader = -1;
        if (logFifo) {
            const QByteArray fifo = QFile::encodeName(dir.filePath("log.fifo"));
            ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
            fifoReader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(fifoReader, 0);
            env.insert("KORVANE_LOG_FILE", QString::fromUtf8(fifo));
        }
        QProcess process;
        process.setProcessEnvironment(env);
        process.setChildProcessModifier([logFifo] {
            korvane::test::restoreDefaultSignalActions();
            if (!logFifo)
                korvane::test::stdoutIntoPipeWithoutReader();
        });
        process.start(QStringLiteral(KORVANE_RURO_BIN), QStringList{});
        ASSERT_TRUE(process.waitForStarted(10000));

        bool running = false;
        if (logFifo) {
            QByteArray out;
            running = korvane::test::readOutputUntil(process, out, up, 30000);
            ::close(fifoReader); // the reader goes; the next line meets no one
        } else {
            QDeadlineTimer deadline(30000);
            while (process.state() == QProcess::Running && !readFile(log).contains(up) && !deadline.hasExpired())
                QThread::msleep(50);
            running = readFile(log).contains(up);
        }
        QThread::msleep(500);
        running = running && process.state() == QProcess::Running;
        if (running)
            ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        const bool finished = process.waitForFinished(20000);
        if (!finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        const QByteArray err = process.readAllStandardError();
        ASSERT_TRUE(running) << "exit status " << process.exitStatus() << " code " << process.exitCode() << "\n"
                             << err.constData();
        ASSERT_TRUE(finished);
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "ended by a signal";
        EXPECT_EQ(process.exitCode(), 0) << err.constData();
        if (!logFifo) {
            EXPECT_TRUE(readFile(log).contains("App: received SIGTERM; shutting down"));
        }
    }
}

} // namespace
