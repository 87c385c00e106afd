// Single-instance lock names and the file hand-over between two instances.
#include <chrono>

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "app/instance/SingleInstanceClient.h"
#include "app/instance/SingleInstanceGuard.h"
#include "app/instance/SingleInstanceServer.h"
#include "support/ChildProcess.h"
#include "support/LogSince.h"
#include "support/EnvScope.h"

using namespace korvane::app;
using korvane::test::LogSince;
using korvane::test::EnvScope;

namespace {

// A primary instance's server with recording callbacks.
struct Primary {
    explicit Primary(const QString& path)
        : server(startSingleInstanceServer(path))
    {
        connectHandOverReceiver(
            server.get(), [this](const QStringList& files) { opened.push_back(files); },
            [this] { ++fronted; });
    }
    bool waitFront(int n, int ms = 3000)
    {
        return QTest::qWaitFor([&] { return fronted >= n; }, ms);
    }
    std::unique_ptr<QLocalServer> server;
    std::vector<QStringList> opened;
    int fronted = 0;
};

QByteArray encodedList(const QStringList& files)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_6);
    out << files;
    return bytes;
}

} // namespace

TEST(SingleInstanceNames, UserServerAndMutexNames)
{
    struct Case {
        const char* user; // null: unset
        const char* username;
        const char* expected;
    } cases[] = {
        {"alice", "bob", "alice"},
        {"", "bob", "bob"},
        {nullptr, "bob", "bob"},
        {"", "", "Default"},
        {nullptr, nullptr, "Default"},
    };
    for (const Case& c : cases) {
        EnvScope env({{"USER", c.user}, {"USERNAME", c.username}});
        EXPECT_EQ(singleInstanceUserName().toStdString(), c.expected);
    }
    EXPECT_EQ(singleInstanceServerName("DOM\\ann").toStdString(), "KORVANE_Ruro_Single_Instance_DOM\\ann");
    EXPECT_EQ(singleInstanceMutexName("DOM\\ann").toStdString(), "Global\\KORVANE_Ruro_Mutex_DOM_ann");
}

TEST(SingleInstanceGuard, SecondGuardSeesTheFirstAndPathsStayInTheFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    auto first = std::make_unique<SingleInstanceGuard>("ann", tmp.path());
    EXPECT_FALSE(first->anotherInstanceRunning());
    EXPECT_EQ(first->lockPath(), tmp.path() + "/KORVANE_Ruro_Mutex_ann.lock");
    EXPECT_EQ(first->serverPath(), tmp.path() + "/KORVANE_Ruro_Single_Instance_ann");
    {
        SingleInstanceGuard second("ann", tmp.path());
        EXPECT_TRUE(second.anotherInstanceRunning());
        SingleInstanceGuard otherUser("bob", tmp.path());
        EXPECT_FALSE(otherUser.anotherInstanceRunning());
    }
    first.reset();
    EXPECT_FALSE(SingleInstanceGuard("ann", tmp.path()).anotherInstanceRunning());

    SingleInstanceGuard slashed("../x/y", tmp.path());
    EXPECT_EQ(slashed.serverPath(), tmp.path() + "/KORVANE_Ruro_Single_Instance_.._x_y");
    EXPECT_EQ(slashed.lockPath(), tmp.path() + "/KORVANE_Ruro_Mutex_.._x_y.lock");

    SingleInstanceGuard noFolder("ann", QString());
    EXPECT_FALSE(noFolder.anotherInstanceRunning());
    EXPECT_TRUE(noFolder.serverPath().isEmpty());
}

TEST(SingleInstanceHandOver, FilesReachThePrimaryAndAnEmptyListStillBringsItForward)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString path = tmp.filePath("server");
    LogSince log;
    Primary primary(path);
    ASSERT_TRUE(primary.server->isListening());
    struct stat st {};
    ASSERT_EQ(lstat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "only the user may connect";

    const QStringList files = {"/clips/a.krvc", QString::fromUtf8("/clips/Ü b.krvc")};
    EXPECT_TRUE(handOverFilesToPrimary(path, files));
    ASSERT_TRUE(primary.waitFront(1));
    ASSERT_EQ(primary.opened.size(), 1u);
    EXPECT_EQ(primary.opened[0], files);

    EXPECT_TRUE(handOverFilesToPrimary(path, {}));
    ASSERT_TRUE(primary.waitFront(2));
    EXPECT_EQ(primary.opened.size(), 1u);

    const auto lines = log.lines();
    auto at = [&](const std::string& s) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == s)
                return static_cast<int>(i);
        return -1;
    };
    const std::string joined = "/clips/a.krvc; /clips/\xc3\x9c b.krvc";
    const int fwd = at("[OSOpen] Secondary instance forwarding files to primary via IPC: " + joined);
    const int sent = at("App: Another instance is running (Mutex found). Sent files and exiting.");
    const int recv = at("[SingleInstance] Received files: " + joined);
    const int open = at("[OSOpen] Primary instance received OS/IPC open request for files: " + joined);
    EXPECT_GE(fwd, 0);
    EXPECT_GT(sent, fwd);
    EXPECT_GT(open, recv);
    EXPECT_GE(recv, 0);
    EXPECT_GE(at("[SingleInstance] No files received via IPC"), 0);
    EXPECT_EQ(log.count("[SingleInstance] New IPC client connected. Bytes: "), 2);
}

