// korvane_ruro --headless-export stopped by SIGINT, SIGTERM or SIGHUP in the middle
// of its second clip, as a child process: the run ends at once with 130, 143
// or 129, the first clip's finished output stays, and nothing of the second
// (no partial folder or file, no temporary, no claim) is left in the output
// folder. A trim stopped while its comparison clip is written keeps the
// finished trim. A run whose next clip's share stops answering ends as soon.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/KrvcClipWriter.h"
#include "support/ProgramEnd.h"
#include "support/StoppableShare.h"

using korvane::test::readFileBytes;

namespace {

// Long enough that a signal sent once its export has begun lands in the
// middle of it (a few seconds here).
constexpr uint32_t kLongFrames = 600;

class HeadlessExportSignals : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        korvane::test::KrvcClipWriter small(64, 32);
        shortClip_ = dir_.filePath("first.krvc");
        ASSERT_TRUE(small.writeClip(shortClip_.toStdString(), {small.randomFrame(1), small.randomFrame(2)}, 0, 4));
        korvane::test::KrvcClipWriter large(512, 256);
        longClip_ = dir_.filePath("second.krvc");
        ASSERT_TRUE(large.writeClip(longClip_.toStdString(),
                                    {large.randomFrame(3), large.randomFrame(4), large.randomFrame(5)}, 0,
                                    kLongFrames / 3));
    }

    QTemporaryDir dir_;
    QString shortClip_;
    QString longClip_;
};

// True once the log shows the second clip's export under way: its target,
// then a progress line of at least 1%.
bool secondClipUnderWay(const QString& log)
{
    const qsizetype target = log.indexOf("HeadlessExportRunner: target file=1 ");
    if (target < 0)
        return false;
    static const QRegularExpression progress(QStringLiteral("HeadlessExportRunner: \\[file\\] [1-9][0-9]?% "));
    return log.indexOf(progress, target) >= 0;
}

TEST_F(HeadlessExportSignals, StopsInTheMiddleKeepingTheFinishedClip)
{
    struct Case {
        const char* format;
        int signal;
        const char* name;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"dng", SIGINT, "SIGINT", 130},
        {"dng", SIGTERM, "SIGTERM", 143},
        {"h264", SIGINT, "SIGINT", 130},
        {"h264", SIGTERM, "SIGTERM", 143},
        // A dropped terminal or ssh session.
        {"dng", SIGHUP, "SIGHUP", 129},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 %2").arg(c.format, c.name).toStdString());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("KORVANE_LOG_LEVEL");
        env.insert("KORVANE_HEADLESS_CRASH_DUMP_DIR", dir_.filePath("crashes"));
        env.insert("XDG_DATA_HOME", dir_.filePath("data"));
        env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
        std::unique_ptr<QProcess> process;
        QString out;
        QString logFile;
        QString log;
        qint64 pid = 0;
        QElapsedTimer stopping;
        qint64 stopMs = 0;
        // Held still, the run is where its output shows it. A test that got
        // its turn only after the second clip's last frame has nothing to
        // stop in the middle: that try proves nothing either way and the run
        // is made again.
        for (int attempt = 1;; ++attempt) {
            out = dir_.filePath(QString("out%1").arg(n));
            logFile = dir_.filePath(QString("logs/run%1.log").arg(n));
            ++n;
            ASSERT_TRUE(QDir().mkpath(out));
            env.insert("KORVANE_LOG_FILE", logFile);
            process = std::make_unique<QProcess>();
            process->setProcessEnvironment(env);
            process->setWorkingDirectory(dir_.path());
            // As a shell starts a foreground job: a run started from a
            // script's background job would keep the SIGINT it inherits
            // ignored.
            process->setChildProcessModifier(&korvane::test::restoreDefaultSignalActions);
            process->start(QStringLiteral(KORVANE_RURO_BIN),
                           {"--headless-export", "--input", shortClip_, "--input", longClip_, "--out", out,
                            "--format", c.format});
            ASSERT_TRUE(process->waitForStarted(10000));

            QElapsedTimer waited;
            waited.start();
            log.clear();
            while (!secondClipUnderWay(log) && process->state() == QProcess::Running && waited.elapsed() < 60000) {
                QThread::msleep(10);
                log = QString::fromUtf8(readFileBytes(logFile));
            }
            ASSERT_TRUE(secondClipUnderWay(log)) << log.toStdString();
            pid = process->processId();
            const bool held = korvane::test::holdChild(pid);
            if (!held || QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size() != 1) {
                ASSERT_LT(attempt, 3) << "the second clip was finished before the signal, three times\n"
                                      << readFileBytes(logFile).constData();
                process->kill();
                process->waitForFinished(10000);
                continue;
            }
            ASSERT_EQ(process->state(), QProcess::Running) << "the run ended before the signal";

            ASSERT_EQ(::kill(static_cast<pid_t>(pid), c.signal), 0);
            stopping.start();
            korvane::test::resumeChild(pid);
            ASSERT_TRUE(process->waitForFinished(30000));
            stopMs = stopping.elapsed();
            log = QString::fromUtf8(readFileBytes(logFile));
            // The signal came after the second clip's last frame: the run
            // rightly keeps the whole clip.
            if (!log.contains("HeadlessExportRunner: done file=1 success=1") || attempt >= 3)
                break;
        }
        std::printf("%s %s: stopped %lld ms after the signal\n", c.format, c.name, static_cast<long long>(stopMs));

        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << "ended by the signal's default action";
        EXPECT_EQ(process->exitCode(), c.exitCode) << log.toStdString();
        // About a second here; the bound leaves room for a loaded or
        // sanitized build.
        EXPECT_LT(stopMs, 5000);

        // The first clip's output is whole; nothing else is there, hidden
        // or not.
        const QFileInfoList entries =
            QDir(out).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        ASSERT_EQ(entries.size(), 1) << log.toStdString();
        const QFileInfo kept = entries.front();
        EXPECT_TRUE(kept.fileName().startsWith("first_f0-7_")) << kept.fileName().toStdString();
        if (QString(c.format) == "dng") {
            ASSERT_TRUE(kept.isDir());
            const QDir folder(kept.filePath());
            EXPECT_EQ(folder.entryList({"*.DNG"}, QDir::Files).size(), 8);
            EXPECT_TRUE(folder.exists("manifest.txt"));
            EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(), 9);
        } else {
            EXPECT_TRUE(kept.fileName().endsWith(".mp4"));
            EXPECT_EQ(readFileBytes(kept.filePath()).mid(4, 4), QByteArray("ftyp"));
        }

        EXPECT_TRUE(log.contains(QString("HeadlessExportRunner: received %1; stopping the export").arg(c.name)))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QString("HeadlessExportRunner: stopped by %1; kept 1 of 2 files\n").arg(c.name)));
        EXPECT_TRUE(log.contains("HeadlessExportRunner: kept " + kept.filePath() + "\n")) << log.toStdString();
        EXPECT_TRUE(log.contains("HeadlessExportRunner: done file=1 success=0\n"));
        EXPECT_TRUE(log.contains(QString("HeadlessExportRunner: finish exitCode=%1\n").arg(c.exitCode)));
        EXPECT_FALSE(log.contains(",error,")) << "a stop is no failure";
    }
}

