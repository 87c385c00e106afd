// The program's command-line modes as child processes, with signals sent
// where no mode watches for them: at start-up, before the run is set up, and
// right after the run's last line. Each run ends by exit with 128 + the
// signal after its clean-up, never by the signal. A SIGINT ignored by whoever
// started the program stays ignored (SIGTERM still stops it), and a pipe
// without reader is a failed write (exit 2, the output named), not the end
// of the process.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "support/ChildProcess.h"
#include "support/KrvcClipWriter.h"

using korvane::test::readFileBytes;

namespace {

struct SignalCase {
    int signal;
    const char* name;
};
const std::vector<SignalCase> kSignals = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

class TerminationLifetime : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        korvane::test::KrvcClipWriter small(64, 32);
        clip_ = dir_.filePath("clip.krvc");
        ASSERT_TRUE(small.writeClip(clip_.toStdString(), {small.randomFrame(1), small.randomFrame(2)}, 0, 2));
    }

    // A child with the signal dispositions a shell gives a foreground job,
    // except what `modifier` changes after that.
    void start(QProcess& process, const QStringList& args, const QString& logFile,
               const std::function<void()>& modifier = {})
    {
        QProcessEnvironment env = korvane::test::headlessChildEnvironment(logFile, dir_.path());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir_.path());
        process.setChildProcessModifier([modifier] {
            korvane::test::restoreDefaultSignalActions();
            if (modifier)
                modifier();
        });
        process.start(QStringLiteral(KORVANE_RURO_BIN), args);
    }

    QStringList exportArgs(const QString& out) const
    {
        return {"--headless-export", "--input", clip_, "--out", out, "--format", "dng"};
    }

    QTemporaryDir dir_;
    QString clip_;
};

// Sends `signal` to the child while it runs; false once it has ended (its
// process id is then 0, which kill() would take for the test's own group).
bool sendSignal(const QProcess& process, int signal)
{
    const auto pid = static_cast<pid_t>(process.processId());
    return pid > 0 && ::kill(pid, signal) == 0;
}

// Waits until the child's log file exists: the mode's application object is
// made, nothing of the run is set up yet.
bool waitForFile(const QProcess& process, const QString& path)
{
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(path) && process.state() == QProcess::Running && waited.elapsed() < 20000)
        ::usleep(200);
    return QFileInfo::exists(path) && process.state() == QProcess::Running;
}

// Polls the log file until it holds `needle`; false when the child ended or
// `timeoutMs` passed first.
bool waitForLogLine(const QProcess& process, const QString& logFile, const QByteArray& needle, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        if (readFileBytes(logFile).contains(needle))
            return true;
        if (process.state() != QProcess::Running)
            return readFileBytes(logFile).contains(needle);
        ::usleep(500);
    }
    return false;
}

// What the output folder holds: nothing, or the whole sequence; never a
// partial one, a temporary or a claim.
void expectNothingUnfinished(const QString& out, const QString& log)
{
    const QFileInfoList entries =
        QDir(out).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    ASSERT_LE(entries.size(), 1) << log.toStdString();
    if (entries.isEmpty())
        return;
    const QFileInfo kept = entries.front();
    EXPECT_TRUE(kept.isDir() && !kept.fileName().startsWith('.')) << kept.fileName().toStdString();
    const QDir folder(kept.filePath());
    EXPECT_EQ(folder.entryList({"*.DNG"}, QDir::Files).size(), 4) << log.toStdString();
    EXPECT_TRUE(folder.exists("manifest.txt"));
}

void expectEndedByExit(QProcess& process, int signal, const QString& log)
{
    ASSERT_TRUE(process.waitForFinished(30000)) << log.toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "ended by the signal's default action\n"
                                                          << log.toStdString();
    EXPECT_EQ(process.exitCode(), 128 + signal) << log.toStdString();
}

