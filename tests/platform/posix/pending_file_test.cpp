#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Utf8.h"
#include "platform/posix/NameClaim.h"
#include "platform/posix/PendingFile.h"
#include "platform/posix/PendingFileNames.h"
#include "platform/posix/PrivateFolder.h"
#include "platform/posix/StaleTemporaries.h"
#include "platform/posix/TemporaryPaths.h"
#include "support/FolderNames.h"
#include "support/PosixEntryFixtures.h"
#include "support/UnfinishedFolder.h"

using namespace korvane::platform;
namespace fs = std::filesystem;
using korvane::test::endedProcess;
using korvane::test::fileContent;
using korvane::test::kOtherOrigin;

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
        EXPECT_EQ(fileContent(target), "whole");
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
        EXPECT_EQ(fileContent(target), "old");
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
        EXPECT_EQ(fileContent(target), "new");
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
            EXPECT_EQ(fileContent(moved + "/clip.mp4"), "ours");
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
                EXPECT_EQ(fileContent(temp), "theirs");
                fs::remove(temp);
            }
        }
        EXPECT_EQ(fileContent(victim), "victim");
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
    EXPECT_EQ(fileContent(root + "/A_00000000.DNG"), "first");
    EXPECT_EQ(fileContent(root + "/A_00000002.DNG"), "third");
}

// A temporary's name as a process of this origin (or another) makes it.
std::string temporaryOf(const std::string& name, const std::string& pid, std::string_view origin = processOrigin())
{
    return temporaryFileName(name, origin, std::stol(pid), 3);
}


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

// An entry under the program's naming of an ended run that another user
// owns (put there under the run's temporary name, or left by that user's
// own run) stays; inside a run's temporary folder too. Where the mount
// gives every file one owner, that owner is all that can be asked.
TEST(PendingFile, TheSweepLeavesAnotherUsersEntries)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    constexpr uid_t kNobody = 65534;
    const std::string ended = std::to_string(endedProcess());
    const auto frames = [](std::string_view name) { return name.size() > 4 && name.substr(name.size() - 4) == ".DNG"; };
    StaleSweep sweep;
    sweep.acceptsFolderEntry = frames;
    const struct {
        const char* mount; // bindfs options; plain folder when empty
        bool theirs;       // given to nobody in the folder itself
        bool swept;
    } cases[] = {
        {"", false, true},
        {"", true, false},
        {"--perms=0777", true, false},                            // owners kept, modes fixed
        {"--force-user=nobody --force-group=nogroup", false, true}, // every file shows nobody
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mount) + (c.theirs ? " theirs" : " mine"));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        std::optional<korvane::test::FixedMount> fixed;
        std::string source = dir.path().toStdString();
        std::string view = source;
        if (*c.mount) {
            fixed.emplace(c.mount);
            if (!fixed->whyNot.empty())
                GTEST_SKIP() << fixed->whyNot;
            source = fixed->source;
            view = fixed->view;
        }
        ASSERT_EQ(::chmod(source.c_str(), 0777), 0);
        const std::string file = temporaryOf("clip.krvc", ended);
        const std::string claim = ".out.mp4.korvane.claim";
        const std::string folder = temporaryOf("A001_dng", ended);
        std::ofstream(source + "/" + file) << "x";
        std::ofstream(source + "/" + claim) << claimMarkerContent(processOrigin(), std::stol(ended));
        ASSERT_TRUE(korvane::test::makeUnfinishedFolder(source + "/" + folder));
        std::ofstream(source + "/" + folder + "/A_00000000.DNG") << "frame";
        if (c.theirs) {
            for (const std::string& name :
                 {file, claim, folder, folder + "/A_00000000.DNG", folder + "/" + kUnfinishedMarkName})
                ASSERT_EQ(::lchown((source + "/" + name).c_str(), kNobody, kNobody), 0) << name;
        }
        EXPECT_EQ(removeStaleTemporaries(view, sweep), c.swept ? 3 : 0);
        for (const std::string& name : {file, claim, folder + "/A_00000000.DNG"})
            EXPECT_EQ(fs::exists(source + "/" + name), !c.swept) << name;
    }
    // A folder of the run's own keeps another's frame, and so stays.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString() + "/" + temporaryOf("A002_dng", ended);
    ASSERT_TRUE(korvane::test::makeUnfinishedFolder(folder));
    std::ofstream(folder + "/A_00000000.DNG") << "mine";
    std::ofstream(folder + "/A_00000001.DNG") << "theirs";
    ASSERT_EQ(::chown((folder + "/A_00000001.DNG").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(removeStaleTemporaries(dir.path().toStdString(), sweep), 0);
    EXPECT_FALSE(fs::exists(folder + "/A_00000000.DNG"));
    EXPECT_EQ(fileContent(folder + "/A_00000001.DNG"), "theirs");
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
        ASSERT_TRUE(korvane::test::makeUnfinishedFolder(folder));
        std::ofstream(folder + "/A_00000000.DNG") << "frame";
        std::ofstream(folder + "/" + temporaryOf("A_00000001.DNG", ended)) << "part";
    }
    std::ofstream(dead + "/manifest.txt") << "m";
    std::ofstream(deadWithNotes + "/notes.txt") << "mine";
    fs::create_symlink(elsewhere.path().toStdString() + "/kept.DNG", deadWithNotes + "/link.DNG");
    std::ofstream(elsewhere.path().toStdString() + "/kept.DNG") << "kept";
    fs::create_directory_symlink(elsewhere.path().toStdString(), root + "/" + temporaryOf("A005_dng", ended));
    // A finished sequence given the hidden name: it carries no mark (nor
    // one that is a folder, or another user's), and stays whole.
    const std::string renamed = root + "/" + temporaryOf("A006_dng", ended);
    const std::string markFolder = root + "/" + temporaryOf("A007_dng", ended);
    const std::string othersMark = root + "/" + temporaryOf("A008_dng", ended);
    for (const std::string& folder : {renamed, markFolder, othersMark}) {
        fs::create_directory(folder);
        std::ofstream(folder + "/A_00000000.DNG") << "frame";
        std::ofstream(folder + "/manifest.txt") << "m";
    }
    fs::create_directory(markFolder + "/" + kUnfinishedMarkName);
    std::ofstream(othersMark + "/" + kUnfinishedMarkName) << "";
    const bool root_ = ::geteuid() == 0;
    if (root_)
        ASSERT_EQ(::chown((othersMark + "/" + kUnfinishedMarkName).c_str(), 65534, 65534), 0);

    EXPECT_EQ(removeStaleTemporaries(root, sweep), root_ ? 1 : 2);
    EXPECT_FALSE(fs::exists(dead));
    ASSERT_TRUE(fs::is_directory(deadWithNotes));
    EXPECT_FALSE(fs::exists(deadWithNotes + "/A_00000000.DNG"));
    EXPECT_TRUE(fs::exists(deadWithNotes + "/notes.txt"));
    EXPECT_TRUE(fs::is_symlink(deadWithNotes + "/link.DNG"));
    for (const std::string& folder : {live, far})
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3) << folder;
    EXPECT_TRUE(fs::exists(elsewhere.path().toStdString() + "/kept.DNG"));
    EXPECT_TRUE(fs::is_symlink(root + "/" + temporaryOf("A005_dng", ended)));
    EXPECT_EQ(korvane::test::namesIn(renamed), (std::vector<std::string>{"A_00000000.DNG", "manifest.txt"}));
    EXPECT_EQ(korvane::test::namesIn(markFolder),
              (std::vector<std::string>{"A_00000000.DNG", "manifest.txt", kUnfinishedMarkName}));
    if (root_)
        EXPECT_EQ(korvane::test::namesIn(othersMark),
                  (std::vector<std::string>{"A_00000000.DNG", "manifest.txt", kUnfinishedMarkName}));
}