TEST(SingleInstanceHandOver, MessageInPiecesIsReadOnceWhole)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString path = tmp.filePath("server");
    LogSince log;
    Primary primary(path);

    const QStringList files = {"/a.krvc", "/b.krvc"};
    const QByteArray bytes = encodedList(files);
    QLocalSocket client;
    client.connectToServer(path);
    ASSERT_TRUE(client.waitForConnected(1000));
    // Cut inside the list count, then inside the first string.
    for (const QByteArray& piece : {bytes.left(2), bytes.mid(2, 8)}) {
        client.write(piece);
        client.flush();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return log.count("[SingleInstance] Data transaction not complete, waiting for more data.") >=
                   (piece.size() == 2 ? 1 : 2);
        }, 3000));
        EXPECT_EQ(primary.fronted, 0);
    }
    client.write(bytes.mid(10));
    client.flush();
    ASSERT_TRUE(primary.waitFront(1));
    ASSERT_EQ(primary.opened.size(), 1u);
    EXPECT_EQ(primary.opened[0], files);
}

TEST(SingleInstanceHandOver, BogusListCountDoesNotTakeThePrimaryDown)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString path = tmp.filePath("server");
    LogSince log;
    Primary primary(path);
    QLocalSocket client;
    client.connectToServer(path);
    ASSERT_TRUE(client.waitForConnected(1000));
    client.write(QByteArray("\x7f\xff\xff\xf0\x00\x00\x00\x02\x00\x41", 10));
    client.flush();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.contains("[SingleInstance] Data transaction not complete, waiting for more data."); },
        3000));
    client.disconnectFromServer();
    QTest::qWait(50);
    EXPECT_EQ(primary.fronted, 0);

    // The server still serves the next instance.
    EXPECT_TRUE(handOverFilesToPrimary(path, {"/c.krvc"}));
    ASSERT_TRUE(primary.waitFront(1));
}

TEST(SingleInstanceHandOver, ServerOfAnotherUserIsNeverWrittenTo)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString path = tmp.filePath("server");
    QLocalServer stranger;
    ASSERT_TRUE(stranger.listen(path));
    LogSince log;

    int checks = 0;
    const bool sent = handOverFilesToPrimary(path, {"/secret/path.krvc"}, [&](const QString& p, qintptr fd) {
        ++checks;
        EXPECT_EQ(p, path);
        EXPECT_GE(fd, 0);
        return false;
    });
    EXPECT_FALSE(sent);
    EXPECT_EQ(checks, 1) << "a foreign server is not tried again";
    ASSERT_TRUE(stranger.waitForNewConnection(1000));
    QLocalSocket* accepted = stranger.nextPendingConnection();
    ASSERT_TRUE(accepted);
    accepted->waitForReadyRead(200);
    EXPECT_EQ(accepted->readAll().size(), 0);
    EXPECT_FALSE(log.contains("forwarding files"));
    EXPECT_TRUE(log.contains("[SingleInstance] Server socket does not belong to the current user; files not sent: "));
    EXPECT_TRUE(log.contains("App: Another instance is running (Mutex found), but could not connect to server. Exiting."));

    // The default check on a socket file handed to another user.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.toLocal8Bit().constData(), 65534, 65534), 0);
        EXPECT_FALSE(handOverFilesToPrimary(path, {"/secret/path.krvc"}));
        ASSERT_TRUE(stranger.waitForNewConnection(1000));
        QLocalSocket* second = stranger.nextPendingConnection();
        ASSERT_TRUE(second);
        second->waitForReadyRead(200);
        EXPECT_EQ(second->readAll().size(), 0);
    }
}

TEST(SingleInstanceHandOver, NoServerGivesUpAfterFiveTries)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    LogSince log;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(handOverFilesToPrimary(tmp.filePath("nobody-listens"), {"/a.krvc"}));
    const qint64 ms = timer.elapsed();
    EXPECT_GE(ms, 450);
    EXPECT_LT(ms, 3500);
    EXPECT_EQ(log.count("App: Another instance is running (Mutex found), but could not connect to server. Exiting."), 1);
    EXPECT_FALSE(log.contains("Sent files and exiting."));
}

