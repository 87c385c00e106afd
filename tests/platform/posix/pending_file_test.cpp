#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Utf8.h"
#include "platform/posix/FolderSharing.h"
#include "platform/posix/NameClaim.h"
#include "platform/posix/NoReplaceRename.h"
#include "platform/posix/PendingFile.h"
#include "platform/posix/PendingFileNames.h"
#include "platform/posix/StaleTemporaries.h"
#include "platform/posix/TemporaryPaths.h"
#include "support/BindfsMount.h"
#include "support/OtherUser.h"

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

// A file made in a held folder: new under its temporary name (a link
// planted there is passed over, never followed), renamed in that folder
// whatever its path leads to now, and removed on a stop only while the name
// still stands for it.
TEST(PendingFile, AFileMadeInAHeldFolderIsTheOneCommittedOrRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.filePath("out").toStdString();
    const std::string victim = dir.filePath("victim").toStdString();
    fs::create_directory(folder);
    std::ofstream(victim) << "victim";
    const int held = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The folder's path now leads elsewhere: nothing of the file goes there.
    fs::rename(folder, dir.filePath("moved").toStdString());
    fs::create_directory(folder);
    const std::string moved = dir.filePath("moved").toStdString();

    enum class End { Commit, Discard, DiscardAfterSwap };
    for (const End end : {End::Commit, End::Discard, End::DiscardAfterSwap}) {
        SCOPED_TRACE(static_cast<int>(end));
        WrittenFiles written;
        PendingFile pending;
        // Links under the next temporary names someone guessed.
        const std::string last = temporaryPathBeside("clip.mp4");
        const std::string number = last.substr(0, last.rfind('.'));
        const unsigned long long next = std::stoull(number.substr(number.rfind('.') + 1)) + 1;
        std::vector<std::string> planted;
        for (unsigned long long n = next; n < next + 4; ++n) {
            planted.push_back(moved + "/" + temporaryFileName("clip.mp4", processOrigin(), ::getpid(), n));
            fs::create_symlink(victim, planted.back());
        }
        ASSERT_TRUE(pending.create(held, "clip.mp4", &written));
        ASSERT_GE(pending.fd(), 0);
        ASSERT_EQ(::write(pending.fd(), "ours", 4), 4);
        EXPECT_TRUE(written.contains(pending.createdFile().device, pending.createdFile().inode));
        EXPECT_EQ(pending.sizeNow(), 4);
        const std::string temp = moved + "/" + pending.tempPath();
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(temp)));
        if (end == End::Commit) {
            ASSERT_TRUE(pending.commit(CommitMode::NoReplace));
            EXPECT_EQ(readPending(moved + "/clip.mp4"), "ours");
            fs::remove(moved + "/clip.mp4");
        } else {
            if (end == End::DiscardAfterSwap) {
                std::ofstream(moved + "/theirs") << "theirs";
                fs::rename(moved + "/theirs", temp);
            }
            const FileIdentity made = pending.createdFile();
            pending.discard();
            EXPECT_EQ(fs::exists(temp), end == End::DiscardAfterSwap);
            // A file removed is no longer the run's: its inode may be reused.
            EXPECT_EQ(written.contains(made.device, made.inode), end == End::DiscardAfterSwap);
            if (end == End::DiscardAfterSwap) {
                EXPECT_EQ(readPending(temp), "theirs");
                fs::remove(temp);
            }
        }
        EXPECT_EQ(readPending(victim), "victim");
        EXPECT_TRUE(fs::is_empty(folder));
        for (const std::string& link : planted)
            fs::remove(link);
    }
    ::close(held);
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

// A temporary's name as a process of this origin (or another) makes it.
std::string temporaryOf(const std::string& name, const std::string& pid, std::string_view origin = processOrigin())
{
    return temporaryFileName(name, origin, std::stol(pid), 3);
}

constexpr std::string_view kOtherOrigin = "0123456789abcdef";

