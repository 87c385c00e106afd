// The video exporter's guards and stop paths with a fake encoder worker, a
// scripted free-space probe and a clock the test moves: write stalls while
// rendering and while finalising, the stalled-write and runtime disk checks,
// the disk precheck, refused frames, cancel and pause, and an application
// thread that stops serving calls while it waits for the export thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include "app/export/video/VideoExporter.h"
#include "support/GLTestContext.h"
#include "support/LogCheck.h"
#include "support/VideoExportFixtures.h"

using korvane::app::VideoExporter;
using korvane::app::VideoExporterServices;
using korvane::app::VideoExportResult;
using namespace korvane::test;
namespace fs = std::filesystem;

namespace {

// Runs the exporter against a fake encoder worker and checks how each guard ends the run. Per
// test, the fixture writes a 24-frame clip and wraps its clock, space script and worker state in a
// set of services. Tests steer a run from inside through the worker's onPush hook or the sleep
// service, which move the clock or set the cancel and pause flags at a chosen frame. Afterwards
// they read the result, the recorded stop calls (true drains the queue, false discards it), the
// log and the files left on disk.
constexpr const char* kStallText =
    "Export stopped because no frames were written for over 90 seconds. Free disk space may be too low or the "
    "disk may be too slow.";

// Flags and worker state live in the fixture, so a test that runs the exporter more than once has
// to replace the worker and clear the cancel flag itself.
class VideoExportGuards : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerQtPlatformGL();
        ASSERT_TRUE(dir.isValid());
        clip = dir.path().toStdString() + "/B001.krvc";
        ASSERT_TRUE(writeRampClip(clip, 24));
        out = dir.path().toStdString() + "/B001.mp4";
        worker = std::make_shared<FakeWorkerState>();
    }

    // The lambdas hold a pointer to the fixture but their own reference to the worker state. A
    // test that wants a fresh worker must therefore assign it before calling this, or the exporter
    // would drive the old state while the test reads the new one.
    VideoExporterServices services(const ScriptedSpace& space = {})
    {
        VideoExporterServices s;
        s.now = [this] { return clock.now(); };
        // Sleeping only moves the fake clock, so a wait of more than 90 seconds passes in almost
        // no real time. The yield gives other threads a chance to run while the exporter polls.
        s.sleep = [this](std::chrono::milliseconds d) {
            clock.advance(d);
            std::this_thread::yield();
        };
        s.spaceProbe = space.probe();
        // Copied to a local so that the factory shares ownership of this state and is not affected
        // when the fixture's worker is replaced.
        auto state = worker;
        s.makeEncoderWorker = [state] { return std::make_unique<FakeEncoderWorker>(state); };
        return s;
    }

    // The item's range is inclusive, so 24 frames are the source frames 0 to 23. The context
    // points at the fixture's flags, mutex and condition, which is how hooks and other threads
    // reach a run in progress.
    VideoExportResult run(const VideoExporterServices& s, int frames = 24)
    {
        VideoExporter exporter;
        exporter.setServices(s);
        auto ctx = videoContext(videoItem(clip, 1, 0, frames - 1), out, &cancel);
        ctx.pauseFlag = &pause;
        ctx.pauseMutex = &pauseMutex;
        ctx.pauseCondition = &pauseCondition;
        return exporter.run(ctx, 0, {}, {}, 0, 0, clock.now());
    }

    QTemporaryDir dir;
    std::string clip;
    std::string out;
    FakeClock clock;
    std::shared_ptr<FakeWorkerState> worker;
    // Atomic because hooks, probes and helper threads set it while the exporter reads it. A run
    // does not clear it, so it stays set for the next one.
    std::atomic<bool> cancel{false};
    std::atomic<bool> pause{false};
    std::mutex pauseMutex;
    std::condition_variable pauseCondition;
};

} // namespace

TEST_F(VideoExportGuards, NoWritesForNinetySecondsWhileRenderingStopsTheExport)
{
    // Ten seconds for each push puts the 90-second limit in the middle of rendering: all 24 pushes
    // would take 240 s. That is why fewer than 24 frames are expected below.
    worker->onPush = [this](int) { clock.advance(std::chrono::seconds(10)); };
    const VideoExportResult r = run(services());
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.errorText, kStallText);
    // An assertion that ends the test here, because front() on an empty vector is undefined.
    ASSERT_FALSE(worker->stops.empty());
    EXPECT_FALSE(worker->stops.front()) << "a stalled export discards its queue";
    EXPECT_LT(r.framesDelivered, 24u);
    EXPECT_FALSE(fs::exists(out));
}