// A run that ends in the middle of a removal or a commit through a private
// folder leaves that folder, marked, with the entry it took in, in the run's
// hidden folder or beside its files. The next sweep takes such folders of
// ended processes with their entry, so that the hidden folder goes; a live
// process's, another origin's, one that holds anything else and an entry of
// another user's stay. So does every folder of that naming and shape
// without the mark of the user's own (one someone renamed into the naming,
// an older version's), or not closed to others.
TEST(PendingFile, PrivateFoldersThatEndedRunsLeftGoWithTheirEntry)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    const std::string ended = std::to_string(endedProcess());
    const std::string self = std::to_string(::getpid());
    const auto privateOf = [](const std::string& beside, const std::string& pid,
                              std::string_view origin = processOrigin()) {
        return temporaryFileName(beside, origin, std::stol(pid), 18446744073709551615ull);
    };
    StaleSweep sweep;
    sweep.acceptsFolderEntry = [](std::string_view name) { return name.ends_with(".DNG"); };
    const bool asRoot = ::geteuid() == 0;

    const std::string dead = root + "/" + temporaryOf("A001_dng", ended);
    const std::string kept = root + "/" + temporaryOf("A002_dng", ended);
    for (const std::string& folder : {dead, kept}) {
        ASSERT_TRUE(korvane::test::makeUnfinishedFolder(folder));
        std::ofstream(folder + "/A_00000000.DNG") << "frame";
    }
    enum class Made {
        AsARunLeavesIt, // mode 0700, marked
        Unmarked,       // mode 0700, no mark
        OpenToOthers,   // mode 0755, marked
        OthersMark,     // mode 0700, a mark of another user's (as root)
        OthersEntry,    // as a run leaves it, its entry another user's (as root)
    };
    struct Left {
        std::string path;
        std::vector<std::string> files; // made in it besides any mark
        bool gone;
        Made made = Made::AsARunLeavesIt;
    };
    std::vector<Left> left = {
        {dead + "/" + privateOf("folder-move.korvane", ended), {"entry"}, true},
        {dead + "/" + privateOf("A_00000001.DNG", ended), {}, true}, // cut after the unlink
        {root + "/" + privateOf("clip.mp4", ended), {"entry"}, true},
        {root + "/" + privateOf("live.mp4", self), {"entry"}, false},
        {kept + "/" + privateOf("folder-move.korvane", self), {"entry"}, false},
        {kept + "/" + privateOf("folder-move.korvane", ended, kOtherOrigin), {"entry"}, false},
        {kept + "/" + privateOf("A_00000002.DNG", ended), {"entry", "notes.txt"}, false},
        {root + "/" + privateOf("notes", ended), {"entry"}, false, Made::Unmarked},
        {root + "/" + privateOf("empty", ended), {}, false, Made::Unmarked},
        {kept + "/" + privateOf("A_00000004.DNG", ended), {"entry"}, false, Made::Unmarked},
        {root + "/" + privateOf("open", ended), {"entry"}, false, Made::OpenToOthers},
    };
    if (asRoot) {
        left.push_back({root + "/" + privateOf("forged", ended), {"entry"}, false, Made::OthersMark});
        left.push_back({kept + "/" + privateOf("A_00000003.DNG", ended), {"entry"}, false, Made::OthersEntry});
    }
    for (const Left& l : left) {
        ASSERT_TRUE(fs::create_directory(l.path)) << l.path;
        for (const std::string& file : l.files)
            std::ofstream(l.path + "/" + file) << "x";
        const std::string mark = l.path + "/" + PrivateFolder::kMark;
        if (l.made != Made::Unmarked)
            std::ofstream(mark) << "";
        if (l.made == Made::OthersMark) {
            ASSERT_EQ(::chown(mark.c_str(), 1234, 1234), 0);
        }
        if (l.made == Made::OthersEntry) { // put back by an exchange
            ASSERT_EQ(::chown((l.path + "/entry").c_str(), 1234, 1234), 0);
        }
        fs::permissions(l.path, l.made == Made::OpenToOthers ? fs::perms(0755) : fs::perms::owner_all);
    }

    EXPECT_EQ(removeStaleTemporaries(root, sweep), 2);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(kept + "/A_00000000.DNG"));
    for (const Left& l : left) {
        EXPECT_EQ(fs::exists(l.path), !l.gone) << l.path;
        for (const std::string& file : l.files)
            EXPECT_EQ(fs::exists(l.path + "/" + file), !l.gone) << l.path << "/" << file;
        if (!l.gone && l.made != Made::Unmarked) {
            EXPECT_TRUE(fs::exists(l.path + "/" + PrivateFolder::kMark)) << l.path;
        }
    }
}