// Only what this program made here and left dead goes: its own names, of
// this host, boot and PID namespace, with a process id that has ended. Names
// it never makes, older names, other origins' names and live processes'
// names stay, whatever pid they seem to carry.
TEST(PendingFile, OnlyTheProgramsOwnTemporariesOfEndedProcessesAreStale)
{
    ASSERT_FALSE(processOrigin().empty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    const std::string ended = std::to_string(endedProcess());
    const std::string self = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());
    struct Entry {
        std::string name;
        std::string content;
        bool stale;
    };
    const std::vector<Entry> files = {
        {temporaryOf("clip.krvc", ended), "x", true},
        {temporaryOf("A001_00000003.DNG", ended), "x", true},
        {".out.mp4.korvane.claim", claimMarkerContent(processOrigin(), std::stol(ended)), true}, // lock free
        // Its lock looks free (as on a FUSE mount that keeps a lock to the
        // name it was taken under), but its holder lives.
        {".live.mp4.korvane.claim", claimMarkerContent(processOrigin(), std::stol(parent)), false},
        {temporaryOf("clip.krvc", self), "x", false},
        {temporaryOf("clip.krvc", parent), "x", false},
        {temporaryOf("clip.krvc", ended, kOtherOrigin), "x", false}, // another host or namespace
        {".other.mp4.korvane.claim", claimMarkerContent(kOtherOrigin, std::stol(ended)), false},
        {".empty.mp4.korvane.claim", "", false},
        {".clip.krvc." + ended + ".0.tmp", "x", false}, // an older naming: left alone
        {".out.mp4.claim", "", false},
        // Names of other programs and of the user.
        {".notes.2024.05.tmp", "x", false},
        {".insurance.claim", "", false},
        {".settings.json." + ended + ".1.tmp", "x", false},
        {temporaryOf("clip.krvc", ended).substr(1), "x", false}, // not hidden
        {".clip.krvc.korvane-" + std::string(processOrigin()) + "." + ended + ".x.tmp", "x", false},
        {".korvane-" + std::string(processOrigin()) + "." + ended + ".0.tmp", "x", false}, // no name
    };
    for (const Entry& e : files)
        std::ofstream(root + "/" + e.name) << e.content;
    fs::create_directory(root + "/" + temporaryOf("seq", ended));
    fs::create_symlink(root + "/clip.krvc", root + "/" + temporaryOf("link.krvc", ended));
    NameClaim held;
    ASSERT_TRUE(held.claim(root, "held.mp4"));

    EXPECT_EQ(removeStaleTemporaries(root), 3);
    for (const Entry& e : files)
        EXPECT_EQ(fs::exists(root + "/" + e.name), !e.stale) << e.name;
    EXPECT_TRUE(fs::is_directory(root + "/" + temporaryOf("seq", ended)));
    EXPECT_TRUE(fs::is_symlink(root + "/" + temporaryOf("link.krvc", ended)));
    EXPECT_TRUE(fs::exists(root + "/.held.mp4.korvane.claim"));
    EXPECT_EQ(removeStaleTemporaries(root), 0);

    // A sweep can be narrowed to some final names, and claims left out.
    std::ofstream(root + "/" + temporaryOf("list.json", ended)) << "x";
    std::ofstream(root + "/" + temporaryOf("other.json", ended)) << "x";
    std::ofstream(root + "/.left.mp4.korvane.claim") << claimMarkerContent(processOrigin(), std::stol(ended));
    StaleSweep sweep;
    sweep.acceptsFinalName = [](std::string_view name) { return name == "list.json"; };
    sweep.claims = false;
    EXPECT_EQ(removeStaleTemporaries(root, sweep), 1);
    EXPECT_FALSE(fs::exists(root + "/" + temporaryOf("list.json", ended)));
    EXPECT_TRUE(fs::exists(root + "/" + temporaryOf("other.json", ended)));
    EXPECT_TRUE(fs::exists(root + "/.left.mp4.korvane.claim"));
}

