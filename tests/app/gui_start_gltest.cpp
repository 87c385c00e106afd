// The GUI mode of the program on the test X server: it opens its window, hands
// the start-up files to it and keeps running its event loop.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// Reads the child's standard output until `needle` shows up or time runs out.
bool waitForOutput(QProcess& process, QByteArray& seen, const QByteArray& needle, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!seen.contains(needle)) {
        if (process.state() != QProcess::Running || deadline.hasExpired())
            return false;
        process.waitForReadyRead(100);
        seen += process.readAllStandardOutput();
    }
    return true;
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

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVANE_LOG_FILE", dir.filePath("gui.log"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.remove("KORVANE_LOG_LEVEL");
    // A user of its own, so that no other GUI instance of the test run is
    // taken for a running primary.
    env.insert("USER", QStringLiteral("gui-start-test-%1").arg(QCoreApplication::applicationPid()));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KORVANE_RURO_BIN), {clip, "--startup-iso", "800"});
    ASSERT_TRUE(process.waitForStarted(10000));

    QByteArray out;
    const bool deferred = waitForOutput(
        process, out,
        "[OSOpen] Deferring OS-open files until initial population finishes. pending=1", 30000);
    const bool running = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished(5000);
    out += process.readAllStandardOutput();

    ASSERT_TRUE(deferred) << out.constData() << process.readAllStandardError().constData();
    EXPECT_TRUE(running);
    EXPECT_TRUE(out.contains("[GuiAutomation] startup ISO override=800"));
    EXPECT_TRUE(out.contains(("[OSOpen] Opening startup files in primary instance: " + clip).toUtf8()));
    EXPECT_TRUE(out.contains(("[OSOpen] MainWindow::openFilesFromOS files=" + clip).toUtf8()));
}

} // namespace