TEST(SingleInstanceServer, ListenFailureIsReported)
{
    LogSince log;
    auto server = startSingleInstanceServer("/nonexistent-folder/server");
    ASSERT_TRUE(server);
    EXPECT_FALSE(server->isListening());
    EXPECT_TRUE(log.contains("App: Failed to start single instance server: "));
}

namespace {

// A private runtime folder whose path is about 100 characters long: too long
// for the socket's name beside it in a socket address.
QString longRuntimeFolder(const QTemporaryDir& base)
{
    QString path = base.path();
    while (path.size() < 100)
        path += QStringLiteral("/runtime");
    EXPECT_TRUE(QDir().mkpath(path));
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), 0700), 0);
    return path;
}

} // namespace

TEST(SingleInstanceGuard, ARuntimeFolderTooLongForTheSocketHandsOverThroughAShortPrivateFolder)
{
    QTemporaryDir base, tmp;
    ASSERT_TRUE(base.isValid() && tmp.isValid());
    const QString runtime = longRuntimeFolder(base);
    const EnvScope env({{"TMPDIR", tmp.path().toUtf8().constData()}});
    SingleInstanceGuard first("ann", runtime);
    const QString shortFolder = tmp.path() + "/korvane-ruro-" + QString::number(::geteuid());
    EXPECT_EQ(first.serverPath(), shortFolder + "/KORVANE_Ruro_Single_Instance_ann");
    EXPECT_EQ(first.lockPath(), runtime + "/KORVANE_Ruro_Mutex_ann.lock");
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(shortFolder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    Primary primary(first.serverPath());
    ASSERT_TRUE(primary.server->isListening());
    SingleInstanceGuard second("ann", runtime);
    ASSERT_TRUE(second.anotherInstanceRunning());
    EXPECT_TRUE(handOverFilesToPrimary(second.serverPath(), {"/clips/a.krvc"}));
    ASSERT_TRUE(primary.waitFront(1));
    EXPECT_EQ(primary.opened, std::vector<QStringList>{{"/clips/a.krvc"}});
}

TEST(SingleInstanceHandOver, ASecondInstanceWhoseFilesWentNowhereFails)
{
    QTemporaryDir base, tmp;
    ASSERT_TRUE(base.isValid() && tmp.isValid());
    const QString runtime = longRuntimeFolder(base);
    const QString clip = tmp.filePath("a.krvc");
    {
        QFile f(clip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString user = QStringLiteral("hand-over-%1").arg(::getpid());
    std::unique_ptr<SingleInstanceGuard> primaryLock;
    {
        const EnvScope env({{"TMPDIR", tmp.path().toUtf8().constData()}});
        primaryLock = std::make_unique<SingleInstanceGuard>(user, runtime);
    }
    ASSERT_FALSE(primaryLock->serverPath().isEmpty());

    // A primary that holds the lock without listening, then one that listens.
    for (const bool listening : {false, true}) {
        SCOPED_TRACE(listening);
        std::unique_ptr<Primary> primary;
        if (listening)
            primary = std::make_unique<Primary>(primaryLock->serverPath());
        const QString logFile = tmp.filePath(QStringLiteral("second-%1.log").arg(listening));
        korvane::test::ChildCommand command;
        command.program = QStringLiteral(KORVANE_RURO_BIN);
        command.args = {clip};
        command.workDir = tmp.path();
        command.env = {{"XDG_RUNTIME_DIR", runtime},
                       {"TMPDIR", tmp.path()},
                       {"USER", user},
                       {"KORVANE_LOG_FILE", logFile},
                       {"KORVANE_LOG_LEVEL", std::nullopt},
                       {"KORVANE_CRASH_DUMP_DIR", tmp.filePath("crashes")},
                       {"XDG_DATA_HOME", tmp.filePath("data")},
                       {"XDG_CONFIG_HOME", tmp.filePath("config")},
                       {"QT_QPA_PLATFORM", QStringLiteral("offscreen")}};
        const korvane::test::ChildResult r = korvane::test::runChild(command);
        ASSERT_FALSE(r.crashed);
        const QByteArray log = korvane::test::readFileBytes(logFile);
        if (listening) {
            EXPECT_EQ(r.exitCode, 0) << log.constData();
            ASSERT_TRUE(primary->waitFront(1));
            EXPECT_EQ(primary->opened, std::vector<QStringList>{{clip}});
        } else {
            EXPECT_EQ(r.exitCode, 2) << log.constData();
            EXPECT_TRUE(log.contains(("App: files not opened, the running instance could not be reached: " + clip)
                                         .toUtf8()))
                << log.constData();
        }
    }
}