// The private folders of a run killed (SIGKILL: nothing of its own runs)
// while it removes through them, one still empty and one holding the file
// it took in, go at the next sweep; one that the run finished with left
// nothing behind.
TEST(PendingFile, PrivateFoldersOfAKilledRunAreSwept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    std::ofstream(root + "/clip.mp4") << "clip";
    std::ofstream(root + "/done.mp4") << "done";
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        const int held = holdFolder(root);
        {
            PrivateFolder finished(held, "done.mp4");
            if (!finished.valid()
                || finished.removeEntry("done.mp4", fileIdentityOf(root + "/done.mp4")) != OwnRemoval::Removed)
                ::_exit(1);
        }
        PrivateFolder empty(held, "A_00000000.DNG");
        PrivateFolder taking(held, "clip.mp4");
        if (!empty.valid() || !taking.valid()
            || ::renameat(held, "clip.mp4", taking.fd(), PrivateFolder::kEntry) != 0)
            ::_exit(2);
        ::raise(SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::vector<std::string> leftover = korvane::test::namesIn(root);
    ASSERT_EQ(leftover.size(), 2u);
    for (const std::string& name : leftover) {
        const std::vector<std::string> inside = korvane::test::namesIn(root + "/" + name);
        EXPECT_TRUE(inside == std::vector<std::string>{PrivateFolder::kMark}
                    || inside == (std::vector<std::string>{PrivateFolder::kEntry, PrivateFolder::kMark}))
            << name;
    }

    StaleSweep sweep;
    sweep.acceptsFolderEntry = [](std::string_view name) { return name.ends_with(".DNG"); };
    EXPECT_EQ(removeStaleTemporaries(root, sweep), 2);
    EXPECT_TRUE(fs::is_empty(root));
}
