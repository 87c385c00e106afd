// The encoder worker: bounded queue with time-outs and cancel, pause and
// resume, stop with and without drain, failures and its statistics line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/export/video/EncoderWorker.h"
#include "support/EncoderTestFrames.h"
#include "support/LogCapture.h"

using namespace korvane::core;
using korvane::test::LogCapture;
using Clock = std::chrono::steady_clock;

namespace {

EncoderSettings workerSettings(const std::string& name)
{
    EncoderSettings s;
    s.width = 64;
    s.height = 32;
    s.fps = 24.0;
    s.codec = H264;
    s.crf = 23;
    s.outputPath = korvane::test::tempVideoPath(name);
    return s;
}

RGBFrame smallFrame()
{
    return korvane::test::makeFlatI420(64, 32, 120);
}

// Pauses and waits out the worker's 100 ms idle wait, after which its
// thread has seen the pause and takes no more frames.
void pauseAndSettle(EncoderWorker& worker)
{
    worker.pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

int64_t msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::string stopEndLine()
{
    const auto lines = LogCapture::drain();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->text.rfind("EncoderWorker::stop end", 0) == 0)
            return it->text;
    return {};
}

TEST(EncoderWorker, RefusesFramesWhenNotRunning)
{
    EncoderWorker worker;
    RGBFrame frame = smallFrame();
    EXPECT_FALSE(worker.enqueueFrame(std::move(frame), nullptr, EncoderFrameQueue::kNoTimeout));
    EXPECT_TRUE(frame.data); // still the caller's
    EXPECT_TRUE(worker.stop(true)); // nothing to stop

    ASSERT_TRUE(worker.start(workerSettings("worker_refuse.mp4"), 4)) << worker.errorText();
    EXPECT_FALSE(worker.start(workerSettings("worker_refuse2.mp4"), 4)); // already running
    EXPECT_TRUE(worker.stop(true));
    EXPECT_FALSE(worker.enqueueFrame(std::move(frame), nullptr, 0));
    EXPECT_TRUE(frame.data);
}

TEST(EncoderWorker, FullQueueTimeOutsAndCancel)
{
    EncoderWorker worker;
    ASSERT_TRUE(worker.start(workerSettings("worker_full.mp4"), 1)) << worker.errorText();
    pauseAndSettle(worker); // the thread takes no frames, so the queue stays full
    ASSERT_TRUE(worker.enqueueFrame(smallFrame(), nullptr, 0));
    EXPECT_EQ(worker.queuedCount(), 1);

    struct Case {
        int64_t timeoutMs;
        int64_t cancelAfterMs; // -1: never
        int64_t minMs, maxMs;
    };
    const Case cases[] = {
        {0, -1, 0, 50},        // returns at once
        {250, -1, 240, 450},   // slices of 100, 100 and 50 ms
        {10000, 50, 45, 250},  // cancel is seen within one slice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        std::atomic<bool> cancel{false};
        Clock::time_point raisedAt{};
        std::thread raiser;
        if (c.cancelAfterMs >= 0)
            raiser = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.cancelAfterMs));
                raisedAt = Clock::now();
                cancel = true;
            });
        RGBFrame frame = smallFrame();
        const auto t0 = Clock::now();
        EXPECT_FALSE(worker.enqueueFrame(std::move(frame), &cancel, c.timeoutMs));
        const auto returnedAt = Clock::now();
        const int64_t took = msSince(t0);
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        EXPECT_TRUE(frame.data);
        if (raiser.joinable()) {
            raiser.join();
            // Within one 100 ms slice of the flag rising (plus scheduling).
            EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - raisedAt)
                          .count(),
                      140);
        }
    }
    LogCapture::reset();
    EXPECT_TRUE(worker.stop(true));
    const std::string line = stopEndLine();
    EXPECT_NE(line.find(" encodedFinal=1 "), std::string::npos) << line;
    // Waits that ended without room are not counted.
    EXPECT_NE(line.find(" queueFullWaits=0 "), std::string::npos) << line;
}

TEST(EncoderWorker, BlockingProducerWaitsForRoom)
{
    EncoderWorker worker;
    ASSERT_TRUE(worker.start(workerSettings("worker_block.mp4"), 2)) << worker.errorText();
    pauseAndSettle(worker);
    ASSERT_TRUE(worker.enqueueFrame(smallFrame(), nullptr, EncoderFrameQueue::kNoTimeout));
    ASSERT_TRUE(worker.enqueueFrame(smallFrame(), nullptr, EncoderFrameQueue::kNoTimeout));
    std::atomic<bool> cancel{true}; // not looked at by a blocking push
    std::thread resumer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        worker.resume();
    });
    const auto t0 = Clock::now();
    EXPECT_TRUE(worker.enqueueFrame(smallFrame(), nullptr, EncoderFrameQueue::kNoTimeout));
    EXPECT_GE(msSince(t0), 80);
    resumer.join();
    (void)cancel;
    LogCapture::reset();
    EXPECT_TRUE(worker.stop(true));
    const std::string line = stopEndLine();
    EXPECT_NE(line.find(" maxQueue=2/2 "), std::string::npos) << line;
    EXPECT_NE(line.find(" encodedFinal=3 "), std::string::npos) << line;
    EXPECT_NE(line.find(" queueFullWaits=1 "), std::string::npos) << line;
    EXPECT_NE(line.find(" closeOk=1"), std::string::npos) << line;
}

