// korvane_ruro --headless-export with a clip, the output or the log file on a
// share whose server stops answering (a bindfs mount whose server is stopped), as a child
// process stopped by SIGTERM: before the run (the inputs are opened on the
// share) and in the middle of an export (the worker waits in the share's file
// system). The program ends its work within about a second, whatever thread
// waits (support/ProgramEnd.h: the kernel may hold the process's end there,
// in the flush of a file open on the share or a request the server took
// before it stopped, until the share answers), exits with 143, and leaves
// nothing of its own in a folder that answers (the local output); what it
// made on the stopped share is left hidden, for a later run's sweep, never
// under a final name. A local output too slow to empty in time does not
// hold the end past the signal's bound either.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <QDeadlineTimer>

#include <csignal>
#include <cstdio>

#include "app/export/run/BlockedRunsExit.h"
#include "support/ChildProcess.h"
#include "support/KrvcClipWriter.h"
#include "support/ProgramEnd.h"
#include "support/StoppableShare.h"

using korvane::test::readFileBytes;

namespace {

// A run that still waits this long after the signal waits for the share.
constexpr int kWatchdogMs = 10000;

// The stops in the middle of an export: each format, its output local or on
// the share.
const struct StopCase {
    const char* format;
    bool outputOnShare;
} kStopCases[] = {{"h264", false}, {"dng", false}, {"h264", true}, {"dng", true}};

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The program run under strace with each of its unlinkat calls delayed by
// 30 ms: every removal of a file on a slow, loaded disk.
const QStringList kSlowRemovals = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "--seccomp-bpf",
                                   "-e", "trace=unlinkat", "-e", "inject=unlinkat:delay_enter=30000", "--"};

