#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/FolderSharing.h"
#include "platform/posix/NameClaim.h"
#include "platform/posix/OwnEntryRename.h"
#include "platform/posix/OwnEntries.h"
#include "platform/posix/PendingFile.h"
#include "platform/posix/PendingFileNames.h"
#include "platform/posix/PrivateFolder.h"
#include "support/LogCapture.h"
#include "support/PosixEntryFixtures.h"

using namespace korvane::platform;
using korvane::test::endedProcess;
using korvane::test::fileContent;
using korvane::test::hiddenEntryPaths;

namespace {

// The exchange another user who may rename entries of the folder makes in
// the moment between a removal's look at a run's temporary and its act by
// name: once, with the file "theirs" of the same folder, for the first name
// `picks` takes.
struct ExchangeAtTheAct {
    std::function<bool(const std::string&)> picks;
    bool armed = true;
    int exchanges = 0;
};
ExchangeAtTheAct* gExchange = nullptr;

void exchangeWithTheirs(int folder, const char* name)
{
    if (!gExchange || !gExchange->armed || gExchange->exchanges > 0 || !gExchange->picks(name))
        return;
    if (::renameat2(folder, name, folder, "theirs", RENAME_EXCHANGE) == 0)
        ++gExchange->exchanges;
}

// Sets the exchange for a scope.
struct ExchangeScope {
    explicit ExchangeScope(ExchangeAtTheAct& exchange)
    {
        gExchange = &exchange;
        detail::setBeforeActByNameForTesting(&exchangeWithTheirs);
    }
    ~ExchangeScope()
    {
        detail::setBeforeActByNameForTesting(nullptr);
        gExchange = nullptr;
    }
};

// A file of another's, held open so that its removal shows whatever name it
// has then.
struct TheirFile {
    int fd = -1;
    explicit TheirFile(const std::string& path)
    {
        const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (made >= 0) {
            (void)!::write(made, "theirs", 6);
            ::close(made);
        }
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~TheirFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // The regular files in `folder` that are not this one.
    std::vector<std::string> othersIn(const std::string& folder) const
    {
        struct stat own {};
        ::fstat(fd, &own);
        std::vector<std::string> others;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)
                && (st.st_dev != own.st_dev || st.st_ino != own.st_ino))
                others.push_back(entry.path().filename().string());
        }
        return others;
    }
    bool untouched() const
    {
        struct stat st {};
        char content[16] = {};
        return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_nlink == 1 && ::pread(fd, content, sizeof content, 0) == 6
               && std::string(content) == "theirs";
    }
};

