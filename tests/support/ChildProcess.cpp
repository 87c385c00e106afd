/*
 * Runs child processes for tests and puts pipes, signals and environments into the states those
 * tests need. A test that needs its own process calls runTestPartInChild, which starts this same
 * program filtered to the same test, with a variable naming the part; the test body reads it
 * through testChildPart to see which side it is on. The child answers through reportToParent, as a
 * marked line on stdout that the parent picks out after runChild has collected the output.
 */
#include "support/ChildProcess.h"

#include "support/ProgramEnd.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::test {

// The timeout counts for the start and for the run separately. A program that cannot be started is
// reported as crashed.
ChildResult runChild(const ChildCommand& command)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : command.env) {
        // No value removes an inherited variable, which differs from setting it to empty.
        if (value)
            env.insert(name, *value);
        else
            env.remove(name);
    }
    QProcess process;
    process.setProcessEnvironment(env);
    if (!command.workDir.isEmpty())
        process.setWorkingDirectory(command.workDir);
    process.start(command.program, command.args);

    ChildResult result;
    if (!process.waitForStarted(command.timeoutMs)) {
        result.crashed = true;
        return result;
    }
    result.pid = process.processId();
    if (!process.waitForFinished(command.timeoutMs)) {
        result.timedOut = true;
        process.kill();
        // Collects the killed child, so that the output written before the kill can still be read
        // below; such a result has crashed set as well as timedOut.
        process.waitForFinished(5000);
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    return result;
}

namespace {

constexpr char kChildPartVariable[] = "KORVANE_TEST_CHILD_PART";
// An array, not a pointer: its sizeof gives the length of the mark, plus one for the terminator.
constexpr char kReportMark[] = "@child-report ";

} // namespace

QString testChildPart() { return qEnvironmentVariable(kChildPartVariable); }

void reportToParent(const QString& line)
{
    // The leading newline puts the mark at the start of a line even after unfinished output, since
    // the parent looks for it only there.
    std::printf("\n%s%s\n", kReportMark, line.toUtf8().constData());
    std::fflush(stdout);
}

QString runTestPartInChild(const QString& part, const EnvChanges& env)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) {
        ADD_FAILURE() << "runTestPartInChild outside a test";
        return {};
    }
    ChildCommand command;
    command.program = QCoreApplication::applicationFilePath();
    command.args = {QStringLiteral("--gtest_filter=%1.%2")
                        .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))};
    command.env = env;
    // Without this variable the child would take the parent's branch and start a child of its own.
    // Appended last, it wins over an entry of the same name in env.
    command.env.append({QString::fromLatin1(kChildPartVariable), part});
    const ChildResult r = runChild(command);
    const std::string output = "child part " + part.toStdString() + ":\n" + r.out.toStdString() + r.err.toStdString();
    EXPECT_FALSE(r.crashed || r.timedOut) << output;
    EXPECT_EQ(r.exitCode, 0) << output;
    // Exit code 0 is not enough: a filter that matches no test, or a skipped test, gives it too.
    EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test")) << output;
    QString report;
    for (const QString& line : splitLines(r.out)) {
        // A later report replaces an earlier one.
        if (line.startsWith(QLatin1String(kReportMark)))
            report = line.mid(int(sizeof kReportMark) - 1);
    }
    return report;
}

QByteArray readFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList splitLines(const QByteArray& text)
{
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    // The newline that ends the text starts no further line: "a\nb\n" gives two lines, and empty
    // text gives none.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

bool readOutputUntil(QProcess& process, QByteArray& seen, const QByteArray& needle, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!seen.contains(needle)) {
        if (process.state() != QProcess::Running || deadline.hasExpired())
            return false;
        // Waits in short slices so that the child's end and the deadline are noticed. The search
        // covers all of seen, so a needle split over two reads is found.
        process.waitForReadyRead(100);
        seen += process.readAllStandardOutput();
    }
    return true;
}

void restoreDefaultSignalActions()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        std::signal(signal, SIG_DFL);
}

void stdoutIntoPipeWithoutReader()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
}

// Needs a non-blocking descriptor: the loop ends on the failed read of an empty pipe, where a
// blocking one would wait as long as a writer is open.
std::string readWhatIsThere(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;)
        text.append(buffer, size_t(n));
    return text;
}

EnvChanges headlessChildEnvChanges(const QString& logFile, const QString& folder)
{
    const QDir dir(folder);
    return {{"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"KORVANE_LOG_LEVEL", std::nullopt},
            {"KORVANE_LOG_FILE", logFile},
            {"KORVANE_HEADLESS_CRASH_DUMP_DIR", dir.filePath("crashes")},
            {"XDG_DATA_HOME", dir.filePath("data")},
            {"XDG_CONFIG_HOME", dir.filePath("config")}};
}

QProcessEnvironment headlessChildEnvironment(const QString& logFile, const QString& folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : headlessChildEnvChanges(logFile, folder)) {
        if (value)
            env.insert(name, *value);
        else
            env.remove(name);
    }
    return env;
}

int fullFifoWithIdleReader(const QByteArray& path)
{
    if (::mkfifo(path.constData(), 0600) != 0)
        return -1;
    // The reader comes first, because a non-blocking open for writing fails on a FIFO that has no
    // reader.
    const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
    if (reader < 0)
        return -1;
    const int filler = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
    if (filler < 0) {
        ::close(reader);
        return -1;
    }
    const QByteArray block(4096, 'x');
    while (::write(filler, block.constData(), size_t(block.size())) > 0) {
    }
    ::close(filler);
    // The caller owns this descriptor; while it is open the FIFO keeps its bytes and stays full.
    return reader;
}

void descriptorIntoFullPipe(int fd)
{
    // The read end stays open on purpose: without a reader, writes would fail with EPIPE instead
    // of waiting for room.
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    ::dup2(fds[1], fd);
    ::close(fds[1]);
    // Non-blocking only for the filling; with the old flags back, a descriptor that blocked before
    // blocks on its next write.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    static const char block[4096] = {};
    while (::write(fd, block, sizeof(block)) > 0) {
    }
    ::fcntl(fd, F_SETFL, flags);
}

bool holdChild(qint64 pid, int timeoutMs)
{
    // A pid of 0 or below would signal a process group or every process in reach. SIGSTOP takes
    // effect some time after kill returns, hence the polling below.
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGSTOP) != 0)
        return false;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // A thread that has ended (or is gone) is no longer one to wait
        // for; once every thread has, the program has ended (ProgramEnd.h),
        // whatever state its main thread shows.
        bool running = false;
        bool allStopped = true;
        for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const std::optional<ThreadStat> stat = readThreadStat(pid, tid.toLongLong());
            if (!stat || stat->ended())
                continue;
            running = true;
            allStopped = allStopped && (stat->state == 'T' || stat->state == 't');
        }
        // Asked before allStopped, which is also true when no live thread was seen.
        if (!running)
            return false;
        if (allStopped)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::usleep(200);
    }
}

void resumeChild(qint64 pid)
{
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGCONT);
}

bool catchesSigterm(qint64 pid)
{
    // SigCgt is a hexadecimal mask with signal n at bit n - 1: SIGTERM, 15, is bit 14, so 4000
    // means caught. A process that is gone has no such line and gives false.
    for (const QByteArray& line : readFileBytes(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return false;
}

} // namespace korvane::test
