#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include <QTemporaryDir>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/export/disk/ExportFolder.h"
#include "platform/posix/FolderMoveRecord.h"
#include "platform/posix/PendingFileNames.h"
#include "platform/posix/PrivateFolder.h"
#include "platform/posix/UnfinishedFolderMark.h"
#include "support/BindfsMount.h"
#include "support/FolderNames.h"
#include "support/ImmutableFlag.h"
#include "support/LogCapture.h"
#include "support/OtherUser.h"
#include "support/TmpfsMount.h"
#include "support/UnfinishedFolder.h"

using korvane::test::LogCapture;
using korvane::test::namesIn;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> probeFilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(".korvane-write-test-", 0) == 0)
            names.push_back(n);
    }
    return names;
}

long long elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

constexpr int kNoNamespace = 77;

// One line from `fd`, waiting at most timeoutMs; empty at the end of input
// or on time-out.
std::string readLine(int fd, int timeoutMs)
{
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (::read(fd, &c, 1) != 1)
            return {};
        if (c == '\n')
            return line;
        line += c;
    }
    return {};
}

// In a forked child: starts a new PID namespace with its own /proc, in which
// a run whose id is `pid` (free outside) writes `target` under a temporary
// name, reports that name on `ready` and waits until `release` is closed
// before it gives the file its name. The exit code tells whether that
// worked, or kNoNamespace.
int runInOtherPidNamespace(const std::string& target, pid_t pid, int ready, int release)
{
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0
        || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return kNoNamespace;
    const pid_t init = ::fork();
    if (init < 0)
        return kNoNamespace;
    if (init == 0) {
        if (::mount("proc", "/proc", "proc", 0, nullptr) != 0)
            ::_exit(kNoNamespace);
        // The next process of this namespace gets the id `pid`.
        std::ofstream("/proc/sys/kernel/ns_last_pid") << (pid - 1);
        const pid_t writer = ::fork();
        if (writer == 0) {
            korvane::platform::PendingFile pending(target);
            std::ofstream(pending.tempPath()) << "frames\n";
            const std::string line = pending.tempPath() + "\n";
            if (::write(ready, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                ::_exit(3);
            char c;
            while (::read(release, &c, 1) > 0) {
            }
            ::_exit(pending.commit(korvane::platform::CommitMode::NoReplace) ? 0 : 1);
        }
        ::close(ready);
        int status = 0;
        ::waitpid(writer, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    }
    ::close(ready);
    int status = 0;
    ::waitpid(init, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

} // namespace

TEST(ExportFolder, WriteTestLeavesNoProbe)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root = dir.path().toStdString();
    std::string error = "stale";
    EXPECT_TRUE(testExportFolderWritable(root, error));
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(testExportFolderWritable(root, error));
    EXPECT_TRUE(probeFilesIn(root).empty());

    // A link to a folder is the user's choice of folder and is fine.
    fs::create_directory_symlink(root, root / "via-link");
    EXPECT_TRUE(testExportFolderWritable(root / "via-link", error)) << error;
    EXPECT_TRUE(probeFilesIn(root).empty());
}

namespace {

// What another program does to the write test's probe right before its
// removal acts: renames a file of its own over it, or removes it.
enum class ProbeAct { RenamedOver, Removed };
ProbeAct gProbeAct = ProbeAct::Removed;
void actOnProbe(int folder, const char* name)
{
    if (std::string_view(name).rfind(".korvane-write-test-", 0) != 0)
        return;
    if (gProbeAct == ProbeAct::RenamedOver)
        (void)::renameat(folder, "theirs", folder, name);
    else
        (void)::unlinkat(folder, name, 0);
}

} // namespace

// A write test whose probe cannot be removed as made says what it found.
TEST(ExportFolder, AWriteTestCleanupThatFailsSaysWhatItFound)
{
    const struct {
        ProbeAct act;
        bool shared; // a folder others may write to: removed through a private folder
        const char* says;
    } cases[] = {
        {ProbeAct::RenamedOver, true, "another file took its name and was left as it is"},
        {ProbeAct::Removed, true, "it was gone, removed by someone else"},
        {ProbeAct::Removed, false, "it was gone, removed by someone else"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string root = dir.path().toStdString();
        ASSERT_EQ(::chmod(root.c_str(), c.shared ? 0777 : 0700), 0);
        std::ofstream(root + "/theirs") << "theirs";
        gProbeAct = c.act;
        korvane::platform::detail::setBeforeActByNameForTesting(&actOnProbe);
        std::string error;
        const std::string probe = detail::nextWriteTestProbeName();
        const bool ok = detail::testExportFolderWritableWithProbe(root, probe, error);
        korvane::platform::detail::setBeforeActByNameForTesting(nullptr);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "Export folder write test cleanup failed: " + probe + ": " + c.says);
    }
}

TEST(ExportFolder, ProbeNamesAreHiddenAndUnique)
{
    const std::string a = detail::nextWriteTestProbeName();
    const std::string b = detail::nextWriteTestProbeName();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.rfind(".korvane-write-test-", 0), 0u);
    // ".korvane-write-test-<ns>-<seq>": the sequence numbers follow each other.
    const auto seqOf = [](const std::string& n) { return std::stoull(n.substr(n.rfind('-') + 1)); };
    EXPECT_EQ(seqOf(b), seqOf(a) + 1);
}

TEST(ExportFolder, WriteTestRefusesMissingFoldersAndFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root = dir.path().toStdString();
    std::string error;
    EXPECT_FALSE(testExportFolderWritable(root / "missing", error));
    EXPECT_EQ(error, "Export folder not found or inaccessible");
    { std::ofstream(root / "file.txt") << "x"; }
    EXPECT_FALSE(testExportFolderWritable(root / "file.txt", error));
    EXPECT_EQ(error, "Export folder not found or inaccessible");
}

TEST(ExportFolder, PlantedLinkWithTheProbeNameIsNotFollowed)
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(dir.isValid() && elsewhere.isValid());
    const fs::path root = dir.path().toStdString();
    const fs::path victim = fs::path(elsewhere.path().toStdString()) / "victim";
    const std::string probe = ".korvane-write-test-1-0";

    // A dangling link: following it would create the victim file.
    fs::create_symlink(victim, root / probe);
    std::string error;
    EXPECT_FALSE(detail::testExportFolderWritableWithProbe(root, probe, error));
    EXPECT_EQ(error, "Export folder is not writable: " +
                         std::make_error_code(std::errc::file_exists).message());
    EXPECT_FALSE(fs::exists(victim));
    // The link is not ours: it stays as it was.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / probe)));

    // A link to an existing file: not truncated, not removed.
    fs::remove(root / probe);
    { std::ofstream(victim) << "keep"; }
    fs::create_symlink(victim, root / probe);
    EXPECT_FALSE(detail::testExportFolderWritableWithProbe(root, probe, error));
    std::ifstream in(victim);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
}

TEST(ExportFolder, WriteTestOnReadOnlyFolder)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root = dir.path().toStdString();
    fs::create_directory(root / "ro");
    fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    std::string error;
    EXPECT_FALSE(testExportFolderWritable(root / "ro", error));
    EXPECT_EQ(error, "Export folder is not writable: " +
                         std::make_error_code(std::errc::permission_denied).message());
    fs::permissions(root / "ro", fs::perms::owner_all);
}

