// The clip-availability checks off the GUI thread: a check that hangs holds
// up only its own mount (the mount a clip reached through a link really lives
// on), a path is never queued twice while its check is outstanding, answers
// come on the GUI thread and say whether they changed, an answer older than
// the caller's own is dropped, and the checker goes away while a check still
// hangs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/ui/mainwindow/ClipAvailabilityChecker.h"
#include "support/GatedProbe.h"
#include "support/StoppableShare.h"

using korvane::app::ui::ClipAvailability;
using korvane::app::ui::ClipAvailabilityChecker;

namespace {

using korvane::test::GatedProbe;

ClipAvailabilityChecker::Probe probeOf(const std::shared_ptr<GatedProbe>& gate)
{
    return [gate](const QString& path) { return (*gate)(path); };
}

// What is at the path, asked of the disk.
ClipAvailability onDisk(const QString& path)
{
    ClipAvailability found;
    const QFileInfo info(path);
    found.exists = info.exists();
    found.reason = found.exists ? QString() : QStringLiteral("File not found");
    return found;
}

// Waits without running the event loop, so that answers stay queued.
bool waitHoldingAnswers(const std::function<bool()>& done)
{
    for (int i = 0; i < 400 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

} // namespace

TEST(ClipAvailabilityChecker, AHungShareHoldsUpOnlyItsOwnChecks)
{
    auto gate = std::make_shared<GatedProbe>();
    ClipAvailabilityChecker checker(probeOf(gate));
    std::vector<std::pair<QString, bool>> heard;
    std::atomic<bool> heardOnGui{true};
    QObject::connect(&checker, &ClipAvailabilityChecker::answered, [&](const QString& path, bool changed) {
        heard.emplace_back(path, changed);
        if (QThread::currentThread() != gate->gui)
            heardOnGui = false;
    });

    checker.request("/proc/share/a.krvc");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->hungCalls == 1; }, 2000));
    // Asked again while outstanding: not queued a second time.
    for (int i = 0; i < 3; ++i)
        checker.request("/proc/share/a.krvc");
    checker.request("/proc/share/b.krvc");
    checker.request("/tmp/here.krvc");
    checker.request("/tmp/gone.krvc");
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard.size() == 2; }, 2000)) << heard.size();
    EXPECT_TRUE(checker.known("/tmp/here.krvc").has_value() && checker.known("/tmp/here.krvc")->exists);
    EXPECT_FALSE(checker.known("/tmp/gone.krvc")->exists);
    EXPECT_FALSE(checker.known("/proc/share/a.krvc").has_value());
    EXPECT_TRUE(checker.isOutstanding("/proc/share/a.krvc"));
    EXPECT_TRUE(checker.isOutstanding("/proc/share/b.krvc"));
    QTest::qWait(300);
    EXPECT_TRUE(checker.stalled("/proc/share/b.krvc", 200));
    EXPECT_FALSE(checker.stalled("/tmp/here.krvc", 200));

    gate->release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return checker.outstandingCount() == 0; }, 2000));
    QCoreApplication::processEvents();
    EXPECT_EQ(gate->hungCalls, 2) << "the outstanding path was checked once";
    EXPECT_TRUE(heardOnGui);
    EXPECT_TRUE(gate->offGuiThread);
    for (const auto& [path, changed] : heard)
        EXPECT_TRUE(changed) << "a first answer is a change: " << path.toStdString();

    // The same answer again is no change; a different one is.
    heard.clear();
    checker.request("/tmp/here.krvc");
    checker.remember("/tmp/gone.krvc", ClipAvailability{true, true, 1, QString()});
    checker.request("/tmp/gone.krvc");
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() == 2; }, 2000));
    for (const auto& [path, changed] : heard)
        EXPECT_EQ(changed, path == "/tmp/gone.krvc") << path.toStdString();
}

TEST(ClipAvailabilityChecker, GoesAwayWhileACheckStillHangs)
{
    auto gate = std::make_shared<GatedProbe>();
    {
        ClipAvailabilityChecker checker(probeOf(gate));
        checker.request("/proc/share/a.krvc");
        checker.request("/proc/share/b.krvc");
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate->hungCalls == 1; }, 2000));
    }
    // The worker finishes its check after the checker is gone; the queued
    // check behind it is dropped and nothing is delivered anywhere.
    gate->release();
    QTest::qWait(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(gate->hungCalls, 1);
}