// Both ways out of the wait after the last frame, other than success or cancel: the time limit and
// a stalled-write check that finds too little space.
TEST_F(VideoExportGuards, FinalisingWaitExitReasons)
{
    struct Case {
        const char* name;
        std::vector<uint64_t> space; // precheck first, then the stalled-write checks
        const char* reason;
        std::string errorStart;
    };
    // In the disk case the precheck sees 100 GiB and passes; the next probe sees half a GiB, which
    // the message prints as 512.00 MB against a need of 1.00 GB.
    const Case cases[] = {
        {"stall", {100 * kTestGiB}, "no_write_progress_timeout", kStallText},
        {"disk", {100 * kTestGiB, kTestGiB / 2}, "disk_check_failed", "Not enough free space: need 1.00 GB, available 512.00 MB."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        worker = std::make_shared<FakeWorkerState>();
        // With a shortfall of 1 the worker reports 23 of 24 frames as encoded, the count in the
        // log line checked below, so the wait cannot end by draining.
        worker->encodedShortfall = 1; // the encoder never catches up
        LogCheck log;
        const VideoExportResult r = run(services(ScriptedSpace{c.space}));
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.errorText, c.errorStart);
        // All 24 frames were handed over, which proves that the stop came from the finalising wait
        // and not from the render loop.
        EXPECT_EQ(r.framesDelivered, 24u);
        EXPECT_TRUE(log.contains(std::string("VideoExporter: finalizing wait exit reason=") + c.reason));
        EXPECT_TRUE(log.contains("VideoExporter: write progress stalled. encoded=23 written=0"));
        ASSERT_FALSE(worker->stops.empty());
        // The worker may be stopped more than once; none of the calls may ask for a drain.
        for (bool drain : worker->stops)
            EXPECT_FALSE(drain) << "a stopped export discards its queue";
        EXPECT_FALSE(fs::exists(out));
    }
}

// Cancel in the finalising wait: rendering was complete, so the encoder still
// drains, but the file has not taken its name yet: the item is cancelled and
// neither the final name nor the temporary stays, whether the drain
// succeeded or not.
TEST_F(VideoExportGuards, CancelWhileFinalisingRemovesTheFile)
{
    for (const bool drained : {true, false}) {
        SCOPED_TRACE(drained ? "drained" : "drain failed");
        worker = std::make_shared<FakeWorkerState>();
        worker->encodedShortfall = 1;
        worker->stopSucceeds = drained;
        // The previous pass left the flag set; without this the second run would be cancelled from
        // its start and not reach the finalising wait.
        cancel = false;
        VideoExporterServices s = services();
        int waits = 0;
        // Replaces the fixture's sleep to cancel at the fifth wait of exactly 100 ms. Sleeps of
        // other lengths move the clock but are not counted. Five such waits are half a second, far
        // below the 90-second limit, so the stall check cannot end the run first.
        s.sleep = [this, &waits](std::chrono::milliseconds d) {
            clock.advance(d);
            if (d == std::chrono::milliseconds(100) && ++waits == 5)
                cancel = true;
        };
        LogCheck log;
        const VideoExportResult r = run(s);
        EXPECT_TRUE(r.errorText.empty()) << r.errorText;
        // The shortfall never closes, so it is the cancel that ends the wait. The logged reason is
        // still written_complete, and only the result tells that the item was cancelled.
        EXPECT_TRUE(log.contains("VideoExporter: finalizing wait exit reason=written_complete"));
        EXPECT_FALSE(log.contains("VideoExporter: export successful"));
        // Comparing the whole vector also pins the number of calls: one stop, with a drain.
        EXPECT_EQ(worker->stops, std::vector<bool>{true}) << "rendering was complete: the encoder drains";
        EXPECT_TRUE(r.cancelled);
        EXPECT_FALSE(r.failed);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(worker->outputPath)) << "the temporary goes too";
        EXPECT_FALSE(r.written.known) << "no file of this run was named";
    }
}