TEST(ExportFolder, RemovingAMissingTargetWaitsOnceAndLogsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LogCapture::reset();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(removeExportTarget(dir.path().toStdString() + "/never-written.mp4"));
    const long long ms = elapsedMs(start);
    EXPECT_GE(ms, 200);
    EXPECT_LT(ms, 650); // no second wait
    EXPECT_TRUE(LogCapture::drain().empty());
}

TEST(ExportFolder, RemovesFilesAndSequenceFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root = dir.path().toStdString();
    { std::ofstream(root / "part.mp4") << "partial"; }
    EXPECT_TRUE(removeExportTarget((root / "part.mp4").string()));
    EXPECT_FALSE(fs::exists(root / "part.mp4"));

    const fs::path seq = root / "A001_C003_f0-2_dng_241215_004101123";
    fs::create_directories(seq / "nested");
    for (int i = 0; i < 3; ++i)
        std::ofstream(seq / ("A001_C003_0000000" + std::to_string(i) + ".DNG")) << "dng";
    std::ofstream(seq / "manifest.txt") << "m";
    std::ofstream(seq / "nested" / "x") << "x";
    LogCapture::reset();
    EXPECT_TRUE(removeExportTarget(seq.string()));
    EXPECT_FALSE(fs::exists(seq));
    EXPECT_TRUE(LogCapture::drain().empty());
}

TEST(ExportFolder, LinksAreRemovedAsLinksNeverFollowed)
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(dir.isValid() && elsewhere.isValid());
    const fs::path root = dir.path().toStdString();
    const fs::path keep = elsewhere.path().toStdString();
    { std::ofstream(keep / "precious.dng") << "precious"; }

    // The target itself is a link to a folder of someone else's files.
    fs::create_directory_symlink(keep, root / "target_dng");
    EXPECT_TRUE(removeExportTarget((root / "target_dng").string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "target_dng")));
    EXPECT_TRUE(fs::exists(keep / "precious.dng"));

    // A link inside a sequence folder is removed, its folder left alone.
    const fs::path seq = root / "seq";
    fs::create_directory(seq);
    fs::create_directory_symlink(keep, seq / "inner");
    std::ofstream(seq / "f.DNG") << "f";
    EXPECT_TRUE(removeExportTarget(seq.string()));
    EXPECT_FALSE(fs::exists(seq));
    EXPECT_TRUE(fs::exists(keep / "precious.dng"));

    // A dangling link is removed too.
    fs::create_symlink(root / "nowhere", root / "dangling.mp4");
    EXPECT_TRUE(removeExportTarget((root / "dangling.mp4").string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "dangling.mp4")));
}

TEST(ExportFolder, ATargetThatStaysIsReportedAfterThreeAttempts)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root = dir.path().toStdString();
    fs::create_directory(root / "locked");
    { std::ofstream(root / "locked" / "out.mp4") << "x"; }
    fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    LogCapture::reset();
    const std::string target = (root / "locked" / "out.mp4").string();
    EXPECT_FALSE(removeExportTarget(target));
    fs::permissions(root / "locked", fs::perms::owner_all);
    const auto lines = LogCapture::drain();
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i].text, "ExportManager: delete attempt " + std::to_string(i + 1) +
                                     " failed for " + target);
    EXPECT_EQ(lines[3].text, "ExportManager: unable to remove export target after retries: " + target);
}

// Runs that resolved the same target all start together: each takes a name
// of its own, the first free ones of the base, and each exists (a sequence
// folder) or is held (a file name) when its claim returns.
TEST(ExportFolder, ConcurrentClaimsOfOneTargetTakeDistinctNames)
{
    struct Case {
        int kind;
        const char* extension;
    };
    for (const Case c : {Case{0, ""}, Case{1, ".mp4"}, Case{2, ".krvc"}}) {
        SCOPED_TRACE(c.kind);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string root = dir.path().toStdString();
        ExportTargetPaths resolved;
        resolved.outputRoot = root;
        resolved.outputKind = c.kind;
        resolved.baseName = "clip_241215_004101123";
        resolved.extension = c.extension;
        retargetExportPaths(resolved, resolved.baseName + resolved.extension);

        constexpr int kRuns = 4;
        std::vector<ExportTargetPaths> paths(kRuns, resolved);
        std::vector<korvane::platform::NameClaim> claims(kRuns);
        std::vector<int> ok(kRuns, 0);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kRuns; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kRuns) {
                }
                std::string error;
                ok[i] = claimExportTarget(paths[i], claims[i], error) ? 1 : 0;
            });
        for (std::thread& t : threads)
            t.join();

        std::set<std::string> names;
        for (int i = 0; i < kRuns; ++i) {
            EXPECT_EQ(ok[i], 1);
            EXPECT_TRUE(paths[i].ownedByRun);
            names.insert(paths[i].targetPath);
            EXPECT_TRUE(claims[i].held());
            if (c.kind == 0)
                EXPECT_TRUE(fs::is_directory(paths[i].stagingDir)) << paths[i].stagingDir;
        }
        std::set<std::string> expected;
        for (int n = 1; n <= kRuns; ++n)
            expected.insert(root + "/" + exportNameCandidate(resolved.baseName, resolved.extension, n));
        EXPECT_EQ(names, expected);

        // A released file name is free again; a name written meanwhile is not.
        if (c.kind != 0) {
            claims[0].release();
            std::ofstream(paths[1].targetPath) << "written";
            claims[1].release();
            ExportTargetPaths again = resolved;
            korvane::platform::NameClaim claim;
            std::string error;
            ASSERT_TRUE(claimExportTarget(again, claim, error)) << error;
            EXPECT_EQ(again.targetPath, paths[0].targetPath);
            ExportTargetPaths next = resolved;
            korvane::platform::NameClaim other;
            ASSERT_TRUE(claimExportTarget(next, other, error)) << error;
            EXPECT_EQ(next.targetPath, root + "/" + exportNameCandidate(resolved.baseName, resolved.extension, 5));
        }
    }
}