// A link on the local disk into a share: its clip lives on the share. While
// the share does not answer, the checks of the clips beside the link go on,
// for a link whose clip was checked before the share stopped and for one
// checked first while it is stopped.
TEST(ClipAvailabilityChecker, AClipReachedThroughALinkIsCheckedOnItsShare)
{
    korvane::test::StoppableShare share("korvane_checker_link_share");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    for (const char* name : {"a.krvc", "b.krvc"})
        QFile(QString::fromStdString((share.source() / name).string())).open(QIODevice::WriteOnly);
    const QDir here(local.path());
    for (const char* name : {"here.krvc", "other.krvc"})
        QFile(here.filePath(name)).open(QIODevice::WriteOnly);
    ASSERT_EQ(::symlink(share.mountPoint().c_str(), QFile::encodeName(here.filePath("link")).constData()), 0);
    const QString linkedA = here.filePath("link/a.krvc");
    const QString linkedB = here.filePath("link/b.krvc");

    ClipAvailabilityChecker checker(onDisk);
    QStringList heard;
    QObject::connect(&checker, &ClipAvailabilityChecker::answered,
                     [&](const QString& path, bool) { heard << path; });
    for (const QString& path : {linkedA, here.filePath("here.krvc"), here.filePath("other.krvc")})
        checker.request(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return checker.outstandingCount() == 0; }, 5000));
    ASSERT_TRUE(checker.known(linkedA)->exists);

    share.stop(8000);
    checker.request(linkedB);
    QTest::qWait(300);
    // Not in flight itself: the share's stall is told by the lane it last
    // answered on.
    EXPECT_FALSE(checker.isOutstanding(linkedA));
    EXPECT_TRUE(checker.stalled(linkedA, 200));
    checker.request(linkedA);
    heard.clear();
    ASSERT_TRUE(QFile::remove(here.filePath("other.krvc")));
    checker.request(here.filePath("here.krvc"));
    checker.request(here.filePath("other.krvc"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard.size() == 2; }, 2000)) << heard.join(' ').toStdString();
    EXPECT_FALSE(checker.known(here.filePath("other.krvc"))->exists);
    EXPECT_TRUE(checker.isOutstanding(linkedA));
    EXPECT_TRUE(checker.isOutstanding(linkedB));
    EXPECT_TRUE(checker.stalled(linkedA, 200));
    EXPECT_FALSE(checker.stalled(here.filePath("here.krvc"), 200));
    EXPECT_FALSE(share.watchdogFired()) << "a local check waited for the share";

    share.resume();
    EXPECT_TRUE(QTest::qWaitFor([&] { return checker.outstandingCount() == 0; }, 5000));
    EXPECT_TRUE(checker.known(linkedB)->exists);
}

// The caller looked itself (the open clip's file is gone) while a worker's
// answer from before was on its way: that answer is older and is dropped; a
// check that looks afterwards is taken, and a caller's look that began
// before it does not replace it.
TEST(ClipAvailabilityChecker, AnAnswerOlderThanTheRememberedOneIsDropped)
{
    auto gate = std::make_shared<GatedProbe>();
    ClipAvailabilityChecker checker(probeOf(gate));
    std::vector<bool> changes;
    QObject::connect(&checker, &ClipAvailabilityChecker::answered,
                     [&](const QString&, bool changed) { changes.push_back(changed); });
    const QString path = "/tmp/here.krvc";
    const ClipAvailability gone{false, true, 0, QStringLiteral("File not found")};

    checker.request(path);
    ASSERT_TRUE(waitHoldingAnswers([&] { return gate->returned == 1; }));
    checker.remember(path, gone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 1; }, 2000));
    EXPECT_FALSE(checker.known(path)->exists) << "the older answer replaced the newer one";
    EXPECT_FALSE(changes[0]);

    const qint64 callerLooked = ClipAvailabilityChecker::lookTimeNs();
    checker.request(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 2; }, 2000));
    EXPECT_TRUE(checker.known(path)->exists);
    EXPECT_TRUE(changes[1]);
    checker.remember(path, gone, callerLooked);
    EXPECT_TRUE(checker.known(path)->exists) << "an older look of the caller replaced the worker's answer";
}
