// The per-user runtime folder, the instance lock and the socket peer checks.
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/InstanceLock.h"
#include "platform/posix/SocketPeer.h"
#include "platform/posix/UserRuntimeDir.h"
#include "support/ChildProcess.h"
#include "support/EnvScope.h"

using korvane::platform::InstanceLock;
using korvane::test::SwitchScope;

namespace {

using korvane::platform::RuntimeDirSources;

// Returns the permission bits alone, so a sticky bit would not show. lstat looks at the entry
// itself, so a link in a folder's place is not reported with its target's mode. If lstat fails,
// the test is marked failed and the zeroed struct gives 0.
mode_t guardModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Every place the folder may be, inside one temporary folder.
struct Places {
    // EXPECT is used because gtest's ASSERT macros return from the function and cannot stand in a
    // constructor; a failed step therefore marks the test but lets it run on.
    Places()
    {
        EXPECT_TRUE(tmp.isValid());
        for (const char* dir : {"xdg", "session", "home", "shared"})
            EXPECT_EQ(mkdir(path(dir).c_str(), 0700), 0);
        // mkdir made every folder 0700; this one is opened to all with the sticky bit, like a
        // system's shared temporary folder. A separate chmod is needed because the umask would cut
        // the mode given to mkdir.
        EXPECT_EQ(chmod(path("shared").c_str(), 01777), 0);
        sources.xdgRuntimeDir = path("xdg");
        sources.sessionRuntimeDir = path("session");
        sources.homeDir = path("home");
        sources.hostName = "host-a";
        sources.sharedTempDir = path("shared");
    }
    std::string path(const char* name) const { return tmp.filePath(name).toStdString(); }
    std::string homeFolder() const { return path("home") + "/.cache/korvane-ruro/host-a"; }
    // The effective user id is part of the name, so each user expects a different folder in the
    // same shared place.
    std::string sharedFolder() const { return path("shared") + "/korvane-ruro-" + std::to_string(geteuid()); }
    QTemporaryDir tmp;
    RuntimeDirSources sources;
};

// The owner, and also the group, given to entries that must not count as the current user's. Only
// root may chown to it, so those checks are skipped otherwise.
constexpr uid_t kNobody = 65534;

} // namespace

TEST(UserRuntimeDirectory, FirstPrivatePlaceOfXdgSessionAndHome)
{
    Places p;
    ASSERT_EQ(mkdir(p.path("open").c_str(), 0755), 0);
    // Under a umask such as 077 the mkdir above would leave 0700, a private folder, and the rows
    // that expect "open" to be refused would fail.
    ASSERT_EQ(chmod(p.path("open").c_str(), 0755), 0);
    ASSERT_EQ(symlink(p.path("xdg").c_str(), p.path("xdg-link").c_str()), 0);

    struct Case {
        const char* what;
        std::string xdg;
        std::string session;
        std::string expected;
    } cases[] = {
        {"private XDG folder", p.path("xdg"), p.path("session"), p.path("xdg")},
        {"trailing slash", p.path("xdg") + "/", p.path("session"), p.path("xdg")},
        {"XDG unset: the session folder", "", p.path("session"), p.path("session")},
        {"XDG open to others", p.path("open"), p.path("session"), p.path("session")},
        {"XDG a link", p.path("xdg-link"), p.path("session"), p.path("session")},
        {"XDG missing", p.path("nothing"), p.path("session"), p.path("session")},
        {"XDG relative", "relative/dir", p.path("session"), p.path("session")},
        {"no session folder: the home folder", "", p.path("nothing"), p.homeFolder()},
        {"session folder open to others", "", p.path("open"), p.homeFolder()},
    };
    // All rows share one set of folders; only the two sources under test are replaced, and the
    // home folder stays available throughout. It is the answer only in the last two rows, where
    // both earlier places are refused.
    for (const Case& c : cases) {
        RuntimeDirSources sources = p.sources;
        sources.xdgRuntimeDir = c.xdg;
        sources.sessionRuntimeDir = c.session;
        EXPECT_EQ(korvane::platform::userRuntimeDirectory(sources), c.expected) << c.what;
    }
    EXPECT_EQ(guardModeOf(p.homeFolder()), 0700u);

    // The shared temporary folder is still set and usable here, so the empty answer shows that
    // this function does not fall back to it.
    RuntimeDirSources none = p.sources;
    none.xdgRuntimeDir.clear();
    none.sessionRuntimeDir.clear();
    none.homeDir.clear();
    EXPECT_EQ(korvane::platform::userRuntimeDirectory(none), "");
}

