// The bound on a mode's end: it ends the process once the steps after the
// event loop outlast it, counted from the last progress of work that must
// not be cut off while it makes progress (a sequence's files moving into
// their final folder) or from that work's end, and from then on as soon as
// that work stalls.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <thread>

#include "app/startup/ShutdownDeadline.h"
#include "common/ProgressingWork.h"
#include "support/ChildProcess.h"

using namespace std::chrono_literals;

TEST(ShutdownDeadline, WaitsWhileWorkMakesProgressAndEndsTheProcessOnceItStalls)
{
    const QString part = korvane::test::testChildPart();
    if (part == QLatin1String("ended")) {
        // 500 ms of limit; the work moves for 400 ms, then the steps after
        // it (what it moved back removed, the kept line) take 350 ms more:
        // past the limit from the start, within it from the work's end.
        const korvane::app::ShutdownDeadline deadline(500ms, [] { return 7; });
        {
            korvane::common::ProgressingWork work("the work stays half done");
            for (int i = 0; i < 4; ++i) {
                std::this_thread::sleep_for(100ms);
                work.progressed();
            }
        }
        std::this_thread::sleep_for(350ms);
        return;
    }
    if (!part.isEmpty()) {
        // 300 ms of limit, 800 ms of steps: progress every 100 ms, or for
        // the first 400 ms only.
        korvane::common::ProgressingWork work("the work stays half done");
        const korvane::app::ShutdownDeadline deadline(300ms, [] { return 7; });
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(100ms);
            if (part == QLatin1String("progress") || i < 4)
                work.progressed();
        }
        return;
    }
    korvane::test::runTestPartInChild(QStringLiteral("progress"), {});
    korvane::test::runTestPartInChild(QStringLiteral("ended"), {});

    korvane::test::ChildCommand stalled;
    stalled.program = QCoreApplication::applicationFilePath();
    stalled.args = {QStringLiteral("--gtest_filter=ShutdownDeadline.*")};
    stalled.env = {{QStringLiteral("KORVANE_TEST_CHILD_PART"), QStringLiteral("stalled")}};
    const korvane::test::ChildResult r = korvane::test::runChild(stalled);
    EXPECT_EQ(r.exitCode, 7) << r.out.toStdString() << r.err.toStdString();
    // Ended by the deadline within the steps (700 ms: the limit after the
    // last progress), not passed at their end.
    EXPECT_FALSE(r.out.contains("[  PASSED  ]")) << r.out.toStdString();
}
