// The removal at a process's end at once of what it made and has not named:
// only the entries made (a temporary, a claim's marker, a hidden folder with
// its recorded files), never one that took its name, one swapped in under
// the name, or a file someone else put into the folder; a folder's mark goes
// last; a slow folder that keeps progressing is emptied, while one that
// does not answer holds the end no longer than the stall bound and alone is
// said not to answer.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "common/PathTarget.h"
#include "platform/posix/ExitRemovals.h"
#include "platform/posix/NameClaim.h"
#include "platform/posix/PendingFile.h"
#include "platform/posix/PendingFileNames.h"
#include "platform/posix/TemporaryPaths.h"
#include "platform/posix/UnfinishedFolderMark.h"
#include "support/FatImageMount.h"
#include "support/StoppableShare.h"
#include "support/TextFile.h"

using namespace korvane::platform;
namespace fs = std::filesystem;

namespace {

int entriesIn(const fs::path& folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++n;
    return n;
}

// Makes the folder `name` in the held folder `root` as a run makes a
// sequence's hidden folder: marked first, then `frames` frames, all
// recorded in `written`; returns its identity.
FileIdentity makeMarkedSequence(int root, const std::string& name, int frames, WrittenFiles& written)
{
    EXPECT_EQ(::mkdirat(root, name.c_str(), 0755), 0);
    const korvane::common::HeldFolder folder(::openat(root, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(folder.valid());
    FileIdentity mark;
    EXPECT_TRUE(markFolderUnfinished(folder.fd(), mark));
    written.add(mark);
    for (int i = 0; i < frames; ++i) {
        char frame[32];
        std::snprintf(frame, sizeof frame, "A_%08d.DNG", i);
        const int fd = ::openat(folder.fd(), frame, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        written.add(fileIdentityOfDescriptor(fd));
        ::close(fd);
    }
    struct stat st {};
    EXPECT_EQ(::fstatat(root, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    return fileIdentityOfStatus(st);
}

// What the removal acts on, in order, and whether the folder still carried
// its mark at each act; with a delay per act, as on a slow disk.
struct ActLog {
    std::vector<std::string> names;
    std::vector<bool> marked;
    std::chrono::milliseconds delay{0};
};
ActLog* gActs = nullptr;

void recordAct(int folder, const char* name)
{
    if (!gActs)
        return;
    gActs->names.emplace_back(name);
    gActs->marked.push_back(carriesUnfinishedMark(folder));
    std::this_thread::sleep_for(gActs->delay);
}

struct ActScope {
    explicit ActScope(ActLog& log)
    {
        gActs = &log;
        detail::setBeforeActByNameForTesting(&recordAct);
    }
    ~ActScope()
    {
        detail::setBeforeActByNameForTesting(nullptr);
        gActs = nullptr;
    }
};

// Waits until `path` is gone (the removal thread of a removeForExit that
// returned at its bound goes on); true when it went.
bool goneWithin(const fs::path& path, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

// The removal of a run's marked folder, by the run or at the end at once,
// takes the mark last, whatever the listing's order: a removal cut short at
// any act leaves a folder that still carries its mark, which a later sweep
// takes. A folder that stays for another's file loses its mark last as
// well.
TEST(ExitRemovals, AFolderLosesItsMarkLast)
{
    const struct Case {
        const char* name;
        int frames;
        bool atExit; // through removeForExit, else removeOwnFolderAt
        bool theirs; // someone else's file put into the folder
    } cases[] = {
        {"3 frames", 3, false, false},
        {"40 frames", 40, false, false},
        {"40 frames at the end at once", 40, true, false},
        {"40 frames and another's file", 40, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const fs::path root = dir.path().toStdString();
        const korvane::common::HeldFolder held(holdFolder(root.string()));
        ASSERT_TRUE(held.valid());
        auto written = std::make_shared<WrittenFiles>();
        const FileIdentity folder = makeMarkedSequence(held.fd(), "seq", c.frames, *written);
        if (c.theirs)
            korvane::test::writeTextFile(root / "seq" / "notes.txt", "theirs");
        ActLog acts;
        {
            const ActScope scope(acts);
            if (c.atExit) {
                ExitRemoval note = noteFolderForExit(held.fd(), "seq", folder, written);
                const ExitRemovalReport report = removeForExit({std::chrono::milliseconds(2000),
                                                                std::chrono::milliseconds(5000)});
                EXPECT_EQ(report.removed, 1);
            } else {
                const OwnRemoval removal = removeOwnFolderAt(held.fd(), "seq", folder, *written);
                EXPECT_EQ(removal, c.theirs ? OwnRemoval::Kept : OwnRemoval::Removed);
            }
        }
        ASSERT_EQ(acts.names.size(), static_cast<size_t>(c.frames) + 1);
        EXPECT_EQ(acts.names.back(), kUnfinishedMarkName);
        if (c.theirs)
            EXPECT_EQ(entriesIn(root / "seq"), 1); // theirs
        else
            EXPECT_FALSE(fs::exists(root / "seq"));
        // The first act at which the folder no longer carried its mark.
        const size_t unmarked = static_cast<size_t>(
            std::find(acts.marked.begin(), acts.marked.end(), false) - acts.marked.begin());
        EXPECT_EQ(unmarked, acts.names.size());
    }
}

// On FAT (through fusefat, every entry open to others and the mode fixed)
// no private folder can be closed to others, and each file goes checked by
// name. The folder's removal finds that out once a pass, not with a folder
// made and removed again for each file: a removal cut short in such a moment would
// leave an unmarked folder that keeps the sequence's folder from any sweep.
TEST(ExitRemovals, AFolderOnFatIsEmptiedWithoutAFolderMadePerFile)
{
    using korvane::test::FatDriver;
    using korvane::test::FatImageMount;
    if (const std::string why = FatImageMount::whyNot(FatDriver::Fat32Fuse); !why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const FatImageMount fat(FatDriver::Fat32Fuse, dir.filePath("fat.img").toStdString(),
                            dir.filePath("fat").toStdString());
    if (!fat.mounted())
        GTEST_SKIP() << fat.error();
    const korvane::common::HeldFolder held(holdFolder(fat.path()));
    ASSERT_TRUE(held.valid());
    WrittenFiles written;
    const FileIdentity folder = makeMarkedSequence(held.fd(), "seq", 12, written);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (fat.path() + "/seq").c_str(), IN_CREATE), 0);

    EXPECT_EQ(removeOwnFolderAt(held.fd(), "seq", folder, written), OwnRemoval::Removed);
    int foldersMade = 0;
    alignas(inotify_event) char events[16384];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            foldersMade += (event->mask & IN_CREATE) && (event->mask & IN_ISDIR) ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    EXPECT_LE(foldersMade, 2); // one asked for the files, one for the mark after them
    EXPECT_FALSE(fs::exists(fat.path() + "/seq"));
}

TEST(ExitRemovals, OnlyWhatTheProcessMadeAndHasNotNamedIsRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root = dir.path().toStdString();
    const korvane::common::HeldFolder held(holdFolder(root.string()));
    ASSERT_TRUE(held.valid());

    PendingFile unfinished;
    ASSERT_TRUE(unfinished.create(held.fd(), "a.mp4"));
    const fs::path unfinishedTemp = root / unfinished.tempPath();
    PendingFile named;
    ASSERT_TRUE(named.create(held.fd(), "b.mp4"));
    ASSERT_TRUE(named.commit(CommitMode::NoReplace));
    // Someone renames a file of theirs over a temporary's name.
    PendingFile swapped;
    ASSERT_TRUE(swapped.create(held.fd(), "c.mp4"));
    korvane::test::writeTextFile(root / "theirs", "theirs");
    fs::rename(root / "theirs", root / swapped.tempPath());
    NameClaim claim;
    ASSERT_TRUE(claim.claimIn(held.fd(), "d.mp4"));

    // Two hidden sequence folders with a frame the run recorded; someone
    // put a file of theirs into the second.
    const auto sequence = [&](const std::string& name, std::string& made, ExitRemoval& note) {
        ASSERT_TRUE(makeTemporaryFolderIn(held.fd(), name, made));
        auto written = std::make_shared<WrittenFiles>();
        const korvane::common::HeldFolder folder(holdFolder((root / made).string()));
        PendingFile frame;
        ASSERT_TRUE(frame.create(folder.fd(), "f_00000000.DNG", written.get()));
        ASSERT_TRUE(frame.commit(CommitMode::NoReplace));
        note = noteFolderForExit(held.fd(), made, fileIdentityOf((root / made).string()), written);
    };
    std::string ownFolder;
    std::string sharedFolder;
    ExitRemoval ownNote;
    ExitRemoval sharedNote;
    sequence("e_dng", ownFolder, ownNote);
    sequence("f_dng", sharedFolder, sharedNote);
    korvane::test::writeTextFile(root / sharedFolder / "notes.txt", "theirs");

    const ExitRemovalReport report = removeForExit({std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)});
    EXPECT_EQ(report.removed, 3); // the temporary, the claim's marker, the own folder
    EXPECT_EQ(report.left, 2);    // the swapped file, the folder that holds theirs
    EXPECT_EQ(report.unanswered, 0);
    EXPECT_FALSE(fs::exists(unfinishedTemp));
    EXPECT_FALSE(fs::exists(root / claimMarkerName("d.mp4")));
    EXPECT_FALSE(fs::exists(root / ownFolder));
    EXPECT_TRUE(fs::exists(root / "b.mp4"));
    EXPECT_TRUE(fs::exists(root / swapped.tempPath()));
    EXPECT_TRUE(fs::exists(root / sharedFolder / "notes.txt"));
    EXPECT_FALSE(fs::exists(root / sharedFolder / "f_00000000.DNG"));
    // b.mp4, the swapped file and the folder that holds theirs.
    EXPECT_EQ(entriesIn(root), 3);
}

// A temporary on a share whose server stopped, and a sequence's folder on
// the local disk whose every removal takes 20 ms (a slow, loaded disk),
// together far longer than the stall bound: the local folder is emptied
// while it keeps progressing, the share is given up on once it has not
// answered for the stall bound, and only the share's entry is counted as
// not answering. With an overall bound shorter than the local folder's
// removal, the end comes at that bound and the folder counts as unfinished,
// not as not answering.
TEST(ExitRemovals, ASlowFolderIsEmptiedWhileOneThatStoppedIsGivenUp)
{
    korvane::test::StoppableShare share("korvane_exit_removals");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    const struct Case {
        const char* name;
        std::chrono::milliseconds overall;
        bool localEmptied;
    } cases[] = {
        {"within the overall bound", std::chrono::milliseconds(5000), true},
        {"past the overall bound", std::chrono::milliseconds(400), false},
    };
    constexpr std::chrono::milliseconds kStall{300};
    constexpr int kFrames = 50; // 51 acts of 20 ms: over 1 s, more than three times the stall bound
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const fs::path root = dir.path().toStdString();
        const korvane::common::HeldFolder local(holdFolder(root.string()));
        const korvane::common::HeldFolder remote(holdFolder(share.mountPoint().string()));
        ASSERT_TRUE(local.valid());
        ASSERT_TRUE(remote.valid());
        auto written = std::make_shared<WrittenFiles>();
        ExitRemoval note = noteFolderForExit(local.fd(), "seq", makeMarkedSequence(local.fd(), "seq", kFrames, *written),
                                             written);
        PendingFile there;
        ASSERT_TRUE(there.create(remote.fd(), "a.mp4"));

        ActLog acts;
        acts.delay = std::chrono::milliseconds(20);
        ExitRemovalReport report;
        long long tookMs = 0;
        {
            const ActScope scope(acts);
            share.stop(10000);
            const auto start = std::chrono::steady_clock::now();
            report = removeForExit({kStall, c.overall});
            tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                         .count();
            const bool localLeft = fs::exists(root / "seq");
            EXPECT_EQ(localLeft, !c.localEmptied);
            // The local removal goes on after a return at the overall bound.
            EXPECT_TRUE(goneWithin(root / "seq", std::chrono::milliseconds(5000)));
        }
        share.resume();
        EXPECT_FALSE(share.watchdogFired());
        EXPECT_EQ(report.unanswered, 1); // the share's temporary alone
        EXPECT_EQ(report.removed, c.localEmptied ? 1 : 0);
        EXPECT_EQ(report.unfinished, c.localEmptied ? 0 : 1);
        EXPECT_LT(tookMs, c.localEmptied ? 4000 : c.overall.count() + 500);
        there.discard();
    }
}
