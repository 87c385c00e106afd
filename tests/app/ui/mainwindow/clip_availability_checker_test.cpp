// The clip-availability checks off the GUI thread: a check that hangs holds
// up only its own mount, a path is never queued twice while its check is
// outstanding, answers come on the GUI thread and say whether they changed,
// and the checker goes away while a check still hangs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/ui/mainwindow/ClipAvailabilityChecker.h"

using korvane::app::ui::ClipAvailability;
using korvane::app::ui::ClipAvailabilityChecker;

namespace {

// A probe whose checks of paths under /proc (a mount of its own) wait until
// released, standing in for a share that does not answer; every other path
// "exists" when its name does not say "gone".
struct GatedProbe {
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    std::atomic<int> calls{0};
    std::atomic<int> hungCalls{0};
    std::atomic<bool> offGuiThread{true};
    QThread* gui = QThread::currentThread();

    ClipAvailability operator()(const QString& path)
    {
        ++calls;
        if (QThread::currentThread() == gui)
            offGuiThread = false;
        if (path.startsWith("/proc/")) {
            ++hungCalls;
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return released; });
        }
        ClipAvailability found;
        found.exists = !path.contains("gone");
        found.reason = found.exists ? QString() : QStringLiteral("File not found");
        return found;
    }
    void release()
    {
        {
            const std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_all();
    }
};

ClipAvailabilityChecker::Probe probeOf(const std::shared_ptr<GatedProbe>& gate)
{
    return [gate](const QString& path) { return (*gate)(path); };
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
