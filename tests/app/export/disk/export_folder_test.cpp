#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <QTemporaryDir>
#include <sys/wait.h>
#include <unistd.h>

#include "app/export/disk/ExportFolder.h"
#include "support/LogCapture.h"

using korvane::test::LogCapture;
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
            if (c.kind == 0)
                EXPECT_TRUE(fs::is_directory(paths[i].targetPath)) << paths[i].targetPath;
            else
                EXPECT_TRUE(claims[i].held());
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

TEST(ExportFolder, AClaimFailsWithTheSystemsReason)
{
    ExportTargetPaths paths;
    paths.outputRoot = "/nonexistent-korvane-root";
    paths.outputKind = 0;
    paths.baseName = "seq";
    retargetExportPaths(paths, "seq");
    korvane::platform::NameClaim claim;
    std::string error;
    EXPECT_FALSE(claimExportTarget(paths, claim, error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(paths.ownedByRun);
}

TEST(ExportFolder, AClaimRemovesTheTemporariesOfEndedRunsInSequenceFoldersToo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string ended = std::to_string(child);
    const std::string live = std::to_string(::getppid());

    // A run killed while writing its seventh frame, one still running, and
    // frames that are never touched.
    struct Entry {
        std::string path;
        bool stays;
    };
    const std::vector<Entry> entries = {
        {"A001_killed/A001_00000005.DNG", true},
        {"A001_killed/.A001_00000006.DNG." + ended + ".3.tmp", false},
        {"A002_running/.A002_00000001.DNG." + live + ".0.tmp", true},
        {".clip.mp4." + ended + ".1.tmp", false},
        {"A003_done/A003_00000000.DNG", true},
        {"A003_done/manifest.txt", true},
        {"notes/deeper/.x.DNG." + ended + ".0.tmp", true}, // not a sequence folder of the root
    };
    for (const Entry& e : entries) {
        fs::create_directories(fs::path(root + "/" + e.path).parent_path());
        std::ofstream(root + "/" + e.path) << "x";
    }

    ExportTargetPaths paths;
    paths.outputRoot = root;
    paths.outputKind = 0;
    paths.baseName = "A004";
    retargetExportPaths(paths, "A004");
    korvane::platform::NameClaim claim;
    std::string error;
    LogCapture::reset();
    ASSERT_TRUE(claimExportTarget(paths, claim, error)) << error;
    for (const Entry& e : entries)
        EXPECT_EQ(fs::exists(root + "/" + e.path), e.stays) << e.path;
    EXPECT_TRUE(LogCapture::waitFor("ExportManager: removed 2 temporary files of ended exports in " + root));
}
