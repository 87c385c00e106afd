#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/FolderSharing.h"
#include "platform/posix/OwnEntryRename.h"
#include "platform/posix/PendingFile.h"
#include "support/OtherUser.h"
#include "support/PosixEntryFixtures.h"

using namespace korvane::platform;
namespace fs = std::filesystem;
using korvane::test::FixedMount;
using korvane::test::fileContent;
using korvane::test::hiddenEntryPaths;

// In a folder another user can write to (a team's shared folder), that user
// swaps the run's temporary with a file of its own as fast as it can while
// the run commits: every commit names the run's own file, over an existing
// one or not, and the other user's file keeps its content and a name.
TEST(OwnEntryRename, OnlyTheRunsFileTakesTheNameWhileAnotherUserSwapsItsTemporary)
{
    if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string shared = dir.filePath("shared").toStdString();
    ASSERT_TRUE(korvane::test::makeSharedFolder(dir.path().toStdString(), shared));
    const int held = ::open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string theirs = shared + "/theirs";
    long exchanges = 0;
    for (const CommitMode mode : {CommitMode::NoReplace, CommitMode::Replace}) {
        for (int run = 0; run < 12; ++run) {
            const std::string name = std::string(mode == CommitMode::Replace ? "replace" : "new") + std::to_string(run);
            SCOPED_TRACE(name);
            if (mode == CommitMode::Replace)
                std::ofstream(shared + "/" + name) << "old";
            const korvane::test::OtherUsersFile other(theirs, "theirs");
            ASSERT_TRUE(other.made());
            PendingFile pending;
            ASSERT_TRUE(pending.create(held, name));
            const std::string ours = "ours " + name;
            ASSERT_EQ(::write(pending.fd(), ours.data(), ours.size()), static_cast<ssize_t>(ours.size()));
            korvane::test::TemporarySwap swap(shared, pending.tempPath(), theirs);
            ASSERT_TRUE(swap.running());
            for (int wait = 0; wait < 2000 && swap.count() == 0; ++wait)
                ::usleep(1000);
            const bool committed = pending.commit(mode);
            const int err = errno;
            exchanges += swap.stop();
            EXPECT_TRUE(committed) << std::strerror(err);
            EXPECT_EQ(fileContent(shared + "/" + name), ours);
            struct stat st {};
            EXPECT_TRUE(::lstat((shared + "/" + name).c_str(), &st) == 0 && st.st_uid == ::geteuid());
            EXPECT_TRUE(other.untouched());
            for (const auto& entry : fs::directory_iterator(shared))
                fs::remove_all(entry.path());
        }
    }
    ::close(held);
    EXPECT_GT(exchanges, 0);
}

namespace {

FolderSharing alwaysShared(int)
{
    return FolderSharing::Shared;
}

} // namespace

// On a mount that fixes owner or mode bits every commit names the run's file
// and leaves nothing hidden: by the real judgement (a checked rename), and
// also when a shared folder is assumed, whose private folder cannot be made
// private there and goes again.
TEST(OwnEntryRename, ACommitOnAMountThatFixesOwnerOrModeNamesTheFileAndLeavesNothing)
{
    const struct {
        const char* options;
        FolderSharingPolicy judge;
        bool commits; // false: the private folder is not the run's to use
    } cases[] = {
        {"--perms=0777", &judgeFolderSharing, true},
        {"--force-user=nobody --force-group=nogroup --perms=0777", &judgeFolderSharing, true},
        {"--perms=0777", &alwaysShared, true},
        {"--force-user=nobody --force-group=nogroup --perms=0777", &alwaysShared, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + (c.judge == &alwaysShared ? " assumed shared" : ""));
        const FixedMount fixed(c.options);
        if (!fixed.whyNot.empty())
            GTEST_SKIP() << fixed.whyNot;
        const int held = ::open(fixed.view.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        std::ofstream(fixed.source + "/old") << "old";
        for (const CommitMode mode : {CommitMode::NoReplace, CommitMode::Replace}) {
            const std::string name = mode == CommitMode::Replace ? "old" : "new";
            PendingFile pending;
            ASSERT_TRUE(pending.create(held, name));
            ASSERT_EQ(::write(pending.fd(), "ours", 4), 4);
            const int file = ::fcntl(pending.fd(), F_DUPFD_CLOEXEC, 0);
            const int rc = renameOwnEntryAt(held, pending.tempPath(), pending.createdFile(), name, mode, file,
                                            &::renameat, c.judge);
            const int err = errno;
            EXPECT_EQ(rc, c.commits ? 0 : -1) << std::strerror(err);
            EXPECT_EQ(fileContent(fixed.source + "/" + name), c.commits ? "ours" : mode == CommitMode::Replace ? "old" : "");
            if (c.commits) {
                EXPECT_TRUE(isSameFile(fixed.view + "/" + name, pending.createdFile()));
            }
            pending.discard();
        }
        EXPECT_EQ(hiddenEntryPaths(fixed.source), std::vector<std::string>{});
        ::close(held);
    }
}

namespace {

FolderSharing alwaysModeFixed(int)
{
    return FolderSharing::ModeFixed;
}

// A rename that another user's file gets ahead of: it takes the temporary
// name (the run's file moved aside to "aside") right before the rename.
int renameAfterASwap(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (::renameat(fromFolder, from, fromFolder, "aside") != 0 || ::renameat(fromFolder, "theirs", fromFolder, from) != 0)
        return -1;
    return ::renameat(fromFolder, from, toFolder, to);
}

} // namespace

// Where no folder can be made private the commit renames the run's file as
// it is and checks the name after: another's file that took the temporary
// name between the check and the rename goes back there, and the commit
// fails rather than name it.
TEST(OwnEntryRename, WhereNoFolderCanBeMadePrivateAFileSwappedInBeforeTheRenameIsNotNamed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const int held = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    PendingFile pending;
    ASSERT_TRUE(pending.create(held, "out"));
    ASSERT_EQ(::write(pending.fd(), "ours", 4), 4);
    std::ofstream(folder + "/theirs") << "theirs";
    const int rc = renameOwnEntryAt(held, pending.tempPath(), pending.createdFile(), "out", CommitMode::Replace, -1,
                                    &renameAfterASwap, &alwaysModeFixed);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, ESTALE);
    EXPECT_FALSE(fs::exists(folder + "/out"));
    EXPECT_EQ(fileContent(folder + "/" + pending.tempPath()), "theirs");
    EXPECT_EQ(fileContent(folder + "/aside"), "ours");
    // Unswapped, the same commit names the run's file.
    PendingFile next;
    ASSERT_TRUE(next.create(held, "out"));
    ASSERT_EQ(::write(next.fd(), "ours", 4), 4);
    EXPECT_EQ(renameOwnEntryAt(held, next.tempPath(), next.createdFile(), "out", CommitMode::NoReplace, -1, &::renameat,
                               &alwaysModeFixed),
              0);
    EXPECT_EQ(fileContent(folder + "/out"), "ours");
    ::close(held);
}