// A name cut to fit the file-name limit is cut between characters, so that
// file systems that want UTF-8 names (exFAT, VFAT, SMB) take it; the
// temporary still reads back as the program's own.
TEST(PendingFile, LongNamesAreCutBetweenCharacters)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    const std::string letter = "\xe6\x98\xa0"; // three bytes
    // Every alignment of the characters to the cuts, up to the longest name.
    for (const std::string lead : {"", "a", "ab"}) {
        for (size_t letters = 60; lead.size() + 3 * letters <= 255; ++letters) {
            std::string name = lead;
            for (size_t i = 0; i < letters; ++i)
                name += letter;
            SCOPED_TRACE(name.size());
            const std::string temp = fs::path(temporaryPathBeside(root + "/" + name)).filename().string();
            EXPECT_LE(temp.size(), 255u);
            EXPECT_TRUE(korvane::core::isValidUtf8(temp)) << temp;
            TemporaryNameParts parts;
            ASSERT_TRUE(parseTemporaryFileName(temp, parts)) << temp;
            EXPECT_EQ(parts.origin, processOrigin());
            EXPECT_EQ(parts.pid, ::getpid());
            EXPECT_EQ(name.compare(0, parts.finalName.size(), parts.finalName), 0);
            std::ofstream(root + "/" + temp) << "x";
            EXPECT_TRUE(fs::exists(root + "/" + temp));

            const std::string marker = claimMarkerName(name);
            EXPECT_LE(marker.size(), 255u);
            EXPECT_TRUE(korvane::core::isValidUtf8(marker)) << marker;
            NameClaim claim;
            EXPECT_TRUE(claim.claim(root, name)) << std::strerror(errno);
        }
    }
}

// A long name loses part of its start, never the end that tells one frame
// of a sequence from another, so that a clean-up that goes by final names
// still knows the temporary of a long clip's frame.
TEST(PendingFile, LongNamesKeepTheirFrameNumber)
{
    const std::string letter = "\xe6\x98\xa0"; // three bytes
    struct Case {
        std::string name;
        std::string keptEnd;
    };
    const std::vector<Case> cases = {
        {std::string(185, 'a') + "_00000006.DNG", "_00000006.DNG"},
        {std::string(230, 'b') + "_123456789012.DNG", "_123456789012.DNG"},
        {"c" + [&] { std::string t; for (int i = 0; i < 70; ++i) t += letter; return t; }() + "_00000042.DNG",
         "_00000042.DNG"},
        {std::string(200, 'd') + "_" + std::string(50, 'e'), ""}, // too long an end: cut at the end
        {std::string(240, 'f') + ".mp4", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        const std::string temp = temporaryFileName(c.name, processOrigin(), 4194303, 18446744073709551615ull);
        EXPECT_LE(temp.size(), 255u);
        EXPECT_TRUE(korvane::core::isValidUtf8(temp)) << temp;
        TemporaryNameParts parts;
        ASSERT_TRUE(parseTemporaryFileName(temp, parts)) << temp;
        ASSERT_LT(parts.finalName.size(), c.name.size());
        const std::string_view finalName = parts.finalName;
        EXPECT_EQ(finalName.substr(finalName.size() - c.keptEnd.size()), c.keptEnd);
        const size_t start = finalName.size() - c.keptEnd.size();
        EXPECT_EQ(c.name.compare(0, start, finalName.substr(0, start)), 0) << temp;
    }
}

// The hidden folder of a run that built a sequence and ended goes with the
// files of a sequence in it; a folder that holds anything else keeps that
// and stays, and live runs', other origins' and linked folders are not
// touched.
TEST(PendingFile, ATemporaryFolderOfAnEndedRunGoesWithItsSequenceFilesOnly)
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(dir.isValid() && elsewhere.isValid());
    const std::string root = dir.path().toStdString();
    const std::string ended = std::to_string(endedProcess());
    const std::string self = std::to_string(::getpid());
    const auto frames = [](std::string_view name) {
        return name == "manifest.txt" || (name.size() > 4 && name.substr(name.size() - 4) == ".DNG");
    };
    StaleSweep sweep;
    sweep.acceptsFolderEntry = frames;

    const std::string dead = root + "/" + temporaryOf("A001_dng", ended);
    const std::string deadWithNotes = root + "/" + temporaryOf("A002_dng", ended);
    const std::string live = root + "/" + temporaryOf("A003_dng", self);
    const std::string far = root + "/" + temporaryOf("A004_dng", ended, kOtherOrigin);
    for (const std::string& folder : {dead, deadWithNotes, live, far}) {
        fs::create_directory(folder);
        std::ofstream(folder + "/A_00000000.DNG") << "frame";
        std::ofstream(folder + "/" + temporaryOf("A_00000001.DNG", ended)) << "part";
    }
    std::ofstream(dead + "/manifest.txt") << "m";
    std::ofstream(deadWithNotes + "/notes.txt") << "mine";
    fs::create_symlink(elsewhere.path().toStdString() + "/kept.DNG", deadWithNotes + "/link.DNG");
    std::ofstream(elsewhere.path().toStdString() + "/kept.DNG") << "kept";
    fs::create_directory_symlink(elsewhere.path().toStdString(), root + "/" + temporaryOf("A005_dng", ended));

    EXPECT_EQ(removeStaleTemporaries(root, sweep), 1);
    EXPECT_FALSE(fs::exists(dead));
    ASSERT_TRUE(fs::is_directory(deadWithNotes));
    EXPECT_FALSE(fs::exists(deadWithNotes + "/A_00000000.DNG"));
    EXPECT_TRUE(fs::exists(deadWithNotes + "/notes.txt"));
    EXPECT_TRUE(fs::is_symlink(deadWithNotes + "/link.DNG"));
    for (const std::string& folder : {live, far})
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2) << folder;
    EXPECT_TRUE(fs::exists(elsewhere.path().toStdString() + "/kept.DNG"));
    EXPECT_TRUE(fs::is_symlink(root + "/" + temporaryOf("A005_dng", ended)));
}

