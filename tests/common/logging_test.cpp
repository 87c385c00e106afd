// The loggers are set up once per process, so these tests write through a
// small helper program (korvane_log_writer) and read its log file and output.

#include "common/Logging.h"
#include "support/ChildProcess.h"
#include "support/EnvScope.h"
#include "support/OtherUser.h"
#include "support/StoppableShare.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using korvane::test::ChildResult;
using korvane::test::ChildCommand;
using korvane::test::SwitchScope;
using korvane::test::readFileBytes;
using korvane::test::runChild;
using korvane::test::splitLines;

namespace {

const QString kWriter = QStringLiteral(KORVANE_TEST_HELPER_DIR "/korvane_log_writer");

// "2026-01-02 03:04:05.678,pid,thread,level,message"
const QRegularExpression kFileLine(
    QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3},(\d+),(\d+),([a-z]+),(.*)$)"));
// "2026-01-02 03:04:05.678 [pid:N] [T] level message" (no colours on a pipe)
const QRegularExpression kConsoleLine(
    QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[pid:(\d+)\] \[(\d+)\] ([a-z]+) (.*)$)"));

// What each process's lines on an output that drops lines came to, by pid.
struct Tally {
    long lines = 0;          // lines that arrived
    long counted = 0;        // lines it said it dropped
    bool endsRight = false;  // its last line (`lastLine`) or a count came last
};

std::map<long, Tally> tallyByProcess(const QByteArray& received, const QString& lastLine)
{
    std::map<long, Tally> seen;
    static const QRegularExpression dropped(QStringLiteral(R"(^\[logger\] (\d+) lines? dropped$)"));
    for (const QString& line : QString::fromUtf8(received).split('\n', Qt::SkipEmptyParts)) {
        QRegularExpressionMatch m = kFileLine.match(line);
        if (!m.hasMatch())
            m = kConsoleLine.match(line);
        if (!m.hasMatch())
            continue; // the logger's own start lines
        Tally& run = seen[m.captured(1).toLong()];
        const QString text = m.captured(4);
        const QRegularExpressionMatch count = dropped.match(text);
        if (count.hasMatch())
            run.counted += count.captured(1).toLong();
        else
            ++run.lines;
        run.endsRight = count.hasMatch() || text.startsWith(lastLine);
    }
    return seen;
}

// Reads `fd` to its end, `bytes` every 10 ms.
QByteArray readSlowly(int fd, size_t bytes)
{
    QByteArray received;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, std::min(bytes, sizeof buffer))) > 0) {
        received.append(buffer, n);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return received;
}

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString& rel) const { return QDir(dir_.path()).filePath(rel); }

    // Runs the writer with KORVANE_LOG_FILE at `logFile` (or removed when empty)
    // and a clean level unless `env` says otherwise.
    ChildResult write(const QString& logFile, const QStringList& args,
                      QList<QPair<QString, std::optional<QString>>> env = {},
                      const QString& workDir = QString())
    {
        ChildCommand command;
        command.program = kWriter;
        command.args = args;
        command.workDir = workDir;
        command.env = {{"KORVANE_LOG_FILE", logFile.isEmpty() ? std::nullopt : std::optional(logFile)},
                    {"KORVANE_LOG_LEVEL", std::nullopt}};
        command.env.append(env);
        ChildResult r = runChild(command);
        EXPECT_FALSE(r.crashed);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return r;
    }

    QTemporaryDir dir_;
};

struct MessageCase {
    int level;
    std::string text;
    const char* levelName;   // expected level in both sinks; null: no line
    std::string fileText;    // message as the file shows it
};

