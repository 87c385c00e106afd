#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/AtomicFile.h"
#include "platform/posix/StandardDescriptors.h"
#include "platform/posix/TerminationSignals.h"
#include "support/ChildProcess.h"
#include "support/FolderNames.h"
#include "support/OtherUser.h"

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

namespace {

// Runs `body` in a child process and returns its exit code (the signal
// number plus 128 when it was killed).
int exitOfChild(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool isLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Makes `text` a link at `path` as `owner`: the test's user, or the other
// user (in a child acting as that user).
enum class LinkOwner { Own, Other };
bool plantLink(const std::string& text, const std::string& path, LinkOwner owner)
{
    if (owner == LinkOwner::Own)
        return ::symlink(text.c_str(), path.c_str()) == 0;
    return korvane::test::runAsOtherUser([&] { return ::symlink(text.c_str(), path.c_str()) == 0 ? 0 : 1; }) == 0;
}

// A private /dev/shm (a tmpfs of a mount namespace of the child's own;
// without root inside a user namespace that maps only the user, where the
// other user is the unmapped owner). False when the kernel refuses.
bool privateDevShm()
{
    if (::geteuid() != 0) {
        const uid_t user = ::geteuid();
        const gid_t group = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        { std::ofstream("/proc/self/setgroups") << "deny"; }
        { std::ofstream("/proc/self/uid_map") << "0 " << user << " 1\n"; }
        { std::ofstream("/proc/self/gid_map") << "0 " << group << " 1\n"; }
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
           && ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") == 0;
}

} // namespace

// A link someone else planted in a shared sticky folder (readable by the
// writer here, as where fs.protected_symlinks is off or does not apply)
// leads to a file only the user may read under /dev/shm, a FIFO, or a
// descriptor of another process. The victim is never written: a regular
// file behind the link stays as it was and the link itself is replaced by
// the output; a pipe, and a file in a folder the link leads to, are
// refused. The same links made by the user lead to a pipe written in
// place, and a link of the user's to a regular file is replaced too.
// /dev/shm is a tmpfs of a private mount namespace here.
TEST(AtomicFile, LinksOfAnotherUserAreNeverFollowedIntoAVictim)
{
    if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(dir.path().toUtf8().constData(), 0755), 0);
    const std::string pub = dir.filePath("pub").toStdString();
    ASSERT_EQ(::mkdir(pub.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(pub.c_str(), 01777), 0);
    // A descriptor of another process: this test process holds a regular
    // file and a pipe that the writing child reaches through /proc/<pid>/fd.
    const std::string held = dir.filePath("held.txt").toStdString();
    { std::ofstream(held) << "held"; }
    const int heldFd = ::open(held.c_str(), O_RDWR);
    ASSERT_GE(heldFd, 0);
    int heldPipe[2];
    ASSERT_EQ(::pipe2(heldPipe, O_NONBLOCK), 0);
    const std::string proc = "/proc/" + std::to_string(::getpid()) + "/fd/";

    enum Expect { VictimKeptLinkReplaced, Refused, WrittenInPlace };
    struct Case {
        const char* name;
        std::string target;
        LinkOwner linkOwner;
        Expect expect;
        std::string below = {}; // the output is this name in the linked folder
    };
    const Case cases[] = {
        {"root-only file in /dev/shm", "/dev/shm/secret", LinkOwner::Other, VictimKeptLinkReplaced},
        {"FIFO in /dev/shm", "/dev/shm/fifo", LinkOwner::Other, Refused},
        {"another process's file", proc + std::to_string(heldFd), LinkOwner::Other, VictimKeptLinkReplaced},
        {"another process's pipe", proc + std::to_string(heldPipe[1]), LinkOwner::Other, Refused},
        {"file in a linked folder", "/dev/shm", LinkOwner::Other, Refused, "/secret"},
        {"own link to a FIFO", "/dev/shm/fifo", LinkOwner::Own, WrittenInPlace},
        {"own link to a file", "/dev/shm/secret", LinkOwner::Own, VictimKeptLinkReplaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string linkName = pub + "/s.json";
        ::unlink(linkName.c_str());
        ASSERT_TRUE(plantLink(c.target, linkName, c.linkOwner));
        const std::string output = linkName + c.below;
        const int result = exitOfChild([&] {
            if (!privateDevShm())
                return 99;
            // The held descriptors are the other process's, not the writer's.
            ::close(heldFd);
            ::close(heldPipe[0]);
            ::close(heldPipe[1]);
            { std::ofstream("/dev/shm/secret") << "secret"; }
            ::chmod("/dev/shm/secret", 0600);
            ::mkfifo("/dev/shm/fifo", 0600);
            const int reader = ::open("/dev/shm/fifo", O_RDONLY | O_NONBLOCK);
            std::string error;
            const bool ok = writeNamedOutputFile(output, "stats\n", Durability::Flushed, error) == AtomicWriteResult::Ok;
            const std::string inFifo = korvane::test::readWhatIsThere(reader);
            const bool secretKept = slurp("/dev/shm/secret") == "secret";
            const bool linkKept = isLink(linkName);
            // Without root the writer's user namespace may not look at the
            // other process's descriptors: what cannot be examined is
            // refused.
            struct stat st {};
            const bool outOfReach = c.target.rfind(proc, 0) == 0 && ::stat(c.target.c_str(), &st) != 0;
            switch (outOfReach ? Refused : c.expect) {
            case VictimKeptLinkReplaced:
                return ok && secretKept && !linkKept && slurp(linkName) == "stats\n" && inFifo.empty() ? 0 : 1;
            case Refused:
                return !ok && !error.empty() && secretKept && linkKept && inFifo.empty() ? 0 : 2;
            case WrittenInPlace:
                return ok && secretKept && linkKept && inFifo == "stats\n" ? 0 : 3;
            }
            return 4;
        });
        if (result == 99)
            GTEST_SKIP() << "no private mount namespace";
        EXPECT_EQ(result, 0);
        EXPECT_EQ(slurp(held), "held");
        EXPECT_EQ(korvane::test::readWhatIsThere(heldPipe[0]), "");
    }
    ::close(heldFd);
    ::close(heldPipe[0]);
    ::close(heldPipe[1]);
}

// A regular file under /dev/shm is an output file like any other: a write
// that fails half way (a full tmpfs) leaves the earlier file whole.
TEST(AtomicFile, ARegularFileUnderDevShmIsReplacedWhole)
{
    const bool root = ::geteuid() == 0;
    const std::string name = root ? "/dev/shm/frame.png" : "/dev/shm/frame-" + std::to_string(::getpid()) + ".png";
    const int result = exitOfChild([&] {
        if (root
            && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") != 0))
            return 99;
        { std::ofstream(name) << "earlier frame"; }
        if (slurp(name) != "earlier frame")
            return 99;
        AtomicWriteOps ops = systemWriteOps();
        ops.write = [](int fd, const void* data, size_t size) -> ssize_t {
            static bool first = true;
            if (first) {
                first = false;
                return ::write(fd, data, std::min<size_t>(size, 4));
            }
            errno = ENOSPC;
            return -1;
        };
        std::string error;
        const bool failed = writeNamedOutputFile(name, "a much longer new frame", Durability::Flushed, error, ops)
                            == AtomicWriteResult::WriteFailed;
        const bool whole = slurp(name) == "earlier frame";
        ::unlink(name.c_str());
        return failed && whole && error.find("No space left on device") != std::string::npos ? 0 : 1;
    });
    if (result == 99)
        GTEST_SKIP() << "no /dev/shm to write to";
    EXPECT_EQ(result, 0);
}

// The process's own descriptors are known by what they are open on, not by
// the /proc path that names them: in a PID namespace that sees its parent's
// /proc, /proc/self/fd/1 is still standard output and `>> log` keeps what
// the log held. A standard output opened for reading only is not written.
TEST(AtomicFile, OwnDescriptorsAreKnownByIdentity)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string log = dir.filePath("log.txt").toStdString();
    { std::ofstream(log) << "earlier\n"; }
    const int appendFd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(appendFd, 0);
    const int result = exitOfChild([&] {
        // An ordinary user gets a PID namespace inside a user namespace.
        if (::unshare(CLONE_NEWPID) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
            return 99;
        // The first child is process 1 of the new namespace; /proc still
        // shows the outer numbers.
        return exitOfChild([&] {
            ::dup2(appendFd, 1);
            std::string error;
            return writeNamedOutputFile("/proc/self/fd/1", "stats\n", Durability::Flushed, error)
                           == AtomicWriteResult::Ok
                       ? 0
                       : 1;
        });
    });
    ::close(appendFd);
    if (result == 99) {
        std::cout << "no PID namespace; the namespace case left untried\n";
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(slurp(log), "earlier\nstats\n");
    }

    // In a user namespace that leaves the host's root unmapped (a sandbox,
    // a rootless container) the host's /dev/stdout shows the overflow user
    // as its owner and still leads to standard output.
    { std::ofstream(log) << "earlier\n"; }
    const int again = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(again, 0);
    const int inUserNamespace = exitOfChild([&] {
        // Root first becomes an ordinary user: a namespace may map only the
        // user that made it, unless the host's root writes the map.
        if (::geteuid() == 0
            && (::setgid(65533) != 0 || ::setuid(65533) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0))
            return 99;
        const uid_t hostUser = ::geteuid();
        if (::unshare(CLONE_NEWUSER) != 0)
            return 99;
        { std::ofstream("/proc/self/setgroups") << "deny"; }
        std::ofstream("/proc/self/uid_map") << "0 " << hostUser << " 1\n";
        ::dup2(again, 1);
        std::string error;
        return writeNamedOutputFile("/dev/stdout", "stats\n", Durability::Flushed, error) == AtomicWriteResult::Ok
                   ? 0
                   : 1;
    });
    ::close(again);
    if (inUserNamespace != 99) {
        EXPECT_EQ(inUserNamespace, 0);
        EXPECT_EQ(slurp(log), "earlier\nstats\n");
    }

    const std::string readOnly = dir.filePath("ro.txt").toStdString();
    { std::ofstream(readOnly) << "keep me\n"; }
    for (const std::string path : {"/proc/self/fd/1", "/dev/stdout"}) {
        SCOPED_TRACE(path);
        const int refused = exitOfChild([&] {
            const int fd = ::open(readOnly.c_str(), O_RDONLY);
            ::dup2(fd, 1);
            std::string error;
            const bool ok = writeNamedOutputFile(path, "stats\n", Durability::Flushed, error) == AtomicWriteResult::Ok;
            return !ok && error.find("reading only") != std::string::npos ? 0 : 1;
        });
        EXPECT_EQ(refused, 0);
        EXPECT_EQ(slurp(readOnly), "keep me\n");
    }
}

namespace {

using korvane::test::namesIn;

// A folder the other user may enter, and a shared folder in it where that
// user makes its own: `pub`. `mine` is the user's own folder, closed to
// everyone else, holding `out` ("victim").
struct SharedFolders {
    QTemporaryDir dir;
    std::string pub, mine;
    SharedFolders()
    {
        const std::string root = dir.path().toStdString();
        ::chmod(root.c_str(), 0755);
        pub = root + "/pub";
        mine = root + "/mine";
        ::mkdir(pub.c_str(), 0777);
        ::chmod(pub.c_str(), 01777);
        ::mkdir(mine.c_str(), 0700);
        std::ofstream(mine + "/out") << "victim";
    }
};

} // namespace

// Another user swaps its folder on the output's path for its link to the
// user's own closed folder, as fast as it can, while outputs are written
// under that path again and again: each lands in the other user's folder
// (the one the path named when it was checked) or is refused, never in the
// user's folder, and no temporary is left there. Missing folders made on
// the way obey the same rule.
TEST(AtomicFile, AFolderSwappedForALinkOnThePathNeverLeadsTheWriteElsewhere)
{
    if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    SharedFolders f;
    ASSERT_TRUE(f.dir.isValid());
    const std::string att = f.pub + "/att";
    ASSERT_EQ(korvane::test::runAsOtherUser([&] {
                  return ::mkdir(att.c_str(), 0755) == 0 && ::mkdir((att + "/sub").c_str(), 0777) == 0
                                 && ::symlink(f.mine.c_str(), (att + "/lnk").c_str()) == 0
                             ? 0
                             : 1;
              }),
              0);
    struct Case {
        const char* name;
        std::string output;
        korvane::common::MissingFolders missing;
    };
    const Case cases[] = {
        {"an output", att + "/sub/out", korvane::common::MissingFolders::Fail},
        {"an output with its folders made", att + "/sub/new/deeper/out", korvane::common::MissingFolders::Make},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvane::test::ExchangeLoop swapper(att + "/sub", att + "/lnk");
        ASSERT_TRUE(swapper.running());
        int written = 0;
        for (int i = 0; i < 3000; ++i) {
            std::string error;
            written += writeNamedOutputFile(c.output, "frame " + std::to_string(i), Durability::Unflushed, error,
                                            systemWriteOps(), ReplaceMode::FromUmask, c.missing)
                       == AtomicWriteResult::Ok;
        }
        const long swaps = swapper.stop();
        EXPECT_GT(swaps, 0);
        EXPECT_GT(written, 0);
        EXPECT_EQ(slurp(f.mine + "/out"), "victim");
        EXPECT_EQ(namesIn(f.mine), std::vector<std::string>{"out"});
    }
    korvane::test::removeAsOtherUser(att);
}

// In a user namespace that maps only the caller (a rootless container, a
// sandbox) every other user of the host shows as the overflow owner. Such a
// link is someone else's, also in a folder of that owner that no one else
// may write to: neither a folder nor a FIFO behind it is written. The
// system's own /dev still leads to standard output.
TEST(AtomicFile, InAUserNamespaceAnUnmappedOwnersLinkIsSomeoneElses)
{
    if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    SharedFolders f;
    ASSERT_TRUE(f.dir.isValid());
    const std::string att = f.pub + "/att";
    const std::string fifo = f.mine + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(korvane::test::runAsOtherUser([&] {
                  return ::mkdir(att.c_str(), 0755) == 0
                                 && ::symlink(f.mine.c_str(), (att + "/out").c_str()) == 0
                                 && ::symlink(fifo.c_str(), (att + "/feed.png").c_str()) == 0
                             ? 0
                             : 1;
              }),
              0);
    const std::string log = f.dir.filePath("log.txt").toStdString();
    { std::ofstream(log) << ""; }
    const int logFd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(logFd, 0);
    const int result = exitOfChild([&] {
        const uid_t user = ::geteuid();
        const gid_t group = ::getegid();
        if (::unshare(CLONE_NEWUSER) != 0)
            return 99;
        { std::ofstream("/proc/self/setgroups") << "deny"; }
        { std::ofstream("/proc/self/uid_map") << "0 " << user << " 1\n"; }
        { std::ofstream("/proc/self/gid_map") << "0 " << group << " 1\n"; }
        struct stat st {};
        if (::lstat((att + "/out").c_str(), &st) != 0 || st.st_uid == 0)
            return 98; // the other user is not unmapped here
        int failures = 0;
        for (const std::string& path : {att + "/out/out", att + "/feed.png"}) {
            std::string error;
            if (writeNamedOutputFile(path, "frame", Durability::Flushed, error) == AtomicWriteResult::Ok
                || error.find("a link of another user") == std::string::npos) {
                std::cerr << path << ": " << error << "\n";
                ++failures;
            }
        }
        ::dup2(logFd, 1);
        std::string error;
        if (writeNamedOutputFile("/dev/stdout", "stats\n", Durability::Flushed, error) != AtomicWriteResult::Ok) {
            std::cerr << "/dev/stdout: " << error << "\n";
            ++failures;
        }
        return failures;
    });
    ::close(logFd);
    if (result == 99)
        GTEST_SKIP() << "no user namespace";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(slurp(f.mine + "/out"), "victim");
    EXPECT_EQ(korvane::test::readWhatIsThere(reader), "");
    EXPECT_EQ(slurp(log), "stats\n");
    ::close(reader);
    korvane::test::removeAsOtherUser(att);
}

// The file an output makes has the mode of a new file under the umask,
// and never a set-id bit. Only a regular file of the user's own standing
// under the name itself keeps its mode (less set-id bits); never what a link
// under the name leads to, the user's or another user's.
TEST(AtomicFile, TheOutputTakesANewFilesModeUnlessTheUsersOwnFileStandsThere)
{
    SharedFolders f;
    ASSERT_TRUE(f.dir.isValid());
    const bool otherUser = korvane::test::whyNoOtherUser().empty();
    const std::string setuidFile = f.dir.filePath("tool").toStdString();
    { std::ofstream(setuidFile) << "tool"; }
    ASSERT_EQ(::chmod(setuidFile.c_str(), 04755), 0);
    const std::string shared = f.pub + "/other.bin";
    if (otherUser) {
        ASSERT_EQ(korvane::test::runAsOtherUser([&] {
                      std::ofstream(shared) << "theirs";
                      return ::chmod(shared.c_str(), 0666) == 0
                                     && ::symlink(shared.c_str(), (f.pub + "/their-link.png").c_str()) == 0
                                     && ::symlink(setuidFile.c_str(), (f.pub + "/their-su.png").c_str()) == 0
                                 ? 0
                                 : 1;
                  }),
                  0);
    }
    const std::string folder = f.dir.filePath("out").toStdString();
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::function<std::string()> plant; // the output's path
        ReplaceMode mode;
        mode_t expected; // under umask 027
        bool needsOtherUser = false;
    };
    const auto ownFile = [&](const char* name, mode_t mode) {
        return [&, name, mode] {
            const std::string path = folder + "/" + name;
            { std::ofstream(path) << "earlier"; }
            ::chmod(path.c_str(), mode);
            return path;
        };
    };
    const auto ownLink = [&](const char* name, std::string target) {
        return [&, name, target] {
            const std::string path = folder + "/" + name;
            ::symlink(target.c_str(), path.c_str());
            return path;
        };
    };
    const std::vector<Case> cases = {
        {"a new file", [&] { return folder + "/new.png"; }, ReplaceMode::KeepOr0644, 0640},
        {"a new file from the umask", [&] { return folder + "/new.json"; }, ReplaceMode::FromUmask, 0640},
        {"the user's own file", ownFile("own.png", 0604), ReplaceMode::KeepOr0644, 0604},
        {"the user's own set-id file", ownFile("setid.png", 06755), ReplaceMode::KeepOr0644, 0755},
        {"the user's own file, from the umask", ownFile("own.json", 0604), ReplaceMode::FromUmask, 0604},
        {"the user's own link to a set-id file", ownLink("link-su.png", setuidFile), ReplaceMode::KeepOr0644, 0640},
        {"the user's own link, from the umask", ownLink("link-su.json", setuidFile), ReplaceMode::FromUmask, 0640},
        {"another user's link to a set-id file", [&] { return f.pub + "/their-su.png"; }, ReplaceMode::KeepOr0644,
         0640, true},
        {"another user's link to a file all may write", [&] { return f.pub + "/their-link.png"; },
         ReplaceMode::KeepOr0644, 0640, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsOtherUser && !otherUser)
            continue;
        const std::string path = c.plant();
        const int result = exitOfChild([&] {
            ::umask(027);
            std::string error;
            if (writeNamedOutputFile(path, "new", Durability::Flushed, error, systemWriteOps(), c.mode)
                != AtomicWriteResult::Ok) {
                std::cerr << error << "\n";
                return 1;
            }
            return 0;
        });
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(isLink(path));
        EXPECT_EQ(slurp(path), "new");
        EXPECT_EQ(modeOf(path), c.expected) << std::oct << modeOf(path);
    }
    EXPECT_EQ(modeOf(setuidFile), 04755u);
    EXPECT_EQ(slurp(setuidFile), "tool");
    if (otherUser) {
        EXPECT_EQ(slurp(shared), "theirs");
        EXPECT_EQ(modeOf(shared), 0666u);
    }
}

// Only the descriptors the process was handed when it started are its
// caller's to name: one opened before the note is written as it stands;
// one the process opened itself (its log, its signal pipe), one not open
// and one whose number was closed and taken again are refused, saying so,
// by every name that leads to them.
TEST(AtomicFile, OnlyDescriptorsTheProcessWasHandedAreTheCallers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string handed = dir.filePath("handed.txt").toStdString();
    const std::string own = dir.filePath("own.log").toStdString();
    const std::string retaken = dir.filePath("retaken.txt").toStdString();
    const std::string link = dir.filePath("o.png").toStdString();
    const int result = exitOfChild([&] {
        const int handedFd = ::open(handed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int retakenFd = ::open(dir.filePath("first.txt").toStdString().c_str(), O_WRONLY | O_CREAT, 0644);
        noteInheritedDescriptors();
        const int ownFd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::close(retakenFd);
        if (::open(retaken.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) != retakenFd)
            return 90;
        int failures = 0;
        const auto expect = [&](const std::string& path, bool written) {
            std::string error;
            const bool ok = writeNamedOutputFile(path, "frame", Durability::Flushed, error) == AtomicWriteResult::Ok;
            const bool saidSo = error.find("was not handed to this run") != std::string::npos;
            if (ok != written || (!written && !saidSo)) {
                std::cerr << path << ": " << (ok ? "written" : error) << "\n";
                ++failures;
            }
        };
        expect("/dev/fd/" + std::to_string(handedFd), true);
        const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/" + std::to_string(::getpid()) + "/fd/"};
        for (const std::string& prefix : prefixes)
            expect(prefix + std::to_string(ownFd), false);
        ::symlink(("/dev/fd/" + std::to_string(ownFd)).c_str(), link.c_str());
        expect(link, false);
        expect("/dev/fd/" + std::to_string(retakenFd), false);
        expect("/dev/fd/900", false);
        return failures;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(slurp(handed), "frame");
    EXPECT_EQ(slurp(own), "");
    EXPECT_EQ(slurp(retaken), "");
    EXPECT_TRUE(isLink(link));
}

namespace {

// Runs `body` in a child that takes the termination signals as the program
// does, sends it `signal` after `delayMs` and says how long the child took
// from the signal to its end: its exit code, or -1 when it had not ended
// 5 s after the signal (then it is killed).
struct Timed {
    int exitCode = -1;
    long msAfterSignal = 0;
};
Timed runStopped(const std::function<int()>& body, int signal, int delayMs)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (installTerminationSignals() < 0)
            ::_exit(98);
        ::_exit(body());
    }
    ::usleep(delayMs * 1000);
    ::kill(child, signal);
    const auto sent = std::chrono::steady_clock::now();
    Timed timed;
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            timed.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() - sent > std::chrono::seconds(5)) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            break;
        }
        ::usleep(2000);
    }
    timed.msAfterSignal = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count());
    return timed;
}

} // namespace