// Where the file system has no exclusive rename, a finished folder takes
// its name only while nothing stands there: a file, a folder or a link under
// the name stays as it is, and so does the folder that was to be renamed.
TEST(PendingFile, AFolderTakesAFreeNameOnlyWithoutAnExclusiveRename)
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
            EXPECT_EQ(readPending(to + "/A_00000000.DNG"), "frame");
            EXPECT_FALSE(fs::exists(from));
            continue;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(readPending(from + "/A_00000000.DNG"), "frame");
        if (standing == Standing::File) {
            EXPECT_EQ(readPending(to), "theirs");
        } else if (standing == Standing::EmptyFolder) {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(to)) && fs::is_empty(to));
        } else {
            EXPECT_TRUE(fs::is_symlink(to));
        }
    }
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
    EXPECT_EQ(claimMarkerOrigin(readPending(root + "/.out.mp4.korvane.claim")), processOrigin());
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

// In a folder another user can write to (a team's shared folder), that user
// swaps the run's temporary with a file of its own as fast as it can while
// the run commits: every commit names the run's own file, over an existing
// one or not, and the other user's file keeps its content and a name.
TEST(PendingFile, OnlyTheRunsFileTakesTheNameWhileAnotherUserSwapsItsTemporary)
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
            EXPECT_EQ(readPending(shared + "/" + name), ours);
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

// The hidden entries under `folder`, at any depth.
std::vector<std::string> hiddenEntries(const std::string& folder)
{
    std::vector<std::string> hidden;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().front() == '.')
            hidden.push_back(entry.path().lexically_relative(folder).string());
    return hidden;
}

// A bindfs view of a folder of its own with `options`, skipped without one.
struct FixedMount {
    QTemporaryDir dir;
    std::string source;
    std::string view;
    std::unique_ptr<korvane::test::BindfsMount> mount;
    std::string whyNot;

    explicit FixedMount(const std::string& options)
    {
        whyNot = korvane::test::BindfsMount::whyNot();
        if (!whyNot.empty())
            return;
        source = dir.filePath("source").toStdString();
        view = dir.filePath("view").toStdString();
        mount = std::make_unique<korvane::test::BindfsMount>(source, view, options);
        if (!mount->mounted())
            whyNot = "bindfs could not mount with " + options;
    }
};

FolderSharing alwaysShared(int)
{
    return FolderSharing::Shared;
}

} // namespace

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
            ASSERT_EQ(hiddenEntries(fixed.source), std::vector<std::string>{}) << "probe " << probe;
        }
        ::close(held);
    }
}