TEST(EncoderWorker, StopWithDrainEncodesEveryQueuedFrameEvenWhenPaused)
{
    EncoderWorker worker;
    const EncoderSettings s = workerSettings("worker_drain.mp4");
    ASSERT_TRUE(worker.start(s, 16)) << worker.errorText();
    pauseAndSettle(worker);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(worker.enqueueFrame(smallFrame(), nullptr, 1000));
    LogCapture::reset();
    EXPECT_TRUE(worker.stop(true));
    const std::string line = stopEndLine();
    EXPECT_NE(line.find(" encodedFinal=10 "), std::string::npos) << line;
    EXPECT_EQ(LogCapture::matching("EncoderWorker::stop begin queued=10 inflight=0 encoded=0").size(),
              1u);
    EXPECT_EQ(korvane::test::probeFile(s.outputPath)["streams"][0].value("nb_read_frames", ""), "10");
    EXPECT_GT(worker.writtenCount(), 0);

    // A second stop returns the same answer and logs nothing.
    LogCapture::reset();
    EXPECT_TRUE(worker.stop(true));
    EXPECT_TRUE(LogCapture::drain().empty());
}

TEST(EncoderWorker, StopWithoutDrainDiscardsTheQueueAndAbandonsTheFile)
{
    EncoderWorker worker;
    const EncoderSettings s = workerSettings("worker_nodrain.mp4");
    ASSERT_TRUE(worker.start(s, 16)) << worker.errorText();
    pauseAndSettle(worker);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(worker.enqueueFrame(smallFrame(), nullptr, 1000));
    LogCapture::reset();
    EXPECT_TRUE(worker.stop(false));
    const std::string line = stopEndLine();
    EXPECT_NE(line.find(" encodedFinal=0 "), std::string::npos) << line;
    EXPECT_NE(line.find(" closeOk=1"), std::string::npos) << line;
    EXPECT_TRUE(LogCapture::matching("EncoderWorker::stop begin").empty());
    EXPECT_EQ(worker.queuedCount(), 0);
    EXPECT_FALSE(korvane::test::readFileBytes(QString::fromStdString(s.outputPath)).contains("moov"));

    // The worker can run again after a stop.
    ASSERT_TRUE(worker.start(workerSettings("worker_again.mp4"), 4)) << worker.errorText();
    EXPECT_TRUE(worker.enqueueFrame(smallFrame(), nullptr, 1000));
    EXPECT_TRUE(worker.stop(true));
}

// A stop without drain while a producer keeps the thread fed ends the run:
// the producer's next push is refused, so it ends too, and the fast close
// counts the frames the thread took, at least those encoded before the stop
// and no more than were given. The fast close reads the encoder's count
// while the thread may still be counting a frame; a count that was not
// atomic would pass these checks as well: only the thread-sanitizer build
// (KORVANE_TSAN) reports that race, in the rounds where the stop meets the
// thread inside a frame.
TEST(EncoderWorker, StopWithoutDrainWhileFedEndsTheProducerAndCountsTheFramesTaken)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EncoderWorker worker;
        ASSERT_TRUE(worker.start(workerSettings("worker_busy.mp4"), 4)) << worker.errorText();
        std::atomic<int> given{0};
        std::thread producer([&] {
            while (worker.enqueueFrame(smallFrame(), nullptr, 100))
                ++given;
        });
        const auto t0 = Clock::now();
        while (worker.encodedCount() < 8 && msSince(t0) < 10000)
            std::this_thread::yield();
        LogCapture::reset();
        const int64_t encodedBefore = worker.encodedCount();
        EXPECT_GE(encodedBefore, 8);
        EXPECT_TRUE(worker.stop(false));
        producer.join();
        ASSERT_TRUE(LogCapture::waitFor("FFmpegEncoder::closeFast complete"));
        const auto closed = LogCapture::matching("FFmpegEncoder::closeFast complete");
        ASSERT_EQ(closed.size(), 1u);
        const auto at = closed.front().text.find(" frameCount=");
        ASSERT_NE(at, std::string::npos) << closed.front().text;
        const long long counted = std::stoll(closed.front().text.substr(at + 12));
        EXPECT_GE(counted, encodedBefore);
        EXPECT_LE(counted, given.load());
    }
}

TEST(EncoderWorker, OpenAndEncodeFailures)
{
    EncoderWorker worker;
    EXPECT_FALSE(worker.start(workerSettings("worker.xyz"), 4));
    EXPECT_EQ(worker.errorText(), "Could not derive output format from extension.");
    EXPECT_EQ(worker.encoder(), nullptr);

    ASSERT_TRUE(worker.start(workerSettings("worker_fail.mp4"), 4)) << worker.errorText();
    EXPECT_EQ(worker.errorText(), "");
    RGBFrame broken; // no pixels: the encoder refuses it
    broken.width = 64;
    broken.height = 32;
    broken.format = RGBFrameI420;
    ASSERT_TRUE(worker.enqueueFrame(std::move(broken), nullptr, 1000));
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!worker.hasFailed() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(worker.hasFailed());
    EXPECT_EQ(worker.failureText(), "encodeFrame failed");
    EXPECT_FALSE(worker.enqueueFrame(smallFrame(), nullptr, 1000));
    // The file is still finished with what was encoded (nothing here).
    EXPECT_TRUE(worker.stop(true));
    EXPECT_TRUE(worker.hasFailed());
}

} // namespace