// A claim that fails says what failed with the system's reason: the folder
// when it is missing, the claim's marker when the folder is there (a full
// disk takes no marker), never a folder that exists.
TEST(ExportFolder, AClaimFailsNamingWhatFailedWithTheSystemsReason)
{
    const korvane::test::TmpfsMount full("korvane_claim_full", "64k");
    if (full.mounted()) {
        std::ofstream fill(full.path() / "fill", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size())))
            fill.flush();
    }
    struct Case {
        const char* what;
        std::string root;
        int kind;
        const char* extension;
        std::string error;
    };
    const Case cases[] = {
        {"missing folder", "/nonexistent-korvane-root", 0, "",
         "Failed to create output directory: No such file or directory"},
        {"full disk", full.path().string(), 1, ".mp4",
         "Failed to claim the output name out.mp4: .out.mp4.korvane.claim: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.kind != 0 && !full.mounted())
            GTEST_SKIP() << "the full disk is a tmpfs, which needs root: " << full.error();
        ExportTargetPaths paths;
        paths.outputRoot = c.root;
        paths.outputKind = c.kind;
        paths.baseName = "out";
        paths.extension = c.extension;
        retargetExportPaths(paths, paths.baseName + paths.extension);
        korvane::platform::NameClaim claim;
        std::string error;
        EXPECT_FALSE(claimExportTarget(paths, claim, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(paths.ownedByRun);
        EXPECT_FALSE(claim.held());
    }
    if (full.mounted()) {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(full.path()))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"fill"});
    }
}

namespace {

// The id of a process that has ended.
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A temporary's name as a process of this origin (or another) makes it.
std::string temporaryOf(const std::string& name, pid_t pid,
                        std::string_view origin = korvane::platform::processOrigin())
{
    return korvane::platform::temporaryFileName(name, origin, pid, 3);
}

// Writes `name` in the run's output folder as one of the run's files (what
// the exporters record as they make them).
void writeOwn(const ExportTargetPaths& paths, const std::string& name, const char* text)
{
    const std::string path = paths.outputDir + "/" + name;
    std::ofstream(path) << text;
    paths.written->add(korvane::platform::fileIdentityOf(path));
}

ExportTargetPaths sequenceTarget(const std::string& root, const std::string& name)
{
    ExportTargetPaths paths;
    paths.outputRoot = root;
    paths.outputKind = 0;
    paths.baseName = name;
    retargetExportPaths(paths, name);
    return paths;
}

// A file target `base` + `extension` of output kind `kind` (1 video, 2 clip).
ExportTargetPaths fileTarget(const std::string& root, int kind, const std::string& base, const std::string& extension)
{
    ExportTargetPaths paths;
    paths.outputRoot = root;
    paths.outputKind = kind;
    paths.baseName = base;
    paths.extension = extension;
    retargetExportPaths(paths, base + extension);
    return paths;
}

} // namespace

// A claim clears what ended runs of this program left: in the output folder,
// and in the sequence folders directly in it the temporaries of frames and
// manifests. What the program would not have named, what another host or
// namespace made, what a live run writes, and anything in the user's own
// subfolders stays.
TEST(ExportFolder, AClaimRemovesOnlyWhatEndedRunsOfThisProgramLeft)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    const pid_t ended = endedProcess();
    const pid_t live = ::getppid();
    const std::string ownClaim = korvane::platform::claimMarkerContent(korvane::platform::processOrigin(), ended);

    struct Entry {
        std::string path;
        bool stays;
        std::string content = "x";
    };
    const std::vector<Entry> entries = {
        // A run killed while writing its seventh frame, one still running,
        // a killed video run, a complete sequence.
        {"A001_killed/A001_00000005.DNG", true},
        {"A001_killed/" + temporaryOf("A001_00000006.DNG", ended), false},
        // A clip of a long name: its frame temporary's name is cut.
        {"A001_killed/" + temporaryOf(std::string(185, 'L') + "_00000007.DNG", ended), false},
        {"A001_killed/" + temporaryOf("manifest.txt", ended), false},
        {"A002_running/" + temporaryOf("A002_00000001.DNG", live), true},
        {temporaryOf("clip.mp4", ended), false},
        {".clip.mp4.korvane.claim", false, ownClaim},
        {"A003_done/A003_00000000.DNG", true},
        {"A003_done/manifest.txt", true},
        {"A003_done/" + temporaryOf("A003_00000001.DNG", ended), true},
        // Another host or PID namespace: its pid means nothing here.
        {temporaryOf("far.mp4", ended, "0123456789abcdef"), true},
        {"A004_far/" + temporaryOf("A004_00000000.DNG", ended, "0123456789abcdef"), true},
        // An older naming of this program: no telling where it came from.
        {".old.mp4." + std::to_string(ended) + ".1.tmp", true},
        {".old.mp4.claim", true, ""},
        // The user's files and other programs' files.
        {".notes.2024.05.tmp", true},
        {".insurance.claim", true, ""},
        {"photos/.trip.claim", true, ""},
        {".config/.settings.json.99999.1.tmp", true},
        {"photos/" + temporaryOf("trip.jpg", ended), true},
        {".config/" + temporaryOf("A005_00000000.DNG", ended), true},
        {"notes/deeper/" + temporaryOf("x_00000000.DNG", ended), true},
    };
    for (const Entry& e : entries) {
        fs::create_directories(fs::path(root + "/" + e.path).parent_path());
        std::ofstream(root + "/" + e.path) << e.content;
    }
    fs::create_directory_symlink(root + "/A001_killed", root + "/A001_link");

    ExportTargetPaths paths = sequenceTarget(root, "A006");
    korvane::platform::NameClaim claim;
    std::string error;
    LogCapture::reset();
    ASSERT_TRUE(claimExportTarget(paths, claim, error)) << error;
    for (const Entry& e : entries)
        EXPECT_EQ(fs::exists(root + "/" + e.path), e.stays) << e.path;
    EXPECT_TRUE(LogCapture::waitFor("ExportManager: removed 5 temporary entries of ended exports in " + root));
}