TEST_F(LoggingTest, OneLinePerMessageInBothSinks)
{
    const std::vector<MessageCase> cases = {
        {LogLevel::Info, "[Tag] plain key=1", "info", "[Tag] plain key=1"},
        {LogLevel::Warn, "a warning, with commas", "warning", "a warning, with commas"},
        {LogLevel::Error, "a failure", "error", "a failure"},
        {LogLevel::Perf, "decode ms=12", "info", "[PERF] decode ms=12"},
        {9, "an unknown level", "info", "an unknown level"},
        {LogLevel::Info, "", nullptr, ""},
        {LogLevel::Info, "braces {} {0} {:d} stay", "info", "braces {} {0} {:d} stay"},
        {LogLevel::Info, "first\r\nsecond\nthird\r", "info", "first  second third "},
        {LogLevel::Debug, "debug is below the default level", nullptr, ""},
    };
    QStringList args;
    for (const MessageCase& c : cases)
        args << QString::number(c.level) << QString::fromStdString(c.text);

    const QString logFile = path("nested/logs/korvane.log"); // folders are created
    const ChildResult r = write(logFile, args);

    const QByteArray fileBytes = readFileBytes(logFile);
    ASSERT_FALSE(fileBytes.isEmpty());
    EXPECT_FALSE(fileBytes.contains('\r')) << "file lines end with LF and carry no CR";
    EXPECT_TRUE(fileBytes.endsWith('\n'));

    const QStringList fileLines = splitLines(fileBytes);
    const QString console = QString::fromUtf8(r.out);
    int line = 0;
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.text);
        if (!c.levelName) {
            if (!c.text.empty()) {
                EXPECT_FALSE(fileBytes.contains(QByteArray::fromStdString(c.text)));
            }
            continue;
        }
        ASSERT_LT(line, fileLines.size());
        const QRegularExpressionMatch m = kFileLine.match(fileLines[line++]);
        ASSERT_TRUE(m.hasMatch()) << fileLines[line - 1].toStdString();
        EXPECT_EQ(m.captured(1).toLongLong(), r.pid);
        EXPECT_EQ(m.captured(3), QLatin1String(c.levelName));
        EXPECT_EQ(m.captured(4).toStdString(), c.fileText);

        // The console gets the text unchanged, line breaks included.
        const std::string consoleText =
            (c.level == LogLevel::Perf ? "[PERF] " : "") + c.text;
        EXPECT_TRUE(console.contains(QString::fromStdString(
            std::string(c.levelName) + " " + consoleText)))
            << console.toStdString();
    }
    EXPECT_EQ(line, fileLines.size()) << "no line for the empty stream or the debug message";

    const QStringList consoleLines = splitLines(r.out);
    ASSERT_FALSE(consoleLines.isEmpty());
    const QRegularExpressionMatch first = kConsoleLine.match(consoleLines.first());
    ASSERT_TRUE(first.hasMatch()) << consoleLines.first().toStdString();
    EXPECT_EQ(first.captured(1).toLongLong(), r.pid);
    EXPECT_EQ(first.captured(4), QLatin1String("[Tag] plain key=1"));
}

TEST_F(LoggingTest, AKilledProcessKeepsItsLastLines)
{
    // The writer ends without shutting logging down, as a killed program
    // would: warnings and errors reach the file at once, everything else
    // within a second.
    struct Case {
        const char* why;
        int level;
        int dieAfterMs;
    };
    const Case cases[] = {
        {"warning, killed at once", LogLevel::Warn, 300},
        {"error, killed at once", LogLevel::Error, 300},
        {"info, killed after the periodic flush", LogLevel::Info, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const QString logFile = path(QStringLiteral("killed-%1.log").arg(c.level));
        write(logFile, {"--init", logFile, "--die-after", QString::number(c.dieAfterMs), "1",
                        "an earlier line", QString::number(c.level), "the last line"});
        const QByteArray fileBytes = readFileBytes(logFile);
        EXPECT_TRUE(fileBytes.contains("the last line")) << fileBytes.constData();
        EXPECT_TRUE(fileBytes.contains("an earlier line"));
        EXPECT_TRUE(fileBytes.endsWith('\n'));
    }
}

TEST_F(LoggingTest, LevelFromEnvironmentFiltersBothSinks)
{
    struct Case {
        std::optional<QString> level;
        QStringList written;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"info", "warning", "error", "perf"}},
        {QStringLiteral("Warning"), {"warning", "error"}},
        {QStringLiteral("trace"), {"debug", "info", "warning", "error", "perf"}},
    };
    const QStringList args = {"0", "debug", "1", "info", "2", "warning", "3", "error", "4", "perf"};
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level.value_or("unset").toStdString());
        const QString logFile = path(QStringLiteral("level%1.log").arg(run++));
        const ChildResult r = write(logFile, args, {{"KORVANE_LOG_LEVEL", c.level}});
        QStringList fileMessages;
        for (const QString& l : splitLines(readFileBytes(logFile)))
            fileMessages << kFileLine.match(l).captured(4).remove(QStringLiteral("[PERF] "));
        EXPECT_EQ(fileMessages, c.written);
        QStringList consoleMessages;
        for (const QString& l : splitLines(r.out))
            consoleMessages << kConsoleLine.match(l).captured(4).remove(QStringLiteral("[PERF] "));
        EXPECT_EQ(consoleMessages, c.written);
    }
}