// A stream output that takes nothing, a FIFO without a reader or a pipe
// whose reader stopped reading, is waited on beside the termination
// signals: SIGTERM, SIGINT and SIGHUP end the wait at once (ECANCELED,
// saying which signal), and a reader that comes later finds nothing when
// the signal came before the open.
TEST(AtomicFile, AStreamThatTakesNothingIsWaitedOnOnlyUntilATerminationSignal)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string fifo = dir.filePath("out.fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string frame(4 << 20, 'f');
    struct Case {
        const char* name;
        std::function<int()> body;
    };
    const auto stopped = [](AtomicWriteResult result, AtomicWriteResult expected, const std::string& error) {
        if (result == expected && errno == ECANCELED && error.find("stopped by SIG") != std::string::npos)
            return 0;
        std::cerr << error << "\n";
        return 1;
    };
    const Case cases[] = {
        {"a FIFO without a reader",
         [&] {
             std::string error;
             const auto result = writeNamedOutputFile(fifo, frame, Durability::Flushed, error);
             return stopped(result, AtomicWriteResult::OpenFailed, error);
         }},
        {"a pipe on standard output that nobody reads",
         [&] {
             int fds[2];
             if (::pipe(fds) != 0 || ::dup2(fds[1], 1) < 0)
                 return 97;
             std::string error;
             const auto result = writeNamedOutputFile("/dev/stdout", frame, Durability::Flushed, error);
             return stopped(result, AtomicWriteResult::WriteFailed, error);
         }},
    };
    for (const Case& c : cases) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(signal));
            const Timed timed = runStopped(c.body, signal, 300);
            EXPECT_EQ(timed.exitCode, 0);
            EXPECT_LT(timed.msAfterSignal, 1000);
        }
    }
    // The signal before the open: a reader there gets nothing.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int result = exitOfChild([&] {
        ::alarm(5); // a write that blocks ends the child
        if (installTerminationSignals() < 0)
            return 98;
        ::raise(SIGTERM);
        std::string error;
        const auto written = writeNamedOutputFile(fifo, frame, Durability::Flushed, error);
        return written == AtomicWriteResult::OpenFailed && errno == ECANCELED ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(korvane::test::readWhatIsThere(reader), "");
    ::close(reader);
}

