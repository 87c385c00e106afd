#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

// What a child process saw of one write of "stats\n" to `path` with its
// standard output on `out`.
enum ChildResult { Written = 0, Failed = 1, Replaced = 2, NoNamespace = 3 };

// Runs the write in a child whose standard output is `out`. With `ownDev`
// the child first mounts a /dev of its own (a private mount namespace, root
// only) holding the usual stdout link, so that a faulty writer could never
// replace the machine's /dev/stdout. Afterwards `path` must still be a link,
// and for /dev nothing else may stand there.
int writeInChild(const std::string& path, int out, bool ownDev)
{
    const pid_t child = ::fork();
    if (child != 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : Failed;
    }
    if (ownDev
        && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0
            || ::symlink("/proc/self/fd/1", "/dev/stdout") != 0))
        ::_exit(NoNamespace);
    ::dup2(out, 1);
    std::string error;
    const bool ok = writeNamedOutputFile(path, "stats\n", Durability::Flushed, error) == AtomicWriteResult::Ok;
    struct stat st {};
    bool replaced = ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode);
    if (ownDev) {
        int entries = 0;
        for (auto it = std::filesystem::directory_iterator("/dev"); it != std::filesystem::directory_iterator(); ++it)
            ++entries;
        replaced = replaced || entries != 1; // a temporary made in /dev
    }
    ::_exit(replaced ? Replaced : ok ? Written : Failed);
}

} // namespace

// "--render-stats /dev/stdout > file", "| cat" and a link of the user's to
// /proc/self/fd/1: the stream gets the bytes, at its offset and in its
// append mode, and the link stays a link (a rename over it would turn the
// device link into a regular file for every later process).
TEST(AtomicFile, StandardOutputIsWrittenInPlaceNeverReplaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string link = dir.filePath("to-stdout").toStdString();
    ASSERT_EQ(::symlink("/proc/self/fd/1", link.c_str()), 0);
    // As root /dev/stdout is tried only in a /dev of the child's own.
    const bool root = ::geteuid() == 0;
    struct Case {
        std::string path;
        bool ownDev;
    };
    std::vector<Case> cases = {{link, false}, {"/dev/stdout", root}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        for (const bool append : {false, true}) {
            const std::string out = dir.filePath("out.txt").toStdString();
            { std::ofstream(out) << (append ? "earlier\n" : ""); }
            const int fd = ::open(out.c_str(), O_WRONLY | (append ? O_APPEND : O_TRUNC));
            ASSERT_GE(fd, 0);
            const int result = writeInChild(c.path, fd, c.ownDev);
            ::close(fd);
            if (result == NoNamespace) {
                std::cout << "no private mount namespace; /dev/stdout left untried\n";
                break;
            }
            EXPECT_EQ(result, Written);
            EXPECT_EQ(slurp(out), append ? "earlier\nstats\n" : "stats\n");
        }
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const int result = writeInChild(c.path, pipeFds[1], c.ownDev);
        ::close(pipeFds[1]);
        char text[32] = {};
        const ssize_t n = ::read(pipeFds[0], text, sizeof(text) - 1);
        ::close(pipeFds[0]);
        if (result != NoNamespace) {
            EXPECT_EQ(result, Written);
            EXPECT_EQ(std::string(text, n > 0 ? size_t(n) : 0), "stats\n");
        }
    }
    // Nothing but the link and the output file stands in the folder.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path().toStdString()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"out.txt", "to-stdout"}));
}
