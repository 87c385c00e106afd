// The removal at a process's end at once of what it made and has not named:
// only the entries made (a temporary, a claim's marker, a hidden folder with
// its recorded files), never one that took its name, one swapped in under
// the name, or a file someone else put into the folder; and a folder that
// does not answer holds the end no longer than the bound.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "common/PathTarget.h"
#include "platform/posix/ExitRemovals.h"
#include "platform/posix/NameClaim.h"
#include "platform/posix/PendingFile.h"
#include "platform/posix/PendingFileNames.h"
#include "platform/posix/TemporaryPaths.h"
#include "support/StoppableShare.h"
#include "support/TextFile.h"

using namespace korvane::platform;
namespace fs = std::filesystem;

namespace {

int entriesIn(const fs::path& folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++n;
    return n;
}

} // namespace

TEST(ExitRemovals, OnlyWhatTheProcessMadeAndHasNotNamedIsRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root = dir.path().toStdString();
    const korvane::common::HeldFolder held(holdFolder(root.string()));
    ASSERT_TRUE(held.valid());

    PendingFile unfinished;
    ASSERT_TRUE(unfinished.create(held.fd(), "a.mp4"));
    const fs::path unfinishedTemp = root / unfinished.tempPath();
    PendingFile named;
    ASSERT_TRUE(named.create(held.fd(), "b.mp4"));
    ASSERT_TRUE(named.commit(CommitMode::NoReplace));
    // Someone renames a file of theirs over a temporary's name.
    PendingFile swapped;
    ASSERT_TRUE(swapped.create(held.fd(), "c.mp4"));
    korvane::test::writeTextFile(root / "theirs", "theirs");
    fs::rename(root / "theirs", root / swapped.tempPath());
    NameClaim claim;
    ASSERT_TRUE(claim.claimIn(held.fd(), "d.mp4"));

    // Two hidden sequence folders with a frame the run recorded; someone
    // put a file of theirs into the second.
    const auto sequence = [&](const std::string& name, std::string& made, ExitRemoval& note) {
        ASSERT_TRUE(makeTemporaryFolderIn(held.fd(), name, made));
        auto written = std::make_shared<WrittenFiles>();
        const korvane::common::HeldFolder folder(holdFolder((root / made).string()));
        PendingFile frame;
        ASSERT_TRUE(frame.create(folder.fd(), "f_00000000.DNG", written.get()));
        ASSERT_TRUE(frame.commit(CommitMode::NoReplace));
        note = noteFolderForExit(held.fd(), made, fileIdentityOf((root / made).string()), written);
    };
    std::string ownFolder;
    std::string sharedFolder;
    ExitRemoval ownNote;
    ExitRemoval sharedNote;
    sequence("e_dng", ownFolder, ownNote);
    sequence("f_dng", sharedFolder, sharedNote);
    korvane::test::writeTextFile(root / sharedFolder / "notes.txt", "theirs");

    const ExitRemovalReport report = removeForExit(std::chrono::milliseconds(2000));
    EXPECT_EQ(report.removed, 3); // the temporary, the claim's marker, the own folder
    EXPECT_EQ(report.left, 2);    // the swapped file, the folder that holds theirs
    EXPECT_EQ(report.unanswered, 0);
    EXPECT_FALSE(fs::exists(unfinishedTemp));
    EXPECT_FALSE(fs::exists(root / claimMarkerName("d.mp4")));
    EXPECT_FALSE(fs::exists(root / ownFolder));
    EXPECT_TRUE(fs::exists(root / "b.mp4"));
    EXPECT_TRUE(fs::exists(root / swapped.tempPath()));
    EXPECT_TRUE(fs::exists(root / sharedFolder / "notes.txt"));
    EXPECT_FALSE(fs::exists(root / sharedFolder / "f_00000000.DNG"));
    // b.mp4, the swapped file and the folder that holds theirs.
    EXPECT_EQ(entriesIn(root), 3);
}

// A temporary on a share whose server stopped and one on the local disk: the
// local one is removed, and the end waits for the share no longer than the
// bound.
TEST(ExitRemovals, AFolderThatDoesNotAnswerHoldsTheEndNoLongerThanTheBound)
{
    korvane::test::StoppableShare share("korvane_exit_removals");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const korvane::common::HeldFolder local(holdFolder(dir.path().toStdString()));
    const korvane::common::HeldFolder remote(holdFolder(share.mountPoint().string()));
    ASSERT_TRUE(local.valid());
    ASSERT_TRUE(remote.valid());
    PendingFile here;
    PendingFile there;
    ASSERT_TRUE(here.create(local.fd(), "a.mp4"));
    ASSERT_TRUE(there.create(remote.fd(), "a.mp4"));
    const std::string hereTemp = dir.filePath(QString::fromStdString(here.tempPath())).toStdString();

    share.stop(10000);
    const auto start = std::chrono::steady_clock::now();
    const ExitRemovalReport report = removeForExit(std::chrono::milliseconds(150));
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const bool localGone = !fs::exists(hereTemp);
    share.resume();
    EXPECT_FALSE(share.watchdogFired());
    EXPECT_LT(tookMs, 1000);
    EXPECT_EQ(report.removed, 1);
    EXPECT_EQ(report.unanswered, 1);
    EXPECT_TRUE(localGone);
}