TEST(UserRuntimeDirectory, TheSameFolderWhateverTmpdirSays)
{
    // TMPDIR is read where the C library and Qt look for temporary files: the
    // folder is found in children started with one TMPDIR or another.
    const QString part = korvane::test::testChildPart();
    // The test body runs in the parent and again in each child. A non-empty part means this is a
    // child: it reports its answer and returns, since going on would make it start children of its
    // own.
    if (!part.isEmpty()) {
        SwitchScope env({{"XDG_RUNTIME_DIR", part == QLatin1String("unset") ? nullptr : "relative"}});
        // Called without sources, so the function has to find the places from the process's own
        // surroundings, which the parent varied through TMPDIR.
        korvane::test::reportToParent(QString::fromStdString(korvane::platform::userRuntimeDirectory()));
        return;
    }
    QTemporaryDir a, b;
    ASSERT_TRUE(a.isValid() && b.isValid());
    for (const char* xdg : {"unset", "relative"}) {
        SCOPED_TRACE(xdg);
        const std::string first = korvane::test::runTestPartInChild(xdg, {{"TMPDIR", a.path()}}).toStdString();
        const std::string second = korvane::test::runTestPartInChild(xdg, {{"TMPDIR", b.path()}}).toStdString();
        // Two empty answers would also be equal, so the comparison below means something only once
        // this holds.
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(first, second);
        // rfind with position 0 tests only for a prefix: 0 would mean that the folder lies under
        // the first TMPDIR.
        EXPECT_NE(first.rfind(a.path().toStdString(), 0), 0u);
    }
}

