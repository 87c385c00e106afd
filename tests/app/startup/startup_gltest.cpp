// The program's start-up as a whole: crash handler, system information and
// the single-instance hand-over between two processes (under the X server).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

#include "app/instance/SingleInstanceGuard.h"
#include "support/FuseWaitWatch.h"
#include "support/ProgramEnd.h"
#include "support/StoppableShare.h"

namespace {

// Starts real processes of the program and judges them by console text, exit code and elapsed
// time. ProgramRun wraps one process, and runs given the same home and runtime folder under this
// user name meet as instances of each other: a test brings up the first as the window and starts
// others against it. Output is collected only while Qt handles events or waits on the process, so
// tests wait through waitForOutput(), finish() or qWait() before they look at the text. Tests that
// stop a window or a share let it go on before they assert, so that a failure leaves nothing held.
constexpr const char* kUser = "korvane-e2e";

// One run of the program with a private runtime folder, log, settings and
// crash folder; its console output is collected.
class ProgramRun {
public:
    ProgramRun(const QTemporaryDir& home, const QString& runtime, const QString& program = KORVANE_RURO_BIN)
        : program_(program)
    {
        // Everything not overridden comes from the test's own environment, the X display included.
        // The log level is removed because a level set on the machine could hide lines the tests
        // look for.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("USER", kUser);
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("KORVANE_LOG_FILE", home.filePath("logs/ruro.log"));
        env.insert("KORVANE_CRASH_DUMP_DIR", home.filePath("crashes"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("KORVANE_LOG_LEVEL");
        process_.setProcessEnvironment(env);
        // The lambdas hold `this`, so a run has to stay where it was built. Text is only ever
        // appended, which means a search also finds what was printed long before.
        QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                         [this] { out_ += process_.readAllStandardOutput(); });
        QObject::connect(&process_, &QProcess::readyReadStandardError,
                         [this] { err_ += process_.readAllStandardError(); });
    }
    ~ProgramRun()
    {
        // The process is ended while out_ and err_ still exist: waiting can deliver output to the
        // lambdas above, and both buffers are declared after process_ and so destroyed before it.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Has to be called before start(), as a process takes its environment when it is launched.
    void setLogFile(const QString& path)
    {
        QProcessEnvironment env = process_.processEnvironment();
        env.insert("KORVANE_LOG_FILE", path);
        process_.setProcessEnvironment(env);
    }
    void start(const QStringList& args = {}) { process_.start(program_, args); }
    bool finish(int ms)
    {
        // The state is checked first because waitForFinished() returns false for a process that
        // has already ended. After a timeout the run goes on and finish() may be called again.
        const bool done = process_.state() == QProcess::NotRunning || process_.waitForFinished(ms);
        // Picks up what was still in the pipes, so that the last lines before the exit are not
        // missed.
        out_ += process_.readAllStandardOutput();
        err_ += process_.readAllStandardError();
        return done;
    }
    // Whether the program ends its work within `ms` (support/ProgramEnd.h):
    // the kernel may hold the process's end on a stopped share, its exit
    // code is known once finish() says so.
    bool programEnds(int ms) { return korvane::test::waitForProgramEnd(process_, ms); }
    // A process killed by a signal gives -1. A test that expects 128 + SIGTERM, which is 143,
    // therefore shows that the program caught the signal and chose that code itself.
    int exitCode() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }
    // This is 0 before the start and after the end. Callers that poll check for a positive value,
    // since kill() with 0 would signal the test's own process group.
    pid_t pid() const { return static_cast<pid_t>(process_.processId()); }

    bool waitForOutput(const std::string& text, int ms = 20000)
    {
        // qWaitFor() handles events between its checks, which is what fills out_. The whole text
        // is searched, so a line already printed succeeds at once; standard error is not looked
        // at.
        return QTest::qWaitFor([&] { return outText().find(text) != std::string::npos; }, ms);
    }
    std::string outText() const { return out_.toStdString(); }
    std::string errText() const { return err_.toStdString(); }

private:
    QString program_;
    QProcess process_;
    QByteArray out_, err_;
};

// Position of `text` in `hay` at or after `from`; npos when absent.
size_t after(const std::string& hay, const std::string& text, size_t from)
{
    // Chained calls check an order with one test at the end. In "a b c", "b" from 0 gives 2 and
    // "c" from 2 gives 4; "a" from 4 then gives npos, which every later call passes on. The search
    // starts at the earlier match itself, not behind it.
    return from == std::string::npos ? std::string::npos : hay.find(text, from);
}

// Whether a thread of process `pid` waits inside a FUSE request (a call on
// a share whose server is stopped).
bool waitsInFuse(pid_t pid)
{
    // With the error code, a process that is already gone gives an empty listing and so the answer
    // false, instead of an exception.
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        // Reads the thread's kernel stack in one piece. A file that cannot be opened, for example
        // because the thread has just ended, leaves the text empty.
        std::ifstream in(task.path() / "stack");
        const std::string stack((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (korvane::test::FuseWaitWatch::insideFuse(stack))
            return true;
    }
    return false;
}

// The folders belong to the fixture and the runs are locals of each test, so the processes are
// gone before their folders are removed.
class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(runtimeDir.isValid());
        runtime = runtimeDir.path();
        ASSERT_EQ(chmod(runtime.toLocal8Bit().constData(), 0700), 0);
    }
    // Starts `run` as the window, without files; a success once it is up.
    static ::testing::AssertionResult startWindow(ProgramRun& run)
    {
        // The awaited line is printed by a start that has no files, so this helper does not suit a
        // run with arguments. On failure both outputs go into the message.
        run.start();
        if (run.waitForOutput("[OSOpen] No startup files to open in primary instance"))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << run.outText() << run.errText();
    }
    QString clip(const QString& name)
    {
        const QString path = home.filePath(name);
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before a program is started on it. The content is no real clip, as these tests
        // follow the path and not the decoding.
        std::ofstream(path.toStdString()) << "clip";
        return path;
    }
    QTemporaryDir home{QStringLiteral(KORVANE_TEST_BINARY_DIR "/startup-XXXXXX")};
    // Socket paths are short: the runtime folder lives in the temp folder.
    QTemporaryDir runtimeDir;
    QString runtime;
};

} // namespace

