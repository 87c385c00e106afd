// The export manager with the exporters of this build, in a GUI application
// whose event loop runs (the video exporter and the DNG preview make their
// GL objects on the application thread): one queue of a DNG sequence, a clip
// trim and an H.264 video of one test clip, and the manager destroyed while
// a video export runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "app/export/run/ExportManager.h"
#include "support/EncoderTestFrames.h"
#include "support/GLTestContext.h"
#include "support/VideoExportFixtures.h"

using korvane::app::ExportManager;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFrames = 48;

// Start and end are both inclusive: 0..2 is three frames. The source facts match the clip of
// SetUp, and rangeInitialized has to be set for the given range to count.
ExportItem queueItem(const std::string& clip, int formatId, int start, int end)
{
    ExportItem item = korvane::test::videoItem(clip, formatId, start, end);
    item.rangeInitialized = true;
    item.sourceFrameCount = kFrames;
    item.sourceWidth = 64;
    item.sourceHeight = 32;
    return item;
}

// Descends into subfolders because a DNG sequence has a folder of its own. Extensions keep their
// case, so .DNG and .dng would be counted apart.
std::map<std::string, int> filesByExtension(const fs::path& root)
{
    std::map<std::string, int> n;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            ++n[e.path().extension().string()];
    return n;
}

// Ends the process when a test stays stuck, so that a deadlock fails
// instead of hanging the run.
class Watchdog {
public:
    // Polling every 20 ms keeps the join in the destructor short once a test is done; a single
    // long sleep would hold a passing test for the whole limit.
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              const auto deadline = std::chrono::steady_clock::now() + limit;
              while (!done_ && std::chrono::steady_clock::now() < deadline)
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              if (!done_) {
                  std::fprintf(stderr, "export manager test stuck: deadlock\n");
                  // Exits without running destructors or exit handlers, which could themselves
                  // wait for the stuck thread.
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        done_ = true;
        thread_.join();
    }

private:
    // Declared before thread_, so it is initialised before the thread starts to read it.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class ExportManagerGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        korvane::test::registerQtPlatformGL();
        ASSERT_TRUE(dir.isValid());
        clip = dir.path().toStdString() + "/A003_C001.krvc";
        ASSERT_TRUE(korvane::test::writeRampClip(clip, kFrames));
        root = fs::path(dir.path().toStdString()) / "out";
        fs::create_directories(root);
    }

    std::unique_ptr<ExportManager> manager()
    {
        auto m = std::make_unique<ExportManager>(nullptr);
        m->setOutputDir(QString::fromStdString(root.string()), true, 0);
        return m;
    }

    QTemporaryDir dir;
    std::string clip;
    fs::path root;
};

} // namespace

TEST_F(ExportManagerGL, QueueOfDngTrimAndVideoProducesAllThree)
{
    // Its limit lies above the loop's 200 s, so a run that is slow but not stuck ends in the
    // expectations below. Being declared first, it also covers the manager's destruction.
    Watchdog watchdog(std::chrono::seconds(240));
    auto m = manager();
    std::map<int, bool> completed;
    std::vector<std::string> errors;
    std::map<int, std::string> targets;
    QEventLoop loop;
    // With loop as the receiver, signals from the worker are queued to this thread, so the
    // containers need no lock.
    QObject::connect(m.get(), &ExportManager::SendFileCompleted, &loop,
                     [&](int i, bool ok) { completed[i] = ok; });
    QObject::connect(m.get(), &ExportManager::SendExportError, &loop,
                     [&](int i, QString e) { errors.push_back(std::to_string(i) + ": " + e.toStdString()); });
    QObject::connect(m.get(), &ExportManager::SendExportTarget, &loop,
                     [&](int i, QString t) { targets[i] = t.toStdString(); });
    QObject::connect(m.get(), &ExportManager::SendExportFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(200000, &loop, &QEventLoop::quit);

    m->setExportItems({queueItem(clip, 0, 0, 2), queueItem(clip, 6, 10, 19), queueItem(clip, 1, 0, 23)});
    // Starts from inside the loop, since a quit before exec() would be without effect.
    QTimer::singleShot(0, m.get(), [&] { m->startPause(); });
    loop.exec();

    // The message is evaluated on failure alone, so front() isn't called on an empty vector.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(completed, (std::map<int, bool>{{0, true}, {1, true}, {2, true}}));
    const auto files = filesByExtension(root);
    EXPECT_EQ(files.count(".DNG") ? files.at(".DNG") : 0, 3);
    EXPECT_EQ(files.count(".krvc") ? files.at(".krvc") : 0, 1);
    EXPECT_EQ(files.count(".mp4") ? files.at(".mp4") : 0, 1);

    ASSERT_TRUE(targets.count(1));
    // Takes the clip as 4096 header bytes plus 48 frames of equal size; the trim 10..19 then has
    // the header and ten frames.
    const uint64_t frameBytes = (fs::file_size(clip) - 4096) / kFrames;
    EXPECT_EQ(fs::file_size(targets[1]), 4096 + 10 * frameBytes);
    ASSERT_TRUE(targets.count(2));
    const nlohmann::json info = korvane::test::probeFile(targets[2]);
    ASSERT_TRUE(info.contains("streams") && !info["streams"].empty()) << targets[2];
    EXPECT_EQ(info["streams"][0].value("codec_name", ""), "h264");
    EXPECT_EQ(info["streams"][0].value("nb_read_frames", ""), "24");
}

// The manager's owner destroys it while the video exporter is somewhere in
// its run, possibly waiting for this very thread to make or free its GL
// objects: the destruction returns and no unfinished video stays behind.
TEST_F(ExportManagerGL, DestroyedDuringAVideoExportNeverDeadlocks)
{
    Watchdog watchdog(std::chrono::seconds(120));
    for (const bool waitForProgress : {false, true}) {
        SCOPED_TRACE(waitForProgress ? "while rendering" : "right after the start");
        auto m = manager();
        std::atomic<bool> progressed{false};
        std::atomic<bool> finishedOk{false};
        // Direct connections run on the emitting thread, hence the atomics, and need no event loop
        // here.
        QObject::connect(m.get(), &ExportManager::SendSaveSig, m.get(),
                         [&progressed](int, QString, int, int) { progressed = true; }, Qt::DirectConnection);
        QObject::connect(m.get(), &ExportManager::SendFileCompleted, m.get(),
                         [&finishedOk](int, bool ok) { finishedOk = ok; }, Qt::DirectConnection);
        m->setExportItems({queueItem(clip, 1, 0, kFrames - 1)});
        m->startPause();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Events are handled while waiting, because the exporter may need this thread for its GL
        // objects. The first round skips the loop and handles none before the destruction.
        while (waitForProgress && !progressed && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Destroyed explicitly while both flags still exist; at the end of the scope they would go
        // first, with the worker possibly still writing to them.
        m.reset();
        QCoreApplication::processEvents();
        // A video that finished before the cancel arrived may stay, so the folder is checked when
        // no success was signalled.
        if (!finishedOk) {
            EXPECT_EQ(filesByExtension(root).count(".mp4"), 0u) << "a cancelled video is removed";
        }
        fs::remove_all(root);
        fs::create_directories(root);
    }
}