// A log FIFO whose reader keeps it open but reads nothing (a stopped
// pager, a wedged collector): the export finishes and the run ends as
// without it; the log's lines are dropped, never waited for at shutdown.
TEST_F(HeadlessExportSignals, ALogPipeThatStopsReadingHoldsNoExportUp)
{
    const QByteArray fifo = QFile::encodeName(dir_.filePath("log.fifo"));
    const int reader = korvane::test::fullFifoWithIdleReader(fifo);
    ASSERT_GE(reader, 0);
    const QString out = dir_.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    QProcessEnvironment env = korvane::test::headlessChildEnvironment(QString::fromUtf8(fifo), dir_.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir_.path());
    process.start(QStringLiteral(KORVANE_RURO_BIN),
                  {"--headless-export", "--input", shortClip_, "--out", out, "--format", "h264"});
    ASSERT_TRUE(process.waitForStarted(10000));
    const bool finished = process.waitForFinished(30000);
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    ::close(reader);
    ASSERT_TRUE(finished) << "the run waited for the log";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    const QStringList made = QDir(out).entryList({"first_f0-7_*.mp4"}, QDir::Files);
    EXPECT_EQ(made.size(), 1);
}

} // namespace

// A stop while a trim's comparison clip is written (--krvc-count-mode both)
// keeps the finished trim whole and removes only the comparison file: no
// ".decoder.krvc", no temporary, no claim is left.
TEST_F(HeadlessExportSignals, AStopInTheComparisonPassKeepsTheFinishedTrim)
{
    const auto comparisonWritten = [](const QString& out) {
        for (const QString& name : QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (name.startsWith('.') && name.contains(".decoder.krvc.korvane-"))
                return true;
        return false;
    };
    QString out;
    QString logFile;
    std::unique_ptr<QProcess> process;
    // Held still once the comparison file appears; a try that got its turn
    // only after the pass was over proves nothing and is made again.
    for (int attempt = 1;; ++attempt) {
        out = dir_.filePath(QString("trim%1").arg(attempt));
        logFile = dir_.filePath(QString("logs/trim%1.log").arg(attempt));
        ASSERT_TRUE(QDir().mkpath(out));
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(korvane::test::headlessChildEnvironment(logFile, dir_.path()));
        process->setWorkingDirectory(dir_.path());
        process->setChildProcessModifier(&korvane::test::restoreDefaultSignalActions);
        process->start(QStringLiteral(KORVANE_RURO_BIN), {"--headless-export", "--input", longClip_, "--out", out,
                                                          "--format", "krvc", "--krvc-count-mode", "both"});
        ASSERT_TRUE(process->waitForStarted(10000));
        QElapsedTimer waited;
        waited.start();
        while (!comparisonWritten(out) && process->state() == QProcess::Running && waited.elapsed() < 60000)
            QThread::usleep(200);
        const qint64 pid = process->processId();
        if (korvane::test::holdChild(pid) && comparisonWritten(out))
            break;
        ASSERT_LT(attempt, 3) << "the comparison pass was over before the stop, three times\n"
                              << readFileBytes(logFile).constData();
        process->kill();
        process->waitForFinished(10000);
    }
    const qint64 pid = process->processId();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    korvane::test::resumeChild(pid);
    ASSERT_TRUE(process->waitForFinished(30000));
    const std::string log = readFileBytes(logFile).toStdString();
    EXPECT_EQ(process->exitCode(), 143) << log;

    const QFileInfoList entries =
        QDir(out).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    ASSERT_EQ(entries.size(), 1) << log;
    EXPECT_TRUE(entries.front().fileName().endsWith(".krvc"));
    EXPECT_FALSE(entries.front().fileName().endsWith(".decoder.krvc"));
    EXPECT_EQ(readFileBytes(entries.front().filePath()), readFileBytes(longClip_));
    // And the log says so.
    EXPECT_NE(log.find("HeadlessExportRunner: kept " + entries.front().filePath().toStdString()), std::string::npos)
        << log;
    EXPECT_EQ(log.find("HeadlessExportRunner: removed unfinished"), std::string::npos) << log;
}

// The next clip lies on a share whose server stops answering while the run
// is on the clip before it: the worker waits in the share's file system as
// it comes to that clip. A SIGTERM still ends the run within about a second
// with 143, keeping the finished clip; nothing of the waiting one is made.
TEST_F(HeadlessExportSignals, ASignalEndsTheRunWhileTheNextClipsShareDoesNotAnswer)
{
    korvane::test::StoppableShare share("korvane_headless_share");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    korvane::test::KrvcClipWriter small(64, 32);
    ASSERT_TRUE(small.writeClip((share.source() / "shared.krvc").string(), {small.randomFrame(7)}, 0, 4));
    const QString shared = QString::fromStdString((share.mountPoint() / "shared.krvc").string());
    const QString out = dir_.filePath("out");
    const QString logFile = dir_.filePath("share.log");
    ASSERT_TRUE(QDir().mkpath(out));

    QProcess process;
    process.setProcessEnvironment(korvane::test::headlessChildEnvironment(logFile, dir_.path()));
    process.setWorkingDirectory(dir_.path());
    process.setChildProcessModifier(&korvane::test::restoreDefaultSignalActions);
    process.start(QStringLiteral(KORVANE_RURO_BIN), {"--headless-export", "--input", longClip_, "--input", shared,
                                                     "--out", out, "--format", "dng", "--range-end", "59"});
    ASSERT_TRUE(process.waitForStarted(10000));
    const auto logShows = [&](const QString& text, int timeoutMs) {
        QElapsedTimer waited;
        waited.start();
        while (process.state() == QProcess::Running && waited.elapsed() < timeoutMs) {
            if (QString::fromUtf8(readFileBytes(logFile)).contains(text))
                return true;
            QThread::msleep(10);
        }
        return QString::fromUtf8(readFileBytes(logFile)).contains(text);
    };
    // Both clips were opened; the first one's export is under way.
    ASSERT_TRUE(logShows("HeadlessExportRunner: target file=0 ", 30000)) << readFileBytes(logFile).constData();
    // Longer than the run may take to end; then the server goes on, so
    // that a run that waits for it ends (and fails) rather than hangs.
    share.stop(10000);
    ASSERT_TRUE(logShows("ExportManager: preparing decoder for path=" + shared, 30000))
        << readFileBytes(logFile).constData();
    QThread::msleep(300);
    ASSERT_EQ(process.state(), QProcess::Running);

    QElapsedTimer stopping;
    stopping.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    // The end of its work (support/ProgramEnd.h); the exit code once the
    // share answers.
    ASSERT_TRUE(korvane::test::waitForProgramEnd(process, 30000));
    const qint64 stopMs = stopping.elapsed();
    std::printf("stopped %lld ms after the signal\n", static_cast<long long>(stopMs));
    const bool waited = share.watchdogFired();
    share.resume();
    ASSERT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(20000));
    const QString log = QString::fromUtf8(readFileBytes(logFile));
    EXPECT_FALSE(waited) << "the run waited for the stopped share";
    EXPECT_LT(stopMs, 2000) << log.toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 143) << log.toStdString();
    EXPECT_TRUE(log.contains("HeadlessExportRunner: stopped by SIGTERM; kept 1 of 2 files\n")) << log.toStdString();
    // The finished clip only: nothing of the clip that waits.
    const QStringList entries =
        QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    ASSERT_EQ(entries.size(), 1) << entries.join(' ').toStdString();
    EXPECT_TRUE(entries.front().startsWith("second_f0-59_")) << entries.front().toStdString();
}