// A claim finishes the moves by files that killed runs left (where folders
// cannot be renamed) before their hidden folders may go: a sequence half
// under its name gets the rest, manifest and all; one killed while the
// record of its move was still being written goes whole with what its
// commit left (the record's temporary, the sharing probe).
TEST(ExportFolder, AClaimCompletesTheMoveOfASequenceAKilledRunLeftHalfUnderItsName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    const pid_t ended = endedProcess();
    const std::vector<std::string> files = {"A007_00000000.DNG", "A007_00000001.DNG", "manifest.txt"};

    // Half moved: the first frame under the final name.
    const std::string half = root + "/" + temporaryOf("A007", ended);
    ASSERT_TRUE(korvane::test::makeUnfinishedFolder(half));
    fs::create_directory(root + "/A007");
    korvane::platform::FolderMoveRecord record;
    record.to = "A007";
    record.made = korvane::platform::fileIdentityOf(root + "/A007");
    for (const std::string& name : files) {
        std::ofstream(half + "/" + name) << name;
        record.files.push_back({name, static_cast<off_t>(name.size())});
    }
    {
        const korvane::common::HeldFolder held(korvane::platform::holdFolder(half));
        korvane::platform::FileIdentity written;
        ASSERT_TRUE(korvane::platform::writeFolderMoveRecord(held.fd(), record, written));
    }
    fs::rename(half + "/" + files[0], root + "/A007/" + files[0]);

    // Killed while its record was written.
    const std::string cut = root + "/" + temporaryOf("A008", ended);
    ASSERT_TRUE(korvane::test::makeUnfinishedFolder(cut));
    for (const std::string& name : {std::string("A008_00000000.DNG"), std::string("manifest.txt"),
                                    temporaryOf(korvane::platform::kFolderMoveRecordName, ended),
                                    temporaryOf("sharing-probe", ended)})
        std::ofstream(cut + "/" + name) << name;

    ExportTargetPaths paths = sequenceTarget(root, "A009");
    korvane::platform::NameClaim claim;
    std::string error;
    LogCapture::reset();
    ASSERT_TRUE(claimExportTarget(paths, claim, error)) << error;
    EXPECT_EQ(namesIn(root + "/A007"), (std::vector<std::string>{"A007_00000000.DNG", "A007_00000001.DNG", "manifest.txt"}));
    EXPECT_FALSE(fs::exists(half));
    EXPECT_FALSE(fs::exists(cut));
    EXPECT_TRUE(LogCapture::waitFor(
        "ExportManager: completed the move of the sequence A007 that an ended export left half moved (2 files moved)"));
}

// A run paused in another PID namespace (a container, or a host sharing the
// folder) keeps its temporary while a run here claims a target in the same
// folder, although the id in its name belongs to no process here; it then
// gives its file the final name.
TEST(ExportFolder, ALiveTemporaryOfARunInAnotherPidNamespaceSurvivesAClaim)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a PID namespace needs root";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    const std::string target = root + "/clip_241215_004101123.mp4";
    const pid_t freeHere = endedProcess();
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t outer = ::fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        ::_exit(runInOtherPidNamespace(target, freeHere, ready[1], release[0]));
    }
    ::close(ready[1]);
    ::close(release[0]);
    const std::string temp = readLine(ready[0], 10000);
    ::close(ready[0]);
    if (temp.empty()) {
        ::close(release[1]);
        int status = 0;
        ::waitpid(outer, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace)
            GTEST_SKIP() << "no PID namespace here";
        FAIL() << "the paused run did not start, status " << status;
    }
    const std::string tempName = fs::path(temp).filename().string();
    korvane::platform::TemporaryNameParts parts;
    ASSERT_TRUE(korvane::platform::parseTemporaryFileName(tempName, parts)) << temp;
    EXPECT_EQ(parts.pid, freeHere);
    EXPECT_NE(parts.origin, korvane::platform::processOrigin());
    EXPECT_NE(::kill(parts.pid, 0), 0); // judged ended by a local check

    ExportTargetPaths second = fileTarget(root, 1, "clip_241215_004101999", ".mp4");
    korvane::platform::NameClaim claim;
    std::string error;
    ASSERT_TRUE(claimExportTarget(second, claim, error)) << error;
    EXPECT_TRUE(fs::exists(temp));

    ::close(release[1]); // the paused run goes on and finishes its file
    int status = 0;
    ASSERT_EQ(::waitpid(outer, &status, 0), outer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(target);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "frames");
}

// A sequence is built in a hidden folder of the temporary naming and takes
// its name only once complete, never over a folder or file that someone
// made under that name meanwhile; a failed run then removes its own folder
// and nothing that stands at the name.
TEST(ExportFolder, ASequenceTakesItsNameOnlyWhenCompleteAndNeverReplaces)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken);
        ExportTargetPaths paths = sequenceTarget(root, taken ? "B001" : "A001");
        korvane::platform::NameClaim claim;
        std::string error;
        ASSERT_TRUE(claimExportTarget(paths, claim, error)) << error;
        EXPECT_TRUE(claim.held());
        EXPECT_FALSE(fs::exists(fs::symlink_status(paths.targetPath)));
        ASSERT_TRUE(fs::is_directory(paths.stagingDir));
        EXPECT_EQ(paths.outputDir, paths.stagingDir);
        EXPECT_EQ(fs::path(paths.stagingDir).parent_path(), fs::path(root));
        korvane::platform::TemporaryNameParts parts;
        const std::string stagingName = fs::path(paths.stagingDir).filename().string();
        ASSERT_TRUE(korvane::platform::parseTemporaryFileName(stagingName, parts));
        EXPECT_EQ(parts.finalName, fs::path(paths.targetPath).filename().string());
        writeOwn(paths, "A_00000000.DNG", "frame");
        writeOwn(paths, "manifest.txt", "manifest");

        if (!taken) {
            ASSERT_TRUE(commitSequenceFolder(paths, error)) << error;
            EXPECT_EQ(namesIn(paths.targetPath), (std::vector<std::string>{"A_00000000.DNG", "manifest.txt"}));
            EXPECT_FALSE(fs::exists(paths.stagingDir));
            // Stopped after the rename: the run's own folder goes.
            EXPECT_TRUE(removeOwnExportOutput(paths, {}));
            EXPECT_FALSE(fs::exists(paths.targetPath));
            continue;
        }
        fs::create_directory(paths.targetPath);
        std::ofstream(paths.targetPath + "/theirs.txt") << "theirs";
        EXPECT_FALSE(commitSequenceFolder(paths, error));
        EXPECT_EQ(error, "Output name taken during the export: B001 appeared in the output folder and was not replaced");
        EXPECT_TRUE(removeOwnExportOutput(paths, {}));
        EXPECT_FALSE(fs::exists(paths.stagingDir));
        EXPECT_EQ(namesIn(paths.targetPath), std::vector<std::string>{"theirs.txt"});
    }
}

