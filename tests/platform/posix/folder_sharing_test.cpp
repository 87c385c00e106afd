#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/FolderSharing.h"
#include "support/FatImageMount.h"
#include "support/PosixEntryFixtures.h"

using namespace korvane::platform;
namespace fs = std::filesystem;
using korvane::test::FixedMount;
using korvane::test::hiddenEntryPaths;

// The judgement of a folder: its owner's and closed to others, or sticky,
// is changed by its owner only; open to others it is shared; on a mount that
// fixes owner or mode bits (forced by bindfs here) it cannot be made private.
TEST(FolderSharing, AFolderIsJudgedByItsOwnerModeAndMount)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* name;
        mode_t mode;
        FolderSharing expected;
    } plain[] = {
        {"own", 0755, FolderSharing::OwnerOnly},
        {"open", 0777, FolderSharing::Shared},
        {"group", 0775, FolderSharing::Shared},
        {"sticky", 01777, FolderSharing::OwnerOnly},
    };
    for (const auto& c : plain) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.filePath(c.name).toStdString();
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        const int held = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        EXPECT_EQ(judgeFolderSharing(held), c.expected);
        EXPECT_TRUE(fs::is_empty(folder)); // the probe went again
        ::close(held);
    }
    for (const char* options : {"--perms=0777", "--force-user=nobody --force-group=nogroup"}) {
        SCOPED_TRACE(options);
        const FixedMount fixed(options);
        if (!fixed.whyNot.empty())
            GTEST_SKIP() << fixed.whyNot;
        ASSERT_EQ(::chmod(fixed.source.c_str(), 0777), 0);
        const int held = ::open(fixed.view.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        // A probe removed while it is still open is kept by FUSE under a
        // hidden name until its release, which arrives after the removal:
        // the source folder, read past the mount, then shows it, after about
        // one probe in five, in runs that show it at all. Judged 200 times,
        // so that it is seen in every run.
        for (int probe = 0; probe < 200; ++probe) {
            EXPECT_EQ(judgeFolderSharing(held), FolderSharing::ModeFixed);
            ASSERT_EQ(hiddenEntryPaths(fixed.source), std::vector<std::string>{}) << "probe " << probe;
        }
        ::close(held);
    }
}

// Whether a mount shows every entry as one owner whoever made it while it
// keeps the mode bits: a bindfs view with a forced owner, this user's or
// another's, does; a local folder, a plain bindfs view (owners kept), one
// that fixes the mode bits and a FAT card (no owners, no modes) do not.
TEST(FolderSharing, AMountThatShowsOneOwnerAndKeepsModesIsToldByItsProbe)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int local = ::open(dir.path().toLocal8Bit().constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(local, 0);
    EXPECT_FALSE(mountShowsOneOwnerKeepingModes(local));
    ::close(local);
    const struct {
        const char* options;
        bool expected;
    } views[] = {
        {"", false},
        {"--force-user=root", true},
        {"--force-user=nobody --force-group=nogroup", true},
        {"--perms=0777", false},
        {"--force-user=root --perms=0777", false},
    };
    for (const auto& c : views) {
        SCOPED_TRACE(c.options);
        const FixedMount view(c.options);
        if (!view.whyNot.empty())
            GTEST_SKIP() << view.whyNot;
        ASSERT_EQ(::chmod(view.source.c_str(), 0777), 0);
        const int held = ::open(view.view.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        EXPECT_EQ(mountShowsOneOwnerKeepingModes(held), c.expected);
        EXPECT_TRUE(fs::is_empty(view.view)); // the probe went again
        ::close(held);
    }
    using korvane::test::FatDriver;
    using korvane::test::FatImageMount;
    if (const std::string why = FatImageMount::whyNot(FatDriver::Fat32Fuse); !why.empty())
        GTEST_SKIP() << why;
    const FatImageMount fat(FatDriver::Fat32Fuse, dir.filePath("fat.img").toStdString(),
                            dir.filePath("fat").toStdString());
    if (!fat.mounted())
        GTEST_SKIP() << fat.error();
    const int card = ::open(fat.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(card, 0);
    EXPECT_FALSE(mountShowsOneOwnerKeepingModes(card));
    ::close(card);
}
