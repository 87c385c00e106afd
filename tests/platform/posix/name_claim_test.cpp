#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/NameClaim.h"
#include "platform/posix/PendingFile.h"
#include "platform/posix/PendingFileNames.h"
#include "platform/posix/StaleTemporaries.h"
#include "platform/posix/TemporaryPaths.h"
#include "support/BindfsMount.h"
#include "support/FatImageMount.h"
#include "support/PosixEntryFixtures.h"
#include "support/StoppableShare.h"

using namespace korvane::platform;
namespace fs = std::filesystem;
using korvane::test::endedProcess;
using korvane::test::fileContent;
using korvane::test::kOtherOrigin;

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
        EXPECT_FALSE(fs::exists(root + "/.clip.krvc.korvane.claim"));
        EXPECT_TRUE(second.claim(root, "clip.krvc")); // moves the claim
        EXPECT_FALSE(fs::exists(root + "/.clip_g2.krvc.korvane.claim"));
    }
    EXPECT_TRUE(fs::is_empty(root));

    // A marker without a holder, as a killed process of this origin leaves
    // it, is taken over; one of another host or namespace never.
    std::ofstream(root + "/.out.mp4.korvane.claim") << claimMarkerContent(processOrigin(), endedProcess());
    std::ofstream(root + "/.far.mp4.korvane.claim") << claimMarkerContent(kOtherOrigin, endedProcess());
    NameClaim claim;
    EXPECT_TRUE(claim.claim(root, "out.mp4"));
    EXPECT_FALSE(NameClaim().claim(root, "far.mp4"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(claimMarkerOrigin(fileContent(root + "/.out.mp4.korvane.claim")), processOrigin());
    // A marker whose lock is not seen here is still held while the process
    // it names lives.
    std::ofstream(root + "/.live.mp4.korvane.claim") << claimMarkerContent(processOrigin(), ::getppid());
    EXPECT_FALSE(NameClaim().claim(root, "live.mp4"));
    EXPECT_EQ(errno, EEXIST);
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

// On such a mount a claim held by one process is seen by another, which
// then takes the name only after the holder ended.
TEST(NameClaim, AClaimHeldOnAFuseMountIsSeenByAnotherProcess)
{
    if (const std::string why = korvane::test::BindfsMount::whyNot(); !why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const korvane::test::BindfsMount mount(dir.filePath("source").toStdString(), dir.filePath("mount").toStdString());
    if (!mount.mounted())
        GTEST_SKIP() << "bindfs could not mount here";
    const std::string root = dir.filePath("mount").toStdString();

    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        NameClaim claim;
        const char answer = claim.claim(root, "clip.mp4") ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1)
            ::_exit(3);
        char c;
        while (::read(release[0], &c, 1) > 0) {
        }
        ::_exit(0); // the claim ends with the process, its marker left behind
    }
    ::close(ready[1]);
    ::close(release[0]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');

    NameClaim second;
    EXPECT_FALSE(second.claim(root, "clip.mp4"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(removeStaleTemporaries(root), 0);
    EXPECT_TRUE(fs::exists(root + "/.clip.mp4.korvane.claim"));

    ::close(release[1]);
    ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
    EXPECT_TRUE(second.claim(root, "clip.mp4")) << std::strerror(errno);
}

// A marker made in place (exFAT, FAT: no hard links) and left empty by a
// holder that ended between its create and its write names no holder: a
// fresh one may still be written by a live holder and keeps the name, one
// older than a minute is taken over by a claim and removed by the sweep.
TEST(NameClaim, AnEmptyMarkerIsTakenOverOnceNoLiveHolderCanStillWriteIt)
{
    using korvane::test::FatDriver;
    using korvane::test::FatImageMount;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string plain = dir.filePath("plain").toStdString();
    fs::create_directory(plain);
    std::unique_ptr<FatImageMount> fat;
    std::string whyNoFat = FatImageMount::whyNot(FatDriver::Fat32Fuse);
    if (whyNoFat.empty()) {
        fat = std::make_unique<FatImageMount>(FatDriver::Fat32Fuse, dir.filePath("fat.img").toStdString(),
                                              dir.filePath("fat").toStdString());
        if (!fat->mounted())
            whyNoFat = fat->error();
    }
    std::vector<std::string> folders = {plain};
    if (whyNoFat.empty())
        folders.push_back(fat->path());
    const auto emptyMarker = [](const std::string& folder, const std::string& name, time_t age) {
        const std::string path = folder + "/" + claimMarkerName(name);
        std::ofstream(path).close();
        const struct timespec made = {::time(nullptr) - age, 0};
        const struct timespec times[2] = {made, made};
        return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    };
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder == plain ? "plain folder" : "FAT32");
        ASSERT_TRUE(emptyMarker(folder, "fresh.mp4", 0));
        ASSERT_TRUE(emptyMarker(folder, "left.mp4", 120));
        NameClaim fresh;
        EXPECT_FALSE(fresh.claim(folder, "fresh.mp4"));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(fileContent(folder + "/" + claimMarkerName("fresh.mp4")), "");
        NameClaim left;
        EXPECT_TRUE(left.claim(folder, "left.mp4")) << std::strerror(errno);
        EXPECT_EQ(claimMarkerOrigin(fileContent(folder + "/" + claimMarkerName("left.mp4"))), processOrigin());
        left.release();

        ASSERT_TRUE(emptyMarker(folder, "swept.mp4", 120));
        EXPECT_EQ(removeStaleTemporaries(folder), 1);
        EXPECT_FALSE(fs::exists(folder + "/" + claimMarkerName("swept.mp4")));
        EXPECT_TRUE(fs::exists(folder + "/" + claimMarkerName("fresh.mp4")));
    }
    if (!whyNoFat.empty())
        GTEST_SKIP() << "FAT32 part: " << whyNoFat;
}

// A claim and a temporary on a FUSE mount that answers, in a folder others
// may write to, go at their release while the run holds a file open on
// another FUSE mount that has stopped answering: the removal asks nothing of
// that mount, and nothing of the run's is left.
TEST(NameClaim, ARemovalOnOneFuseMountNeverWaitsOnAnotherThatHangs)
{
    korvane::test::StoppableShare input("r10_stopped_input");
    korvane::test::StoppableShare output("r10_answering_output");
    if (!input.mounted() || !output.mounted())
        GTEST_SKIP() << input.problem() << output.problem();
    ASSERT_EQ(::chmod(output.source().c_str(), 0777), 0);
    std::ofstream(input.source() / "clip.krvc") << "clip";
    const int clip = ::open((input.mountPoint() / "clip.krvc").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(clip, 0);
    const std::string out = output.mountPoint().string();
    const int held = holdFolder(out);
    ASSERT_GE(held, 0);
    NameClaim claim;
    PendingFile pending;
    ASSERT_TRUE(claim.claimIn(held, "clip.mp4")) << std::strerror(errno);
    ASSERT_TRUE(pending.create(held, "clip.mp4"));

    input.stop(20000);
    std::atomic<bool> done{false};
    std::thread removal([&] {
        pending.discard();
        claim.release();
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool endedInTime = done.load();
    input.resume();
    removal.join();
    ::close(clip);
    ::close(held);
    EXPECT_TRUE(endedInTime) << "the removal waited on the stopped mount";
    EXPECT_FALSE(input.watchdogFired());
    // A removed file the run held open goes at its release.
    for (int i = 0; i < 250 && !korvane::test::hiddenEntryPaths(out).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(korvane::test::hiddenEntryPaths(out), std::vector<std::string>{});
}