// Whether strace can delay a program's calls here (it is installed, and
// tracing is allowed).
bool removalsCanBeSlowed()
{
    QProcess probe;
    probe.start(kSlowRemovals.first(), kSlowRemovals.mid(1) + QStringList{"/bin/true"});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

class HeadlessStoppedShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        share_ = std::make_unique<korvane::test::StoppableShare>("korvane_stopped_share");
        if (!share_->mounted())
            GTEST_SKIP() << "no FUSE mount to stop here: " << share_->problem();
    }

    // Writes a clip long enough that a stop lands in the middle of its
    // export (a few seconds here) at `path`.
    static void writeLongClip(const std::string& path)
    {
        korvane::test::KrvcClipWriter writer(512, 256);
        ASSERT_TRUE(writer.writeClip(path, {writer.randomFrame(3), writer.randomFrame(4), writer.randomFrame(5)}, 0,
                                     200));
    }

    // The log goes to `logFile` (run.log by default), which the test reads
    // at `readLogAt` (the same file, on the local disk when it is on the
    // share).
    // `wrapper` runs the program (strace and its options).
    void start(const QString& input, const QString& out, const char* format, QString logFile = {},
               QString readLogAt = {}, const QStringList& wrapper = {})
    {
        if (logFile.isEmpty())
            logFile = dir_.filePath("run.log");
        logFile_ = readLogAt.isEmpty() ? logFile : readLogAt;
        process_.setProcessEnvironment(korvane::test::headlessChildEnvironment(logFile, dir_.path()));
        process_.setWorkingDirectory(dir_.path());
        process_.setChildProcessModifier(&korvane::test::restoreDefaultSignalActions);
        const QStringList arguments = {"--headless-export", "--input", input, "--out", out, "--format", format};
        if (wrapper.isEmpty())
            process_.start(QStringLiteral(KORVANE_RURO_BIN), arguments);
        else
            process_.start(wrapper.first(), wrapper.mid(1) + QStringList{QStringLiteral(KORVANE_RURO_BIN)} + arguments);
        ASSERT_TRUE(process_.waitForStarted(10000));
        programPid_ = wrapper.isEmpty() ? process_.processId() : wrappedChild();
        ASSERT_GT(programPid_, 0) << "the wrapper started no program";
    }

    // The wrapper's child that runs the program (strace makes children of
    // its own first, to try what the kernel allows).
    qint64 wrappedChild()
    {
        const QString children = QString("/proc/%1/task/%1/children").arg(process_.processId());
        const QString program = QFileInfo(QStringLiteral(KORVANE_RURO_BIN)).canonicalFilePath();
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            for (const QByteArray& pid : readFileBytes(children).trimmed().split(' ')) {
                if (!pid.isEmpty() && QFileInfo(QString("/proc/%1/exe").arg(pid)).canonicalFilePath() == program)
                    return pid.toLongLong();
            }
            QThread::msleep(5);
        }
        return 0;
    }

    bool logShows(const QRegularExpression& pattern, int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (process_.state() == QProcess::Running && waited.elapsed() < timeoutMs) {
            if (QString::fromUtf8(readFileBytes(logFile_)).contains(pattern))
                return true;
            QThread::msleep(10);
        }
        return QString::fromUtf8(readFileBytes(logFile_)).contains(pattern);
    }

    // SIGTERM, then the time until the program has ended its work: every
    // thread has entered exit (the kernel may hold the process's end in the
    // stopped share's file system until it answers) or is gone.
    qint64 stopAndTime()
    {
        EXPECT_EQ(process_.state(), QProcess::Running) << "the run ended before the signal";
        QElapsedTimer stopping;
        stopping.start();
        EXPECT_EQ(::kill(static_cast<pid_t>(programPid_), SIGTERM), 0);
        if (programPid_ == process_.processId()) {
            korvane::test::waitForProgramEnd(process_, kWatchdogMs + 20000);
        } else {
            const QDeadlineTimer deadline(kWatchdogMs + 20000);
            while (!korvane::test::programEnded(programPid_) && !process_.waitForFinished(5) && !deadline.hasExpired()) {
            }
        }
        return stopping.elapsed();
    }

    // After the share answers again, the process's end.
    void waitForEnd()
    {
        share_->resume();
        if (process_.state() != QProcess::NotRunning)
            EXPECT_TRUE(process_.waitForFinished(20000));
    }

    // Within about a second (the bound leaves room for a loaded machine),
    // by exit with SIGTERM's code, the share never waited for.
    void expectEndedBySignalInTime(bool shareWaitedFor, qint64 stopMs)
    {
        const std::string log = readFileBytes(logFile_).toStdString();
        EXPECT_FALSE(shareWaitedFor) << "the run waited for the stopped share\n" << log;
        EXPECT_LT(stopMs, 2000) << log;
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 143) << log;
    }

    // Once the export has begun, the share stops and SIGTERM follows; the
    // run must end in time (`what` names the case in the printed time).
    // Returns what the run left in `out` (looked at while the share still
    // does not answer; nothing is looked at on the share).
    QStringList stopInTheMiddleOfTheExport(const QString& out, bool outOnShare, const std::string& what)
    {
        if (!logShows(QRegularExpression("HeadlessExportRunner: \\[file\\] [1-9][0-9]?% "), 60000)) {
            ADD_FAILURE() << "the export did not begin\n" << readFileBytes(logFile_).constData();
            return {};
        }
        share_->stop(kWatchdogMs);
        QThread::msleep(300);
        const qint64 stopMs = stopAndTime();
        std::printf("%s: ended %lld ms after SIGTERM\n", what.c_str(), static_cast<long long>(stopMs));
        const bool waited = share_->watchdogFired();
        const QStringList left = outOnShare ? QStringList() : entriesOf(out);
        waitForEnd();
        expectEndedBySignalInTime(waited, stopMs);
        return left;
    }

    QTemporaryDir dir_;
    std::unique_ptr<korvane::test::StoppableShare> share_;
    QProcess process_;
    qint64 programPid_ = 0;
    QString logFile_;
};

// The share stops before the run: the main thread waits in the share's file
// system as it opens the input, before the event loop runs.
TEST_F(HeadlessStoppedShare, ASignalEndsARunWhoseInputsShareStoppedBeforeIt)
{
    writeLongClip((share_->source() / "clip.krvc").string());
    const QString out = dir_.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    share_->stop(kWatchdogMs);
    start(QString::fromStdString((share_->mountPoint() / "clip.krvc").string()), out, "h264");
    // Past the start-up (the encoder probe): the run waits on the share.
    ASSERT_TRUE(logShows(QRegularExpression("HeadlessExportRunner: format probe "), 30000))
        << readFileBytes(logFile_).constData();
    QThread::msleep(500);
    const qint64 stopMs = stopAndTime();
    std::printf("share stopped before the run: ended %lld ms after SIGTERM\n", static_cast<long long>(stopMs));
    const bool waited = share_->watchdogFired();
    waitForEnd();
    expectEndedBySignalInTime(waited, stopMs);
    EXPECT_TRUE(entriesOf(out).isEmpty()) << entriesOf(out).join(' ').toStdString();
}

