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
#include "support/EnvScope.h"

using korvane::platform::InstanceLock;
using korvane::test::EnvScope;

namespace {

mode_t guardModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

std::string fallbackIn(const QTemporaryDir& tmp)
{
    return tmp.path().toStdString() + "/korvane-ruro-" + std::to_string(geteuid());
}

} // namespace

TEST(UserRuntimeDirectory, UsesPrivateXdgFolderElseFallsBackToPrivateTempFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string good = tmp.filePath("xdg-good").toStdString();
    const std::string open = tmp.filePath("xdg-open").toStdString();
    ASSERT_EQ(mkdir(good.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    chmod(open.c_str(), 0755);
    const std::string tmpPath = tmp.path().toStdString();
    EnvScope tmpdir({{"TMPDIR", tmpPath.c_str()}});

    struct Case {
        const char* what;
        std::optional<std::string> xdg;
        std::string expected;
    } cases[] = {
        {"private XDG folder", good, good},
        {"trailing slash", good + "/", good},
        {"unset", std::nullopt, fallbackIn(tmp)},
        {"readable by others", open, fallbackIn(tmp)},
        {"missing", tmp.filePath("nothing").toStdString(), fallbackIn(tmp)},
        {"relative", std::string("relative/dir"), fallbackIn(tmp)},
    };
    for (const Case& c : cases) {
        EnvScope xdg({{"XDG_RUNTIME_DIR", c.xdg ? c.xdg->c_str() : nullptr}});
        EXPECT_EQ(korvane::platform::userRuntimeDirectory(), c.expected) << c.what;
    }
    EXPECT_EQ(guardModeOf(fallbackIn(tmp)), 0700u);
}

TEST(UserRuntimeDirectory, FallbackFolderIsNarrowedOrRefused)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string tmpPath = tmp.path().toStdString();
    EnvScope env({{"TMPDIR", tmpPath.c_str()}, {"XDG_RUNTIME_DIR", nullptr}});
    const std::string fallback = fallbackIn(tmp);

    ASSERT_EQ(mkdir(fallback.c_str(), 0777), 0);
    chmod(fallback.c_str(), 0777);
    EXPECT_EQ(korvane::platform::userRuntimeDirectory(), fallback);
    EXPECT_EQ(guardModeOf(fallback), 0700u);

    // A link planted in the fallback's place is never followed.
    ASSERT_EQ(rmdir(fallback.c_str()), 0);
    const std::string elsewhere = tmp.filePath("elsewhere").toStdString();
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), fallback.c_str()), 0);
    EXPECT_EQ(korvane::platform::userRuntimeDirectory(), "");

    if (geteuid() == 0) {
        // A folder of another user in the fallback's place.
        ASSERT_EQ(unlink(fallback.c_str()), 0);
        ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
        ASSERT_EQ(chown(fallback.c_str(), 65534, 65534), 0);
        EXPECT_EQ(korvane::platform::userRuntimeDirectory(), "");
    }
}

TEST(InstanceLock, SecondHolderSeesLockUntilFirstIsGone)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string path = tmp.filePath("app.lock").toStdString();

    auto first = std::make_unique<InstanceLock>(path);
    ASSERT_EQ(first->state(), InstanceLock::State::Acquired);
    EXPECT_EQ(guardModeOf(path), 0600u);
    {
        InstanceLock second(path);
        EXPECT_EQ(second.state(), InstanceLock::State::HeldElsewhere);
    }
    first.reset();
    InstanceLock third(path);
    EXPECT_EQ(third.state(), InstanceLock::State::Acquired);

    EXPECT_EQ(InstanceLock(tmp.filePath("no/such/dir.lock").toStdString()).state(),
              InstanceLock::State::Unavailable);
    EXPECT_EQ(InstanceLock("").state(), InstanceLock::State::Unavailable);
}

TEST(InstanceLock, ChildProcessesDoNotKeepTheLock)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string path = tmp.filePath("app.lock").toStdString();
    auto lock = std::make_unique<InstanceLock>(path);
    ASSERT_EQ(lock->state(), InstanceLock::State::Acquired);

    QProcess child;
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
    ASSERT_TRUE(socket.waitForConnected(1000));

    EXPECT_TRUE(korvane::platform::socketFileOwnedByCurrentUser(path.toStdString()));
    EXPECT_TRUE(korvane::platform::socketPeerIsCurrentUser(static_cast<int>(socket.socketDescriptor())));

    const std::string plain = tmp.filePath("plain").toStdString();
    ASSERT_EQ(close(open(plain.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    EXPECT_FALSE(korvane::platform::socketFileOwnedByCurrentUser(plain)) << "not a socket";
    EXPECT_FALSE(korvane::platform::socketFileOwnedByCurrentUser(tmp.filePath("none").toStdString()));
    EXPECT_FALSE(korvane::platform::socketPeerIsCurrentUser(-1));
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.toStdString().c_str(), 65534, 65534), 0);
        EXPECT_FALSE(korvane::platform::socketFileOwnedByCurrentUser(path.toStdString()));
    }
}