TEST(LogLevelFromEnvironment, ReadsTheLevelNames)
{
    struct Case {
        const char* value;
        spdlog::level::level_enum level;
    };
    const Case cases[] = {
        {nullptr, spdlog::level::info},  {"debug", spdlog::level::debug},
        {"INFO", spdlog::level::info},   {"warn", spdlog::level::warn},
        {"WaRnInG", spdlog::level::warn}, {"err", spdlog::level::err},
        {"Error", spdlog::level::err},   {"trace", spdlog::level::debug},
        {"off", spdlog::level::debug},   {"", spdlog::level::debug},
        {" info", spdlog::level::debug},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        SwitchScope env({{"KORVANE_LOG_LEVEL", c.value}});
        EXPECT_EQ(logLevelFromEnvironment(), c.level);
    }
}

TEST_F(LoggingTest, RotatesAtTenMebibytes)
{
    constexpr qint64 kLimit = 10 * 1024 * 1024;
    constexpr int kMessages = 2700;
    const QString message(4000, QLatin1Char('x')); // ~10.9 MB in all
    const QString logFile = path("rotate/korvane.log");
    // The burst is written well before the run ends: each line goes to the
    // file's writer thread in turn, and on a loaded machine 10 MB of lines
    // queued at the end can outlast the logging stop's bound, which then
    // leaves the rest unwritten (a known limit of the log file's writer).
    write(logFile, {"--settle", "2000", "--repeat", QString::number(kMessages), "1", message});

    const QFileInfo current(logFile);
    const QFileInfo rotated(path("rotate/korvane.1.log"));
    ASSERT_TRUE(rotated.exists());
    EXPECT_FALSE(QFileInfo::exists(path("rotate/korvane.2.log")));
    EXPECT_LE(rotated.size(), kLimit);
    EXPECT_GT(rotated.size(), kLimit - 4200) << "rotation only when the next line does not fit";
    EXPECT_GT(current.size(), 0);
    EXPECT_LT(current.size(), kLimit);
    const qsizetype lines = splitLines(readFileBytes(rotated.filePath())).size()
                            + splitLines(readFileBytes(logFile)).size();
    EXPECT_EQ(lines, kMessages);
}

