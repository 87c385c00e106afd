#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "platform/posix/AtomicFile.h"

using namespace korvane::platform;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(AtomicFile, ReplacesContentAndKeepsTheMode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("data.json").toStdString();
    std::string error;
    ASSERT_EQ(replaceFileAtomically(path, "first", Durability::Flushed, error), AtomicWriteResult::Ok) << error;
    EXPECT_EQ(slurp(path), "first");
    EXPECT_EQ(modeOf(path), 0644u);

    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(replaceFileAtomically(path, std::string(100000, 'x'), Durability::Flushed, error), AtomicWriteResult::Ok);
    EXPECT_EQ(slurp(path), std::string(100000, 'x'));
    EXPECT_EQ(modeOf(path), 0600u);

    ASSERT_EQ(replaceFileAtomically(path, "", Durability::Flushed, error), AtomicWriteResult::Ok);
    EXPECT_EQ(slurp(path), "");

    EXPECT_EQ(replaceFileAtomically(dir.filePath("no/such/folder.json").toStdString(), "x", Durability::Flushed, error),
              AtomicWriteResult::OpenFailed);
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}
