// The bounds on a mode's end: the shutdown's deadline and the bound after a
// termination signal end the process once the steps outlast them, counted
// from the last progress of work that must not be cut off while it makes
// progress (a sequence's files moving into their final folder) or from the
// end of such work kept in the stop, and from then on as soon as that work
// stalls. A move kept before the stop gives the stop nothing. The bound's
// end at once removes what the run left within the signal's own bound, a
// folder slow to empty included. Each case runs
// in a child process, which the bound ends; the children wait for that end
// with limits far beyond it, and the steps the bound must let finish leave
// it a margin of a second, so that a loaded machine cannot fail them.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/export/run/BlockedRunsExit.h"
#include "app/startup/ShutdownDeadline.h"
#include "app/startup/SignalExitBound.h"
#include "common/PathTarget.h"
#include "common/ProgressingWork.h"
#include "platform/posix/ExitRemovals.h"
#include "platform/posix/TerminationSignals.h"
#include "platform/posix/UnfinishedFolderMark.h"
#include "support/ChildProcess.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Longer than any bound here: a child still running then was not ended.
constexpr auto kNeverEnded = 60s;

// Work that moves a step every 20 ms for `duration`, then ends kept.
void progressFor(Clock::duration duration)
{
    korvane::common::ProgressingWork work("the work stays half done");
    const auto until = Clock::now() + duration;
    while (Clock::now() < until) {
        std::this_thread::sleep_for(20ms);
        work.progressed();
    }
}

// The steady clock is the system's monotonic clock: a child's time point,
// printed, is the parent's too.
void printTimePoint(const char* name)
{
    std::printf("%s %lld\n", name, static_cast<long long>(Clock::now().time_since_epoch().count()));
    std::fflush(stdout);
}

Clock::time_point timePointIn(const QByteArray& out, const char* name)
{
    const QRegularExpression pattern(QStringLiteral("%1 (\\d+)").arg(QLatin1String(name)));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(out));
    return match.hasMatch() ? Clock::time_point(Clock::duration(match.captured(1).toLongLong())) : Clock::time_point{};
}

// Makes the folder `name` of `root` as a run makes a sequence's hidden
// folder, marked, with `files` files, and notes it for the end's removal;
// the note is kept to the end of the process.
void noteRunFolder(const std::string& root, const char* name, int files)
{
    using namespace korvane::platform;
    static const korvane::common::HeldFolder held(holdFolder(root));
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(::mkdirat(held.fd(), name, 0755), 0);
    const korvane::common::HeldFolder folder(::openat(held.fd(), name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto written = std::make_shared<WrittenFiles>();
    FileIdentity mark;
    ASSERT_TRUE(markFolderUnfinished(folder.fd(), mark));
    written->add(mark);
    for (int i = 0; i < files; ++i) {
        const std::string file = "A_" + std::to_string(i) + ".DNG";
        const int fd = ::openat(folder.fd(), file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        written->add(fileIdentityOfDescriptor(fd));
        ::close(fd);
    }
    struct stat st {};
    ASSERT_EQ(::fstatat(held.fd(), name, &st, AT_SYMLINK_NOFOLLOW), 0);
    static ExitRemoval note;
    note = noteFolderForExit(held.fd(), name, fileIdentityOfStatus(st), written);
    ASSERT_TRUE(note.noted());
}

// Each removal of a file takes 30 ms, as on a slow, loaded disk.
void slowAct(int, const char*)
{
    std::this_thread::sleep_for(30ms);
}

korvane::test::ChildResult runPart(const QString& part)
{
    korvane::test::ChildCommand command;
    command.program = QCoreApplication::applicationFilePath();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    command.args = {QStringLiteral("--gtest_filter=%1.%2")
                        .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))};
    command.env = {{QStringLiteral("KORVANE_TEST_CHILD_PART"), part}};
    command.timeoutMs = 120000;
    return korvane::test::runChild(command);
}

} // namespace

