// How the tests of a run's end judge that a program has ended its work
// (support/ProgramEnd.h): every thread has entered exit or been reached by
// the process's exit, whichever thread the kernel holds (in the flush of a
// file open on a FUSE share whose server is stopped, or in a request that
// server took) and whatever the main thread's state shows. A helper process
// ends in each way while it holds a file open on such a share.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/BindfsMount.h"
#include "support/ProgramEnd.h"
#include "support/StoppableShare.h"

#include <fstream>
#include <memory>
#include <string>

namespace {

using korvane::test::programEnded;
using korvane::test::readThreadStat;
using korvane::test::waitForProgramEnd;

const QString kHolder = QStringLiteral(KORVANE_TEST_HELPER_DIR "/korvane_exit_holder");

// The main thread's state letter, 0 once it is gone.
char mainThreadState(qint64 pid)
{
    const auto stat = readThreadStat(pid, pid);
    return stat ? stat->state : 0;
}

TEST(ProgramEnd, EndedOnceNoThreadRunsTheProgramWhateverTheMainThreadShows)
{
    const struct Case {
        const char* name;
        const char* way;   // korvane_exit_holder's
        bool shareStopped; // when the threads exit
        // The file on a second share whose files are on the first one: its
        // server takes the request and waits on the stopped one.
        bool throughSecond;
        bool ended;
        char mainShows; // the main thread's state once the line went, 0: any
    } cases[] = {
        {"the main thread exited, another goes on", "main-only", false, false, false, 'Z'},
        {"the main thread, the last, held in the file's flush", "last-main", true, false, true, 0},
        {"another thread, the last, held in the file's flush", "last-other", true, false, true, 'Z'},
        {"a thread held in a write the server took, the process exiting", "held-write", true, true, true, 'Z'},
        {"the last thread exited, the share answering", "last-other", false, false, true, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A mount of its own: once its server has answered a flush with
        // "not implemented" (bindfs does), the kernel sends it no more.
        korvane::test::StoppableShare share("korvane_program_end" + std::to_string(n++));
        if (!share.mounted())
            GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
        std::ofstream((share.source() / "held").string()) << "held";
        QString held = QString::fromStdString((share.mountPoint() / "held").string());
        QTemporaryDir secondAt;
        std::unique_ptr<korvane::test::BindfsMount> second;
        if (c.throughSecond) {
            second = std::make_unique<korvane::test::BindfsMount>(share.mountPoint().string(),
                                                                  secondAt.path().toStdString());
            ASSERT_TRUE(second->mounted());
            held = secondAt.filePath("held");
        }
        QProcess holder;
        holder.start(kHolder, {c.way, held});
        ASSERT_TRUE(holder.waitForStarted(10000));
        ASSERT_TRUE(holder.waitForReadyRead(10000) && holder.readAll().startsWith("ready"))
            << holder.readAllStandardError().constData();
        const qint64 pid = holder.processId();
        EXPECT_FALSE(programEnded(pid)) << "before its end";

        if (c.shareStopped)
            share.stop(10000);
        holder.write("end\n");
        ASSERT_TRUE(holder.waitForBytesWritten(5000));
        if (c.ended) {
            EXPECT_TRUE(waitForProgramEnd(holder, 5000));
            // The kernel holds the process until the share answers.
            if (c.shareStopped) {
                EXPECT_EQ(holder.state(), QProcess::Running);
                const char shows = mainThreadState(pid);
                if (c.mainShows)
                    EXPECT_EQ(shows, c.mainShows);
                else
                    EXPECT_NE(shows, 'Z') << "the main thread is the one held";
            }
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return mainThreadState(pid) == c.mainShows; }, 5000));
            EXPECT_FALSE(programEnded(pid));
            EXPECT_FALSE(waitForProgramEnd(holder, 200));
            holder.kill();
        }
        share.resume();
        EXPECT_TRUE(holder.state() == QProcess::NotRunning || holder.waitForFinished(10000));
        EXPECT_FALSE(share.watchdogFired());
    }
}

} // namespace