// A named output in a folder another user can write to, while that user
// swaps the output's temporary with a file of its own from the moment it
// appears: the output replaces the user's earlier file with the run's
// bytes, and the other user's file keeps its content and a name.
TEST(AtomicFile, OnlyTheRunsFileReplacesTheNameWhileAnotherUserSwapsItsTemporary)
{
    if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string shared = dir.filePath("shared").toStdString();
    ASSERT_TRUE(korvane::test::makeSharedFolder(dir.path().toStdString(), shared));
    const std::string theirs = shared + "/theirs";
    const std::string output = shared + "/c.raw";
    // Long enough to write that the other user finds the temporary first.
    const std::string data(32 << 20, 'r');
    long exchanges = 0;
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        { std::ofstream(output) << "earlier"; }
        const korvane::test::OtherUsersFile other(theirs, "theirs");
        ASSERT_TRUE(other.made());
        korvane::test::TemporarySwap swap(shared, ".c.raw.korvane-", theirs);
        ASSERT_TRUE(swap.running());
        std::string error;
        const AtomicWriteResult result = writeNamedOutputFile(output, data, Durability::Unflushed, error);
        exchanges += swap.stop();
        EXPECT_EQ(result, AtomicWriteResult::Ok) << error;
        struct stat st {};
        EXPECT_TRUE(::lstat(output.c_str(), &st) == 0 && st.st_uid == ::geteuid()
                    && st.st_size == static_cast<off_t>(data.size()));
        EXPECT_TRUE(other.untouched());
        for (const auto& entry : std::filesystem::directory_iterator(shared))
            std::filesystem::remove_all(entry.path());
    }
    EXPECT_GT(exchanges, 0);
}