// First calls the rate measurement directly with chosen frame counts and times, then checks the
// remaining time a real run derives from it.
TEST_F(VideoExportGuards, MeasuredRateAndRemainingTime)
{
    VideoExporter exporter;
    exporter.setServices(services());
    EXPECT_EQ(exporter.updateActualFps(0, true), 0.0);
    EXPECT_EQ(exporter.updateActualFps(10, false), 0.0); // starts the measurement
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(exporter.updateActualFps(20, false), 0.0) << "below 2 s only when forced";
    clock.advance(std::chrono::seconds(1));
    // 25 frames since the start at 10, over 2 s, give 12.5. This call also begins a new measuring
    // span at 35 frames.
    EXPECT_DOUBLE_EQ(exporter.updateActualFps(35, false), 12.5);
    EXPECT_DOUBLE_EQ(exporter.updateActualFps(35, true), 12.5) << "no new frames keep the last rate";
    clock.advance(std::chrono::milliseconds(500));
    // Forced, so half a second is enough: 5 frames since 35 in 0.5 s give 10. Measured from the
    // first start it would have been 30 frames in 2.5 s, which is 12.
    EXPECT_DOUBLE_EQ(exporter.updateActualFps(40, true), 10.0);

    // In a run: nothing written and no rate yet gives -1; at 12.5 frames per
    // second 100 frames left take 8 s.
    worker->writeAccepted = true;
    // 80 ms for each push is 12.5 frames per second on the fake clock.
    worker->onPush = [this](int) { clock.advance(std::chrono::milliseconds(80)); };
    std::vector<int> remaining;
    std::vector<std::string> labels;
    exporter.setServices(services());
    const auto ctx = videoContext(videoItem(clip, 1, 0, 23), out, &cancel);
    const VideoExportResult r = exporter.run(
        ctx, 0,
        [&](int, const std::string& l, int, int rem) {
            labels.push_back(l);
            remaining.push_back(rem);
        },
        {}, 0, 24, clock.now());
    ASSERT_FALSE(r.failed) << r.errorText;
    // At least two reports, so that the first and the last checked below are different ones.
    ASSERT_GE(remaining.size(), 2u);
    EXPECT_EQ(remaining.front(), -1);
    // The last report comes with three frames still in the read-back ring:
    // 3 frames at 12.5 frames per second take 1 s.
    EXPECT_EQ(labels.back(), "24/24 (Writing 21/24)");
    // 3 / 12.5 is 0.24 s and is reported as 1, so a rest of less than a second is rounded up and
    // does not show as 0.
    EXPECT_EQ(remaining.back(), 1);
}

// The counterpart of the guard tests: writes are accepted, no limit is reached, and the run ends
// through the drain with its file in place.
TEST_F(VideoExportGuards, EncoderThatDrainsEndsWithItsFileKept)
{
    // Lets the written count advance. Without it the worker reports no written frames, as the
    // stall tests rely on.
    worker->writeAccepted = true;
    LogCheck log;
    std::vector<std::string> labels;
    std::vector<int> percents;
    VideoExporter exporter;
    exporter.setServices(services());
    const auto ctx = videoContext(videoItem(clip, 1, 0, 23), out, &cancel);
    const VideoExportResult r = exporter.run(
        ctx, 0,
        [&](int p, const std::string& l, int, int) {
            percents.push_back(p);
            labels.push_back(l);
        },
        {}, 0, 24, clock.now());
    ASSERT_FALSE(r.failed) << r.errorText;
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.framesDelivered, 24u);
    // The reported size must be that of the finished file under its final name.
    EXPECT_EQ(r.outputBytes, fs::file_size(out));
    EXPECT_EQ(worker->stops, std::vector<bool>{true});
    EXPECT_TRUE(log.contains("VideoExporter: finalizing wait exit reason=encoder_drained"));
    ASSERT_FALSE(percents.empty());
    // Progress may stand still between reports but must not go back.
    for (size_t i = 1; i < percents.size(); ++i)
        EXPECT_GE(percents[i], percents[i - 1]);
    // The run does not report 100 through this callback; its last value stays at 99 or below.
    EXPECT_LE(percents.back(), 99);
    // The first report follows the first delivered frame, when nothing has been written yet.
    EXPECT_EQ(labels.front(), "1/24 (Writing 0/24)");
}