// A finished sequence whose folder the file system refuses to rename, and
// whose files then cannot be moved either (the record of their move cannot
// even be written), says that it could not take its name and why, with its
// files still where they were written.
TEST(ExportFolder, ASequenceThatCannotTakeItsNameSaysSoAndWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ExportTargetPaths paths = sequenceTarget(dir.path().toStdString(), "A001");
    korvane::platform::NameClaim claim;
    std::string error;
    ASSERT_TRUE(claimExportTarget(paths, claim, error)) << error;
    writeOwn(paths, "A_00000000.DNG", "frame");
    writeOwn(paths, "manifest.txt", "manifest");
    if (!korvane::test::setImmutable(paths.stagingDir, true))
        GTEST_SKIP() << "no immutable folders here (needs root and a file system that keeps the flag)";
    const bool committed = commitSequenceFolder(paths, error);
    korvane::test::setImmutable(paths.stagingDir, false);
    EXPECT_FALSE(committed);
    EXPECT_EQ(error, "The finished sequence could not take its name A001: Operation not permitted");
    EXPECT_FALSE(fs::exists(fs::symlink_status(paths.targetPath)));
    // Still unfinished, and marked so.
    EXPECT_EQ(namesIn(paths.stagingDir),
              (std::vector<std::string>{"A_00000000.DNG", "manifest.txt", korvane::platform::kUnfinishedMarkName}));
    EXPECT_TRUE(removeOwnExportOutput(paths, {}));
    EXPECT_FALSE(fs::exists(paths.stagingDir));
}

namespace {

// An output folder another user can write to (a team's shared folder);
// removed with what that user made in it.
class SharedExportFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(korvane::test::makeSharedFolder(dir.path().toStdString(), root));
    }
    void TearDown() override { korvane::test::removeAsOtherUser(root); }

    QTemporaryDir dir;
    const std::string root = dir.filePath("shared").toStdString();
};

} // namespace

// In an output folder another user can write to, that user moves the
// run's hidden sequence folder away and puts a folder of its own (or a link
// to one of the run's user's own folders) under the hidden name: the
// sequence fails saying so, its name is not made, and nothing of the other
// user's is renamed or removed.
TEST_F(SharedExportFolder, ASequenceWhoseHiddenFolderWasReplacedFailsAndTouchesNothing)
{
    const std::string mine = dir.filePath("mine").toStdString();
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link to the user's own folder" : "a folder of the other user's");
        const std::string name = link ? "L001" : "F001";
        ExportTargetPaths paths = sequenceTarget(root, name);
        korvane::platform::NameClaim claim;
        std::string error;
        ASSERT_TRUE(claimExportTarget(paths, claim, error)) << error;
        writeOwn(paths, "A_00000000.DNG", "frame");
        const std::string stash = root + "/.stash" + name;
        const std::string hidden = paths.stagingDir;
        ASSERT_EQ(korvane::test::runAsOtherUser([&] {
                      if (::rename(hidden.c_str(), stash.c_str()) != 0)
                          return 1;
                      if (link)
                          return ::symlink(mine.c_str(), hidden.c_str()) == 0 ? 0 : 2;
                      if (::mkdir(hidden.c_str(), 0755) != 0)
                          return 3;
                      return (std::ofstream(hidden + "/x_00000000.DNG") << "fake") ? 0 : 4;
                  }),
                  0);
        EXPECT_FALSE(commitSequenceFolder(paths, error));
        EXPECT_EQ(error, "Output folder replaced during the export: " + paths.stagingName
                             + " is no longer the folder the sequence was written to; " + name + " was not made");
        EXPECT_TRUE(removeOwnExportOutput(paths, {}));
        EXPECT_FALSE(fs::exists(fs::symlink_status(paths.targetPath)));
        EXPECT_EQ(namesIn(stash), std::vector<std::string>{"A_00000000.DNG"});
        if (link) {
            EXPECT_TRUE(fs::is_symlink(hidden));
        } else {
            EXPECT_EQ(namesIn(hidden), std::vector<std::string>{"x_00000000.DNG"});
        }
        EXPECT_TRUE(fs::is_empty(mine));
    }
}

// In a folder others can write to a sequence takes its free name through a
// private folder of the run's, or fails when the other user took the name
// meanwhile: then the run's folder is back under its hidden name for the
// run to remove, the other user's stays, and nothing else is left.
TEST_F(SharedExportFolder, ASequenceTakesAFreeNameOnly)
{
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "taken" : "free");
        const std::string name = taken ? "T001" : "S001";
        ExportTargetPaths paths = sequenceTarget(root, name);
        korvane::platform::NameClaim claim;
        std::string error;
        ASSERT_TRUE(claimExportTarget(paths, claim, error)) << error;
        writeOwn(paths, "A_00000000.DNG", "frame");
        writeOwn(paths, "manifest.txt", "manifest");
        if (taken)
            ASSERT_EQ(korvane::test::runAsOtherUser([&] {
                          return ::mkdir(paths.targetPath.c_str(), 0755) == 0
                                         && (std::ofstream(paths.targetPath + "/theirs.txt") << "theirs")
                                     ? 0
                                     : 1;
                      }),
                      0);
        EXPECT_EQ(commitSequenceFolder(paths, error), !taken) << error;
        if (taken) {
            EXPECT_EQ(error, outputNameTakenText(paths.targetPath));
            EXPECT_TRUE(removeOwnExportOutput(paths, {}));
            EXPECT_EQ(namesIn(paths.targetPath), std::vector<std::string>{"theirs.txt"});
        } else {
            EXPECT_EQ(namesIn(paths.targetPath), (std::vector<std::string>{"A_00000000.DNG", "manifest.txt"}));
        }
        claim.release();
        EXPECT_EQ(namesIn(root), std::vector<std::string>{name});
        korvane::test::removeAsOtherUser(paths.targetPath);
    }
}