// The share stops in the middle of an export, with the clip on it and the
// output local, or the output on it: the worker waits there.
TEST_F(HeadlessStoppedShare, ASignalEndsARunWhoseShareStopsDuringTheExport)
{
    const QString localClip = dir_.filePath("clip.krvc");
    writeLongClip(localClip.toStdString());
    writeLongClip((share_->source() / "clip.krvc").string());
    const QString sharedClip = QString::fromStdString((share_->mountPoint() / "clip.krvc").string());
    int n = 0;
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(std::string(c.format) + (c.outputOnShare ? ", output on the share" : ", clip on the share"));
        const QString name = QString("out%1").arg(n++);
        const QString out = c.outputOnShare ? QString::fromStdString((share_->mountPoint() / name.toStdString()).string())
                                            : dir_.filePath(name);
        ASSERT_TRUE(QDir().mkpath(out));
        QFile::remove(dir_.filePath("run.log"));
        start(c.outputOnShare ? localClip : sharedClip, out, c.format);
        const QStringList left = stopInTheMiddleOfTheExport(
            out, c.outputOnShare,
            std::string(c.format) + (c.outputOnShare ? ", output on the stopped share" : ", clip on the stopped share"));
        const std::string log = readFileBytes(logFile_).toStdString();
        EXPECT_NE(log.find("HeadlessExportRunner: stopped by SIGTERM; kept 0 of 1 files\n"), std::string::npos)
            << log;
        // The local output answers: nothing of the run is left in it. On the
        // share only hidden entries of the run wait for a later sweep.
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
        // Nor does the log say that the local output's folder did not answer.
        if (!c.outputOnShare) {
            EXPECT_EQ(log.find("folder does not answer"), std::string::npos) << log;
            EXPECT_EQ(log.find("in folders that do not answer"), std::string::npos) << log;
        }
        for (const QString& entry : entriesOf(out))
            EXPECT_TRUE(entry.startsWith('.') && entry.contains(".korvane")) << entry.toStdString();
        process_.close();
    }
}

// The clip's share stops in the middle of a DNG export whose output is on a
// slow local disk (each removal of a file takes 30 ms): the frames written
// take longer to remove than the signal leaves, and the run still ends
// within the signal's bound, what it could not remove left hidden for a
// later run, the local folder never said not to answer.
TEST_F(HeadlessStoppedShare, ASignalEndsTheRunInItsBoundWhileItsLocalOutputIsSlowToEmpty)
{
    if (!removalsCanBeSlowed())
        GTEST_SKIP() << "strace cannot delay the program's calls here";
    writeLongClip((share_->source() / "clip.krvc").string());
    const QString out = dir_.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    start(QString::fromStdString((share_->mountPoint() / "clip.krvc").string()), out, "dng", {}, {},
          kSlowRemovals);
    // 60 frames or more: 1.8 s to remove at the least.
    ASSERT_TRUE(logShows(QRegularExpression("HeadlessExportRunner: \\[file\\] [3-9][0-9]% "), 60000))
        << readFileBytes(logFile_).constData();
    share_->stop(kWatchdogMs);
    QThread::msleep(300);
    const qint64 stopMs = stopAndTime();
    std::printf("dng, clip on the stopped share, output slow to empty: ended %lld ms after SIGTERM\n",
                static_cast<long long>(stopMs));
    const bool waited = share_->watchdogFired();
    const QStringList left = entriesOf(out);
    waitForEnd();
    const std::string log = readFileBytes(logFile_).toStdString();
    EXPECT_FALSE(waited) << "the run waited for the stopped share\n" << log;
    EXPECT_LT(stopMs, korvane::app::kSignalEndLimit.count()) << log;
    EXPECT_EQ(process_.exitCode(), 143) << log;
    EXPECT_EQ(log.find("in folders that do not answer"), std::string::npos) << log;
    // What a slow folder still held is said as of the removals' own bound.
    const std::string atTheBound =
        std::to_string((korvane::app::kSignalEndLimit - korvane::app::kEndLastSteps).count()) + " ms after SIGTERM";
    if (log.find("in slow folders still being emptied") != std::string::npos) {
        EXPECT_NE(log.find("in slow folders still being emptied " + atTheBound), std::string::npos) << log;
    }
    for (const QString& entry : left)
        EXPECT_TRUE(entry.startsWith('.') && entry.contains(".korvane")) << entry.toStdString();
}