// On a mount that fixes owner or mode bits every commit names the run's file
// and leaves nothing hidden: by the real judgement (a checked rename), and
// also when a shared folder is assumed, whose private folder cannot be made
// private there and goes again.
TEST(PendingFile, ACommitOnAMountThatFixesOwnerOrModeNamesTheFileAndLeavesNothing)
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
            EXPECT_EQ(readPending(fixed.source + "/" + name), c.commits ? "ours" : mode == CommitMode::Replace ? "old" : "");
            if (c.commits)
                EXPECT_TRUE(isSameFile(fixed.view + "/" + name, pending.createdFile()));
            pending.discard();
        }
        EXPECT_EQ(hiddenEntries(fixed.source), std::vector<std::string>{});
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
TEST(PendingFile, WhereNoFolderCanBeMadePrivateAFileSwappedInBeforeTheRenameIsNotNamed)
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
    EXPECT_EQ(readPending(folder + "/" + pending.tempPath()), "theirs");
    EXPECT_EQ(readPending(folder + "/aside"), "ours");
    // Unswapped, the same commit names the run's file.
    PendingFile next;
    ASSERT_TRUE(next.create(held, "out"));
    ASSERT_EQ(::write(next.fd(), "ours", 4), 4);
    EXPECT_EQ(renameOwnEntryAt(held, next.tempPath(), next.createdFile(), "out", CommitMode::NoReplace, -1, &::renameat,
                               &alwaysModeFixed),
              0);
    EXPECT_EQ(readPending(folder + "/out"), "ours");
    ::close(held);
}

namespace {

// A FAT32 image of its own through fusefat (umask=000): no hard links, no
// RENAME_NOREPLACE, and no rename of a folder over an empty one. Skipped
// with whyNot without root, the tools or FUSE.
struct FatImage {
    QTemporaryDir dir;
    std::string mountPoint;
    std::string whyNot;

    FatImage()
    {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0
            || std::system("command -v fusefat >/dev/null 2>&1 && command -v mkfs.vfat >/dev/null 2>&1") != 0) {
            whyNot = "needs root, fusefat, mkfs.vfat and /dev/fuse";
            return;
        }
        const std::string image = dir.filePath("fat.img").toStdString();
        mountPoint = dir.filePath("m").toStdString();
        fs::create_directories(mountPoint);
        const std::string command = "truncate -s 40M '" + image + "' && mkfs.vfat -F 32 '" + image
                                    + "' >/dev/null 2>&1 && fusefat -o rw+,umask=000 '" + image + "' '" + mountPoint
                                    + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            whyNot = "fusefat could not mount a FAT32 image here";
        else
            mounted_ = true;
    }
    ~FatImage()
    {
        if (mounted_)
            ::umount2(mountPoint.c_str(), MNT_DETACH);
    }

private:
    bool mounted_ = false;
};

} // namespace

// Without hard links and without an exclusive rename (FAT), a file takes a
// name only while it is free: a taken name fails with EEXIST and both files
// stay; a folder, which fusefat cannot rename over an empty one (and whose
// content it loses in a rename), is not renamed. A commit there names the
// run's file.
TEST(NoReplaceRename, WithoutHardLinksANameIsTakenOnlyWhileFree)
{
    const FatImage fat;
    if (!fat.whyNot.empty())
        GTEST_SKIP() << fat.whyNot;
    const std::string m = fat.mountPoint;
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
            EXPECT_EQ(readPending(m + "/" + c.to + (c.folder ? "/inside" : "")), "ours");
            EXPECT_FALSE(fs::exists(from));
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(err, c.expectedErr);
            EXPECT_EQ(readPending(from + (c.folder ? "/inside" : "")), "ours");
            if (!c.folder)
                EXPECT_EQ(readPending(m + "/" + c.to), "kept");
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
    EXPECT_EQ(readPending(m + "/out.mp4"), "ours");
    EXPECT_EQ(hiddenEntries(m), std::vector<std::string>{});
    ::close(held);
}
