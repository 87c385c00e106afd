#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/PendingFile.h"

using namespace korvane::platform;
namespace fs = std::filesystem;

namespace {

std::string readPending(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The id of a process that has ended.
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

} // namespace

TEST(PendingFile, TheFileTakesItsNameOnlyAtTheCommit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string target = dir.filePath("clip.krvc").toStdString();
    for (const CommitMode mode : {CommitMode::Replace, CommitMode::NoReplace}) {
        fs::remove(target);
        PendingFile pending(target);
        EXPECT_EQ(fs::path(pending.tempPath()).parent_path(), fs::path(target).parent_path());
        EXPECT_EQ(fs::path(pending.tempPath()).filename().string().rfind(".clip.krvc.", 0), 0u);
        std::ofstream(pending.tempPath()) << "whole";
        EXPECT_FALSE(fs::exists(target));
        ASSERT_TRUE(pending.commit(mode));
        EXPECT_EQ(readPending(target), "whole");
        EXPECT_FALSE(fs::exists(pending.tempPath()));
    }
    // Two pending files of one name write apart.
    PendingFile a(target);
    PendingFile b(target);
    EXPECT_NE(a.tempPath(), b.tempPath());
}

TEST(PendingFile, AnExistingNameIsReplacedOrRefusedByMode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string target = dir.filePath("frame.DNG").toStdString();
    const std::string link = dir.filePath("link.DNG").toStdString();
    fs::create_symlink(dir.filePath("missing").toStdString(), link);
    std::ofstream(target) << "old";
    {
        PendingFile pending(target);
        std::ofstream(pending.tempPath()) << "new";
        EXPECT_FALSE(pending.commit(CommitMode::NoReplace));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(readPending(target), "old");
        EXPECT_FALSE(pending.committed());
    }
    {
        PendingFile pending(link);
        std::ofstream(pending.tempPath()) << "new";
        EXPECT_FALSE(pending.commit(CommitMode::NoReplace)); // a dangling link counts too
        EXPECT_TRUE(fs::is_symlink(link));
    }
    {
        PendingFile pending(target);
        std::ofstream(pending.tempPath()) << "new";
        ASSERT_TRUE(pending.commit(CommitMode::Replace));
        EXPECT_EQ(readPending(target), "new");
    }
    // Nothing but the two names stays: refused temporaries were removed.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path().toStdString()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame.DNG", "link.DNG"}));
}

TEST(PendingFile, AnUncommittedFileIsRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string target = dir.filePath("out.mp4").toStdString();
    std::string temp;
    {
        PendingFile pending(target);
        temp = pending.tempPath();
        std::ofstream(temp) << "cut";
    }
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(target));
    PendingFile neverWritten(target);
    neverWritten.discard(); // nothing to remove is no error
}

// One object writes file after file: each reset leaves the committed file
// alone, removes a temporary that was not committed, and names a fresh one.
TEST(PendingFile, AResetStartsTheNextFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    PendingFile pending;
    EXPECT_FALSE(pending.commit(CommitMode::NoReplace)); // no file named yet
    pending.reset(root + "/A_00000000.DNG");
    std::ofstream(pending.tempPath()) << "first";
    ASSERT_TRUE(pending.commit(CommitMode::NoReplace));
    const std::string firstTemp = pending.tempPath();

    pending.reset(root + "/A_00000001.DNG");
    EXPECT_FALSE(pending.committed());
    EXPECT_NE(pending.tempPath(), firstTemp);
    EXPECT_EQ(pending.finalPath(), root + "/A_00000001.DNG");
    EXPECT_EQ(fs::path(pending.tempPath()).filename().string().rfind(".A_00000001.DNG.", 0), 0u);
    const std::string cut = pending.tempPath();
    std::ofstream(cut) << "cut";

    pending.reset(root + "/A_00000002.DNG");
    EXPECT_FALSE(fs::exists(cut));
    std::ofstream(pending.tempPath()) << "third";
    ASSERT_TRUE(pending.commit(CommitMode::NoReplace));

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A_00000000.DNG", "A_00000002.DNG"}));
    EXPECT_EQ(readPending(root + "/A_00000000.DNG"), "first");
    EXPECT_EQ(readPending(root + "/A_00000002.DNG"), "third");
}