TEST(UserRuntimeDirectory, OwnFoldersAreNarrowedOthersNeverUsed)
{
    Places p;
    RuntimeDirSources home = p.sources;
    home.xdgRuntimeDir.clear();
    home.sessionRuntimeDir.clear();
    const std::string folder = p.homeFolder();

    // The first call creates the folder, which the chmod below then opens to everyone; the next
    // call must return it again with its mode back at 0700.
    ASSERT_EQ(korvane::platform::userRuntimeDirectory(home), folder);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(korvane::platform::userRuntimeDirectory(home), folder);
    EXPECT_EQ(guardModeOf(folder), 0700u);

    // A link planted in the folder's place is never followed.
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    // The link leads to a private folder of this user, so the refusal can only come from the entry
    // being a link.
    ASSERT_EQ(symlink(p.path("xdg").c_str(), folder.c_str()), 0);
    EXPECT_EQ(korvane::platform::userRuntimeDirectory(home), "");
    // The link has to go, because a real folder is made under the same name further down.
    ASSERT_EQ(unlink(folder.c_str()), 0);

    if (geteuid() != 0)
        GTEST_SKIP() << "folders of another owner need root";
    // A runtime folder of another user is passed over; a home folder of
    // another user leaves no folder at all.
    ASSERT_EQ(chown(p.path("xdg").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(korvane::platform::userRuntimeDirectory(p.sources), p.path("session"));
    // Now both runtime folders belong to another user, and the home folder follows. Root could
    // still enter them all, so it is the ownership that rules them out, not a failed access.
    ASSERT_EQ(chown(p.path("session").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(korvane::platform::userRuntimeDirectory(p.sources), "");
}

TEST(ShortSocketDirectory, SessionFolderElseOwnSharedFolderElseHome)
{
    Places p;
    // The XDG folder is private and set as well, yet the session folder is the answer here.
    EXPECT_EQ(korvane::platform::shortSocketDirectory(p.sources), p.path("session"));
    RuntimeDirSources noSession = p.sources;
    noSession.sessionRuntimeDir = p.path("nothing");
    EXPECT_EQ(korvane::platform::shortSocketDirectory(noSession), p.sharedFolder());
    EXPECT_EQ(guardModeOf(p.sharedFolder()), 0700u);
    // Clears the name so that it can be made again below as another user's folder.
    ASSERT_EQ(rmdir(p.sharedFolder().c_str()), 0);

    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of another owner needs root";
    // Another user made the shared folder first.
    ASSERT_EQ(mkdir(p.sharedFolder().c_str(), 0777), 0);
    ASSERT_EQ(chown(p.sharedFolder().c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(korvane::platform::shortSocketDirectory(noSession), p.homeFolder());
}

TEST(SocketPathFor, BesideTheLockElseAHashedNameInTheShortFolder)
{
    Places p;
    const std::string name = "KORVANE_Ruro_Single_Instance_ann";
    EXPECT_EQ(korvane::platform::socketPathFor(p.path("xdg"), name, p.path("session")), p.path("xdg") + "/" + name);

    // Two long folders, and other spellings of the first: a short link to
    // it and doubled slashes.
    std::string longA = p.path("xdg"), longB = p.path("home");
    // Each pass adds 8 characters to both paths. With at least 100 characters, a slash and the 32
    // of the name, the socket path would reach 133 or more, past the 108 bytes Linux has for a
    // socket address.
    while (longA.size() < 100) {
        longA += "/runtime";
        longB += "/runtime";
    }
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(longA)) && QDir().mkpath(QString::fromStdString(longB)));
    const std::string linkA = p.path("link-a");
    ASSERT_EQ(symlink(longA.c_str(), linkA.c_str()), 0);

    const std::string a = korvane::platform::socketPathFor(longA, name, p.path("session"));
    EXPECT_EQ(a.rfind(p.path("session") + "/KORVANE_Ruro_", 0), 0u) << a;
    EXPECT_TRUE(korvane::platform::fitsSocketAddress(a));
    // The link's own path is short, but it must give the same socket as the folder it leads to;
    // otherwise two instances naming one lock folder differently would not meet.
    EXPECT_EQ(korvane::platform::socketPathFor(linkA, name, p.path("session")), a);
    std::string doubled = longA;
    // Puts the extra slash right after the XDG folder, giving "xdg//runtime", another spelling of
    // the same folder.
    doubled.insert(p.path("xdg").size(), "/");
    EXPECT_EQ(korvane::platform::socketPathFor(doubled, name, p.path("session")), a);
    EXPECT_NE(korvane::platform::socketPathFor(longB, name, p.path("session")), a)
        << "each lock folder has a socket of its own";
    // The lock name counts too: two names in one long folder must not share a socket.
    EXPECT_NE(korvane::platform::socketPathFor(longA, "KORVANE_Ruro_Single_Instance_bob", p.path("session")), a);
    // With no short folder to turn to, the answer is empty rather than a path that does not fit.
    EXPECT_EQ(korvane::platform::socketPathFor(longA, name, ""), "");
}

TEST(InstanceLock, SecondHolderSeesLockUntilFirstIsGone)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string path = tmp.filePath("app.lock").toStdString();

    // Held by pointer so that the lock can be released in the middle of the test.
    auto first = std::make_unique<InstanceLock>(path);
    ASSERT_EQ(first->state(), InstanceLock::State::Acquired);
    EXPECT_EQ(guardModeOf(path), 0600u);
    {
        // Both holders live in one process. Plain fcntl record locks belong to the process and
        // would not conflict here, so the lock must also hold between two objects of the same
        // process.
        InstanceLock second(path);
        EXPECT_EQ(second.state(), InstanceLock::State::HeldElsewhere);
    }
    first.reset();
    InstanceLock third(path);
    EXPECT_EQ(third.state(), InstanceLock::State::Acquired);

    // A lock that cannot be tried is told apart from one held elsewhere, so it is not taken as a
    // sign of another instance.
    EXPECT_EQ(InstanceLock(tmp.filePath("no/such/dir.lock").toStdString()).state(),
              InstanceLock::State::Unavailable);
    EXPECT_EQ(InstanceLock("").state(), InstanceLock::State::Unavailable);

    // Something else in the lock's place proves nothing.
    const std::string folder = tmp.filePath("a-folder.lock").toStdString();
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(InstanceLock(folder).state(), InstanceLock::State::Unavailable);
    if (geteuid() == 0) {
        const std::string planted = tmp.filePath("planted.lock").toStdString();
        // If open fails, close(-1) fails too, so the one assertion covers both calls.
        ASSERT_EQ(close(open(planted.c_str(), O_CREAT | O_WRONLY, 0666)), 0);
        ASSERT_EQ(chown(planted.c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(InstanceLock(planted).state(), InstanceLock::State::Unavailable);
    }
}

TEST(InstanceLock, ChildProcessesDoNotKeepTheLock)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string path = tmp.filePath("app.lock").toStdString();
    auto lock = std::make_unique<InstanceLock>(path);
    ASSERT_EQ(lock->state(), InstanceLock::State::Acquired);

    QProcess child;
    // Started while the lock is held: a lock descriptor that the child inherited could keep the
    // lock alive after the parent lets go. The sleep outlasts the next attempt, so the child is
    // still running then.
    child.start("sleep", {"5"});
    ASSERT_TRUE(child.waitForStarted());
    lock.reset();
    InstanceLock next(path);
    EXPECT_EQ(next.state(), InstanceLock::State::Acquired);
    child.kill();
    child.waitForFinished();
}

TEST(SocketPeer, OwnerAndPeerOfALocalServer)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString path = tmp.filePath("server");
    QLocalServer server;
    ASSERT_TRUE(server.listen(path)) << server.errorString().toStdString();
    QLocalSocket socket;
    socket.connectToServer(path);
    // Server and client are in this one process, so the peer is the current user. The connection
    // completes from the listen queue, without the server accepting it.
    ASSERT_TRUE(socket.waitForConnected(1000));

    EXPECT_TRUE(korvane::platform::socketFileOwnedByCurrentUser(path.toStdString()));
    EXPECT_TRUE(korvane::platform::socketPeerIsCurrentUser(static_cast<int>(socket.socketDescriptor())));

    const std::string plain = tmp.filePath("plain").toStdString();
    ASSERT_EQ(close(open(plain.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    EXPECT_FALSE(korvane::platform::socketFileOwnedByCurrentUser(plain)) << "not a socket";
    EXPECT_FALSE(korvane::platform::socketFileOwnedByCurrentUser(tmp.filePath("none").toStdString()));
    EXPECT_FALSE(korvane::platform::socketPeerIsCurrentUser(-1));
    if (geteuid() == 0) {
        // Done last, because the socket file stops being this user's; the open server and its
        // connection do not change the answer, which follows the file's owner.
        ASSERT_EQ(chown(path.toStdString().c_str(), 65534, 65534), 0);
        EXPECT_FALSE(korvane::platform::socketFileOwnedByCurrentUser(path.toStdString()));
    }
}
