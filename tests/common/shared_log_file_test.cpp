// A log file that several processes share: two writers on one path (as a
// window and a headless run), one rotating while the other keeps writing.

#include "common/SharedLogFile.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

using korvane::common::SharedLogFile;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string line(const std::string& tag, size_t bytes)
{
    std::string text = tag + " ";
    text.resize(bytes - 1, 'x');
    return text + "\n";
}

class SharedLog : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
    fs::path file(const std::string& name) const { return fs::path(tmp_.path().toStdString()) / name; }

    QTemporaryDir tmp_;
};

} // namespace

TEST(SharedLogFileNames, RotatedNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/logs/korvane.log", "/logs/korvane.3.log"},
        {"/logs/korvane", "/logs/korvane.3"},
        {"/logs.d/korvane", "/logs.d/korvane.3"},
        {"/logs/.korvane", "/logs/.korvane.3"},
        {"korvane.log", "korvane.3.log"},
    };
    for (const auto& [path, rotated] : cases)
        EXPECT_EQ(SharedLogFile::rotatedName(path, 3), rotated) << path;
    EXPECT_EQ(SharedLogFile::rotatedName("/logs/korvane.log", 0), "/logs/korvane.log");
}

// The window's lines after a headless run rotated the file reach the file
// the path names, not the rotated one.
TEST_F(SharedLog, LinesAfterAnotherWriterRotatedReachTheCurrentFile)
{
    const std::string path = file("korvane.log").string();
    SharedLogFile window(path, 1000, 5);
    SharedLogFile headless(path, 1000, 5);
    ASSERT_TRUE(window.append(line("window-1", 600)));
    // The file's real size counts, not what this writer wrote itself.
    ASSERT_TRUE(headless.append(line("headless-1", 600)));
    EXPECT_EQ(readAll(file("korvane.1.log")), line("window-1", 600));
    ASSERT_TRUE(window.append(line("window-2", 100)));
    EXPECT_EQ(readAll(path), line("headless-1", 600) + line("window-2", 100));

    // A file moved away by someone else (a log rotation tool) is followed
    // by a new one under the path.
    fs::rename(path, file("moved.log"));
    ASSERT_TRUE(headless.append(line("headless-2", 50)));
    ASSERT_TRUE(window.append(line("window-3", 50)));
    EXPECT_EQ(readAll(path), line("headless-2", 50) + line("window-3", 50));
    EXPECT_EQ(readAll(file("moved.log")), line("headless-1", 600) + line("window-2", 100));
}

// Two writers taking turns at random: every line is kept exactly once, no
// file grows past the limit, and the oldest files beyond those kept go.
TEST_F(SharedLog, TwoWritersRotatingInTurnKeepEveryLine)
{
    constexpr uint64_t kLimit = 2000;
    for (const size_t kept : {size_t(400), size_t(2)}) {
        SCOPED_TRACE(kept);
        const fs::path dir = file("kept-" + std::to_string(kept));
        fs::create_directories(dir);
        const std::string path = (dir / "korvane.log").string();
        SharedLogFile a(path, kLimit, kept);
        SharedLogFile b(path, kLimit, kept);
        std::mt19937 random(7);
        std::map<std::string, int> written;
        for (int i = 0; i < 400; ++i) {
            const bool first = random() % 2 == 0;
            const std::string text = line((first ? "a-" : "b-") + std::to_string(i), 20 + random() % 300);
            ASSERT_TRUE((first ? a : b).append(text));
            written[text] = 0;
        }
        std::map<std::string, int> found;
        size_t files = 0;
        for (size_t index = 0; index <= kept + 1; ++index) {
            const fs::path p = SharedLogFile::rotatedName(path, index);
            if (!fs::exists(p))
                continue;
            ++files;
            EXPECT_LE(fs::file_size(p), kLimit) << p;
            const std::string text = readAll(p);
            for (size_t start = 0; start < text.size();) {
                const size_t end = text.find('\n', start);
                ASSERT_NE(end, std::string::npos);
                ++found[text.substr(start, end + 1 - start)];
                start = end + 1;
            }
        }
        EXPECT_FALSE(fs::exists(SharedLogFile::rotatedName(path, kept + 1)));
        for (const auto& [text, count] : found)
            EXPECT_EQ(count, 1) << text;
        if (kept == 2) {
            EXPECT_EQ(files, 3u);
        } else {
            EXPECT_GT(files, 20u);
            EXPECT_EQ(found.size(), written.size());
        }
    }
}