// From the moment the log file opens through the next tenth of a second: a
// few tries at each point, all three signals; the export and the render.
TEST_F(TerminationLifetime, ASignalDuringStartUpEndsTheRunByExit)
{
    const std::vector<int> delaysMs = {0, 0, 0, 5, 10, 20, 50, 100, 0};
    for (size_t i = 0; i < delaysMs.size(); ++i) {
        const SignalCase& s = kSignals[i % kSignals.size()];
        SCOPED_TRACE(QString("export, %1 %2 ms after the log opened").arg(s.name).arg(delaysMs[i]).toStdString());
        const QString out = dir_.filePath(QString("start%1").arg(i));
        const QString logFile = dir_.filePath(QString("logs/start%1.log").arg(i));
        ASSERT_TRUE(QDir().mkpath(out));
        QProcess process;
        start(process, exportArgs(out), logFile);
        ASSERT_TRUE(process.waitForStarted(10000));
        ASSERT_TRUE(waitForFile(process, logFile));
        if (delaysMs[i] > 0)
            QThread::msleep(delaysMs[i]);
        ASSERT_TRUE(sendSignal(process, s.signal));
        expectEndedByExit(process, s.signal, QString::fromUtf8(readFileBytes(logFile)));
        expectNothingUnfinished(out, QString::fromUtf8(readFileBytes(logFile)));
    }
    for (size_t i = 0; i < kSignals.size(); ++i) {
        const SignalCase& s = kSignals[i];
        SCOPED_TRACE(QString("render, %1 as the log opened").arg(s.name).toStdString());
        const QString out = dir_.filePath(QString("render%1").arg(i));
        const QString logFile = dir_.filePath(QString("logs/render%1.log").arg(i));
        ASSERT_TRUE(QDir().mkpath(out));
        QProcess process;
        start(process, {"--headless-render", "--input", clip_, "--render-output", out + "/frame.png"}, logFile);
        ASSERT_TRUE(process.waitForStarted(10000));
        ASSERT_TRUE(waitForFile(process, logFile));
        ASSERT_TRUE(sendSignal(process, s.signal));
        const QString log = QString::fromUtf8(readFileBytes(logFile));
        expectEndedByExit(process, s.signal, log);
        EXPECT_TRUE(QDir(out).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) << log.toStdString();
        EXPECT_TRUE(QString::fromUtf8(readFileBytes(logFile))
                        .contains(QString("HeadlessRenderRunner: stopped by %1; nothing written").arg(s.name)));
    }
}

// The signal right after "HeadlessExportRunner: finish": the run has ended,
// the process still tears down; it exits with 128 + the signal.
TEST_F(TerminationLifetime, ASignalAfterTheLastLineEndsTheRunByExit)
{
    for (size_t i = 0; i < 9; ++i) {
        const SignalCase& s = kSignals[i % kSignals.size()];
        SCOPED_TRACE(QString("%1 try %2").arg(s.name).arg(i).toStdString());
        const QString out = dir_.filePath(QString("end%1").arg(i));
        const QString logFile = dir_.filePath(QString("logs/end%1.log").arg(i));
        ASSERT_TRUE(QDir().mkpath(out));
        QProcess process;
        start(process, exportArgs(out), logFile);
        ASSERT_TRUE(process.waitForStarted(10000));
        const bool finished = waitForLogLine(process, logFile, "HeadlessExportRunner: finish exitCode=0", 60000);
        sendSignal(process, s.signal);
        const QString log = QString::fromUtf8(readFileBytes(logFile));
        ASSERT_TRUE(finished) << log.toStdString();
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "ended by the signal's default action";
        // The signal may come after the process has already gone.
        EXPECT_TRUE(process.exitCode() == 128 + s.signal || process.exitCode() == 0) << process.exitCode();
        // The finished export stays whole.
        const QStringList kept = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        ASSERT_EQ(kept.size(), 1) << log.toStdString();
        EXPECT_EQ(QDir(out + "/" + kept[0]).entryList({"*.DNG"}, QDir::Files).size(), 4);
    }
}

// The frames a DNG export has written so far into the hidden folder it
// builds its sequence in.
int stagedFrames(const QString& out)
{
    int frames = 0;
    for (const QFileInfo& e : QDir(out).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        if (e.fileName().startsWith('.'))
            frames += static_cast<int>(QDir(e.filePath()).entryList({"*.DNG"}, QDir::Files).size());
    return frames;
}

// Waits until the export has written more than `frames` frames; false when
// the child ended first.
bool waitForStagedFramesAbove(QProcess& process, const QString& out, int frames)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        if (stagedFrames(out) > frames)
            return true;
        // Also the pause between looks; notices the child's end.
        if (process.state() != QProcess::Running || process.waitForFinished(1))
            return false;
    }
    return false;
}