// What a kill at any frame would leave: no file under the export's name
// until the file is whole; afterwards no temporary beside it, whether the run
// finished or was cancelled.
TEST_F(VideoExportGuards, TheFileTakesItsNameOnlyWhenWhole)
{
    // Counts names that begin with a dot, the form the exporter gives its temporary. The clip and
    // the finished file have no leading dot and are left out. A directory entry's name is never
    // empty, so front() has a character to read.
    auto hiddenEntries = [this] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir.path().toStdString()))
            n += e.path().filename().string().front() == '.';
        return n;
    };
    for (const bool cancelMidway : {false, true}) {
        SCOPED_TRACE(cancelMidway ? "cancelled midway" : "finished");
        worker = std::make_shared<FakeWorkerState>();
        worker->writeAccepted = true;
        cancel = false;
        bool finalNameSeen = false;
        int temporariesSeen = 0;
        // Looks at the folder during every push, so the checks below cover each frame that was
        // handed over and not just the end of the run.
        worker->onPush = [&](int n) {
            finalNameSeen = finalNameSeen || fs::exists(out);
            // Keeps the highest count seen, so an extra temporary at a single frame would be
            // enough to fail the check for exactly one.
            temporariesSeen = std::max(temporariesSeen, hiddenEntries());
            if (cancelMidway && n == 12)
                cancel = true;
        };
        const VideoExportResult r = run(services());
        EXPECT_FALSE(finalNameSeen);
        EXPECT_EQ(temporariesSeen, 1);
        EXPECT_EQ(hiddenEntries(), 0);
        // Position 0 makes this a prefix test: the temporary lies in the export's own folder and
        // carries the final name after the dot.
        EXPECT_EQ(worker->outputPath.find(dir.path().toStdString() + "/.B001.mp4."), 0u) << worker->outputPath;
        // The settings keep the final path although the worker writes to the temporary one.
        EXPECT_EQ(worker->settings.outputPath, out);
        if (cancelMidway) {
            EXPECT_TRUE(r.cancelled);
            EXPECT_FALSE(fs::exists(out));
        } else {
            ASSERT_FALSE(r.failed) << r.errorText;
            EXPECT_EQ(fs::file_size(out), r.outputBytes);
            EXPECT_GT(r.outputBytes, 0u);
        }
        // The finished pass leaves its file behind. If it stayed, the next pass would see the
        // final name at its first push. The error_code overload keeps a failing removal from
        // throwing.
        std::error_code ec;
        fs::remove(out, ec);
    }
}