TEST(ShutdownDeadline, WaitsWhileWorkMakesProgressOrForTheStepsAfterItAndEndsTheProcessOnceItStalls)
{
    const QString part = korvane::test::testChildPart();
    if (part == QLatin1String("progress")) {
        // Three times the limit of steps, progress all along.
        const korvane::app::ShutdownDeadline deadline(1000ms, [] { return 7; });
        progressFor(3s);
        return;
    }
    if (part == QLatin1String("kept")) {
        // The work outlasts the limit, then the steps after it take half
        // the limit: past it from the start, within it from the work's end.
        const korvane::app::ShutdownDeadline deadline(2000ms, [] { return 7; });
        progressFor(2500ms);
        std::this_thread::sleep_for(1000ms);
        return;
    }
    if (part == QLatin1String("stalled")) {
        const korvane::app::ShutdownDeadline deadline(300ms, [] { return 7; });
        korvane::common::ProgressingWork work("the work stays half done");
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(100ms);
            work.progressed();
        }
        printTimePoint("stalled-at");
        std::this_thread::sleep_for(kNeverEnded);
        return;
    }
    for (const char* passing : {"progress", "kept"}) {
        SCOPED_TRACE(passing);
        const korvane::test::ChildResult r = runPart(QString::fromLatin1(passing));
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test")) << r.out.toStdString();
    }
    const korvane::test::ChildResult stalled = runPart(QStringLiteral("stalled"));
    const auto ended = Clock::now();
    EXPECT_EQ(stalled.exitCode, 7) << stalled.out.toStdString() << stalled.err.toStdString();
    EXPECT_LT(ended - timePointIn(stalled.out, "stalled-at"), kNeverEnded / 2) << stalled.out.toStdString();
    EXPECT_TRUE(stalled.out.contains("App: the work stays half done")) << stalled.out.toStdString();
    EXPECT_TRUE(stalled.out.contains("App: the shutdown has not ended within 300 ms of its start, nor within "
                                     "300 ms of the last step of a move that must not be cut (its file system "
                                     "does not answer); ending the process with exit code 7"))
        << stalled.out.toStdString();
}

// The bound after a termination signal: a move kept before the signal gives
// the stop no time (the plain limit, and the line says so); one that ends
// kept during the stop gives the steps after it their time; one undone
// during it gives nothing after it, and the end's line, past the end's own
// bound after a signal, is still written and says the bound was held by a
// move that answered, not by a file system that does not.
TEST(SignalExitBound, TheTimeAMoveGivesBelongsToTheStopItRanInAndTheLineSaysWhatHeldTheBound)
{
    const QString part = korvane::test::testChildPart();
    if (!part.isEmpty()) {
        korvane::platform::installTerminationSignals();
        const korvane::app::SignalExitBound bound(500ms);
        if (part == QLatin1String("before")) {
            progressFor(200ms);
            printTimePoint("signalled-at");
            std::raise(SIGTERM);
            std::this_thread::sleep_for(kNeverEnded);
        } else if (part == QLatin1String("undone")) {
            std::raise(SIGTERM);
            {
                // Past the end's own bound after a signal: a move holds it.
                korvane::common::ProgressingWork work("the work stays half done");
                for (int i = 0; i < 90; ++i) {
                    std::this_thread::sleep_for(20ms);
                    work.progressed();
                }
                work.undoing();
            }
            std::this_thread::sleep_for(kNeverEnded);
        } else {
            std::raise(SIGTERM);
            progressFor(800ms);
            std::this_thread::sleep_for(1000ms);
        }
        return;
    }
    const korvane::test::ChildResult before = runPart(QStringLiteral("before"));
    const auto ended = Clock::now();
    const std::string out = before.out.toStdString() + before.err.toStdString();
    EXPECT_EQ(before.exitCode, 128 + SIGTERM) << out;
    // Not the work's time after its end (kProgressStallLimit): the plain
    // limit, whatever the load adds to it.
    EXPECT_LT(ended - timePointIn(before.out, "signalled-at"), korvane::app::kProgressStallLimit - 1000ms) << out;
    EXPECT_TRUE(before.out.contains("App: the run has not ended within 500 ms of SIGTERM (a thread waits on files "
                                    "that do not answer); ending the process with exit code 143"))
        << out;

    const korvane::test::ChildResult undone = runPart(QStringLiteral("undone"));
    EXPECT_EQ(undone.exitCode, 128 + SIGTERM) << undone.out.toStdString() << undone.err.toStdString();
    EXPECT_TRUE(undone.out.contains("App: the run has not ended within 500 ms of SIGTERM, nor by the end of the "
                                    "move of its files that held it, "))
        << undone.out.toStdString();
    EXPECT_FALSE(undone.out.contains("do not answer")) << undone.out.toStdString();

    const korvane::test::ChildResult during = runPart(QStringLiteral("during"));
    EXPECT_EQ(during.exitCode, 0) << during.out.toStdString() << during.err.toStdString();
    EXPECT_TRUE(during.out.contains("[  PASSED  ] 1 test")) << during.out.toStdString();
}