TEST_F(LoggingTest, FileChoice)
{
    struct Case {
        const char* name;
        QString envFile;      // KORVANE_LOG_FILE; empty: removed
        QString givenPath;    // path handed to the set-up; empty: none
        QList<QPair<QString, std::optional<QString>>> env;
        QString expectedFile; // relative to the temporary folder
    };
    const std::vector<Case> cases = {
        {"environment wins over the caller", path("env.log"), path("given.log"), {}, "env.log"},
        {"caller's path without the variable", QString(), path("given.log"), {}, "given.log"},
        {"per-user data folder",
         QString(),
         QString(),
         {{"XDG_DATA_HOME", path("xdg")}},
         "xdg/KORVANE/logs/korvane.log"},
        {"working directory without any folder",
         QString(),
         QString(),
         {{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}},
         "korvane.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args;
        if (!c.givenPath.isEmpty())
            args << "--init" << c.givenPath;
        args << "1" << c.name;
        const ChildResult r = write(c.envFile, args, c.env, dir_.path());
        const QString expected = path(c.expectedFile);
        EXPECT_TRUE(readFileBytes(expected).contains(c.name));
        const QString err = QString::fromUtf8(r.err);
        const QString shown = c.expectedFile == QLatin1String("korvane.log") ? c.expectedFile : expected;
        EXPECT_TRUE(err.contains("[logger] initializing file=" + shown + "\n")) << err.toStdString();
        EXPECT_TRUE(err.contains("[logger] init success file=" + shown + "\n")) << err.toStdString();
        if (!c.givenPath.isEmpty() && c.expectedFile != QFileInfo(c.givenPath).fileName()) {
            EXPECT_FALSE(QFileInfo::exists(c.givenPath));
        }
        QFile::remove(expected);
    }
}

// A file that cannot be opened (a FIFO without reader) leaves the console
// logger, on standard output where the console is on.
TEST_F(LoggingTest, AFileThatCannotBeOpenedLeavesTheConsole)
{
    const QString fifo = path("log.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const ChildResult r = write(fifo, {"1", "still seen", "3", "and the error"});
    const QString out = QString::fromUtf8(r.out);
    EXPECT_TRUE(out.contains(" info still seen\n")) << out.toStdString();
    EXPECT_TRUE(out.contains(" error and the error\n")) << out.toStdString();
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.contains("[logger] cannot open file=" + fifo + ": ")) << err.toStdString();
    EXPECT_TRUE(err.contains("; logging to stdout\n")) << err.toStdString();
    EXPECT_FALSE(err.contains("[logger] init success")) << err.toStdString();
}

// The log's missing folders are made on the way to it, and none below
// another user's link: that user's link, in a folder of its own (where the
// kernel's rule for links in shared folders does not hold), to a folder of
// the user's leaves that folder as it was, and the run logs to the console.
TEST_F(LoggingTest, NoFolderIsMadeBelowAnotherUsersLink)
{
    if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    const QString pub = path("pub");
    ASSERT_TRUE(QDir().mkdir(pub));
    ASSERT_EQ(::chmod(QFile::encodeName(pub).constData(), 01777), 0);
    const QString mine = path("mine");
    ASSERT_TRUE(QDir().mkdir(mine));
    ASSERT_EQ(::chmod(QFile::encodeName(mine).constData(), 0700), 0);
    const QByteArray theirs = QFile::encodeName(pub + "/theirs");
    const QByteArray target = QFile::encodeName(mine);
    ASSERT_EQ(korvane::test::runAsOtherUser([&] {
                  return ::mkdir(theirs.constData(), 0755) == 0
                                 && ::symlink(target.constData(), (theirs + "/l").constData()) == 0
                             ? 0
                             : 1;
              }),
              0);
    const QString log = pub + "/theirs/l/made-by-me/deeper/korvane.log";
    const ChildResult r = write(log, {"1", "still seen"});
    EXPECT_TRUE(QDir(mine).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.contains("[logger] cannot open file=" + log + ": a link of another user leads to "))
        << err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(r.out).contains(" info still seen\n")) << r.out.toStdString();
    korvane::test::removeAsOtherUser(theirs.toStdString());
}

// Several runs as another user on the caller's pipe of one page (which says
// it has room only while it is empty, and which they cannot reopen as their
// own), its reader taking 4 KiB every 10 ms, and one so slow (64 bytes) that
// most lines cannot wait for it: each run's lines arrive or are counted as
// dropped, and what comes last from a run is its last line or the count.
TEST_F(LoggingTest, RunsSharingASlowOnePagePipeLoseNoLineUncounted)
{
    if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    constexpr int kRuns = 3;
    constexpr int kLines = 120;
    std::vector<std::string> arguments{kWriter.toStdString()};
    for (int line = 0; line < kLines; ++line)
        arguments.insert(arguments.end(), {"1", "line " + std::to_string(line) + " of a run, as long as an export's"});
    arguments.insert(arguments.end(), {"1", ""});
    for (const size_t readerBytes : {size_t(4096), size_t(64)}) {
        SCOPED_TRACE("the reader takes " + std::to_string(readerBytes) + " bytes every 10 ms");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
        std::vector<pid_t> runs;
        for (int run = 0; run < kRuns; ++run) {
            const std::string last = "last line of run " + std::to_string(run);
            const pid_t child = korvane::test::startAsOtherUser([&] {
                ::dup2(fds[1], STDOUT_FILENO);
                ::dup2(fds[1], STDERR_FILENO);
                ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
                std::vector<std::string> args = arguments;
                args.back() = last;
                std::vector<char*> argv;
                for (std::string& a : args)
                    argv.push_back(a.data());
                argv.push_back(nullptr);
                std::string logFile = "KORVANE_LOG_FILE=/dev/stderr";
                char* envp[] = {logFile.data(), nullptr};
                ::execve(argv[0], argv.data(), envp);
                return 127;
            });
            ASSERT_GT(child, 0);
            runs.push_back(child);
        }
        ::close(fds[1]);
        const QByteArray received = readSlowly(fds[0], readerBytes);
        ::close(fds[0]);
        for (const pid_t run : runs)
            EXPECT_EQ(korvane::test::waitForChild(run, 30000), 0);

        const std::map<long, Tally> seen = tallyByProcess(received, "last line of run");
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const auto s = seen.find(runs[run]);
            ASSERT_NE(s, seen.end()) << "nothing of the run arrived";
            EXPECT_EQ(s->second.lines + s->second.counted, kLines + 1)
                << s->second.lines << " lines arrived, " << s->second.counted << " counted";
            EXPECT_TRUE(s->second.endsRight) << "a line of the run came after its count";
        }
    }
}