// The sequence is not named yet: the output folder shows nothing but hidden
// work.
bool nothingNamedYet(const QString& out)
{
    return QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

// A script's background job starts with SIGINT ignored: a Ctrl-C meant for
// the script leaves the export running; SIGTERM stops it. Each signal is
// sent while the run is held still in the middle of its clip. A try the test
// reached only after the run's end (it got no turn for as long as the whole
// clip took) is made again.
TEST_F(TerminationLifetime, AnInheritedSigintIgnoreStaysAndSigtermStillStops)
{
    constexpr int kFrames = 300;
    korvane::test::KrvcClipWriter large(512, 256);
    const QString longClip = dir_.filePath("long.krvc");
    ASSERT_TRUE(
        large.writeClip(longClip.toStdString(), {large.randomFrame(3), large.randomFrame(4)}, 0, kFrames / 2));
    for (int attempt = 1;; ++attempt) {
        SCOPED_TRACE(attempt);
        const QString out = dir_.filePath(QString("background%1").arg(attempt));
        const QString logFile = dir_.filePath(QString("logs/background%1.log").arg(attempt));
        ASSERT_TRUE(QDir().mkpath(out));
        QProcess process;
        start(process, {"--headless-export", "--input", longClip, "--out", out, "--format", "dng"}, logFile,
              [] { std::signal(SIGINT, SIG_IGN); });
        ASSERT_TRUE(process.waitForStarted(10000));
        const auto tooLate = [&] {
            process.waitForFinished(30000);
            const QByteArray log = readFileBytes(logFile);
            // The whole clip, and no word of SIGINT: the run went on.
            EXPECT_FALSE(log.contains("received SIGINT")) << log.constData();
            EXPECT_EQ(process.exitCode(), 0) << log.constData();
            EXPECT_LT(attempt, 3) << "the run ended before the test could signal it, three times";
            return attempt >= 3 || ::testing::Test::HasFailure();
        };
        if (!waitForStagedFramesAbove(process, out, 0)) {
            if (tooLate())
                return;
            continue;
        }

        ASSERT_TRUE(korvane::test::holdChild(process.processId())) << "the run ended before SIGINT";
        const int beforeSigint = stagedFrames(out);
        ASSERT_LT(beforeSigint, kFrames);
        ASSERT_TRUE(nothingNamedYet(out));
        ASSERT_TRUE(sendSignal(process, SIGINT));
        korvane::test::resumeChild(process.processId());
        // The run goes on writing frames after the SIGINT.
        const bool wentOn = waitForStagedFramesAbove(process, out, beforeSigint + 5);
        if (!wentOn && process.state() != QProcess::Running && process.exitCode() == 0) {
            if (tooLate())
                return;
            continue;
        }
        ASSERT_TRUE(wentOn) << "SIGINT stopped a run that started with it ignored\n"
                            << readFileBytes(logFile).constData();

        const bool held = korvane::test::holdChild(process.processId());
        if (!held || stagedFrames(out) >= kFrames || !nothingNamedYet(out)) {
            process.kill();
            process.waitForFinished(10000);
            ASSERT_LT(attempt, 3) << "the run was done before the test could send SIGTERM, three times";
            continue;
        }
        ASSERT_TRUE(sendSignal(process, SIGTERM));
        korvane::test::resumeChild(process.processId());
        expectEndedByExit(process, SIGTERM, QString::fromUtf8(readFileBytes(logFile)));
        const QString log = QString::fromUtf8(readFileBytes(logFile));
        EXPECT_FALSE(log.contains("received SIGINT")) << log.toStdString();
        EXPECT_TRUE(log.contains("HeadlessExportRunner: stopped by SIGTERM; kept 0 of 1 files")) << log.toStdString();
        EXPECT_TRUE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        return;
    }
}

// --render-stats /dev/stdout into a pipe whose reader has gone: the write
// fails with EPIPE, the run says which output and ends with 2.
TEST_F(TerminationLifetime, APipeWithoutReaderIsAFailedWrite)
{
    const QString logFile = dir_.filePath("logs/pipe.log");
    QProcess process;
    start(process,
          {"--headless-render", "--input", clip_, "--render-output", dir_.filePath("frame.png"), "--render-stats",
           "/dev/stdout"},
          logFile, &korvane::test::stdoutIntoPipeWithoutReader);
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString log = QString::fromUtf8(readFileBytes(logFile));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "ended by SIGPIPE";
    EXPECT_EQ(process.exitCode(), 2) << log.toStdString();
    EXPECT_TRUE(log.contains(",error,Failed to write render stats: /dev/stdout")) << log.toStdString();
}

} // namespace