namespace {

// A finished sequence of `frames` (and a manifest) that the run names
// `name` in `root`, as an export makes it.
ExportTargetPaths finishedSequence(const std::string& root, const std::string& name,
                                   const std::vector<std::string>& frames)
{
    ExportTargetPaths paths = sequenceTarget(root, name);
    korvane::platform::NameClaim claim;
    std::string error;
    EXPECT_TRUE(claimExportTarget(paths, claim, error)) << error;
    for (const std::string& frame : frames)
        writeOwn(paths, frame, "frame");
    writeOwn(paths, "manifest.txt", "manifest");
    EXPECT_TRUE(commitSequenceFolder(paths, error)) << error;
    return paths;
}

// A later export's claim in `root`, which clears what ended runs left.
void claimNextExport(const std::string& root)
{
    ExportTargetPaths next = fileTarget(root, 1, "next", ".mp4");
    korvane::platform::NameClaim claim;
    std::string error;
    EXPECT_TRUE(claimExportTarget(next, claim, error)) << error;
}

} // namespace

// Another user who may rename entries of the output folder gives the run's
// user's finished sequence the name of an ended run's hidden folder: the
// next export removes none of its frames, while a killed run's genuine
// hidden folder beside it still goes. Nor does a killed run's record of a
// move by files that now leads to another finished sequence (the folder it
// made moved away, the other put under its name) make the next export move
// or remove that sequence.
TEST_F(SharedExportFolder, ARenameByAnotherUserNeverMakesAnExportRemoveAFinishedSequence)
{
    const std::vector<std::string> frames = {"A_00000000.DNG", "A_00000001.DNG"};
    const std::vector<std::string> whole = {"A_00000000.DNG", "A_00000001.DNG", "manifest.txt"};
    const pid_t ended = endedProcess();

    // The finished sequence under an ended run's hidden name.
    const ExportTargetPaths done = finishedSequence(root, "S001", frames);
    const std::string disguised = root + "/" + temporaryOf("S001", ended);
    // A killed run's hidden folder, marked as the run left it.
    const int killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        ExportTargetPaths paths = sequenceTarget(root, "K001");
        korvane::platform::NameClaim claim;
        std::string error;
        if (!claimExportTarget(paths, claim, error))
            ::_exit(1);
        writeOwn(paths, frames[0], "frame");
        ::_exit(0); // no clean-up: as killed
    }
    ASSERT_EQ(korvane::test::waitForChild(killed), 0);
    const std::vector<std::string> before = namesIn(root);

    // A killed move by files: its record leads to the folder it made, A007,
    // which holds the frames moved; another user moves A007 away and puts a
    // finished sequence of the same frames under its name.
    const ExportTargetPaths other = finishedSequence(root, "S002", frames);
    const std::string half = root + "/" + temporaryOf("A007", ended);
    ASSERT_TRUE(korvane::test::makeUnfinishedFolder(half));
    ASSERT_EQ(::mkdir((root + "/A007").c_str(), 0755), 0);
    korvane::platform::FolderMoveRecord record;
    record.to = "A007";
    record.made = korvane::platform::fileIdentityOf(root + "/A007");
    for (const std::string& name : {frames[0], frames[1], std::string("A_00000002.DNG"), std::string("manifest.txt")})
        record.files.push_back({name, static_cast<off_t>(std::string(name == "manifest.txt" ? "manifest" : "frame").size())});
    {
        const korvane::common::HeldFolder held(korvane::platform::holdFolder(half));
        korvane::platform::FileIdentity written;
        ASSERT_TRUE(korvane::platform::writeFolderMoveRecord(held.fd(), record, written));
    }
    for (const std::string& name : whole)
        std::ofstream(root + "/A007/" + name) << (name == "manifest.txt" ? "manifest" : "frame");

    ASSERT_EQ(korvane::test::runAsOtherUser([&] {
                  return ::rename(done.targetPath.c_str(), disguised.c_str()) == 0
                                 && ::rename((root + "/A007").c_str(), (root + "/A007.moved").c_str()) == 0
                                 && ::rename(other.targetPath.c_str(), (root + "/A007").c_str()) == 0
                             ? 0
                             : 1;
              }),
              0);

    LogCapture::reset();
    claimNextExport(root);
    const auto namesOrGone = [](const std::string& folder) {
        return fs::is_directory(folder) ? namesIn(folder) : std::vector<std::string>{"(gone)"};
    };
    EXPECT_EQ(namesOrGone(disguised), whole);
    EXPECT_EQ(namesOrGone(root + "/A007"), whole);
    EXPECT_EQ(namesOrGone(root + "/A007.moved"), whole);
    EXPECT_EQ(namesOrGone(half), (std::vector<std::string>{korvane::platform::kFolderMoveRecordName,
                                                           korvane::platform::kUnfinishedMarkName}));
    // The killed run's hidden folder and claim went, and nothing else.
    const std::vector<std::string> after = namesIn(root);
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& n) { return n.starts_with(".K001"); }), 0);
    EXPECT_EQ(std::count_if(before.begin(), before.end(), [](const std::string& n) { return n.starts_with(".K001"); }), 2);
    EXPECT_TRUE(LogCapture::waitFor("ExportManager: left " + fs::path(half).filename().string()
                                    + " and A007 as they stand: an ended export's move of its sequence cannot be "
                                      "finished (A007 is not the folder the move made)"));
}

// Another user who may rename entries of the output folder gives folders of
// the run's user's the name and shape of an ended run's private folder: one
// (mode 0755) holding one file named as a private folder's entry, which that
// user cannot remove, and an empty one closed to others. The next export
// keeps both as they are, while the private folders a killed run left
// beside them (one empty, one holding the file it was taking in) still go.
TEST_F(SharedExportFolder, ARenameByAnotherUserNeverMakesAnExportRemoveAFolderOfTheUsers)
{
    const pid_t ended = endedProcess();
    const std::string notes = root + "/notes";
    const std::string empty = root + "/empty";
    ASSERT_EQ(::mkdir(notes.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
    std::ofstream(notes + "/entry") << "notes";
    const std::string disguisedNotes = root + "/" + temporaryOf("notes", ended);
    const std::string disguisedEmpty = root + "/" + temporaryOf("empty", ended);
    ASSERT_EQ(korvane::test::runAsOtherUser([&] {
                  if (::unlink((notes + "/entry").c_str()) == 0)
                      return 1; // the file is not that user's to remove
                  return ::rename(notes.c_str(), disguisedNotes.c_str()) == 0
                                 && ::rename(empty.c_str(), disguisedEmpty.c_str()) == 0
                             ? 0
                             : 2;
              }),
              0);

    std::ofstream(root + "/clip.mp4") << "clip";
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        const korvane::common::HeldFolder held(korvane::platform::holdFolder(root));
        korvane::platform::PrivateFolder emptied(held.fd(), "A_00000000.DNG");
        korvane::platform::PrivateFolder taking(held.fd(), "clip.mp4");
        if (!emptied.valid() || !taking.valid()
            || ::renameat(held.fd(), "clip.mp4", taking.fd(), korvane::platform::PrivateFolder::kEntry) != 0)
            ::_exit(1);
        ::raise(SIGKILL); // no clean-up
        ::_exit(2);
    }
    ASSERT_EQ(korvane::test::waitForChild(killed), 128 + SIGKILL);
    ASSERT_EQ(namesIn(root).size(), 4u);

    claimNextExport(root);
    const auto namesOrGone = [](const std::string& folder) {
        return fs::is_directory(folder) ? namesIn(folder) : std::vector<std::string>{"(gone)"};
    };
    EXPECT_EQ(namesOrGone(disguisedNotes), std::vector<std::string>{"entry"});
    std::string content;
    std::getline(std::ifstream(disguisedNotes + "/entry"), content);
    EXPECT_EQ(content, "notes");
    EXPECT_EQ(namesOrGone(disguisedEmpty), std::vector<std::string>{});
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{fs::path(disguisedEmpty).filename().string(),
                                                      fs::path(disguisedNotes).filename().string()}));
}

