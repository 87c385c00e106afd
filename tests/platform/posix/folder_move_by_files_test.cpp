// The new name of a folder given by moving its files into a new folder (for
// file systems that cannot rename folders): only the run's files move, the
// manifest last; a name taken or a folder not the run's moves nothing; a
// move that fails part-way puts back what moved and leaves no new folder,
// and no record of the move stays. A move that a run left in the middle is
// finished by its record: completed, undone when files of it are gone, or
// left alone when the new folder is not provably the run's. A move that
// fails with every file back says so while it still counts as work in
// progress.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>
#include <iterator>
#include <string>
#include <vector>

#include "common/PathTarget.h"
#include "common/ProgressingWork.h"
#include "platform/posix/FolderMoveByFiles.h"
#include "platform/posix/FolderMoveRecord.h"
#include "platform/posix/OwnEntries.h"
#include "support/FolderNames.h"
#include "support/ImmutableFlag.h"

using namespace korvane::platform;
using korvane::test::namesIn;
using korvane::test::setImmutable;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kRunFiles = {"manifest.txt", "s_00000001.DNG", "s_00000002.DNG"};

} // namespace

TEST(FolderMoveByFiles, OnlyTheRunsFilesMoveTheManifestLastAndAFailureMovesNothing)
{
    enum class Setup { None, OthersFile, NameTaken, NotTheRunsFolder, SecondFrameStuck, Stopped };
    const struct {
        const char* name;
        Setup setup;
        int rc;       // 0, or the errno
        bool newName; // the sequence stands under the new name
        std::vector<std::string> moved;
        bool undone; // said undone, every file back
    } cases[] = {
        {"all the run's", Setup::None, 0, true, {"s_00000001.DNG", "s_00000002.DNG", "manifest.txt"}, false},
        {"another's file stays with the old folder", Setup::OthersFile, 0, true,
         {"s_00000001.DNG", "s_00000002.DNG", "manifest.txt"}, false},
        {"name taken", Setup::NameTaken, EEXIST, false, {}, true},
        {"not the run's folder", Setup::NotTheRunsFolder, ESTALE, false, {}, false},
        {"a move fails part-way", Setup::SecondFrameStuck, EPERM, false, {}, true},
        {"stopped before half moved", Setup::Stopped, ECANCELED, false, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const fs::path root = dir.path().toStdString();
        const fs::path from = root / ".s.tmp";
        const fs::path to = root / "s";
        fs::create_directory(from);
        WrittenFiles written;
        for (const std::string& name : kRunFiles) {
            std::ofstream(from / name) << name;
            written.add(fileIdentityOf(from / name));
        }
        FileIdentity own = fileIdentityOf(from);
        if (c.setup == Setup::OthersFile)
            std::ofstream(from / "other.txt") << "other";
        if (c.setup == Setup::NameTaken)
            fs::create_directory(to);
        if (c.setup == Setup::NotTheRunsFolder)
            own = fileIdentityOf(root);
        if (c.setup == Setup::SecondFrameStuck && !setImmutable(from / "s_00000002.DNG", true))
            GTEST_SKIP() << "no immutable files here (needs root and a file system that keeps the flag)";

        const korvane::common::HeldFolder held(holdFolder(root));
        FolderMoveReport report;
        const std::atomic<bool> stop{c.setup == Setup::Stopped};
        // What the old folder held, and whether the move still counted as
        // work in progress, when it was said undone.
        int undoneCalls = 0;
        std::vector<std::string> whenUndone;
        bool stillInProgress = false;
        const int rc = moveFolderByFiles(held.fd(), ".s.tmp", own, "s", written, "manifest.txt", report, &stop, [&] {
            ++undoneCalls;
            whenUndone = namesIn(from);
            stillInProgress = !korvane::common::progressingWorkLeft().empty();
            errno = 0;
        });
        const int err = errno;
        EXPECT_EQ(undoneCalls, c.undone ? 1 : 0);
        if (c.undone) {
            EXPECT_EQ(whenUndone, kRunFiles);
            EXPECT_TRUE(stillInProgress);
        }
        if (c.setup == Setup::SecondFrameStuck)
            setImmutable(from / "s_00000002.DNG", false);
        EXPECT_EQ(rc == 0 ? 0 : err, c.rc);
        EXPECT_EQ(report.moved, c.moved);
        if (c.newName) {
            EXPECT_EQ(namesIn(to), kRunFiles);
            for (const std::string& name : kRunFiles) {
                std::ifstream in(to / name);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), name);
            }
            // The old folder goes unless it holds what the run did not write.
            EXPECT_EQ(fs::exists(from), c.setup == Setup::OthersFile);
            EXPECT_EQ(report.oldFolderKept, c.setup == Setup::OthersFile);
        } else {
            // All of the sequence where it was; a folder taken stays as it was.
            EXPECT_EQ(namesIn(from), kRunFiles);
            EXPECT_EQ(fs::exists(to), c.setup == Setup::NameTaken);
            if (c.setup == Setup::NameTaken)
                EXPECT_TRUE(fs::is_empty(to));
        }
        if (c.setup == Setup::SecondFrameStuck)
            EXPECT_EQ(report.failed, "s_00000002.DNG");
    }
}