// Here writes do advance, so the stall limit plays no part: the precheck passes with 100 GiB and a
// later check during rendering finds nothing left.
TEST_F(VideoExportGuards, RuntimeDiskCheckStopsAGrowingExport)
{
    worker->writeAccepted = true;
    LogCheck log;
    const VideoExportResult r = run(services(ScriptedSpace{{100 * kTestGiB, 0}}));
    EXPECT_TRUE(r.failed);
    // rfind with position 0 tests for a prefix. The amount needed is an estimate, so only the text
    // around it is compared.
    EXPECT_EQ(r.errorText.rfind("Export stopped: need about ", 0), 0u) << r.errorText;
    EXPECT_NE(r.errorText.find(", available 0.00 MB."), std::string::npos) << r.errorText;
    EXPECT_TRUE(log.contains("VideoExporter: runtime disk check triggered exportTag=B001.mp4 writtenFrames="));
    EXPECT_EQ(worker->stops, std::vector<bool>{false});
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(VideoExportGuards, DiskPrecheckFailureAndCancel)
{
    // Half a GiB already at the first probe: the run ends before any frame is pushed.
    const VideoExportResult low = run(services(ScriptedSpace{{kTestGiB / 2}}));
    EXPECT_TRUE(low.failed);
    EXPECT_FALSE(low.cancelled);
    EXPECT_EQ(low.errorText.rfind("Not enough free space: need ", 0), 0u) << low.errorText;
    EXPECT_EQ(worker->pushes, 0);
    EXPECT_FALSE(fs::exists(out));

    // The probe hangs until the export is cancelled.
    worker = std::make_shared<FakeWorkerState>();
    VideoExporterServices s = services();
    // Sets the flag and then blocks for 300 ms of real time, so the cancel is already pending
    // while the probe has not returned. The answer it finally gives shows plenty of space, so a
    // lack of space cannot be what ends the run.
    s.spaceProbe = [this](const fs::path&, std::error_code& ec) {
        ec.clear();
        cancel = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return fs::space_info{200 * kTestGiB, 100 * kTestGiB, 100 * kTestGiB};
    };
    const VideoExportResult r = run(s);
    EXPECT_TRUE(r.cancelled);
    // A cancel in the precheck sets both flags and a text. A cancel while rendering, in the next
    // test, leaves the error text empty.
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.errorText, "Video export canceled during disk precheck");
    // The worker exists by the time the precheck ends, so it still has to be stopped, without a
    // drain.
    EXPECT_EQ(worker->stops, std::vector<bool>{false});
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(VideoExportGuards, RefusedFramesAndCancelWhileRendering)
{
    // Pushes count from 1: frames 1 and 2 are accepted and the third is refused, which gives the 2
    // delivered frames below.
    worker->refuseFrom = 3;
    const VideoExportResult refused = run(services());
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.errorText, "Export stopped because encoder input queue did not accept frames.");
    EXPECT_EQ(refused.framesDelivered, 2u);
    EXPECT_FALSE(worker->stops.empty());
    EXPECT_FALSE(worker->stops.front());
    EXPECT_FALSE(fs::exists(out));

    // A new state drops both the refusal setting and the stop calls recorded by the first run.
    worker = std::make_shared<FakeWorkerState>();
    worker->onPush = [this](int n) {
        if (n == 5)
            cancel = true;
    };
    const VideoExportResult cancelled = run(services());
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_TRUE(cancelled.errorText.empty()) << cancelled.errorText;
    EXPECT_EQ(worker->stops, std::vector<bool>{false});
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(VideoExportGuards, PauseHoldsTheEncoderUntilCancel)
{
    // Pauses from inside the second push, so the exporter meets the flag when it is already
    // rendering.
    worker->onPush = [this](int n) {
        if (n == 2)
            pause = true;
    };
    // Nobody clears the pause flag, so three pauses can only come from the exporter resuming and
    // pausing the encoder again by itself.
    std::thread canceller([this] {
        while (worker->pauses.load() < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Setting the flag under the mutex closes the gap between a waiter's check of the flag and
        // its going to sleep; otherwise the notification could fall into that gap and be missed.
        std::lock_guard<std::mutex> lock(pauseMutex);
        cancel = true;
        pauseCondition.notify_all();
    });
    const VideoExportResult r = run(services());
    canceller.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_GE(worker->pauses.load(), 3);
    // Each pause is followed by a resume except the last, which the cancel ends: with 3 pauses
    // there are 2 resumes.
    EXPECT_EQ(worker->resumes.load(), worker->pauses.load() - 1) << "a cancel while paused does not resume";
    EXPECT_EQ(worker->stops, std::vector<bool>{false});
    EXPECT_FALSE(fs::exists(out));
}

// Shutting down: the application thread cancels and then waits for the
// export thread without serving calls. The exporter must not wait for it in
// a blocking call, neither while setting up nor while releasing its GUI-side
// objects after rendering.
TEST_F(VideoExportGuards, ApplicationThreadJoiningTheExportNeverDeadlocks)
{
    // The two moments differ in what the exporter wants from this thread: set-up of its GUI-side
    // objects, or their release.
    for (const bool midRender : {false, true}) {
        SCOPED_TRACE(midRender ? "during render" : "before set-up");
        worker = std::make_shared<FakeWorkerState>();
        cancel = false;
        std::atomic<bool> rendering{false};
        worker->onPush = [&](int) {
            rendering = true;
            // At 20 ms for each push, 24 frames take about half a second, which leaves time to
            // cancel while rendering is still going on.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        VideoExporterServices s = services();
        // Real sleeps, because two real threads wait for each other here. Nothing moves the fake
        // clock in this test.
        s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        VideoExportResult r;
        // A future can be waited for with a time limit, which a thread join cannot, so a deadlock
        // shows up as a failed expectation.
        std::promise<void> finished;
        std::future<void> done = finished.get_future();
        std::thread exportThread([&] {
            VideoExporter exporter;
            exporter.setServices(s);
            r = exporter.run(videoContext(videoItem(clip, 1, 0, 23), out, &cancel), 0, {}, {}, 0, 0,
                             std::chrono::steady_clock::now());
            finished.set_value();
        });
        if (midRender) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Serves events so that set-up can finish. The loop also ends when the export returns
            // early or after 20 s, and the check below then reports it.
            while (!rendering && done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
                   std::chrono::steady_clock::now() < deadline)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            EXPECT_TRUE(rendering.load()) << "the export never reached its render loop";
        } else {
            // No events are served during this pause, so set-up cannot get this thread's help
            // before the cancel arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // From here until the wait returns this thread serves no events, which is the situation at
        // shutdown.
        cancel = true;
        const bool returned = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "the export thread waits for the application thread";
        // Reached with work left only after the expectation above failed: serving events lets a
        // stuck export finish, so that the join does not hang the whole test run.
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        exportThread.join();
        EXPECT_TRUE(r.cancelled) << r.failed << " " << r.errorText;
        EXPECT_FALSE(fs::exists(out));
        // Whatever was left for the application thread is released now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
}