// The log file on the share, which stops in the middle of an export (the
// clip local, the output local or on the share too): the logging thread
// waits there, in a line's look at the log's path or its write, and the
// run ends all the same.
TEST_F(HeadlessStoppedShare, ASignalEndsARunWhoseLogFilesShareStops)
{
    const QString clip = dir_.filePath("clip.krvc");
    writeLongClip(clip.toStdString());
    int n = 0;
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(std::string(c.format) + (c.outputOnShare ? ", output on the share" : ", output local"));
        const std::string name = "out" + std::to_string(n);
        const std::string log = "run" + std::to_string(n++) + ".log";
        const QString out = c.outputOnShare ? QString::fromStdString((share_->mountPoint() / name).string())
                                            : dir_.filePath(QString::fromStdString(name));
        ASSERT_TRUE(QDir().mkpath(out));
        start(clip, out, c.format, QString::fromStdString((share_->mountPoint() / log).string()),
              QString::fromStdString((share_->source() / log).string()));
        const QStringList left = stopInTheMiddleOfTheExport(
            out, c.outputOnShare,
            std::string(c.format) + ", log" + (c.outputOnShare ? " and output" : "") + " on the stopped share");
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
        process_.close();
    }
}

// The log file's share stops before the run: the log's first open waits
// for it half a second at most, then the run goes on logging to stderr and
// finishes its export; a signal ends it in time whenever it comes (during
// that open, during the export).
TEST_F(HeadlessStoppedShare, ALogFileWhoseShareStoppedBeforeTheRunHoldsNeitherTheRunNorItsEnd)
{
    const QString longClip = dir_.filePath("long.krvc");
    writeLongClip(longClip.toStdString());
    const QString shortClip = dir_.filePath("short.krvc");
    {
        korvane::test::KrvcClipWriter writer(64, 32);
        ASSERT_TRUE(writer.writeClip(shortClip.toStdString(), {writer.randomFrame(1), writer.randomFrame(2)}, 0, 6));
    }
    const QString log = QString::fromStdString((share_->mountPoint() / "logs" / "run.log").string());
    const struct {
        const char* format;
        int signalAfterMs; // none when negative: the export finishes
    } cases[] = {{"h264", -1}, {"dng", -1}, {"h264", 300}, {"dng", 300}, {"h264", 1500}, {"dng", 1500}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + ", signal after " + std::to_string(c.signalAfterMs) + " ms");
        const QString out = dir_.filePath(QString("out%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(out));
        share_->stop(kWatchdogMs);
        QElapsedTimer running;
        running.start();
        start(c.signalAfterMs < 0 ? shortClip : longClip, out, c.format, log);
        if (c.signalAfterMs < 0) {
            ASSERT_TRUE(process_.waitForFinished(kWatchdogMs + 20000));
            const qint64 ranMs = running.elapsed();
            std::printf("%s, log's share stopped before the run: finished in %lld ms\n", c.format,
                        static_cast<long long>(ranMs));
            const std::string err = process_.readAllStandardError().toStdString();
            EXPECT_FALSE(share_->watchdogFired()) << "the run waited for the stopped share\n" << err;
            EXPECT_LT(ranMs, 8000) << err;
            EXPECT_EQ(process_.exitCode(), 0) << err;
            EXPECT_NE(err.find("[logger] cannot open file=" + log.toStdString()
                               + ": its file system does not answer"),
                      std::string::npos)
                << err;
            EXPECT_EQ(entriesOf(out).size(), 1) << entriesOf(out).join(' ').toStdString();
            share_->resume();
        } else {
            QThread::msleep(c.signalAfterMs);
            const qint64 stopMs = stopAndTime();
            std::printf("%s, log's share stopped before the run, SIGTERM after %d ms: ended %lld ms after it\n",
                        c.format, c.signalAfterMs, static_cast<long long>(stopMs));
            const bool waited = share_->watchdogFired();
            waitForEnd();
            const std::string err = process_.readAllStandardError().toStdString();
            expectEndedBySignalInTime(waited, stopMs);
            EXPECT_EQ(process_.exitCode(), 143) << err;
            EXPECT_TRUE(entriesOf(out).isEmpty()) << entriesOf(out).join(' ').toStdString();
        }
        process_.close();
    }
}

} // namespace