// The run has not ended by the bound while its folder holds more than can
// be removed in the time left (100 files at 30 ms each): the end at once
// still comes within the signal's bound, not a removal time of its own after
// it, and says what the slow folder still held as of that bound.
TEST(SignalExitBound, ItsEndAtOnceStaysWithinTheSignalsBoundWhileAFolderIsSlowToEmpty)
{
    const QString part = korvane::test::testChildPart();
    if (!part.isEmpty()) {
        korvane::platform::installTerminationSignals();
        const korvane::app::SignalExitBound bound(korvane::app::kSignalExitLimit);
        noteRunFolder(part.toStdString(), ".seq.korvane-run.tmp", 100);
        korvane::platform::detail::setBeforeActByNameForTesting(&slowAct);
        printTimePoint("signalled-at");
        std::raise(SIGTERM);
        std::this_thread::sleep_for(kNeverEnded);
        return;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const korvane::test::ChildResult r = runPart(dir.path());
    const auto ended = Clock::now();
    const std::string out = r.out.toStdString() + r.err.toStdString();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - timePointIn(r.out, "signalled-at"));
    std::printf("a folder slow to empty: ended %lld ms after SIGTERM\n", static_cast<long long>(took.count()));
    EXPECT_EQ(r.exitCode, 128 + SIGTERM) << out;
    EXPECT_LT(took, korvane::app::kSignalEndLimit) << out;
    const auto atTheBound = korvane::app::kSignalEndLimit - korvane::app::kEndLastSteps;
    EXPECT_TRUE(QString::fromUtf8(r.out).contains(QStringLiteral("App: the run has not ended within %1 ms of SIGTERM (a thread waits on "
                                              "files that do not answer); left 1 in slow folders still being "
                                              "emptied %2 ms after SIGTERM (a later run removes them); ending "
                                              "the process with exit code 143")
                                   .arg(korvane::app::kSignalExitLimit.count())
                                   .arg(atTheBound.count())))
        << out;
}

// Whether a stop that waited was held by a move's slow steps: only a move
// that ended (kept or undone) since the stop's start, none running now.
TEST(ProgressingWork, EndedSinceTellsAMoveEndedInTheStopFromOneBeforeItOrStillRunning)
{
    using korvane::common::progressingWorkEndedSince;
    const auto beforeAll = Clock::now();
    {
        korvane::common::ProgressingWork kept("kept");
        EXPECT_FALSE(progressingWorkEndedSince(beforeAll)) << "running";
    }
    EXPECT_TRUE(progressingWorkEndedSince(beforeAll)) << "kept during the stop";
    const auto afterKept = Clock::now();
    EXPECT_FALSE(progressingWorkEndedSince(afterKept)) << "kept before the stop";
    {
        korvane::common::ProgressingWork undone("undone");
        undone.undoing();
    }
    EXPECT_TRUE(progressingWorkEndedSince(afterKept)) << "undone during the stop";
}