TEST(FolderMoveByFiles, AMoveARunLeftIsCompletedUndoneOrLeftByItsRecord)
{
    // The sequence's files, the manifest last, as a run records them; each
    // case leaves `moved` in the new folder and the rest in the old one.
    const std::vector<std::string> files = {"s_00000001.DNG", "s_00000002.DNG", "manifest.txt"};
    const std::vector<std::string>& all = kRunFiles; // the same, as a folder lists them
    enum class Setup {
        None,
        NewFolderMissing,
        FileGone,
        OthersFile,
        OtherSize,
        RecordLocked,
        BadRecord,
        NoRecord,
        OtherFolder,  // another folder took the new name: a sequence of the same frames, or empty
        NoFolderNamed, // a record written before the folder was made, or by an older run
        OthersRecord, // the record is another user's
    };
    const struct {
        const char* name;
        std::vector<std::string> moved;
        Setup setup;
        EndedMove outcome;
        std::vector<std::string> newFolder; // what it holds after; {"-"}: gone
        std::vector<std::string> oldFolder;
    } cases[] = {
        {"half moved: completed", {"s_00000001.DNG"}, Setup::None, EndedMove::Completed, all, {}},
        {"new folder made, nothing moved: completed", {}, Setup::None, EndedMove::Completed, all, {}},
        {"all moved, the record left: completed", files, Setup::None, EndedMove::Completed, all, {}},
        {"new folder never made: the record goes, the files stay", {}, Setup::NewFolderMissing, EndedMove::NotBegun,
         {"-"}, all},
        {"a file gone: moved back, new folder removed", {"s_00000001.DNG"}, Setup::FileGone, EndedMove::Undone, {"-"},
         {"manifest.txt", "s_00000001.DNG"}},
        {"another's file in the new folder: all stays", {"s_00000001.DNG"}, Setup::OthersFile, EndedMove::LeftAlone,
         {"other.txt", "s_00000001.DNG"}, {"folder-move.korvane", "manifest.txt", "s_00000002.DNG"}},
        {"a moved file not as recorded: all stays", {"s_00000001.DNG"}, Setup::OtherSize, EndedMove::LeftAlone,
         {"s_00000001.DNG"}, {"folder-move.korvane", "manifest.txt", "s_00000002.DNG"}},
        {"another process at it: all stays", {"s_00000001.DNG"}, Setup::RecordLocked, EndedMove::Busy,
         {"s_00000001.DNG"}, {"folder-move.korvane", "manifest.txt", "s_00000002.DNG"}},
        {"a record that leads elsewhere: all stays", {"s_00000001.DNG"}, Setup::BadRecord, EndedMove::LeftAlone,
         {"s_00000001.DNG"}, {"folder-move.korvane", "manifest.txt", "s_00000002.DNG"}},
        {"no record: nothing done", {"s_00000001.DNG"}, Setup::NoRecord, EndedMove::NoRecord, {"s_00000001.DNG"},
         {"manifest.txt", "s_00000002.DNG"}},
        {"another sequence under the new name: all stays", {"s_00000001.DNG"}, Setup::OtherFolder,
         EndedMove::LeftAlone, {"s_00000001.DNG"}, {"folder-move.korvane", "manifest.txt", "s_00000002.DNG"}},
        {"another empty folder under the new name: all stays", {}, Setup::OtherFolder, EndedMove::LeftAlone, {},
         {"folder-move.korvane", "manifest.txt", "s_00000001.DNG", "s_00000002.DNG"}},
        {"no folder named, files moved: all stays", {"s_00000001.DNG"}, Setup::NoFolderNamed, EndedMove::LeftAlone,
         {"s_00000001.DNG"}, {"folder-move.korvane", "manifest.txt", "s_00000002.DNG"}},
        {"no folder named, an empty one: completed", {}, Setup::NoFolderNamed, EndedMove::Completed, all, {}},
        {"another user's record: all stays", {"s_00000001.DNG"}, Setup::OthersRecord, EndedMove::LeftAlone,
         {"s_00000001.DNG"}, {"folder-move.korvane", "manifest.txt", "s_00000002.DNG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const fs::path root = dir.path().toStdString();
        const fs::path from = root / ".s.tmp";
        const fs::path to = root / "s";
        fs::create_directory(from);
        FolderMoveRecord record;
        record.to = c.setup == Setup::BadRecord ? "../s" : "s";
        for (const std::string& name : files) {
            std::ofstream(from / name) << name;
            record.files.push_back({name, static_cast<off_t>(name.size())});
        }
        if (c.setup == Setup::OthersRecord && ::geteuid() != 0)
            GTEST_SKIP() << "needs root to give the record to another user";
        const korvane::common::HeldFolder held(holdFolder(from.string()));
        if (c.setup != Setup::NewFolderMissing)
            fs::create_directory(to);
        if (c.setup != Setup::NoFolderNamed)
            record.made = fileIdentityOf(to);
        FileIdentity written;
        if (c.setup != Setup::NoRecord)
            ASSERT_TRUE(writeFolderMoveRecord(held.fd(), record, written)) << std::strerror(errno);
        if (c.setup == Setup::OthersRecord)
            ASSERT_EQ(::chown((from / "folder-move.korvane").c_str(), 65534, 65534), 0);
        if (c.setup == Setup::OtherFolder) {
            fs::rename(to, root / "s.made");
            fs::create_directory(to);
        }
        for (const std::string& name : c.moved)
            fs::rename(from / name, to / name);
        if (c.setup == Setup::FileGone)
            fs::remove(from / "s_00000002.DNG");
        if (c.setup == Setup::OthersFile)
            std::ofstream(to / "other.txt") << "other";
        if (c.setup == Setup::OtherSize)
            std::ofstream(to / "s_00000001.DNG") << "another frame";
        const int other = ::open((from / "folder-move.korvane").c_str(), O_RDONLY | O_CLOEXEC);
        if (c.setup == Setup::RecordLocked)
            ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

        const korvane::common::HeldFolder rootHeld(holdFolder(root.string()));
        const korvane::common::HeldFolder fromHeld(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const EndedMoveReport report = finishEndedFolderMove(rootHeld.fd(), fromHeld.fd());
        if (other >= 0)
            ::close(other);
        EXPECT_EQ(report.outcome, c.outcome) << report.reason;
        if (c.newFolder == std::vector<std::string>{"-"})
            EXPECT_FALSE(fs::exists(to));
        else
            EXPECT_EQ(namesIn(to), c.newFolder);
        EXPECT_EQ(namesIn(from), c.oldFolder);
        for (const fs::path& folder : {from, to})
            if (fs::exists(folder / "s_00000002.DNG")) {
                std::ifstream in(folder / "s_00000002.DNG");
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "s_00000002.DNG");
            }
    }
}
