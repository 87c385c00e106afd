// The hop to the application thread: served calls run there, a call the
// application thread does not serve is given up once asked to and never
// runs afterwards, and a call on the application thread runs at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include "common/GuiThreadCall.h"

using korvane::app::callOnApplicationThread;
using korvane::app::GuiCallOutcome;

TEST(GuiThreadCall, RunsOnTheApplicationThreadOrGivesUp)
{
    // On the application thread itself.
    bool ran = false;
    EXPECT_EQ(callOnApplicationThread([&] { ran = true; }), GuiCallOutcome::Ran);
    EXPECT_TRUE(ran);

    // From another thread while this one serves its events.
    std::atomic<bool> onAppThread{false};
    auto served = std::async(std::launch::async, [&] {
        return callOnApplicationThread(
            [&] { onAppThread = QThread::currentThread() == QCoreApplication::instance()->thread(); });
    });
    while (served.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(served.get(), GuiCallOutcome::Ran);
    EXPECT_TRUE(onAppThread);

    // This thread waits for the caller without serving: the caller gives up.
    std::atomic<bool> giveUp{false};
    std::atomic<bool> lateRun{false};
    auto abandoned = std::async(std::launch::async, [&] {
        return callOnApplicationThread([&] { lateRun = true; }, [&] { return giveUp.load(); });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(abandoned.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    giveUp = true;
    ASSERT_EQ(abandoned.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(abandoned.get(), GuiCallOutcome::Abandoned);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_FALSE(lateRun) << "a call given up must not run later";

    // A handed-over call runs when the events are served.
    std::atomic<bool> posted{false};
    std::thread([&] { korvane::app::postToApplicationThread([&] { posted = true; }); }).join();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_TRUE(posted);
}
