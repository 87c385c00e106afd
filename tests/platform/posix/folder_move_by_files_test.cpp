// The new name of a folder given by moving its files into a new folder (for
// file systems that cannot rename folders): only the run's files move, the
// manifest last; a name taken or a folder not the run's moves nothing; a
// move that fails part-way puts back what moved and leaves no new folder.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/PathTarget.h"
#include "platform/posix/FolderMoveByFiles.h"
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
    enum class Setup { None, OthersFile, NameTaken, NotTheRunsFolder, SecondFrameStuck };
    const struct {
        const char* name;
        Setup setup;
        int rc;       // 0, or the errno
        bool newName; // the sequence stands under the new name
        std::vector<std::string> moved;
    } cases[] = {
        {"all the run's", Setup::None, 0, true, {"s_00000001.DNG", "s_00000002.DNG", "manifest.txt"}},
        {"another's file stays with the old folder", Setup::OthersFile, 0, true,
         {"s_00000001.DNG", "s_00000002.DNG", "manifest.txt"}},
        {"name taken", Setup::NameTaken, EEXIST, false, {}},
        {"not the run's folder", Setup::NotTheRunsFolder, ESTALE, false, {}},
        {"a move fails part-way", Setup::SecondFrameStuck, EPERM, false, {}},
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
        const int rc = moveFolderByFiles(held.fd(), ".s.tmp", own, "s", written, "manifest.txt", report);
        const int err = errno;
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