TEST(PendingFile, OnlyTemporariesOfEndedProcessesAreStale)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    const std::string ended = std::to_string(endedProcess());
    const std::string self = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());
    struct Entry {
        std::string name;
        bool stale;
    };
    const std::vector<Entry> files = {
        {".clip.krvc." + ended + ".0.tmp", true},
        {".A001_00000003.DNG." + ended + ".17.tmp", true},
        {".manifest.txt." + ended + ".2.tmp", true},
        {".out.mp4.claim", true}, // nobody holds its lock
        {".clip.krvc." + self + ".0.tmp", false},
        {".clip.krvc." + parent + ".0.tmp", false},
        {"clip.krvc." + ended + ".0.tmp", false},  // not hidden
        {".clip.krvc." + ended + ".x.tmp", false}, // not a counter
        {"." + ended + ".0.tmp", false},           // no name
        {".clip.krvc", false},
        {"clip.claim", false},
    };
    for (const Entry& e : files)
        std::ofstream(root + "/" + e.name) << "x";
    fs::create_directory(root + "/.seq." + ended + ".1.tmp");
    fs::create_symlink(root + "/clip.krvc", root + "/.link.krvc." + ended + ".1.tmp");
    NameClaim held;
    ASSERT_TRUE(held.claim(root, "held.mp4"));

    EXPECT_EQ(removeStaleTemporaries(root), 4);
    for (const Entry& e : files)
        EXPECT_EQ(fs::exists(root + "/" + e.name), !e.stale) << e.name;
    EXPECT_TRUE(fs::is_directory(root + "/.seq." + ended + ".1.tmp"));
    EXPECT_TRUE(fs::is_symlink(root + "/.link.krvc." + ended + ".1.tmp"));
    EXPECT_TRUE(fs::exists(root + "/.held.mp4.claim"));
    EXPECT_EQ(removeStaleTemporaries(root), 0);
}

TEST(NameClaim, OneHolderAtATimeAndAnAbandonedClaimIsTakenOver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    {
        NameClaim first;
        NameClaim second;
        ASSERT_TRUE(first.claim(root, "clip.krvc"));
        EXPECT_FALSE(second.claim(root, "clip.krvc"));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_TRUE(second.claim(root, "clip_g2.krvc"));
        first.release();
        EXPECT_FALSE(fs::exists(root + "/.clip.krvc.claim"));
        EXPECT_TRUE(second.claim(root, "clip.krvc")); // moves the claim
        EXPECT_FALSE(fs::exists(root + "/.clip_g2.krvc.claim"));
    }
    EXPECT_TRUE(fs::is_empty(root));

    // A marker without a holder, as a killed process leaves it.
    std::ofstream(root + "/.out.mp4.claim") << "";
    NameClaim claim;
    EXPECT_TRUE(claim.claim(root, "out.mp4"));
    EXPECT_FALSE(NameClaim().claim(root + "/missing", "out.mp4"));
    EXPECT_EQ(errno, ENOENT);

    // Claims started together: exactly one wins.
    constexpr int kClaims = 8;
    std::vector<NameClaim> claims(kClaims);
    std::atomic<int> ready{0};
    std::atomic<int> won{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClaims; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kClaims) {
            }
            if (claims[i].claim(root, "race.krvc"))
                ++won;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(won.load(), 1);
}

TEST(NameClaim, NamesUpToTheFileNameLimitAreClaimedApart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    // Longest legal names, alike but for their end: each marker must fit and
    // belong to its own name.
    const std::string stem(244, 'x');
    const std::string a = stem + "_a_g2.krvc";
    const std::string b = stem + "_b_g2.krvc";
    ASSERT_EQ(a.size(), 254u);
    NameClaim first;
    NameClaim second;
    ASSERT_TRUE(first.claim(root, a)) << std::strerror(errno);
    ASSERT_TRUE(second.claim(root, b)) << std::strerror(errno);
    EXPECT_FALSE(NameClaim().claim(root, a));
    EXPECT_EQ(errno, EEXIST);
    first.release();
    second.release();
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_TRUE(NameClaim().claim(root, std::string(255, 'y'))) << std::strerror(errno);
}
