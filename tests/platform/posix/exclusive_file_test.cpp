/*
 * Checks that exclusive creation gives a file only its owner can use, and that a name already
 * taken, even by a link to nothing, yields -1 with EEXIST.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <QTemporaryDir>
#include <sys/stat.h>

#include "platform/posix/ExclusiveFile.h"

namespace fs = std::filesystem;

TEST(ExclusiveFile, CreatesPrivateFilesAndRefusesEveryExistingName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root = dir.path().toStdString();

    // With a mask of 0 nothing is filtered out, so the 0600 found below is the mode creation
    // itself asked for. The old mask is restored before any assertion can leave the test.
    const mode_t old = umask(0);
    const int fd = korvane::platform::createExclusiveFile((root / "new").string());
    umask(old);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(korvane::platform::closeFile(fd), 0);
    struct stat st {};
    ASSERT_EQ(::stat((root / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // An existing file is neither opened nor truncated.
    { std::ofstream(root / "existing") << "data"; }
    errno = 0;
    EXPECT_EQ(korvane::platform::createExclusiveFile((root / "existing").string()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(fs::file_size(root / "existing"), 4u);

    // A dangling link is not followed: its target is not created.
    fs::create_symlink(root / "target", root / "link");
    errno = 0;
    EXPECT_EQ(korvane::platform::createExclusiveFile((root / "link").string()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(fs::exists(root / "target"));
}
