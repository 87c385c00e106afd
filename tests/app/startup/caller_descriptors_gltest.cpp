// What the caller hands the program on its descriptors, as child processes
// (the window under the test X server): a log named by a descriptor the
// caller did not hand over is refused and the run logs to the console.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/KrvcClipWriter.h"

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

} // namespace