TEST_F(Startup, SecondInstanceHandsItsFilesToThePrimary)
{
    ProgramRun primary(home, runtime);
    ASSERT_TRUE(startWindow(primary));

    const QString path = clip("hand over.krvc");
    ProgramRun second(home, runtime);
    QElapsedTimer timer;
    timer.start();
    second.start({path});
    // Two limits apply: 5 s catches a start that hangs, and the 3 s below is the time a hand-over
    // may take.
    ASSERT_TRUE(second.finish(5000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_NE(second.outText().find("App: Another instance is running (Mutex found). Sent files and exiting."),
              std::string::npos)
        << second.outText();
    EXPECT_EQ(second.outText().find("SYSTEM_INFO: "), std::string::npos) << "a second instance stops at the guard";

    // The window is a process of its own and may print this after the second start has ended,
    // hence a wait and not a plain search.
    EXPECT_TRUE(primary.waitForOutput("[OSOpen] Primary instance received OS/IPC open request for files: " +
                                      path.toStdString(), 5000))
        << primary.outText();

    // A start without files still reaches the primary.
    ProgramRun third(home, runtime);
    // With no path to hand over, the only trace of this start in the window is its line about an
    // empty list.
    third.start();
    ASSERT_TRUE(third.finish(5000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(primary.waitForOutput("[SingleInstance] No files received via IPC", 5000));
}

// A start that reports its files as not opened leaves a window that never
// opens them, even when that window only answers late (held by SIGSTOP past
// the start's wait); a retry then opens them once.
TEST_F(Startup, AStartThatGaveUpOnAStoppedWindowHasItsFilesNeverOpened)
{
    ProgramRun primary(home, runtime);
    ASSERT_TRUE(startWindow(primary));
    const QString path = clip("late.krvc");
    const std::string opened = "[OSOpen] Primary instance received OS/IPC open request for files: " + path.toStdString();

    // A stopped window keeps its lock and its socket, so the second start still finds an instance,
    // but gets no answer from it.
    ASSERT_EQ(::kill(primary.pid(), SIGSTOP), 0);
    ProgramRun second(home, runtime);
    QElapsedTimer timer;
    timer.start();
    second.start({path});
    // The results are only stored here, and the window is continued before the first assertion,
    // which could otherwise leave the test with the window stopped.
    const bool finished = second.finish(20000);
    const qint64 waited = timer.elapsed();
    ::kill(primary.pid(), SIGCONT);
    ASSERT_TRUE(finished);
    EXPECT_EQ(second.exitCode(), 2) << second.outText();
    // A lower bound: the start has to wait for the confirmation, not give up at the first silence.
    EXPECT_GE(waited, 5000);
    EXPECT_NE(second.outText().find("App: files not opened, the running instance did not confirm the hand-over: " +
                                    path.toStdString()),
              std::string::npos)
        << second.outText();

    EXPECT_TRUE(primary.waitForOutput(
        "[SingleInstance] The other start gave up before confirming the hand-over; files not opened: " +
            path.toStdString(),
        10000))
        << primary.outText();
    // That something is not printed can only be shown by giving it time. The window has already
    // reported the dropped list, so a wrong opening would follow shortly.
    QTest::qWait(500);
    EXPECT_EQ(primary.outText().find(opened), std::string::npos) << primary.outText();

    // The same path is used again, which shows that dropping the first list does not block a later
    // one.
    ProgramRun retry(home, runtime);
    retry.start({path});
    ASSERT_TRUE(retry.finish(10000));
    EXPECT_EQ(retry.exitCode(), 0) << retry.outText();
    ASSERT_TRUE(primary.waitForOutput(opened, 5000)) << primary.outText();
    QTest::qWait(500);
    const std::string out = primary.outText();
    // Searches from one character behind the first match, so npos means there is no second. The
    // assertion above guarantees the first match; without one, npos + 1 would wrap to 0.
    EXPECT_EQ(out.find(opened, out.find(opened) + 1), std::string::npos) << "opened once: " << out;
}

// A start's files on a share whose server stopped: it looks at them with a
// bound, so that a termination signal ends it at once and one that is not
// signalled says so; neither hands the file to the window, also once the
// share answers again. While the share answers, the hand-over works.
TEST_F(Startup, ASecondStartWhoseFileDoesNotAnswerEndsOnASignalAndHandsNothingOver)
{
    korvane::test::StoppableShare share("startup_share");
    if (!share.mounted())
        GTEST_SKIP() << share.problem();
    // The files are written through the source folder and later named through the mount point, so
    // only the program's access depends on the share's server.
    for (const char* name : {"answering.krvc", "signalled.krvc", "unanswered.krvc"})
        std::ofstream((share.source() / name).string()) << "clip";
    const auto onShare = [&](const char* name) { return QString::fromStdString((share.mountPoint() / name).string()); };
    const auto received = [](const QString& path) {
        return "[OSOpen] Primary instance received OS/IPC open request for files: " + path.toStdString();
    };

    ProgramRun primary(home, runtime);
    ASSERT_TRUE(startWindow(primary));
    {
        // The counterpart to the two cases below: it shows that a path on this share is handed
        // over normally, so its absence there comes from the stop.
        SCOPED_TRACE("the share answers");
        ProgramRun second(home, runtime);
        second.start({onShare("answering.krvc")});
        ASSERT_TRUE(second.finish(10000));
        EXPECT_EQ(second.exitCode(), 0) << second.outText();
        EXPECT_TRUE(primary.waitForOutput(received(onShare("answering.krvc")), 5000)) << primary.outText();
    }
    {
        SCOPED_TRACE("SIGTERM while the start waits on the stopped share");
        share.stop(30000);
        ProgramRun second(home, runtime);
        second.start({onShare("signalled.krvc")});
        // The signal must arrive during the wait on the share, not before it, so the test holds it
        // back until a thread is seen inside a FUSE call. The id is checked first, as there is
        // none until the process runs.
        ASSERT_TRUE(QTest::qWaitFor([&] { return second.pid() > 0 && waitsInFuse(second.pid()); }, 10000))
            << second.outText();
        QElapsedTimer timer;
        timer.start();
        ASSERT_EQ(::kill(second.pid(), SIGTERM), 0);
        const bool ended = second.programEnds(1000);
        const qint64 waited = timer.elapsed();
        EXPECT_TRUE(ended) << "still running " << waited << " ms after SIGTERM";
        // Resumed before finish(), because a thread held in a FUSE call can keep the process from
        // being reaped, and the exit code is known only after that.
        share.resume();
        ASSERT_TRUE(second.finish(10000));
        EXPECT_EQ(second.exitCode(), 128 + SIGTERM) << second.outText();
        // The share answers again by now, so a request left over from the ended start would have
        // this second to reach the window.
        QTest::qWait(1000);
        EXPECT_EQ(primary.outText().find(received(onShare("signalled.krvc"))), std::string::npos) << primary.outText();
    }
    {
        SCOPED_TRACE("no signal: the start says the file was not opened");
        share.stop(30000);
        ProgramRun second(home, runtime);
        QElapsedTimer timer;
        timer.start();
        second.start({onShare("unanswered.krvc")});
        // The program's own limit is 500 ms, as its message says; the rest of the 5 s is room for
        // launching it on a loaded machine.
        const bool ended = second.programEnds(5000);
        const qint64 waited = timer.elapsed();
        share.resume();
        ASSERT_TRUE(second.finish(10000));
        EXPECT_TRUE(ended) << "still running " << waited << " ms after its start";
        EXPECT_EQ(second.exitCode(), 2) << second.outText();
        // The line break at the end makes the match cover the whole list: this one path and
        // nothing behind it.
        const std::string refusal = "App: files not opened, their file system did not answer within 500 ms: "
                                    + onShare("unanswered.krvc").toStdString() + "\n";
        EXPECT_NE(second.errText().find(refusal), std::string::npos) << second.errText();
        QTest::qWait(1000);
        EXPECT_EQ(primary.outText().find(received(onShare("unanswered.krvc"))), std::string::npos)
            << primary.outText();
    }
    EXPECT_FALSE(share.watchdogFired());
}

// A signal while the start waits for the window's answer ends it at once,
// and the window, answering later, drops its list.
TEST_F(Startup, ASignalWhileTheStartWaitsOnTheWindowHandsNothingOver)
{
    ProgramRun primary(home, runtime);
    ASSERT_TRUE(startWindow(primary));
    const QString path = clip("signalled.krvc");

    ASSERT_EQ(::kill(primary.pid(), SIGSTOP), 0);
    ProgramRun second(home, runtime);
    second.start({path});
    // Once this line is out, the start is past its own checks and busy with the window, which is
    // where the signal should meet it. The result is asserted only after the window runs again.
    const bool sent = second.waitForOutput("[OSOpen] Secondary instance forwarding files to primary via IPC: ", 10000);
    QElapsedTimer timer;
    timer.start();
    ::kill(second.pid(), SIGTERM);
    // One second is far below the 5 s that an unsignalled start waits at least for a stopped
    // window, so an end in this time comes from the signal.
    const bool finished = second.finish(1000);
    const qint64 waited = timer.elapsed();
    ::kill(primary.pid(), SIGCONT);
    ASSERT_TRUE(sent) << second.outText();
    EXPECT_TRUE(finished) << "still running " << waited << " ms after SIGTERM";
    // If the first wait ran out, that failure is already recorded, and a longer one still gets the
    // exit code for the checks below.
    ASSERT_TRUE(finished || second.finish(10000));
    EXPECT_EQ(second.exitCode(), 128 + SIGTERM) << second.outText();
    EXPECT_NE(second.errText().find("App: files not opened, the start was ended by SIGTERM: " + path.toStdString()),
              std::string::npos)
        << second.errText();
    // The continued window finds the list that was sent before the signal, and has to notice that
    // its sender is gone.
    EXPECT_TRUE(primary.waitForOutput(
        "[SingleInstance] The other start gave up before confirming the hand-over; files not opened: " +
            path.toStdString(),
        10000))
        << primary.outText();
    EXPECT_EQ(primary.outText().find("[OSOpen] Primary instance received OS/IPC open request for files: " +
                                     path.toStdString()),
              std::string::npos);
}

// The first start looks at its files with the same bound: one whose share
// does not answer is not opened, and the window starts with the local one
// alone; the Launch lines count and list only what it opens.
TEST_F(Startup, AFirstStartWhoseFileDoesNotAnswerBecomesTheWindowWithoutIt)
{
    korvane::test::StoppableShare share("startup_first_share");
    if (!share.mounted())
        GTEST_SKIP() << share.problem();
    std::ofstream((share.source() / "first.krvc").string()) << "clip";
    const std::string path = (share.mountPoint() / "first.krvc").string();
    const std::string local = clip("local.krvc").toStdString();

    // Stopped before the program starts, so that its very first look at the file gets no answer.
    share.stop(30000);
    ProgramRun primary(home, runtime);
    primary.start({QString::fromStdString(path), QString::fromStdString(local)});
    // The local path directly followed by the line break shows that the list holds this file
    // alone.
    const bool started = primary.waitForOutput("[OSOpen] Opening startup files in primary instance: " + local + "\n",
                                               15000);
    share.resume();
    ASSERT_TRUE(started) << primary.outText() << primary.errText();
    const std::string out = primary.outText();
    // argc=3 counts the program's name and both paths, while the two file counts are 1, since the
    // path without an answer was taken out before they were printed.
    const size_t counted =
        out.find(" info Launch: argc=3 positionalFileArgs=1 filesToOpen=1 headlessExport=0 headlessRender=0\n");
    // Each search starts from the match before it, so the single check below proves that the
    // counts, the list and the warning came in this order.
    const size_t listed = after(out, " info Launch: startup files=" + local + "\n", counted);
    const size_t unanswered = after(out, " warning Launch: no answer within 500 ms from the file system of: " + path,
                                    listed);
    EXPECT_NE(unanswered, std::string::npos) << out;
    EXPECT_NE(out.find("App: files not opened, their file system did not answer within 500 ms: " + path),
              std::string::npos)
        << out;
    EXPECT_FALSE(share.watchdogFired());
}

// A termination signal while the log file's first open waits on a share
// that does not answer ends the start at once, saying what it waited for.
TEST_F(Startup, ASignalDuringTheLogFilesFirstOpenSaysSo)
{
    korvane::test::StoppableShare share("startup_log_share");
    if (!share.mounted())
        GTEST_SKIP() << share.problem();
    // Neither case names a file to open, so the log file is the run's only path on the share, and
    // a wait inside FUSE points to its opening.
    const struct {
        const char* mode;
        QStringList args;
    } cases[] = {{"window", {}}, {"headless render", {"--headless-render"}}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new name for each case, so that neither run meets a log file left by the other.
        const std::string log = (share.mountPoint() / ("run" + std::to_string(n++) + ".log")).string();
        share.stop(30000);
        ProgramRun run(home, runtime);
        run.setLogFile(QString::fromStdString(log));
        run.start(c.args);
        const bool waiting = QTest::qWaitFor([&] { return run.pid() > 0 && waitsInFuse(run.pid()); }, 10000);
        // Sent only when the wait was seen: a run that never started or has ended has the id 0,
        // and kill() would then reach the test's own process group.
        if (waiting)
            ::kill(run.pid(), SIGTERM);
        const bool ended = run.programEnds(3000);
        share.resume();
        ASSERT_TRUE(waiting) << run.outText() << run.errText();
        ASSERT_TRUE(run.finish(10000));
        EXPECT_TRUE(ended) << "still running 3 s after SIGTERM";
        EXPECT_EQ(run.exitCode(), 128 + SIGTERM) << run.errText();
        // The streams are joined because the test asks that the message is said, not where.
        const std::string said = run.outText() + run.errText();
        EXPECT_NE(said.find("App: ended by SIGTERM while its log file was opened; nothing opened\n"), std::string::npos)
            << said;
    }
    EXPECT_FALSE(share.watchdogFired());
}

TEST_F(Startup, LockHeldWithoutServerGivesUpAndFailsWhenItsFilesWentNowhere)
{
    // The test process takes the lock itself, under the same user name and runtime folder as the
    // program. The guard has to outlive the second start, which would otherwise become the window.
    korvane::app::SingleInstanceGuard holder(kUser, runtime);
    ASSERT_FALSE(holder.anotherInstanceRunning());
    ProgramRun second(home, runtime);
    QElapsedTimer timer;
    timer.start();
    second.start({clip("a.krvc")});
    ASSERT_TRUE(second.finish(10000));
    EXPECT_EQ(second.exitCode(), 2);
    // The start must try for a while before it gives up, because a window that has just taken the
    // lock may not be listening yet.
    EXPECT_GE(timer.elapsed(), 450);
    const std::string out = second.outText();
    EXPECT_NE(out.find("App: Another instance is running (Mutex found), but could not connect to server. Exiting."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("App: files not opened, the running instance could not be reached: "), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Sent files and exiting."), std::string::npos);
}

TEST_F(Startup, WithoutHandlerTheCrashHandlerFailsAndStartUpGoesOn)
{
    // A handler beside the program would send the run down the other path, so the test first makes
    // sure there is none.
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(KORVANE_RURO_BIN).absolutePath() + "/korvane_crashpad_handler"));
    ProgramRun run(home, runtime);
    run.start();
    // This is the last of the lines checked below, so once it is there the earlier ones on
    // standard output are too.
    ASSERT_TRUE(run.waitForOutput("SYSTEM_INFO: CPU_CORES=")) << run.outText() << run.errText();

    const std::string crashes = home.filePath("crashes").toStdString();
    const std::string err = run.errText();
    size_t at = after(err, "[crashpad] init start path=" + crashes + "\n", 0);
    at = after(err, "[crashpad] init failed path=" + crashes + "\n", at);
    EXPECT_NE(at, std::string::npos) << err;

    const std::string out = run.outText();
    const std::string handler = QFileInfo(KORVANE_RURO_BIN).absolutePath().toStdString() + "/korvane_crashpad_handler";
    size_t pos = after(out, "Crashpad handler not found at:" + handler, 0);
    pos = after(out, "Please ensure korvane_crashpad_handler is in the same directory as the executable.", pos);
    pos = after(out, "Failed to initialize crash handler.", pos);
    // Goes on from the position reached above, so the system lines must follow the crash handler's
    // messages in exactly this order. Entries that end in "=" accept whatever value the machine
    // gives.
    for (const char* line : {"SYSTEM_INFO: VERSION=0.5.2.26101201", "SYSTEM_INFO: DISTRIBUTION=STANDARD",
                             "SYSTEM_INFO: BUILD=Release", "SYSTEM_INFO: OS=Linux", "FFMPEG_INFO: VERSION=",
                             "FFMPEG_INFO: LIBAVCODEC=", "FFMPEG_INFO: LIBAVFORMAT=", "FFMPEG_INFO: LIBAVUTIL=",
                             "SYSTEM_INFO: CPU_CORES="})
        pos = after(out, line, pos);
    EXPECT_NE(pos, std::string::npos) << out;
    // Without a handler the set-up ends early: neither the retention line nor the metadata file
    // may appear.
    EXPECT_EQ(out.find("Crashpad retention config"), std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(home.filePath("crashes/metadata.txt")));
}

TEST_F(Startup, StandInHandlerIsStartedAfterRetentionAndMetadata)
{
    // The program beside a stand-in handler: a hard link keeps the folder
    // of the running executable in the test's own folder.
    const QString bin = home.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString program = bin + "/korvane_ruro";
    // A hard link cannot cross file systems, so a copy stands in when linking fails.
    if (link(KORVANE_RURO_BIN, program.toLocal8Bit().constData()) != 0) {
        ASSERT_TRUE(QFile::copy(KORVANE_RURO_BIN, program));
    }
    const QString argsFile = home.filePath("handler-args.txt");
    {
        // The script writes one argument per line to a temporary name and then renames it. A
        // rename within a folder is atomic, so the test sees either no file or a complete one. The
        // block closes the stream before the program runs the script.
        std::ofstream script((bin + "/korvane_crashpad_handler").toStdString());
        script << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" << argsFile.toStdString()
               << ".tmp\"\nmv \"" << argsFile.toStdString() << ".tmp\" \"" << argsFile.toStdString() << "\"\n";
    }
    ASSERT_EQ(chmod((bin + "/korvane_crashpad_handler").toLocal8Bit().constData(), 0755), 0);

    ProgramRun run(home, runtime, program);
    run.start();
    ASSERT_TRUE(run.waitForOutput("SYSTEM_INFO: CPU_CORES=")) << run.outText() << run.errText();
    const std::string crashes = home.filePath("crashes").toStdString();
    EXPECT_NE(run.errText().find("[crashpad] init success path=" + crashes + "\n"), std::string::npos)
        << run.errText();
    const std::string out = run.outText();
    // The chain starts with retention, goes on to the metadata file and ends with the handler and
    // the system lines. 1073741824 bytes are 1 GiB, and the new crash folder explains the count of
    // 0.
    size_t pos = after(out, "Crashpad retention config: maxReports=50 maxTotalBytes=1073741824 cleanOrphaned=1", 0);
    pos = after(out, "Crashpad retained reports count=0 bytes=0 (0.00 B)", pos);
    pos = after(out, "Metadata file created at: " + crashes + "/metadata.txt", pos);
    pos = after(out, "Crashpad initialized successfully", pos);
    pos = after(out, "Crash handler initialized. Dumps at: " + crashes, pos);
    pos = after(out, "SYSTEM_INFO: VERSION=", pos);
    EXPECT_NE(pos, std::string::npos) << out;

    std::ifstream meta(crashes + "/metadata.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(meta, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "version=0.5.2.26101201");
    EXPECT_EQ(lines[5], "platform=Linux");

    // The handler runs as a process of its own and may write its file later than the program
    // prints its lines, so the file is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(argsFile); }, 5000));
    std::ifstream argsIn(argsFile.toStdString());
    std::vector<std::string> args;
    for (std::string l; std::getline(argsIn, l);)
        args.push_back(l);
    // With three or more entries the first two and the last are different ones. The attachment and
    // the annotation are searched for instead, so their places may change.
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[0], "--database=" + crashes);
    EXPECT_EQ(args[1], "--metrics-dir=" + crashes);
    EXPECT_EQ(args.back(), "--no-rate-limit");
    EXPECT_NE(std::find(args.begin(), args.end(), "--attachment=" + crashes + "/metadata.txt"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--annotation=version=0.5.2.26101201"), args.end());
}