bool startsWith(const std::string& name, const std::string& prefix)
{
    return name.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// In a folder where others may rename entries, each temporary the run
// removes (the sharing probe, a claim's staging file and marker, a marker
// left by an ended run, the data temporary, a file of the run's sequence
// folder) is exchanged with another's file right before the act by name:
// the other's file is never removed, and the run's own is followed to the
// other's name and removed from there; unexchanged, the run leaves nothing.
TEST(OwnEntries, AFileExchangedInRightBeforeItsRemovalIsNotRemoved)
{
    const std::string marker = claimMarkerName("out.mp4");
    const std::string abandoned = claimMarkerName("old.mp4");
    const struct Case {
        const char* name;
        const char* folder; // where the temporary and "theirs" stand
        std::function<bool(const std::string&)> picks;
        std::function<void(int held, const std::string& root)> act;
        // Whether the run's own, taken to the other's name, is followed: not
        // the staging file, a second name of the marker then.
        bool followed = true;
    } cases[] = {
        {"sharing probe", "",
         [](const std::string& n) { return startsWith(n, ".sharing-probe."); },
         [](int held, const std::string&) { EXPECT_EQ(judgeFolderSharing(held), FolderSharing::Shared); }},
        {"claim staging file", "",
         [&](const std::string& n) { return startsWith(n, "." + marker + "."); },
         [](int held, const std::string&) {
             NameClaim claim;
             EXPECT_TRUE(claim.claimIn(held, "out.mp4")) << std::strerror(errno);
         },
         false},
        {"claim marker", "",
         [&](const std::string& n) { return n == marker; },
         [](int held, const std::string&) {
             NameClaim claim;
             ASSERT_TRUE(claim.claimIn(held, "out.mp4")) << std::strerror(errno);
             claim.release();
         }},
        {"marker of an ended run", "",
         [&](const std::string& n) { return n == abandoned; },
         [&](int held, const std::string& root) {
             std::ofstream(root + "/" + abandoned) << claimMarkerContent(processOrigin(), endedProcess());
             NameClaim claim;
             (void)claim.claimIn(held, "old.mp4");
         }},
        {"data temporary", "",
         [](const std::string& n) { return startsWith(n, ".clip.mp4."); },
         [](int held, const std::string&) {
             PendingFile pending;
             ASSERT_TRUE(pending.create(held, "clip.mp4"));
             ASSERT_EQ(::write(pending.fd(), "ours", 4), 4);
             pending.discard();
         }},
        {"file of the run's folder", "seq",
         [](const std::string& n) { return n == "A_00000000.DNG"; },
         [](int held, const std::string& root) {
             const int seq = ::openat(held, "seq", O_PATH | O_DIRECTORY | O_CLOEXEC);
             ASSERT_GE(seq, 0);
             const int frame = ::openat(seq, "A_00000000.DNG", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
             ASSERT_GE(frame, 0);
             WrittenFiles written;
             written.add(fileIdentityOfDescriptor(frame));
             ::close(frame);
             const OwnRemoval removal = removeOwnFolderAt(held, "seq", fileIdentityOf(root + "/seq"), written);
             EXPECT_TRUE(removal == OwnRemoval::Removed || removal == OwnRemoval::Kept);
             ::close(seq);
         }},
    };
    for (const Case& c : cases) {
        for (const bool exchanged : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (exchanged ? ", exchanged" : ""));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const std::string root = dir.path().toStdString();
            ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
            const std::string where = *c.folder ? root + "/" + c.folder : root;
            if (*c.folder) {
                ASSERT_EQ(::mkdir(where.c_str(), 0777), 0);
                ASSERT_EQ(::chmod(where.c_str(), 0777), 0);
            }
            const int held = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            const TheirFile theirs(where + "/theirs");
            ExchangeAtTheAct exchange{c.picks, exchanged};
            {
                const ExchangeScope scope(exchange);
                c.act(held, root);
            }
            EXPECT_TRUE(theirs.untouched());
            if (exchanged) {
                EXPECT_EQ(exchange.exchanges, 1);
                // The run's own was followed to the other's name and removed.
                EXPECT_EQ(theirs.othersIn(where).size(), c.followed ? 0u : 1u);
            } else {
                EXPECT_EQ(hiddenEntryPaths(root), std::vector<std::string>{});
                EXPECT_FALSE(std::filesystem::exists(where + "/A_00000000.DNG"));
                EXPECT_EQ(fileContent(where + "/theirs"), "theirs");
            }
            ::close(held);
        }
    }
}

namespace {

// The other's file exchanged in at the removal's act, and the name taken
// again (as the run's next probe takes it) before the file can go back.
int gTakenAgain = 0;
void exchangeThenTakeAgain(int folder, const char* name)
{
    if (std::string(name) != "probe")
        return;
    if (gTakenAgain++ == 0) {
        ASSERT_EQ(::renameat2(folder, name, folder, "theirs", RENAME_EXCHANGE), 0);
    } else {
        const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

} // namespace

// Another's file exchanged in right before the run's file is moved into its
// private folder (to be removed, or to take its final name), whose name is
// taken again before it can go back, goes back beside it under a free name,
// never into the run's private folder, and the log says where; the run's
// own is removed (followed to the other's name), or named from its
// descriptor.
TEST(OwnEntries, AnotherUsersFileGoesBackBesideItsNameWhenThatWasTakenAgain)
{
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "removal");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string root = dir.path().toStdString();
        ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
        const int held = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        const TheirFile theirs(root + "/theirs");
        std::ofstream(root + "/probe") << "ours";
        const FileIdentity ours = fileIdentityOf(root + "/probe");
        const int ourFd = ::open((root + "/probe").c_str(), O_RDONLY | O_CLOEXEC);
        gTakenAgain = 0;
        korvane::test::LogCapture::reset();
        detail::setBeforeActByNameForTesting(&exchangeThenTakeAgain);
        const bool done = commit ? renameOwnEntryAt(held, "probe", ours, "final", CommitMode::NoReplace, ourFd) == 0
                                 : removeOwnFileThroughPrivateFolder(held, "probe", ours) == OwnRemoval::Removed;
        detail::setBeforeActByNameForTesting(nullptr);
        if (!commit)
            ::close(ourFd);
        ::close(held);
        EXPECT_TRUE(done) << std::strerror(errno);
        EXPECT_TRUE(theirs.untouched());
        EXPECT_TRUE(isSameFile(root + "/probe.returned-1", fileIdentityOfDescriptor(theirs.fd)));
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        // The run's own, named from its descriptor, stands under "theirs" too.
        const std::vector<std::string> expected = commit
            ? std::vector<std::string>{"final", "probe", "probe.returned-1", "theirs"}
            : std::vector<std::string>{"probe", "probe.returned-1"};
        EXPECT_EQ(names, expected);
        if (commit)
            EXPECT_EQ(fileContent(root + "/final"), "ours");
        EXPECT_TRUE(korvane::test::LogCapture::waitFor(
            "Files: an entry that is not this run's took the place of probe in " + root
            + "; put back beside it as probe.returned-1"));
    }
}