// A burst of more lines than the logging queue holds, on a one-page pipe
// whose reader takes 4 KiB every 10 ms: the lines the full queue lost are
// counted with those the pipe could not take.
TEST_F(LoggingTest, ABurstTheQueueCannotHoldIsCounted)
{
    constexpr int kLines = 20000;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
    // A log file the run refuses (a name of a folder) leaves it the console
    // on its standard output alone: the queue's only logger.
    const std::string refused = "KORVANE_LOG_FILE=" + path("logs/").toStdString();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        std::string args[] = {kWriter.toStdString(), "--repeat", std::to_string(kLines), "1",
                              "a line of a burst, as long as an export's"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string logFile = refused;
        char* envp[] = {logFile.data(), nullptr};
        ::execve(argv[0], argv.data(), envp);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    ::close(fds[1]);
    const QByteArray received = readSlowly(fds[0], 4096);
    ::close(fds[0]);
    EXPECT_EQ(korvane::test::waitForChild(child, 30000), 0);
    const std::map<long, Tally> seen = tallyByProcess(received, "a line of a burst");
    ASSERT_EQ(seen.size(), 1u) << received.left(2000).toStdString();
    const Tally& t = seen.begin()->second;
    EXPECT_EQ(t.lines + t.counted, kLines) << t.lines << " lines arrived, " << t.counted << " counted";
}

// The log file on a share that stops answering while the console is a
// local file: every line reaches the console, in order and at once, up to
// the last one before the logging's stop, and the run ends within a bound.
TEST_F(LoggingTest, TheConsoleGetsEveryLineWhileTheLogFilesShareIsStopped)
{
    korvane::test::StoppableShare share("korvane_log_console_share");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    constexpr int kLines = 250;
    std::vector<std::string> arguments{kWriter.toStdString(), "--gate-after", "1", "1", "before the stop"};
    std::vector<std::string> expected{"before the stop"};
    for (int line = 0; line < kLines; ++line) {
        arguments.insert(arguments.end(), {"1", "line " + std::to_string(line) + " while the share is stopped"});
        expected.push_back(arguments.back());
    }
    arguments.insert(arguments.end(), {"1", "the last line before the logging stops"});
    expected.push_back(arguments.back());
    const std::string console = path("console.txt").toStdString();
    const int consoleFd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(consoleFd, 0);
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    std::string logFile = "KORVANE_LOG_FILE=" + (share.mountPoint() / "logs" / "ruro.log").string();
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The sanitizers' options go along: a leak check at the writer's end
    // would stop every thread, and one held in the stopped share's write
    // does not stop until the share answers.
    std::vector<std::string> environment{logFile};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(gate[0], STDIN_FILENO);
        ::dup2(consoleFd, STDOUT_FILENO);
        ::dup2(consoleFd, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    ::close(gate[0]);
    ::close(consoleFd);
    // The first line has reached the file before the share stops.
    const QString fileSeen = QString::fromStdString((share.source() / "logs" / "ruro.log").string());
    const auto started = std::chrono::steady_clock::now();
    while (!readFileBytes(fileSeen).contains("before the stop")
           && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(readFileBytes(fileSeen).contains("before the stop"));
    share.stop(20000);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(gate[1], "g", 1), 1);
    ::close(gate[1]);
    const int exitCode = korvane::test::waitForChild(child, 30000);
    const auto took = std::chrono::steady_clock::now() - stopped;
    share.resume();
    EXPECT_FALSE(share.watchdogFired()) << "the run waited for the stopped share";
    EXPECT_EQ(exitCode, 0);
    EXPECT_LT(took, std::chrono::seconds(3));

    const QByteArray consoleText = readFileBytes(QString::fromStdString(console));
    std::vector<std::string> seen;
    for (const QString& line : splitLines(consoleText)) {
        const QRegularExpressionMatch m = kConsoleLine.match(line);
        if (m.hasMatch())
            seen.push_back(m.captured(4).toStdString());
    }
    EXPECT_TRUE(seen == expected) << seen.size() << " of " << expected.size() << " lines reached the console:\n"
                                  << consoleText.right(1500).toStdString();
}

} // namespace
