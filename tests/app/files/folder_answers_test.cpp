// Where a chooser opens when the folder it remembers may not answer: the
// folders are asked off the caller's thread with a bound, and the nearest one
// that answers, but not the one listing a stopped folder, is taken.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/files/FolderAnswers.h"
#include "common/BoundedLook.h"
#include "support/StoppableShare.h"

using korvane::app::answeringFolder;
using korvane::app::askFolders;
using korvane::app::folderAndAncestors;

namespace {

// Each entry of /proc/self/task is one thread of this process, so two counts show whether an ask
// in between left a thread behind. If the folder cannot be opened, ec takes the error, the
// iterator starts at its end and the count is 0.
int threadCount()
{
    std::error_code ec;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         it != std::filesystem::directory_iterator(); ++it)
        ++count;
    return count;
}

} // namespace

TEST(FolderAnswers, TheNearestFolderThatAnswersAndDoesNotListTheStoppedOne)
{
    // The path is cleaned before it is split: "/a/b/../c/" becomes "/a/c", so "/a/b" is not in the
    // chain. The root ends the chain and stands in it once; an empty or relative path has no
    // chain.
    EXPECT_EQ(folderAndAncestors("/a/b/../c/"), (QStringList{"/a/c", "/a", "/"}));
    EXPECT_EQ(folderAndAncestors("/"), QStringList{"/"});
    EXPECT_TRUE(folderAndAncestors("").isEmpty());
    EXPECT_TRUE(folderAndAncestors("relative/x").isEmpty());

    // An answer has three states: true for a folder, false for a path that answered but is no
    // folder, and empty for no answer within the bound.
    const std::optional<bool> none, folder = true, gone = false;
    const QStringList chain = folderAndAncestors("/mnt/share/clips");
    const struct {
        const char* what;
        std::vector<std::optional<bool>> answers; // clips, share, mnt, /, home
        const char* folder;
        const char* notAnswering;
    } cases[] = {
        {"all answer", {folder, folder, folder, folder, folder}, "/mnt/share/clips", ""},
        {"gone: its parent", {gone, folder, folder, folder, folder}, "/mnt/share", ""},
        {"the folder stopped: not its parent", {none, folder, folder, folder, folder}, "/mnt", "/mnt/share/clips"},
        {"the share stopped", {none, none, folder, folder, folder}, "/", "/mnt/share/clips"},
        {"nothing answers: home", {none, none, none, folder, folder}, "/home/u", "/mnt/share/clips"},
        {"not even home", {none, none, none, none, none}, "/", "/mnt/share/clips"},
        {"gone everywhere", {gone, gone, gone, gone, folder}, "/home/u", ""},
    };
    // In "the folder stopped", /mnt/share answers true but is passed over, since listing it would
    // touch the stopped clips, so /mnt is taken. With the share stopped too, /mnt drops out for
    // the same reason and "/" is left. notAnswering names the first folder of the chain that gave
    // no answer.
    for (const auto& c : cases) {
        const korvane::app::AnsweringFolder found = answeringFolder(chain, "/home/u", c.answers);
        EXPECT_EQ(found.folder, QString::fromLatin1(c.folder)) << c.what;
        EXPECT_EQ(found.notAnswering, QString::fromLatin1(c.notAnswering)) << c.what;
    }
}

TEST(FolderAnswers, AStoppedShareIsPassedOverWithinTheBoundAndAskedOnlyOnce)
{
    korvane::test::StoppableShare share("korvane_folder_answers");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    std::filesystem::create_directories(share.source() / "clips");
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    QFile file(local.filePath("a.krvc"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString stopped = QString::fromStdString((share.mountPoint() / "clips").string());
    // The answers keep the order of these paths: a file and a missing name both give false, while
    // the empty path gives no answer even when everything works.
    const QStringList paths{stopped, local.path(), file.fileName(), local.filePath("gone"), QString()};

    EXPECT_EQ(askFolders(paths), (std::vector<std::optional<bool>>{true, true, false, false, std::nullopt}))
        << "while the share answers";

    share.stop(10000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(askFolders(paths, 250),
              (std::vector<std::optional<bool>>{std::nullopt, true, false, false, std::nullopt}));
    // Local paths alone would return much sooner, so this shows that the 250 ms bound was waited
    // out, with 10 ms of slack for the clock.
    EXPECT_GE(clock.elapsed(), 240);
    EXPECT_LT(clock.elapsed(), 2000);
    // Asked again: the ask left behind is not repeated nor waited for.
    const int threads = threadCount();
    clock.restart();
    EXPECT_FALSE(askFolders({stopped}, 250).front().has_value());
    // The limit lies below the 250 ms bound, so a second full wait would fail here.
    EXPECT_LT(clock.elapsed(), 200);
    EXPECT_EQ(threadCount(), threads);
    // Many folders of the stopped share cost no more than its mount's threads.
    QStringList many;
    for (int i = 0; i < 200; ++i)
        many << stopped + QStringLiteral("/f%1").arg(i);
    clock.restart();
    for (const QString& folder : many)
        EXPECT_FALSE(askFolders({folder}, 5).front().has_value());
    // Waiting out each bound takes 200 * 5 = 1000 ms, which leaves ample room.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_LE(threadCount(), threads + int(korvane::common::kMaxLookThreadsPerMount));
    EXPECT_FALSE(share.watchdogFired());

    // Once the share answers, so does the folder.
    share.resume();
    std::optional<bool> answered;
    // The loop ends on an answer of either kind, as it tests for presence and not for true. With
    // 100 rounds of at most about 150 ms, it gives up after some 15 seconds.
    for (int i = 0; i < 100 && !answered; ++i) {
        answered = askFolders({stopped}, 100).front();
        if (!answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(answered, std::optional<bool>(true));
}
