/*
 * Drives the export manager's worker thread through its queue with exporters, free space and
 * folder checks swapped in through setServices, then checks the signals and the files left on
 * disk. The fixture makes a 300-frame clip and an output folder; a typical test alters one
 * service, builds a manager, sets items, presses startPause and waits for the Finished signal.
 * SignalLog has to be attached before the start, or early signals are lost. The worker fills Seen
 * and SignalLog, and tests read Seen once the run has finished. Gate holds the worker inside an
 * exporter so that a pause or cancel lands at a known point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/export/run/ExportManager.h"
#include "app/export/krvc/KrvcExporter.h"
#include "platform/posix/PendingFileNames.h"
#include "support/LogCapture.h"

using korvane::app::ExportManager;
using korvane::app::ExportManagerServices;
using korvane::app::outputFrameCountForItem;
using korvane::test::LogCapture;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kGiB = 1073741824;
constexpr int kDng = 0;
constexpr int kH264 = 1;
constexpr int kKrvcClip = 6;
constexpr uint32_t kWidth = 280; // 10 blocks of 28 columns
constexpr uint32_t kHeight = 64; // 16 groups of 4 rows
// 64 bytes for each of 10 blocks in each of 16 row groups, 10240 bytes a frame. A trim of ten
// frames is therefore 4096 + 102400 = 106496 bytes long.
constexpr uint64_t kFrameBytes = 64 * 10 * 16;

// Builds a probe that ignores the path and reports the same space for any folder. Free and
// available get the same value, and the cleared error code marks the query as successful.
SpaceProbe spaceOf(uint64_t available)
{
    return [available](const fs::path&, std::error_code& ec) {
        ec.clear();
        return fs::space_info{100 * kGiB, available, available};
    };
}

// A clip of `frames` frames: a header area with the size at bytes 0 and 4,
// then a byte pattern.
void writeClip(const fs::path& p, uint64_t frames)
{
    // For the fixture's 300 frames this is 4096 + 300 * 10240 = 3076096 bytes.
    std::vector<char> b(4096 + frames * kFrameBytes);
    // The pattern repeats every 256 bytes and a frame is 40 such periods, so all frames hold the
    // same bytes. Tests on this clip therefore compare sizes and frame counts, not which frames
    // were copied.
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<char>((i * 131 + 3) & 0xff);
    // Puts the size over the pattern, lowest byte first: 280 is 0x118 and becomes 0x18, 0x01, 0,
    // 0, while 64 becomes 0x40, 0, 0, 0.
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<char>(kWidth >> (8 * i));
        b[4 + i] = static_cast<char>(kHeight >> (8 * i));
    }
    // The temporary stream is closed at the end of this statement, so the clip is complete on disk
    // when the function returns.
    std::ofstream(p, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
}

// Every signal of a manager as one line, in emission order.
class SignalLog {
public:
    // The connections belong to m, not to this log, yet their lambdas hold this. Let the run
    // finish before the log goes out of scope, otherwise a late signal would write to a destroyed
    // object.
    explicit SignalLog(ExportManager& m)
    {
        // Captures nothing but this, so each connection below can keep its own copy. The text is
        // stored and tested under one lock, which keeps the lines of different threads whole and
        // in order.
        auto add = [this](std::string s) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(std::move(s));
            if (lines_.back() == "Finished")
                finished_.notify_all();
        };
        // Direct, because the test thread blocks in waitFinished and runs no event loop: a queued
        // signal would not arrive. It also means that add runs on whichever thread emits.
        QObject::connect(&m, &ExportManager::SendSaveSig, &m,
                         [add](int p, QString l, int, int) {
                             add("Save " + std::to_string(p) + " " + l.toStdString());
                         }, Qt::DirectConnection);
        // The percentage comes first and the item index last, so "SaveAll 25 0" is 25 percent of
        // the whole run, reported for item 0. aboutItem relies on this order.
        QObject::connect(&m, &ExportManager::SendSaveAllSig, &m,
                         [add](int p, int i, int, int) {
                             add("SaveAll " + std::to_string(p) + " " + std::to_string(i));
                         }, Qt::DirectConnection);
        QObject::connect(&m, &ExportManager::SendFileCompleted, &m,
                         [add](int i, bool ok) {
                             add("Completed " + std::to_string(i) + (ok ? " ok" : " failed"));
                         }, Qt::DirectConnection);
        // The path is left out of the line, since it depends on the temporary folder; tests that
        // need it connect to the signal themselves.
        QObject::connect(&m, &ExportManager::SendExportTarget, &m,
                         [add](int i, QString) { add("Target " + std::to_string(i)); }, Qt::DirectConnection);
        QObject::connect(&m, &ExportManager::SendExportError, &m,
                         [add](int i, QString e) { add("Error " + std::to_string(i) + " " + e.toStdString()); },
                         Qt::DirectConnection);
        QObject::connect(&m, &ExportManager::SendExportFinished, &m, [add] { add("Finished"); },
                         Qt::DirectConnection);
    }

    // Searches the lines rather than counting wake-ups, so a run that finished before the call
    // returns true at once. False means that the timeout passed without a Finished line.
    bool waitFinished(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return finished_.wait_for(lock, timeout, [this] {
            return std::find(lines_.begin(), lines_.end(), "Finished") != lines_.end();
        });
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Compares whole lines, so a longer message with the same beginning doesn't match. It works on
    // the copy from lines(), which takes the mutex itself; holding the lock here as well would
    // deadlock.
    bool has(const std::string& line)
    {
        const auto l = lines();
        return std::find(l.begin(), l.end(), line) != l.end();
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<std::string> lines_;
};

// What the fake exporters saw of the items they were given.
struct Seen {
    std::mutex mutex;
    std::vector<ExportItem> items;
    std::vector<uint64_t> starts;
    std::vector<uint64_t> counts;
    std::vector<uint64_t> totals;
    // The four vectors grow together, so index n means the nth exporter call and not the nth item
    // of the list. An item that fails its checks before the exporter leaves no entry.
    void add(const ExportItem& item, uint64_t start, uint64_t count, uint64_t total)
    {
        std::lock_guard<std::mutex> lock(mutex);
        items.push_back(item);
        starts.push_back(start);
        counts.push_back(count);
        totals.push_back(total);
    }
};

// Exporters that record their calls and report every frame written.
ExportManagerServices recordingServices(Seen& seen)
{
    // Services not set here are left to the manager's own behaviour. The lambdas hold seen by
    // reference, so it has to be declared before the manager that uses them and outlive its
    // worker.
    ExportManagerServices s;
    s.exportDngSequence = [&seen](const DngExportContext& c, int, ExportProgressCallback, ExportOverallProgressCallback,
                                  uint64_t, uint64_t total, auto) {
        seen.add(c.item, c.startFrame, c.frameCount, total);
        DngExportResult r;
        // Written equals expected, which marks the item as complete; a lower count would be
        // reported as an incomplete export.
        r.framesWritten = r.framesExpected = c.frameCount;
        return r;
    };
    s.exportKrvcClip = [&seen](const korvane::app::KrvcExportContext& c, int, ExportProgressCallback,
                               ExportOverallProgressCallback, uint64_t, uint64_t total, auto) {
        seen.add(c.item, c.startFrame, c.frameCount, total);
        korvane::app::KrvcExportResult r;
        r.framesWritten = c.frameCount;
        return r;
    };
    s.exportVideo = [&seen](const korvane::app::VideoExportContext& c, int, ExportProgressCallback,
                            ExportOverallProgressCallback, uint64_t, uint64_t total, auto) {
        seen.add(c.item, c.startFrame, c.frameCount, total);
        korvane::app::VideoExportResult r;
        // Counts planned output frames rather than source frames, because speed changes the
        // number: 20 source frames at factor 2 are a plan of 10.
        r.framesDelivered = r.plannedFrames = c.plannedFrames;
        // Returned unchanged, since the manager refuses a video result whose path differs from the
        // one it gave.
        r.outputPath = c.outputPath;
        return r;
    };
    s.folderWriteTest = [](int, const fs::path&, std::string& error) {
        error.clear();
        return true;
    };
    s.spaceProbe = spaceOf(100 * kGiB);
    return s;
}

// Whether a recorded signal line names the item of that index.
bool aboutItem(const std::string& line, int index)
{
    // The index is matched as the start of what follows the kind, so 1 would also match item 10.
    // The lists in these tests stay below ten items.
    const std::string i = std::to_string(index);
    for (const char* kind : {"Completed ", "Target ", "Error "})
        if (line.rfind(kind + i, 0) == 0)
            return true;
    // SaveAll has its index at the end, so the tail is compared with a space in front: in "SaveAll
    // 25 1" the last two characters are " 1", whereas "SaveAll 11 0" doesn't match. Save lines
    // carry no index and are therefore not attributed to an item.
    return line.rfind("SaveAll ", 0) == 0 && line.size() > i.size()
           && line.compare(line.size() - i.size() - 1, std::string::npos, " " + i) == 0;
}

class ExportManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // Kept beside the clip and not around it, so tests can empty, move or replace the output
        // folder without losing the source.
        root_ = fs::path(dir_.path().toStdString()) / "out";
        fs::create_directories(root_);
        clip_ = fs::path(dir_.path().toStdString()) / "clip.krvc";
        writeClip(clip_, 300);
    }

    // The default range 0..9 is inclusive, ten frames. The source size and count repeat what
    // writeClip put on disk; a test that changes one of them makes the item differ from its clip
    // on purpose.
    ExportItem item(int formatId, int start = 0, int end = 9) const
    {
        ExportItem it;
        it.filePath = clip_.string();
        it.fileName = "clip.krvc";
        it.formatId = formatId;
        it.rangeStart = start;
        it.rangeEnd = end;
        it.rangeInitialized = true;
        it.sourceFrameCount = 300;
        it.sourceWidth = kWidth;
        it.sourceHeight = kHeight;
        return it;
    }

    // A manager with the given services writing below root_.
    std::unique_ptr<ExportManager> manager(ExportManagerServices services)
    {
        auto m = std::make_unique<ExportManager>(nullptr);
        m->setServices(std::move(services));
        m->setOutputDir(QString::fromStdString(root_.string()), false, 0);
        return m;
    }

    QTemporaryDir dir_;
    fs::path root_;
    fs::path clip_;
};

// Checks the planned number of output frames without a manager or a file: the function works from
// the item's own fields.
TEST(ExportManagerFrameCount, SpeedRangeAndFormat)
{
    struct Case {
        int formatId;
        int start, end;
        float speed;
        uint64_t frames;
    };
    // Range 0..99 has 100 frames. Factor 3 gives 33.3, rounded up to 34; factor 0.5 adds no
    // frames; factor 20 gives 7 and not 5, so the factor is limited before the division. An
    // inverted range such as 10..5 still counts one frame. Formats other than the video one here,
    // the unknown 99 included, ignore the speed.
    const Case cases[] = {
        {kH264, 0, 99, 3.0f, 34}, {kH264, 0, 99, 0.5f, 100}, {kH264, 0, 99, 20.0f, 7},
        {kH264, 10, 5, 1.0f, 1},  {kDng, 0, 99, 3.0f, 100},  {kKrvcClip, 5, 5, 2.0f, 1},
        {99, 0, 99, 3.0f, 100},
    };
    for (const Case& c : cases) {
        ExportItem it;
        it.formatId = c.formatId;
        it.rangeStart = c.start;
        it.rangeEnd = c.end;
        it.uiParams.playbackSpeedFactor = c.speed;
        EXPECT_EQ(outputFrameCountForItem(it), c.frames)
            << "format " << c.formatId << " range " << c.start << ".." << c.end << " speed " << c.speed;
    }
    ExportItem cached;
    // A count already stored in the item is returned as it is, without a look at range or speed.
    cached.outputFrameCount = 42;
    EXPECT_EQ(outputFrameCountForItem(cached), 42u);
}

TEST_F(ExportManagerTest, NonVideoItemLosesVideoSettingsAndKeepsItsRange)
{
    Seen seen;
    auto m = manager(recordingServices(seen));
    SignalLog log(*m);
    // The two formats without video settings come first, so they are calls 0 and 1 in seen and the
    // video is call 2.
    for (int format : {kDng, kKrvcClip, kH264}) {
        // 10..29 is 20 source frames, chosen away from 0 so that a lost range start would show.
        ExportItem it = item(format, 10, 29);
        it.uiParams.playbackSpeedFactor = 2.0f;
        it.uiParams.playbackOrder = 1;
        it.uiParams.outputWidth = 1920;
        it.uiParams.outputHeight = 1080;
        // The size exists twice, in uiParams and in the item itself; both have to be cleared for a
        // DNG or clip item.
        it.outputWidth = 1280;
        it.outputHeight = 720;
        m->addExportItem(it);
    }
    m->startPause();
    ASSERT_TRUE(log.waitFinished());
    // seen is read without its mutex from here on: the exporters have returned, and the lock
    // inside waitFinished orders their writes before these reads.
    ASSERT_EQ(seen.items.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        const ExportItem& got = seen.items[i];
        EXPECT_EQ(got.uiParams.playbackSpeedFactor, 1.0f);
        EXPECT_EQ(got.uiParams.playbackOrder, 0);
        EXPECT_EQ(got.uiParams.outputWidth, 0);
        EXPECT_EQ(got.outputWidth, 0);
        EXPECT_EQ(got.outputHeight, 0);
        EXPECT_EQ(seen.starts[i], 10u);
        EXPECT_EQ(seen.counts[i], 20u);
        // Still the full 20 frames although the item asked for factor 2, because the speed was
        // reset before the count was taken.
        EXPECT_EQ(got.outputFrameCount, 20);
    }
    const ExportItem& video = seen.items[2];
    EXPECT_EQ(video.uiParams.playbackSpeedFactor, 2.0f);
    EXPECT_EQ(video.uiParams.playbackOrder, 1);
    EXPECT_EQ(video.outputWidth, 1280);
    // The video keeps factor 2, so its 20 source frames become 10.
    EXPECT_EQ(video.outputFrameCount, 10);
    // 20 + 20 + 10: the first exporter already gets the sum for the whole queue, which needs all
    // the items prepared before any of them runs.
    EXPECT_EQ(seen.totals[0], 50u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(log.has("Completed " + std::to_string(i) + " ok"));
}

TEST_F(ExportManagerTest, EmptyListEmitsOnlyFinished)
{
    Seen seen;
    auto m = manager(recordingServices(seen));
    SignalLog log(*m);
    m->startPause();
    ASSERT_TRUE(log.waitFinished());
    // Comparing the whole log also rules out progress or completion signals for items that don't
    // exist.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Finished"});
}

// An exporter that holds its first item until released.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    // The flags make the order of calls irrelevant: a release that comes before enter isn't lost.
    // Once open, the gate lets later callers through at once until a test resets it.
    void enter()
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    // Returns when the worker is inside the exporter. A timeout marks the test as failed but
    // leaves just this function, so the test body goes on.
    void waitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [this] { return entered; }));
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
};

TEST_F(ExportManagerTest, StartPauseResumeAndCancelWhilePaused)
{
    // Drops earlier log lines, which could otherwise satisfy the waits below before this run has
    // reached the same point.
    LogCapture::reset();
    Seen seen;
    Gate gate;
    ExportManagerServices s = recordingServices(seen);
    // Copied before the member is replaced. A lambda that called s.exportKrvcClip instead would
    // depend on a service which by then is the lambda itself.
    auto krvc = s.exportKrvcClip;
    s.exportKrvcClip = [&gate, krvc](const auto& c, int i, auto p, auto o, uint64_t b, uint64_t t, auto st) {
        // Holds the first item alone, which leaves the step to the second item to the manager's
        // pause.
        if (i == 0)
            gate.enter();
        return krvc(c, i, p, o, b, t, st);
    };
    auto m = manager(s);
    SignalLog log(*m);
    m->setExportItems({item(kKrvcClip), item(kKrvcClip), item(kKrvcClip)});

    m->startPause();
    EXPECT_TRUE(LogCapture::waitFor("ExportManager: started export worker"));
    gate.waitEntered();
    // Pressed while the worker sits in the exporter. The fake doesn't look at the pause state, so
    // the pause can take effect only after the item is done.
    m->startPause();
    EXPECT_TRUE(LogCapture::waitFor("ExportManager: pause requested (Pausing)"));
    // Released after the pause was logged, so the worker is sure to find the request before it
    // takes the second item. The other order would be a race with the rest of the queue.
    gate.release();
    // The worker stops before the second item.
    EXPECT_TRUE(LogCapture::waitFor("ExportManager: Thread entering PAUSE wait state for file="));
    m->startPause();
    EXPECT_TRUE(LogCapture::waitFor("ExportManager: resume requested (Un-pausing)"));
    ASSERT_TRUE(log.waitFinished());
    EXPECT_EQ(seen.items.size(), 3u);

    // A second run over the same list, paused before its second item and
    // cancelled there.
    LogCapture::reset();
    // Closes the gate again for the second run. The first run has finished, so no worker is
    // waiting on it and the changed flags wake nobody.
    gate.mutex.lock();
    gate.entered = false;
    gate.open = false;
    gate.mutex.unlock();
    auto m2 = manager(s);
    SignalLog log2(*m2);
    m2->setExportItems({item(kKrvcClip), item(kKrvcClip), item(kKrvcClip)});
    m2->startPause();
    gate.waitEntered();
    m2->startPause();
    gate.release();
    EXPECT_TRUE(LogCapture::waitFor("ExportManager: Thread entering PAUSE wait state for file="));
    // The worker is asleep in its pause here, so the cancel has to wake it as well as mark the
    // run; otherwise Finished would not come and the next wait would time out.
    m2->cancel();
    ASSERT_TRUE(log2.waitFinished());
    EXPECT_TRUE(LogCapture::waitFor("ExportManager: Cancel requested, breaking export loop"));
    // Three calls of the first run and one of the second, as seen is shared by both managers.
    EXPECT_EQ(seen.items.size(), 4u);
    const auto lines = log2.lines();
    EXPECT_EQ(lines.back(), "Finished");
    // Cancelled before it began, the second item is passed over silently and doesn't even get a
    // failed completion.
    for (const std::string& l : lines)
        EXPECT_FALSE(aboutItem(l, 1)) << "no signal of the second item: " << l;
}

TEST_F(ExportManagerTest, RunningAndPausedFlagsFollowTheRun)
{
    Seen seen;
    Gate gate;
    ExportManagerServices s = recordingServices(seen);
    auto krvc = s.exportKrvcClip;
    // Starts as true, the opposite of what is expected, so a handler that doesn't run fails the
    // test too.
    bool runningWhenFinished = true;
    s.exportKrvcClip = [&gate, krvc](const auto& c, int i, auto p, auto o, uint64_t b, uint64_t t, auto st) {
        gate.enter();
        return krvc(c, i, p, o, b, t, st);
    };
    auto m = manager(s);
    // Connected before the SignalLog, and slots run in the order of connection. The plain bool is
    // thus written before the log wakes waitFinished, and reading it afterwards needs no atomic.
    QObject::connect(m.get(), &ExportManager::SendExportFinished, m.get(),
                     [&] { runningWhenFinished = m->isRunning(); }, Qt::DirectConnection);
    SignalLog log(*m);
    m->setExportItems({item(kKrvcClip), item(kKrvcClip)});
    EXPECT_FALSE(m->isRunning());
    EXPECT_FALSE(m->isPaused());

    m->startPause();
    // True as soon as startPause returns, whether or not the worker has begun its first item.
    EXPECT_TRUE(m->isRunning());
    EXPECT_FALSE(m->isPaused());
    gate.waitEntered();
    // Later presses toggle the pause flag at once, on this thread.
    m->startPause();
    EXPECT_TRUE(m->isPaused());
    m->startPause();
    EXPECT_FALSE(m->isPaused());
    m->startPause();
    EXPECT_TRUE(m->isPaused());

    // A cancel clears the pause and the started flag, yet the run lasts
    // until its worker has left the exporter.
    m->cancel();
    EXPECT_FALSE(m->isPaused());
    EXPECT_TRUE(m->isRunning());
    // Gives a running flag that is cleared too early time to show, while the gate still holds the
    // worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(m->isRunning());
    gate.release();
    ASSERT_TRUE(log.waitFinished());
    // The flag falls before Finished is emitted, so a handler of that signal sees the manager as
    // idle.
    EXPECT_FALSE(runningWhenFinished);
    EXPECT_FALSE(m->isRunning());
    // The item in the exporter completed its call, and the cancel kept the second from starting.
    EXPECT_EQ(seen.items.size(), 1u);
}

TEST_F(ExportManagerTest, MissingSourceFailsAndTheNextItemRuns)
{
    Seen seen;
    auto m = manager(recordingServices(seen));
    SignalLog log(*m);
    ExportItem missing = item(kKrvcClip, 0, 24);
    // A path in the existing output folder at which no file was made, so the source check fails
    // and not the folder check.
    missing.filePath = (root_ / "gone.krvc").string();
    m->setExportItems({missing, item(kKrvcClip, 0, 74)});
    m->startPause();
    ASSERT_TRUE(log.waitFinished());
    // The ranges are 25 and 75 frames, 100 together. The failed item counts as passed, which moves
    // the whole run to 25 percent while its own progress stays at 0/25. It has no Target line
    // because it is refused before a name is announced. The second item then brings the run to
    // 100.
    const std::vector<std::string> expected = {
        "Error 0 Source file not found or inaccessible",
        "Save 0 0/25",
        "SaveAll 25 0",
        "Completed 0 failed",
        "Target 1",
        "SaveAll 100 1",
        "Save 100 75/75",
        "Completed 1 ok",
        "Finished",
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(ExportManagerTest, RangesAreFittedToTheClipBeforeTheTotal)
{
    // 0..1000 on a 300-frame clip, and an item without a range: both export
    // the whole clip, with their frame counts and the run's total of 600.
    Seen seen;
    auto m = manager(recordingServices(seen));
    SignalLog log(*m);
    ExportItem wide = item(kKrvcClip, 0, 1000);
    // End -1 together with rangeInitialized false is an item whose range was not chosen yet.
    ExportItem unset = item(kH264, 0, -1);
    unset.rangeInitialized = false;
    m->setExportItems({wide, unset});
    m->startPause();
    ASSERT_TRUE(log.waitFinished());
    ASSERT_EQ(seen.items.size(), 2u);
    EXPECT_EQ(seen.starts[0], 0u);
    EXPECT_EQ(seen.counts[0], 300u);
    // The end is cut from 1000 to the last frame, 299, and the exporter receives the corrected
    // item.
    EXPECT_EQ(seen.items[0].rangeEnd, 299);
    EXPECT_EQ(seen.counts[1], 300u);
    EXPECT_EQ(seen.totals[1], 600u);
    EXPECT_TRUE(log.has("Save 100 300/300"));
    // An inverted range such as 0..-1 counts as one frame, so "1/1" would mean that progress was
    // taken from the range before it was fitted.
    EXPECT_FALSE(log.has("Save 100 1/1"));
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SaveAll 100 1"), 1) << "no extra final signal";
}

TEST_F(ExportManagerTest, UnwritableRootIsTestedOnce)
{
    Seen seen;
    ExportManagerServices s = recordingServices(seen);
    // A plain int is enough: the worker increments it, and the test reads it after Finished.
    int tests = 0;
    s.folderWriteTest = [&tests](int, const fs::path&, std::string& error) {
        ++tests;
        error = "Export folder is not writable";
        return false;
    };
    auto m = manager(s);
    SignalLog log(*m);
    // A clip and a sequence in one folder, so the result of the check has to be shared across
    // formats.
    m->setExportItems({item(kKrvcClip), item(kDng)});
    m->startPause();
    ASSERT_TRUE(log.waitFinished());
    // The second item reuses the first one's failure. It still gets its own error and completion
    // below, and both items announce a target, unlike an item whose source is missing.
    EXPECT_EQ(tests, 1);
    EXPECT_TRUE(seen.items.empty());
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(log.has("Target " + std::to_string(i)));
        EXPECT_TRUE(log.has("Error " + std::to_string(i) + " Export folder is not writable"));
        EXPECT_TRUE(log.has("Completed " + std::to_string(i) + " failed"));
    }
}

TEST_F(ExportManagerTest, CheckFailuresTable)
{
    struct Case {
        const char* name;
        // Changes the item, the services or the root in place before the manager is built. Each
        // case works on fresh copies, so nothing carries over to the next.
        std::function<void(ExportItem&, ExportManagerServices&, QString& root)> setUp;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no frame count and no range",
         [](ExportItem& it, ExportManagerServices&, QString&) {
             it.sourceFrameCount = 0;
             it.rangeInitialized = false;
         },
         "Cannot export: source frame range is unavailable"},
        {"no root at all", [](ExportItem& it, ExportManagerServices&, QString& root) {
             // Both are cleared because either folder is enough on its own: an item's folder is
             // used when the manager has none.
             root.clear();
             it.outputDir.clear();
         },
         "Export folder is not configured"},
        {"root missing", [](ExportItem&, ExportManagerServices&, QString& root) { root += "/nowhere"; },
         "Export folder not found or inaccessible"},
        {"low space at preflight",
         [](ExportItem&, ExportManagerServices& s, QString&) { s.spaceProbe = spaceOf(kGiB / 2); },
         "Not enough free space: need"},
        {"video below the reserve",
         [](ExportItem& it, ExportManagerServices& s, QString&) {
             // The same half GiB as in the case above, but a video is refused with another
             // message, which names a fixed reserve: 536870912 bytes are printed as 512.00 MB.
             it.formatId = kH264;
             s.spaceProbe = spaceOf(kGiB / 2);
         },
         "Not enough free disk space to continue safely: available 512.00 MB, required reserve 1.00 GB."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        ExportManagerServices s = recordingServices(seen);
        ExportItem it = item(kKrvcClip);
        QString root = QString::fromStdString(root_.string());
        c.setUp(it, s, root);
        auto m = manager(s);
        // Replaces the folder that manager() has set, as the case may have changed or emptied it.
        m->setOutputDir(root, false, 0);
        SignalLog log(*m);
        m->setExportItems({it});
        m->startPause();
        ASSERT_TRUE(log.waitFinished());
        EXPECT_TRUE(seen.items.empty());
        const auto lines = log.lines();
        ASSERT_FALSE(lines.empty());
        // Matches the beginning only, since some messages go on with amounts or paths. Being the
        // first line also shows that no target or progress was signalled before the error.
        EXPECT_EQ(lines[0].rfind("Error 0 " + c.error, 0), 0u) << lines[0];
        EXPECT_TRUE(log.has("Completed 0 failed"));
    }
}

TEST_F(ExportManagerTest, ItemFolderIsUsedWithoutManagerRoot)
{
    Seen seen;
    auto m = manager(recordingServices(seen));
    // Takes away the root that manager() set, leaving the item's own folder as the one place to
    // write to.
    m->setOutputDir(QString(), false, 0);
    SignalLog log(*m);
    ExportItem it = item(kKrvcClip);
    it.outputDir = root_.string();
    m->setExportItems({it});
    m->startPause();
    ASSERT_TRUE(log.waitFinished());
    EXPECT_EQ(seen.items.size(), 1u);
    EXPECT_TRUE(log.has("Completed 0 ok"));
}

TEST_F(ExportManagerTest, FatalDiskStopsTheRunAndLosesItsPrefix)
{
    Seen seen;
    ExportManagerServices s = recordingServices(seen);
    s.exportDngSequence = [&seen](const DngExportContext& c, int, auto, auto, uint64_t, uint64_t t, auto) {
        seen.add(c.item, c.startFrame, c.frameCount, t);
        DngExportResult r;
        r.framesExpected = c.frameCount;
        // Three of ten frames together with failed: the exporter's own error has to win over the
        // generic message for an incomplete export.
        r.framesWritten = 3;
        r.failed = true;
        // The bracketed prefix marks an error that ends the run. It is meant for the manager, as
        // is the tail with the amounts: the signalled text is the middle sentence alone.
        r.error = "[FATAL_DISK] DNG write failed: No space left on device. Need 12.00 MB, available 1.00 MB";
        return r;
    };
    auto m = manager(s);
    SignalLog log(*m);
    m->setExportItems({item(kDng), item(kDng)});
    m->startPause();
    ASSERT_TRUE(log.waitFinished());
    // An ordinary failure lets the queue go on, but after this one the second item isn't handed to
    // the exporter.
    EXPECT_EQ(seen.items.size(), 1u);
    EXPECT_TRUE(log.has("Error 0 DNG write failed: No space left on device."));
    // One error for each failure: the generic text isn't sent in addition to the exporter's.
    EXPECT_FALSE(log.has("Error 0 Export failed or incomplete"));
    EXPECT_TRUE(log.has("Completed 0 failed"));
    for (const std::string& l : log.lines())
        EXPECT_FALSE(aboutItem(l, 1)) << l;
}

TEST_F(ExportManagerTest, ShortVideoIsIncompleteAndItsFileRemoved)
{
    Seen seen;
    ExportManagerServices s = recordingServices(seen);
    std::string written;
    s.exportVideo = [&written](const korvane::app::VideoExportContext& c, int, auto, auto, uint64_t, uint64_t,
                               auto) {
        // Closed at the end of the statement, so the identity recorded below belongs to the
        // finished file.
        std::ofstream(c.outputPath) << "partial";
        written = c.outputPath;
        korvane::app::VideoExportResult r;
        r.written = korvane::platform::fileIdentityOf(c.outputPath); // as its commit records
        // Neither failed nor cancelled is set, so the missing ten frames are the one sign that the
        // video is incomplete.
        r.framesDelivered = 90;
        r.plannedFrames = 100;
        r.outputPath = c.outputPath;
        return r;
    };
    auto m = manager(s);
    SignalLog log(*m);
    m->setExportItems({item(kH264, 0, 99)});
    m->startPause();
    ASSERT_TRUE(log.waitFinished());
    // Progress stops at 99 and doesn't reach 100, as the item isn't complete, and the frame text
    // shows the 90 that were delivered. The error and the failed completion follow the progress
    // lines.
    const std::vector<std::string> expected = {
        "Target 0", "SaveAll 99 0", "Save 99 90/90", "Error 0 Export failed or incomplete",
        "Completed 0 failed", "Finished",
    };
    EXPECT_EQ(log.lines(), expected);
    // Guards the next check: with an empty path, exists() would be false even if the exporter had
    // not run at all.
    ASSERT_FALSE(written.empty());
    EXPECT_FALSE(fs::exists(written));
}

// Cancel pressed while an item finishes: an output its exporter has already
// named (a video file, a clip) stays and counts as done, only the next items
// are cancelled; an output the exporter reports cancelled is removed, and so
// is a whole sequence, which takes its name only after the exporter returns.
TEST_F(ExportManagerTest, CancelKeepsOnlyAnOutputThatHadTakenItsName)
{
    // An output is kept when the exporter did not report a cancel and the format names its file
    // itself. That leaves two of the six cases, the finished video and the finished clip.
    const struct {
        const char* name;
        int formatId;
        bool reportedCancelled;
        bool kept;
    } cases[] = {
        {"video finished", kH264, false, true},
        {"clip finished", kKrvcClip, false, true},
        {"sequence finished", kDng, false, false},
        {"video cancelled", kH264, true, false},
        {"clip cancelled", kKrvcClip, true, false},
        {"sequence cancelled", kDng, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        fs::create_directories(root_);
        Seen seen;
        ExportManagerServices s = recordingServices(seen);
        // The exporters hold this by reference and it is filled in once the manager exists, which
        // has to happen before startPause.
        ExportManager* running = nullptr;
        int calls = 0;
        std::string named; // the name a video or clip output is written under
        // Writes the whole output, then the user's cancel arrives before the
        // manager has looked at the result.
        const auto finish = [&](const std::string& path, korvane::platform::WrittenFiles* written) {
            std::ofstream(path, std::ios::binary) << "whole";
            if (written)
                written->add(korvane::platform::fileIdentityOf(path));
            else
                named = fs::path(path).filename().string();
            ++calls;
            running->cancel();
        };
        s.exportVideo = [&](const korvane::app::VideoExportContext& ctx, int, auto, auto, uint64_t, uint64_t, auto) {
            finish(ctx.outputPath, nullptr);
            korvane::app::VideoExportResult r;
            r.framesDelivered = r.plannedFrames = ctx.plannedFrames;
            r.outputPath = ctx.outputPath;
            r.written = korvane::platform::fileIdentityOf(ctx.outputPath); // as its commit records
            r.cancelled = c.reportedCancelled;
            return r;
        };
        s.exportKrvcClip = [&](const korvane::app::KrvcExportContext& ctx, int, auto, auto, uint64_t, uint64_t,
                               auto) {
            finish(ctx.outputPath, nullptr);
            korvane::app::KrvcExportResult r;
            r.framesWritten = ctx.frameCount;
            r.written = korvane::platform::fileIdentityOf(ctx.outputPath);
            r.cancelled = c.reportedCancelled;
            return r;
        };
        s.exportDngSequence = [&](const DngExportContext& ctx, int, auto, auto, uint64_t, uint64_t, auto) {
            // outputDir is the folder the frames are written to during the run. The sequence's own
            // name is given by the manager after the return, so a cancel at this point comes
            // before it.
            finish(ctx.outputDir + "/clip_00000000.DNG", ctx.written.get());
            DngExportResult r;
            r.framesExpected = ctx.frameCount;
            r.framesWritten = ctx.frameCount;
            r.cancelled = c.reportedCancelled;
            return r;
        };
        auto m = manager(s);
        running = m.get();
        SignalLog log(*m);
        // The second item has a range of its own and would call the exporter again if the cancel
        // were ignored.
        m->setExportItems({item(c.formatId), item(c.formatId, 10, 19)});
        m->startPause();
        ASSERT_TRUE(log.waitFinished());
        ASSERT_EQ(calls, 1) << "the next item is cancelled";
        // The item's final name holds its output, or nothing of the run's
        // is left at all.
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(root_))
            left.push_back(e.path().filename().string());
        // Hidden entries are listed too, so a leftover temporary or claim would fail the
        // comparison as well as a wrong name.
        EXPECT_EQ(left, c.kept ? std::vector<std::string>{named} : std::vector<std::string>{});
        EXPECT_EQ(log.has("Completed 0 ok"), c.kept);
        EXPECT_EQ(log.has("Completed 0 failed"), !c.kept);
        // A cancelled item fails without this error, because the user stopped it and its frames
        // were all written.
        EXPECT_FALSE(log.has("Error 0 Export failed or incomplete"));
        for (const std::string& l : log.lines())
            EXPECT_FALSE(aboutItem(l, 1)) << l;
    }
}

TEST_F(ExportManagerTest, VideoResultElsewhereIsRefused)
{
    Seen seen;
    ExportManagerServices s = recordingServices(seen);
    s.exportVideo = [](const korvane::app::VideoExportContext& c, int, auto, auto, uint64_t, uint64_t, auto) {
        korvane::app::VideoExportResult r;
        // The count is complete, so nothing except the path can make this item fail.
        r.framesDelivered = r.plannedFrames = c.plannedFrames;
        // A file of this name isn't created. The manager compares the returned path with the one
        // it handed out.
        r.outputPath = c.outputPath + ".other.mp4";
        return r;
    };
    auto m = manager(s);
    SignalLog log(*m);
    m->setExportItems({item(kH264)});
    m->startPause();
    ASSERT_TRUE(log.waitFinished());
    EXPECT_TRUE(log.has("Error 0 Export output path mismatch; refusing to mark output complete."));
    EXPECT_TRUE(log.has("Completed 0 failed"));
}

// The real video exporter needs a GUI application for its GL surface; this
// program has a core application only.
TEST_F(ExportManagerTest, DefaultVideoExportNeedsAGuiApplication)
{
    Seen seen;
    ExportManagerServices s = recordingServices(seen);
    // An empty function makes the manager use its own video exporter, while the checks around it
    // stay those of recordingServices.
    s.exportVideo = nullptr;
    auto m = manager(s);
    SignalLog log(*m);
    m->setExportItems({item(kH264)});
    m->startPause();
    ASSERT_TRUE(log.waitFinished());
    // The exporter's failure arrives as an ordinary item error and the run still finishes, instead
    // of ending the process.
    EXPECT_TRUE(log.has("Error 0 Failed to create GUI offscreen surface/share context"));
    EXPECT_TRUE(log.has("Completed 0 failed"));
}

TEST_F(ExportManagerTest, ThrowingExporterFailsOnlyItsItem)
{
    Seen seen;
    ExportManagerServices s = recordingServices(seen);
    auto krvc = s.exportKrvcClip;
    s.exportKrvcClip = [krvc](const auto& c, int i, auto p, auto o, uint64_t b, uint64_t t, auto st) {
        // An exception that left the worker thread would terminate the whole program, so the
        // manager has to catch it around each item.
        if (i == 0)
            throw std::runtime_error("boom");
        return krvc(c, i, p, o, b, t, st);
    };
    auto m = manager(s);
    SignalLog log(*m);
    m->setExportItems({item(kKrvcClip), item(kKrvcClip)});
    m->startPause();
    ASSERT_TRUE(log.waitFinished());
    // The signal carries a fixed text and not the exception's own "boom".
    EXPECT_TRUE(log.has("Error 0 Export failed (check logs)"));
    EXPECT_TRUE(log.has("Completed 0 failed"));
    EXPECT_TRUE(log.has("Completed 1 ok"));
}

TEST_F(ExportManagerTest, DestroyedDuringAnExportThatWaitsOnThisThread)
{
    // The exporter makes a blocking call to the application thread, as the
    // video exporter does for its GL objects, while that thread destroys the
    // manager.
    LogCapture::reset();
    Seen seen;
    ExportManagerServices s = recordingServices(seen);
    std::atomic<bool> entered{false};
    std::atomic<bool> hopped{false};
    s.exportVideo = [&](const korvane::app::VideoExportContext& c, int, auto, auto, uint64_t, uint64_t, auto) {
        entered = true;
        // Gives the test thread time to enter the destructor before the call below is made.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Returns only after the application thread has run the lambda. The destructor therefore
        // has to handle events while it waits for the worker; a plain join would leave each thread
        // waiting for the other.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { hopped = true; },
                                  Qt::BlockingQueuedConnection);
        korvane::app::VideoExportResult r;
        // The destruction is expected to have set the flag by now, and the fake reports it as a
        // real exporter would.
        r.cancelled = c.cancelFlag->load();
        return r;
    };
    auto m = manager(s);
    m->setExportItems({item(kH264)});
    m->startPause();
    // Sleeps without handling events, so the worker's call can't be served here and is left for
    // the destructor.
    while (!entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m.reset();
    // Already true when reset() returns, which shows that the call was served during the
    // destruction.
    EXPECT_TRUE(hopped);
    EXPECT_TRUE(LogCapture::waitFor("ExportManager: cancel requested"));
}

TEST_F(ExportManagerTest, DeleteWhenFinishedDuringAnExport)
{
    Seen seen;
    Gate gate;
    ExportManagerServices s = recordingServices(seen);
    auto krvc = s.exportKrvcClip;
    s.exportKrvcClip = [&gate, krvc](const auto& c, int i, auto p, auto o, uint64_t b, uint64_t t, auto st) {
        gate.enter();
        return krvc(c, i, p, o, b, t, st);
    };
    // A raw pointer, because the manager deletes itself in this test; a unique_ptr would delete it
    // a second time.
    auto* m = new ExportManager(nullptr);
    m->setServices(s);
    m->setOutputDir(QString::fromStdString(root_.string()), false, 0);
    m->setExportItems({item(kKrvcClip)});
    // Becomes null when the object is destroyed, without owning it or keeping it alive.
    QPointer<ExportManager> alive(m);
    m->startPause();
    gate.waitEntered();
    // Returns at once while the worker is still held by the gate, and the object has to stay until
    // that worker has left.
    m->deleteWhenFinished();
    EXPECT_FALSE(alive.isNull()) << "deleted later, after the worker";
    gate.release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!alive.isNull() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        // processEvents called outside a running event loop leaves deferred deletions in the
        // queue, so they are sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(alive.isNull());

    // Without a worker the manager goes inside the call.
    QPointer<ExportManager> idle(new ExportManager(nullptr));
    idle->deleteWhenFinished(false);
    EXPECT_TRUE(idle.isNull());
}

// The run holds the output folder from its check on: its files are made,
// named and written there even when the folder's path leads elsewhere once
// the items run (a folder moved and another put in its place), for every
// item of that folder, in the window as headless.
TEST_F(ExportManagerTest, AnItemsFilesStayInTheFolderTheRunChecked)
{
    // Starts from empty services and sets only the space and the clip export, so naming and the
    // folder check are the manager's own.
    ExportManagerServices s;
    s.spaceProbe = spaceOf(100 * kGiB);
    // The real exporter, with a frame count that comes from the lambda, so the clip's byte pattern
    // need not pass for a readable recording.
    const korvane::app::KrvcExporter exporter(
        korvane::app::KrvcReaderFrameCount([](const std::string&) { return uint64_t(300); }), spaceOf(100 * kGiB));
    // A sibling of the output folder and not a child, so the new folder can be checked for being
    // empty.
    const fs::path moved = root_.string() + ".moved";
    s.exportKrvcClip = [&](const auto& c, int i, auto p, auto o, uint64_t b, uint64_t t, auto st) {
        // Swaps the folders when the first item is already in its exporter, after the manager's
        // check. The second item starts with the path leading to the new folder and still has to
        // land in the old one.
        if (i == 0) {
            fs::rename(root_, moved);
            fs::create_directory(root_);
        }
        return exporter.run(c, i, std::move(p), std::move(o), b, t, st);
    };
    auto m = manager(s);
    SignalLog log(*m);
    m->setExportItems({item(kKrvcClip, 0, 1), item(kKrvcClip, 2, 3)});
    m->startPause();
    ASSERT_TRUE(log.waitFinished());
    EXPECT_TRUE(log.has("Completed 0 ok"));
    EXPECT_TRUE(log.has("Completed 1 ok"));
    // Work that went through the path again instead of the held folder would have left something
    // here.
    EXPECT_TRUE(fs::is_empty(root_));
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(moved))
        made.push_back(e.path().extension().string());
    // Both clips are in the moved folder, and no temporary or claim with another extension is left
    // beside them.
    EXPECT_EQ(made, (std::vector<std::string>{".krvc", ".krvc"}));
}

TEST_F(ExportManagerTest, ClipTrimEndToEnd)
{
    ExportManagerServices s;
    s.spaceProbe = spaceOf(100 * kGiB);
    const korvane::app::KrvcExporter exporter(
        korvane::app::KrvcReaderFrameCount([](const std::string&) { return uint64_t(300); }), spaceOf(100 * kGiB));
    s.exportKrvcClip = [&exporter](const auto& c, int i, auto p, auto o, uint64_t b, uint64_t t, auto st) {
        return exporter.run(c, i, std::move(p), std::move(o), b, t, st);
    };
    auto m = manager(s);
    SignalLog log(*m);
    QString target;
    // Connected after the log, which is fine because the target is signalled before Finished, the
    // line that ends the wait.
    QObject::connect(m.get(), &ExportManager::SendExportTarget, m.get(),
                     [&target](int, QString t) { target = t; }, Qt::DirectConnection);
    m->setExportItems({item(kKrvcClip, 10, 19)});
    m->startPause();
    ASSERT_TRUE(log.waitFinished());
    EXPECT_TRUE(log.has("Completed 0 ok"));
    EXPECT_TRUE(log.has("Save 100 10/10"));
    ASSERT_FALSE(target.isEmpty());
    // Range 10..19 gives the header and ten frames, 106496 bytes; a copy of the whole clip would
    // have 3076096.
    EXPECT_EQ(fs::file_size(target.toStdString()), 4096 + 10 * kFrameBytes);
}

// Two runs that resolve the same name, as runs started in the same
// millisecond do: the second gets the next free name, and its failure could
// never remove the first one's sequence.
TEST_F(ExportManagerTest, TwoRunsOfOneNameKeepBothSequences)
{
    // Resolved once and handed to both runs, so the clash of names doesn't depend on timing.
    const ExportTargetPaths same = resolveExportTargetPath(root_.string(), item(kDng), false);
    Seen seen;
    ExportManagerServices s = recordingServices(seen);
    s.resolveTarget = [same](const std::string&, const ExportItem&, bool) { return same; };
    // Frames are created exclusively, as the sequence writer creates them.
    s.exportDngSequence = [](const DngExportContext& c, int, auto, auto, uint64_t, uint64_t, auto) {
        DngExportResult r;
        r.framesExpected = c.frameCount;
        // O_EXCL makes the creation fail if the frame exists already. A second run sent to the
        // first one's folder would therefore report an error instead of silently overwriting it.
        const int fd = ::open((c.outputDir + "/clip_00000000.DNG").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            r.failed = true;
            r.error = "DNG write failed: Unable to create DNG output file";
            return r;
        }
        ::close(fd);
        r.framesWritten = c.frameCount;
        return r;
    };
    // A new manager for each run, so the second learns of the taken name from the disk and not
    // from its own memory.
    for (int run = 0; run < 2; ++run) {
        auto m = manager(s);
        SignalLog log(*m);
        m->setExportItems({item(kDng)});
        m->startPause();
        ASSERT_TRUE(log.waitFinished());
        EXPECT_TRUE(log.has("Completed 0 ok")) << "run " << run;
    }
    EXPECT_TRUE(fs::exists(same.targetPath + "/clip_00000000.DNG"));
    // For a folder the suffix goes at the end of the name.
    EXPECT_TRUE(fs::exists(same.targetPath + "_g2/clip_00000000.DNG"));
}

// The second run starts and finishes while the first holds the same name but
// has written nothing yet; both clips stay, whole.
TEST_F(ExportManagerTest, TwoConcurrentRunsOfOneNameKeepBothClips)
{
    const ExportTargetPaths same = resolveExportTargetPath(root_.string(), item(kKrvcClip), false);
    const korvane::app::KrvcExporter exporter(
        korvane::app::KrvcReaderFrameCount([](const std::string&) { return uint64_t(300); }), spaceOf(100 * kGiB));
    ExportManagerServices second;
    second.spaceProbe = spaceOf(100 * kGiB);
    second.resolveTarget = [same](const std::string&, const ExportItem&, bool) { return same; };
    second.exportKrvcClip = [&exporter](const auto& c, int i, auto p, auto o, uint64_t b, uint64_t t, auto st) {
        return exporter.run(c, i, std::move(p), std::move(o), b, t, st);
    };
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Same target and space as the second run; only the exporter is replaced, by one that waits
    // before it writes.
    ExportManagerServices first = second;
    first.exportKrvcClip = [&](const auto& c, int i, auto p, auto o, uint64_t b, uint64_t t, auto st) {
        // A promise may be set once, which holds because this manager has a single item.
        entered.set_value();
        released.wait();
        return exporter.run(c, i, std::move(p), std::move(o), b, t, st);
    };

    auto a = manager(first);
    SignalLog firstLog(*a);
    a->setExportItems({item(kKrvcClip, 0, 9)});
    a->startPause();
    // The first run is in its exporter from here on, so it has its name but no finished clip yet.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto b = manager(second);
    SignalLog secondLog(*b);
    b->setExportItems({item(kKrvcClip, 10, 19)});
    b->startPause();
    const bool secondFinished = secondLog.waitFinished();
    // Released before the result is asserted: a failing assertion leaves the test, and the first
    // manager would then be destroyed with its worker still waiting for this promise.
    release.set_value();
    ASSERT_TRUE(secondFinished);
    ASSERT_TRUE(firstLog.waitFinished());
    EXPECT_TRUE(firstLog.has("Completed 0 ok"));
    EXPECT_TRUE(secondLog.has("Completed 0 ok"));

    // For a file the suffix goes between base name and extension, so the second clip keeps its
    // type.
    const std::string secondPath = same.outputDir + same.baseName + "_g2" + same.extension;
    ASSERT_TRUE(fs::exists(same.targetPath));
    ASSERT_TRUE(fs::exists(secondPath));
    EXPECT_EQ(fs::file_size(same.targetPath), 4096 + 10 * kFrameBytes);
    EXPECT_EQ(fs::file_size(secondPath), 4096 + 10 * kFrameBytes);
    // Names with a leading dot belong to temporaries and claims, and with both runs over none of
    // them may remain.
    for (const auto& e : fs::directory_iterator(root_))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

// Someone else's file or folder that appears under the name an item holds
// while the item runs is neither replaced by the finished output nor
// removed when the item stops; the item fails saying why.
TEST_F(ExportManagerTest, AnEntryThatAppearsUnderTheHeldNameIsNeverReplacedOrRemoved)
{
    const korvane::app::KrvcExporter exporter(
        korvane::app::KrvcReaderFrameCount([](const std::string&) { return uint64_t(300); }), spaceOf(100 * kGiB));
    struct Case {
        const char* what;
        int format;
        bool stopped; // the exporter ends cancelled instead of finishing
    };
    for (const Case c : {Case{"clip finished", kKrvcClip, false}, Case{"clip stopped", kKrvcClip, true},
                         Case{"sequence finished", kDng, false}, Case{"sequence stopped", kDng, true}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_);
        fs::create_directories(root_);
        // Resolved again in each round, as the format decides whether the target is a folder or a
        // file.
        const ExportTargetPaths same = resolveExportTargetPath(root_.string(), item(c.format), false);
        Seen seen;
        ExportManagerServices s = recordingServices(seen);
        s.resolveTarget = [same](const std::string&, const ExportItem&, bool) { return same; };
        // Someone makes the name while the item runs.
        const auto plant = [&same] {
            if (same.outputKind == 0) {
                fs::create_directory(same.targetPath);
                std::ofstream(same.targetPath + "/theirs.txt") << "theirs";
            } else {
                std::ofstream(same.targetPath) << "theirs";
            }
        };
        s.exportKrvcClip = [&](const auto& ctx, int i, auto p, auto o, uint64_t b, uint64_t t, auto st) {
            // Planted before the exporter runs, so the name is already occupied when the finished
            // clip should get it.
            plant();
            if (c.stopped) {
                korvane::app::KrvcExportResult r;
                r.cancelled = true;
                return r;
            }
            return exporter.run(ctx, i, std::move(p), std::move(o), b, t, st);
        };
        s.exportDngSequence = [&](const DngExportContext& ctx, int, auto, auto, uint64_t, uint64_t, auto) {
            for (const char* name : {"/clip_00000000.DNG", "/manifest.txt"}) {
                std::ofstream(ctx.outputDir + name) << "frame";
                // Recording each file tells the manager which entries are the run's own, so that
                // it can clean those up and leave others alone.
                ctx.written->add(korvane::platform::fileIdentityOf(ctx.outputDir + name));
            }
            // Comes after the frames are written but before the manager gives the folder its name,
            // the moment at which the clash has to be noticed.
            plant();
            DngExportResult r;
            r.framesExpected = ctx.frameCount;
            // A stopped sequence reports no frames although two files were written, so the cleanup
            // can't go by this count.
            r.framesWritten = c.stopped ? 0 : ctx.frameCount;
            r.cancelled = c.stopped;
            return r;
        };
        auto m = manager(s);
        SignalLog log(*m);
        m->setExportItems({item(c.format)});
        m->startPause();
        ASSERT_TRUE(log.waitFinished());
        EXPECT_TRUE(log.has("Completed 0 failed"));
        if (!c.stopped) {
            const std::string why = "Output name taken during the export: " + fs::path(same.targetPath).filename().string()
                                    + " appeared in the output folder and was not replaced";
            const std::vector<std::string> lines = log.lines();
            // Looks for the reason anywhere in the error line, so it may stand inside a longer
            // message. Stopped items are left out, because they fail by the cancel and not by the
            // name.
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.rfind("Error 0 ", 0) == 0 && l.find(why) != std::string::npos;
            })) << why;
        }
        // An empty result would mean that the entry was removed, and "frame" or clip bytes that it
        // was replaced.
        std::ifstream in(same.outputKind == 0 ? same.targetPath + "/theirs.txt" : same.targetPath);
        std::string content;
        in >> content;
        EXPECT_EQ(content, "theirs");
        // Nothing of the run's is left: no temporary, no hidden folder.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_))
            names.push_back(e.path().filename().string());
        // The planted entry is the only one in the folder, hidden names included.
        EXPECT_EQ(names, std::vector<std::string>{fs::path(same.targetPath).filename().string()});
        // Just theirs.txt: no frame or manifest was moved into the other folder.
        if (same.outputKind == 0)
            EXPECT_EQ(std::distance(fs::directory_iterator(same.targetPath), fs::directory_iterator()), 1);
    }
}

// Temporaries and name claims that ended runs of this program left in the
// export folder go at the next run; those of live runs, of other hosts and
// namespaces, of an older naming, and other files stay.
TEST_F(ExportManagerTest, StaleTemporariesOfEndedRunsAreRemoved)
{
    // A child that ends at once supplies a process id that was real and is no longer running.
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    // _exit keeps the child from running exit handlers and flushing buffers that it shares in copy
    // with the test program.
    if (ended == 0)
        ::_exit(0);
    // Collects the child. Until then it would remain as a zombie, and its id would still look
    // alive to a check by signal.
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    using korvane::platform::processOrigin;
    using korvane::platform::temporaryFileName;
    // Two temporaries that carry this machine's origin and the ended id in their names, and a
    // claim, whose owner is written in its content.
    const std::vector<std::string> stale = {
        temporaryFileName("old.krvc", processOrigin(), ended, 0),
        temporaryFileName("old_seq", processOrigin(), ended, 3),
        ".old.mp4.korvane.claim",
    };
    // Each entry lacks something that marks it as stale: the first belongs to this live process,
    // the second has another origin, and the rest don't follow the naming in use or lie in
    // subfolders.
    const std::vector<std::string> kept = {
        temporaryFileName("old.krvc", processOrigin(), ::getpid(), 99999),
        temporaryFileName("old.krvc", "0123456789abcdef", ended, 0),
        ".old.krvc." + std::to_string(ended) + ".0.tmp",
        ".old.mp4.claim",
        "notes.tmp",
        ".hidden",
        ".notes.2024.05.tmp",
        ".insurance.claim",
        "photos/.trip.claim",
        ".config/.settings.json.99999.1.tmp",
    };
    // The claim needs proper content, because its name has no process id. What a cut-off temporary
    // holds doesn't matter, as its name identifies it.
    for (const std::string& name : stale)
        std::ofstream(root_ / name) << (name.find(".claim") != std::string::npos
                                            ? korvane::platform::claimMarkerContent(processOrigin(), ended)
                                            : std::string("cut"));
    for (const std::string& name : kept) {
        // Two of the names have a folder in front, and opening a file doesn't create it. For the
        // others this is the output folder itself, which exists already.
        fs::create_directories((root_ / name).parent_path());
        std::ofstream(root_ / name) << "keep";
    }

    Seen seen;
    auto m = manager(recordingServices(seen));
    SignalLog log(*m);
    // One ordinary item is enough to start the cleanup, and it has to succeed in spite of the
    // entries around it.
    m->setExportItems({item(kKrvcClip)});
    m->startPause();
    ASSERT_TRUE(log.waitFinished());
    EXPECT_TRUE(log.has("Completed 0 ok"));
    for (const std::string& name : stale)
        EXPECT_FALSE(fs::exists(root_ / name)) << name;
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(root_ / name)) << name;
}

} // namespace