// A file that appeared under a file target's name is not the run's: only
// the file its commit named goes, and only while the name stands for it.
TEST(ExportFolder, AStoppedRunRemovesOnlyTheFileItCommitted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    ExportTargetPaths paths = fileTarget(root, 2, "clip", ".krvc");
    korvane::platform::NameClaim claim;
    std::string error;
    ASSERT_TRUE(claimExportTarget(paths, claim, error)) << error;

    // Nothing committed: someone else's file at the name stays.
    std::ofstream(paths.targetPath) << "theirs";
    EXPECT_TRUE(removeOwnExportOutput(paths, {}));
    EXPECT_TRUE(fs::exists(paths.targetPath));

    // A commit refused by the name taken; then the run's own commit, replaced
    // by another file afterwards, and left in place.
    korvane::platform::PendingFile refused(paths.targetPath);
    std::ofstream(refused.tempPath()) << "ours";
    EXPECT_FALSE(refused.commit(korvane::platform::CommitMode::NoReplace));
    EXPECT_FALSE(refused.committedFile().known);
    fs::remove(paths.targetPath);
    ASSERT_TRUE(refused.commit(korvane::platform::CommitMode::NoReplace));
    const korvane::platform::FileIdentity ours = refused.committedFile();
    ASSERT_TRUE(ours.known);
    const std::string aside = root + "/aside";
    fs::rename(paths.targetPath, aside);
    std::ofstream(paths.targetPath) << "theirs";
    EXPECT_TRUE(removeOwnExportOutput(paths, ours));
    EXPECT_TRUE(fs::exists(paths.targetPath));
    fs::remove(paths.targetPath);
    fs::rename(aside, paths.targetPath);
    EXPECT_TRUE(removeOwnExportOutput(paths, ours));
    EXPECT_FALSE(fs::exists(paths.targetPath));
}

// A run killed while it writes a sequence (SIGKILL: no shutdown runs) leaves
// no folder under the sequence's name; the next run into the folder removes
// what it left, and nothing else.
TEST(ExportFolder, AKilledSequenceRunLeavesNoFolderUnderItsNameAndTheNextRunClearsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    { std::ofstream(root + "/notes.txt") << "mine"; }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ExportTargetPaths paths = sequenceTarget(root, "A001_f0-47_dng_241215_004101123");
        korvane::platform::NameClaim claim;
        std::string error;
        if (!claimExportTarget(paths, claim, error))
            ::_exit(3);
        for (int frame = 0;; ++frame) {
            char name[32];
            std::snprintf(name, sizeof(name), "/A001_%08d.DNG", frame);
            korvane::platform::PendingFile pending(paths.outputDir + name);
            std::ofstream(pending.tempPath()) << "frame";
            if (!pending.commit(korvane::platform::CommitMode::NoReplace))
                ::_exit(4);
            if (frame == 43) {
                korvane::platform::PendingFile partial(paths.outputDir + "/A001_00000044.DNG");
                std::ofstream(partial.tempPath()) << "fra";
                if (::write(ready[1], "k", 1) != 1)
                    ::_exit(5);
                ::pause(); // killed while frame 44 is written
            }
        }
    }
    ::close(ready[1]);
    char c = 0;
    const bool started = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(started);

    const std::vector<std::string> left = namesIn(root);
    EXPECT_EQ(std::count(left.begin(), left.end(), "A001_f0-47_dng_241215_004101123"), 0);
    EXPECT_EQ(left.size(), 3u); // notes, the hidden folder, the name's claim

    ExportTargetPaths next = sequenceTarget(root, "A002");
    korvane::platform::NameClaim claim;
    std::string error;
    ASSERT_TRUE(claimExportTarget(next, claim, error)) << error;
    std::vector<std::string> expected = {".A002.korvane.claim", fs::path(next.stagingDir).filename().string(),
                                         "notes.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(root), expected);
}

// What a stopped run removes is checked at the removal itself, after the
// wait before it: a file renamed to the output's name during that wait
// stays, and of the run's own sequence folder only its frames, manifest and
// temporaries go, while a file the user put into it stays with the folder.
TEST(ExportFolder, ARemovalOfTheRunsOutputChecksAtTheActItself)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();

    ExportTargetPaths file = fileTarget(root, 2, "clip", ".krvc");
    korvane::platform::NameClaim claim;
    std::string error;
    ASSERT_TRUE(claimExportTarget(file, claim, error)) << error;
    korvane::platform::PendingFile pending(file.targetPath);
    std::ofstream(pending.tempPath()) << "ours";
    ASSERT_TRUE(pending.commit(korvane::platform::CommitMode::NoReplace));
    std::ofstream(root + "/theirs") << "theirs";
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fs::rename(root + "/theirs", file.targetPath);
    });
    LogCapture::reset();
    EXPECT_TRUE(removeOwnExportOutput(file, pending.committedFile()));
    other.join();
    std::ifstream in(file.targetPath);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "theirs");
    EXPECT_TRUE(LogCapture::waitFor("ExportManager: not removed, no longer the export's own: " + file.targetPath));

    ExportTargetPaths sequence = sequenceTarget(root, "A001_dng");
    korvane::platform::NameClaim sequenceClaim;
    ASSERT_TRUE(claimExportTarget(sequence, sequenceClaim, error)) << error;
    for (const std::string& name : {std::string("A001_00000000.DNG"), std::string("A001_00000001.DNG"),
                                    std::string("manifest.txt"), temporaryOf("A001_00000002.DNG", ::getpid())})
        writeOwn(sequence, name, "frame");
    // Files the run did not make stay, whatever their names: another name,
    // a frame's name, a file renamed over one the run wrote.
    std::ofstream(sequence.stagingDir + "/notes.txt") << "mine";
    std::ofstream(sequence.stagingDir + "/A001_00000003.DNG") << "mine";
    std::ofstream(root + "/over") << "mine";
    fs::rename(root + "/over", sequence.stagingDir + "/A001_00000001.DNG");
    fs::create_directory(sequence.stagingDir + "/mine");
    LogCapture::reset();
    EXPECT_FALSE(removeOwnExportOutput(sequence, {}));
    EXPECT_EQ(namesIn(sequence.stagingDir),
              (std::vector<std::string>{"A001_00000001.DNG", "A001_00000003.DNG", "mine", "notes.txt"}));
    EXPECT_TRUE(LogCapture::waitFor("ExportManager: kept " + sequence.stagingDir
                                    + ": it holds files the export did not write"));
}

