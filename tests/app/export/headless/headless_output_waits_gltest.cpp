// The outputs of the headless render, --render-output and --render-stats,
// named as FIFOs that no one reads, and /dev/stdout into a full pipe that
// its reader no longer reads (`| sleep 60`), as child processes: the run
// waits for a reader or for room only until SIGTERM, SIGINT or SIGHUP, then
// ends within moments by exit with 128 + the signal, naming the statistics
// it wrote before the wait as kept, and a reader that comes to a FIFO
// afterwards finds nothing.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/KrvcClipWriter.h"

using korvane::test::readFileBytes;

namespace {

TEST(HeadlessOutputWaits, AFifoWithoutAReaderWaitsOnlyUntilATerminationSignal)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    korvane::test::KrvcClipWriter writer(64, 32);
    const QString clip = dir.filePath("clip.krvc");
    ASSERT_TRUE(writer.writeClip(clip.toStdString(), {writer.randomFrame(1), writer.randomFrame(2)}));
    const QByteArray image = QFile::encodeName(dir.filePath("frame.png"));
    const QByteArray stats = QFile::encodeName(dir.filePath("stats.json"));
    ASSERT_EQ(::mkfifo(image.constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(stats.constData(), 0600), 0);
    struct Output {
        const char* name;
        QStringList args;
        bool fullStdout = false;
        QString kept; // the statistics written before the wait, which stay
    };
    const QString keptStats = dir.filePath("kept.json");
    const Output outputs[] = {
        {"--render-output", {"--render-output", QString::fromUtf8(image)}},
        {"--render-output after the statistics",
         {"--render-output", QString::fromUtf8(image), "--render-stats", keptStats}, false, keptStats},
        {"--render-stats",
         {"--render-output", dir.filePath("written.png"), "--render-stats", QString::fromUtf8(stats)}},
        {"--render-stats /dev/stdout",
         {"--render-output", dir.filePath("written.png"), "--render-stats", "/dev/stdout"}, true},
    };
    const struct {
        int signal;
        const char* name;
    } stops[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    int run = 0;
    for (const Output& o : outputs) {
        for (const auto& s : stops) {
            SCOPED_TRACE(std::string(o.name) + ", " + s.name);
            const QString logFile = dir.filePath(QStringLiteral("logs/run%1.log").arg(run++));
            QProcessEnvironment env = korvane::test::headlessChildEnvironment(logFile, dir.path());
            QProcess process;
            process.setProcessEnvironment(env);
            process.setWorkingDirectory(dir.path());
            const bool fullStdout = o.fullStdout;
            process.setChildProcessModifier([fullStdout] {
                korvane::test::restoreDefaultSignalActions();
                if (fullStdout)
                    korvane::test::descriptorIntoFullPipe(STDOUT_FILENO);
            });
            process.start(QStringLiteral(KORVANE_RURO_BIN), QStringList{"--headless-render", "--input", clip} + o.args);
            ASSERT_TRUE(process.waitForStarted(10000));
            // The frame is rendered by then, and the run waits for a reader.
            QThread::msleep(2500);
            ASSERT_EQ(process.state(), QProcess::Running) << readFileBytes(logFile).toStdString();
            ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), s.signal), 0);
            QElapsedTimer stopping;
            stopping.start();
            const bool ended = process.waitForFinished(5000);
            if (!ended) {
                process.kill();
                process.waitForFinished(5000);
            }
            const QByteArray log = readFileBytes(logFile);
            ASSERT_TRUE(ended) << "still waiting 5 s after the signal";
            EXPECT_LT(stopping.elapsed(), 1500);
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "ended by the signal's default action";
            EXPECT_EQ(process.exitCode(), 128 + s.signal) << log.toStdString();
            EXPECT_TRUE(log.contains(QByteArray("stopped by ") + s.name)) << log.toStdString();
            // What was written stays, and the last line names it.
            if (!o.kept.isEmpty()) {
                EXPECT_TRUE(QFileInfo(o.kept).isFile());
                EXPECT_TRUE(log.contains(QString("; kept %1\n").arg(o.kept).toUtf8())) << log.toStdString();
                QFile::remove(o.kept);
            } else {
                EXPECT_FALSE(log.contains("; kept ")) << log.toStdString();
            }
        }
    }
    for (const QByteArray& fifo : {image, stats}) {
        const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        char byte;
        EXPECT_LT(::read(reader, &byte, 1), 1) << fifo.constData();
        ::close(reader);
    }
}

} // namespace
