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

#include "platform/posix/NoReplaceRename.h"
#include "platform/posix/PendingFile.h"
#include "support/FatImageMount.h"
#include "support/PosixEntryFixtures.h"

using namespace korvane::platform;
namespace fs = std::filesystem;
using korvane::test::fileContent;
using korvane::test::hiddenEntryPaths;

// Where the file system has no exclusive rename, a finished folder takes
// its name only while nothing stands there: a file, a folder or a link under
// the name stays as it is, and so does the folder that was to be renamed.
TEST(NoReplaceRename, AFolderTakesAFreeNameOnlyWithoutAnExclusiveRename)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    enum class Standing { Nothing, File, EmptyFolder, Link };
    for (const Standing standing : {Standing::Nothing, Standing::File, Standing::EmptyFolder, Standing::Link}) {
        SCOPED_TRACE(static_cast<int>(standing));
        const std::string from = root + "/.staging";
        const std::string to = root + "/seq";
        fs::remove_all(from);
        fs::remove_all(to);
        fs::create_directory(from);
        std::ofstream(from + "/A_00000000.DNG") << "frame";
        if (standing == Standing::File)
            std::ofstream(to) << "theirs";
        if (standing == Standing::EmptyFolder)
            fs::create_directory(to);
        if (standing == Standing::Link)
            fs::create_directory_symlink(root, to);

        const int rc = detail::renameFolderNoReplace(from, to);
        if (standing == Standing::Nothing) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(fileContent(to + "/A_00000000.DNG"), "frame");
            EXPECT_FALSE(fs::exists(from));
            continue;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(fileContent(from + "/A_00000000.DNG"), "frame");
        if (standing == Standing::File) {
            EXPECT_EQ(fileContent(to), "theirs");
        } else if (standing == Standing::EmptyFolder) {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(to)) && fs::is_empty(to));
        } else {
            EXPECT_TRUE(fs::is_symlink(to));
        }
    }
}

// Without hard links and without an exclusive rename (FAT), a file takes a
// name only while it is free: a taken name fails with EEXIST and both files
// stay; a folder, which fusefat cannot rename over an empty one (and whose
// content it loses in a rename), is not renamed. A commit there names the
// run's file.
TEST(NoReplaceRename, WithoutHardLinksANameIsTakenOnlyWhileFree)
{
    using korvane::test::FatDriver;
    using korvane::test::FatImageMount;
    if (const std::string why = FatImageMount::whyNot(FatDriver::Fat32Fuse); !why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const FatImageMount fat(FatDriver::Fat32Fuse, dir.filePath("fat.img").toStdString(),
                            dir.filePath("m").toStdString());
    if (!fat.mounted())
        GTEST_SKIP() << fat.error();
    const std::string m = fat.path();
    std::ofstream(m + "/taken") << "kept";
    ASSERT_EQ(::mkdir((m + "/taken-folder").c_str(), 0755), 0);
    const struct {
        const char* to;
        bool folder;
        int expectedErr; // 0: renamed
    } cases[] = {
        {"free", false, 0},
        {"taken", false, EEXIST},
        {"free-folder", true, EPERM},
        {"taken-folder", true, EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        const std::string from = m + "/from";
        if (c.folder) {
            ASSERT_EQ(::mkdir(from.c_str(), 0755), 0);
            std::ofstream(from + "/inside") << "ours";
        } else {
            std::ofstream(from) << "ours";
        }
        const int rc = renameNoReplace(from, m + "/" + c.to);
        const int err = errno;
        if (c.expectedErr == 0) {
            EXPECT_EQ(rc, 0) << std::strerror(err);
            EXPECT_EQ(fileContent(m + "/" + c.to + (c.folder ? "/inside" : "")), "ours");
            EXPECT_FALSE(fs::exists(from));
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(err, c.expectedErr);
            EXPECT_EQ(fileContent(from + (c.folder ? "/inside" : "")), "ours");
            if (!c.folder)
                EXPECT_EQ(fileContent(m + "/" + c.to), "kept");
            else
                EXPECT_FALSE(fs::exists(m + "/" + c.to + "/inside"));
            fs::remove_all(from);
        }
    }
    const int held = ::open(m.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    PendingFile pending;
    ASSERT_TRUE(pending.create(held, "out.mp4"));
    ASSERT_EQ(::write(pending.fd(), "ours", 4), 4);
    EXPECT_TRUE(pending.commit(CommitMode::NoReplace)) << std::strerror(errno);
    EXPECT_EQ(fileContent(m + "/out.mp4"), "ours");
    EXPECT_EQ(hiddenEntryPaths(m), std::vector<std::string>{});
    ::close(held);
}