namespace {

// The content of each file of `folder`, by name: what a test compares a
// sequence with after a later export.
std::map<std::string, std::string> filesIn(const std::string& folder)
{
    std::map<std::string, std::string> files;
    if (!fs::is_directory(folder))
        return files;
    for (const std::string& name : namesIn(folder)) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

} // namespace

// On a mount that shows every entry as one owner but keeps the mode bits (a
// bindfs view with a forced owner), another user who may write to the
// output folder makes a hidden folder of an ended run's naming, marked
// unfinished, with a record of a move by files that leads to a folder of
// the run's user's that the other user cannot change (mode 0755 or 0700):
// a finished sequence, its files listed with one more that is gone, or with
// one the other user put beside the record, or the user's documents. The
// next export's clean-up moves nothing out of that folder nor into it; the
// other user's folder goes as an unfinished one, leaving nothing behind,
// while a killed run's own hidden folder beside it still goes.
TEST(ExportFolder, OnAOneOwnerMountAForgedMoveRecordMovesNothingOfTheUsersFolders)
{
    if (const std::string why = korvane::test::BindfsMount::whyNot(); !why.empty())
        GTEST_SKIP() << why;
    if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    enum class Aim { SequenceWithOneGone, SequenceWithTheirFile, Documents, Nothing };
    const struct {
        const char* name;
        Aim aim;
    } cases[] = {
        {"a finished sequence and a file that is gone", Aim::SequenceWithOneGone},
        {"a finished sequence and a file the other user put there", Aim::SequenceWithTheirFile},
        {"the user's documents, closed to others", Aim::Documents},
        {"a name where nothing stands", Aim::Nothing},
    };
    const std::vector<std::string> frames = {"A_00000000.DNG", "A_00000001.DNG"};
    for (const char* options : {"--force-user=root", "--force-user=nobody"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(options) + ": " + c.name);
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const std::string source = dir.filePath("shared").toStdString();
            ASSERT_TRUE(korvane::test::makeSharedFolder(dir.path().toStdString(), source));
            const std::string root = dir.filePath("mount").toStdString();
            const korvane::test::BindfsMount mount(source, root, options);
            if (!mount.mounted())
                GTEST_SKIP() << "bindfs could not mount with " << options;

            // The user's folder the record leads to, closed to the other user.
            std::string aimed = root + "/S001";
            if (c.aim == Aim::Documents) {
                aimed = root + "/docs";
                ASSERT_EQ(::mkdir(aimed.c_str(), 0700), 0);
                std::ofstream(aimed + "/report.txt") << "report";
            } else if (c.aim != Aim::Nothing) {
                (void)finishedSequence(root, "S001", frames);
                ASSERT_EQ(::chmod(aimed.c_str(), 0755), 0);
            }
            const std::map<std::string, std::string> before = filesIn(aimed);
            korvane::platform::FolderMoveRecord record;
            record.to = fs::path(aimed).filename().string();
            record.made = korvane::platform::fileIdentityOf(aimed);
            for (const auto& [name, content] : before)
                record.files.push_back({name, static_cast<off_t>(content.size())});
            const std::string theirs = c.aim == Aim::Documents ? "notes.txt" : "A_00000002.DNG";
            record.files.push_back({theirs, 5});

            // A killed run's own hidden folder, as it left it.
            const pid_t killed = ::fork();
            ASSERT_GE(killed, 0);
            if (killed == 0) {
                ExportTargetPaths paths = sequenceTarget(root, "K001");
                korvane::platform::NameClaim claim;
                std::string error;
                if (!claimExportTarget(paths, claim, error))
                    ::_exit(1);
                writeOwn(paths, frames[0], "frame");
                ::_exit(0); // no clean-up: as killed
            }
            ASSERT_EQ(korvane::test::waitForChild(killed), 0);

            const std::string forged = root + "/" + temporaryOf("S009", endedProcess());
            ASSERT_EQ(korvane::test::runAsOtherUser([&] {
                          if (::mkdir(forged.c_str(), 0777) != 0)
                              return 1;
                          const korvane::common::HeldFolder held(korvane::platform::holdFolder(forged));
                          korvane::platform::FileIdentity written;
                          if (!korvane::platform::markFolderUnfinished(held.fd(), written))
                              return 1;
                          if (!before.empty() && ::unlink((aimed + "/" + before.begin()->first).c_str()) == 0)
                              return 2; // the user's files are not the other user's to remove
                          if (c.aim == Aim::SequenceWithTheirFile && !(std::ofstream(forged + "/" + theirs) << "fake!"))
                              return 3;
                          return korvane::platform::writeFolderMoveRecord(held.fd(), record, written) ? 0 : 4;
                      }),
                      0);

            LogCapture::reset();
            claimNextExport(root);
            EXPECT_EQ(filesIn(aimed), before);
            // Nothing else is left: no private folder of the clean-up's in
            // the other user's folder keeps it.
            EXPECT_EQ(namesIn(root), c.aim == Aim::Nothing ? std::vector<std::string>{}
                                                           : std::vector<std::string>{record.to});
            if (c.aim != Aim::Nothing)
                EXPECT_TRUE(LogCapture::waitFor("ExportManager: left " + record.to + " as it stands"));
        }
    }
}
