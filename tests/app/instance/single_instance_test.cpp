// Single-instance lock names and the file hand-over between two instances.
#include <atomic>
#include <chrono>
#include <optional>

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/instance/HandOverReply.h"
#include "app/instance/SingleInstanceClient.h"
#include "app/instance/SingleInstanceGuard.h"
#include "app/instance/SingleInstanceServer.h"
#include "app/instance/SingleInstanceStart.h"
#include "support/ChildProcess.h"
#include "support/LogSince.h"
#include "support/EnvScope.h"

using namespace korvane::app;
using korvane::test::LogSince;
using korvane::test::SwitchScope;

namespace {

// A primary instance's server with recording callbacks.
struct Primary {
    // Both callbacks capture this, so a Primary must not be moved once it is built. They run from
    // this thread's event loop, which a test has to keep turning for the server to read anything.
    explicit Primary(const SingleInstanceGuard& guard)
        : server(startSingleInstanceServer(guard))
    {
        connectHandOverReceiver(
            server.get(), [this](const QStringList& files) { opened.push_back(files); },
            [this] { ++fronted; });
    }
    // Turns the event loop until n hand-overs in total have come through. The count runs from
    // construction, so a test waits for 1 after its first hand-over and for 2 after its second.
    bool waitFront(int n, int ms = 3000)
    {
        return QTest::qWaitFor([&] { return fronted >= n; }, ms);
    }
    std::unique_ptr<QLocalServer> server;
    // Gets one entry for each list with files; an empty list adds none.
    std::vector<QStringList> opened;
    // Rises for an empty list as well, which makes it the count to wait on.
    int fronted = 0;
};

// The tests compare this text with whole log lines, so it has to match the program's wording
// exactly.
constexpr const char* kSent = "App: Another instance is running (Mutex found). Sent files and exiting.";
constexpr const char* kNotReached =
    "App: Another instance is running (Mutex found), but could not connect to server. Exiting.";

// A lock of "ann" in a private temporary folder, with its socket beside it.
struct Place {
    // A constructor cannot use ASSERT_TRUE, which returns from the function, so a failure is
    // recorded here and the test goes on.
    Place() { EXPECT_TRUE(tmp.isValid()); }
    // Each call makes a further guard on the same folder. Guards within one process exclude each
    // other as those of two processes do, so a test can play both instances.
    std::unique_ptr<SingleInstanceGuard> guard(const QString& user = QStringLiteral("ann")) const
    {
        return std::make_unique<SingleInstanceGuard>(user, tmp.path());
    }
    // A guard declared after its Place is destroyed before it, so the folder outlives the lock
    // file in use.
    QTemporaryDir tmp;
};

// Runs `fn` (a second instance's blocking part) on a thread of its own while
// this thread's event loop serves the primary.
template <typename Fn>
auto whileServing(Fn fn) -> decltype(fn())
{
    // Written on the worker thread and read after wait() has returned, so the two threads do not
    // touch it at the same time.
    std::optional<decltype(fn())> result;
    const std::unique_ptr<QThread> thread(QThread::create([&] { result = fn(); }));
    thread->start();
    // Waiting with thread->wait() alone would stop this thread's event loop, and a primary living
    // here could not answer the call that fn is blocked in.
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread->isFinished(); }, 60000));
    thread->wait();
    return *result;
}

// handOverFilesToPrimary blocks until it is answered or gives up, so it cannot run on the thread
// that serves the primary.
HandOverResult handOverServed(const QString& path, const QStringList& files)
{
    return whileServing([=] { return handOverFilesToPrimary(path, files); });
}

// Gives the bytes of a hand-over, for tests that write to the socket themselves. The stream
// version fixes the layout: a 4-byte count, then for each string its length in bytes and its
// UTF-16 text. Two paths of 7 characters make 4 + 2 * (4 + 14) = 40 bytes.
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
        // A null value leaves the variable unset and "" sets it empty; both fall through from USER
        // to USERNAME and then to "Default".
        SwitchScope env({{"USER", c.user}, {"USERNAME", c.username}});
        EXPECT_EQ(singleInstanceUserName().toStdString(), c.expected);
    }
    // The server name keeps the backslash of "DOM\ann", while the mutex name turns it into an
    // underscore and keeps the one that belongs to its own prefix.
    EXPECT_EQ(singleInstanceServerName("DOM\\ann").toStdString(), "KORVANE_Ruro_Single_Instance_DOM\\ann");
    EXPECT_EQ(singleInstanceMutexName("DOM\\ann").toStdString(), "Global\\KORVANE_Ruro_Mutex_DOM_ann");
}

TEST(SingleInstanceGuard, SecondGuardSeesTheFirstAndPathsStayInTheFolder)
{
    Place place;
    const QString dir = place.tmp.path();
    auto first = place.guard();
    EXPECT_EQ(first->state(), SingleInstanceGuard::State::Primary);
    // The file name is the mutex name without its "Global\" prefix.
    EXPECT_EQ(first->lockPath(), dir + "/KORVANE_Ruro_Mutex_ann.lock");
    EXPECT_EQ(first->serverPath(), dir + "/KORVANE_Ruro_Single_Instance_ann");
    {
        auto second = place.guard();
        EXPECT_EQ(second->state(), SingleInstanceGuard::State::OtherRunning);
        EXPECT_FALSE(second->takeOverFromEndedInstance()) << "the first still runs";
        // Another user name in the same folder means another lock, so bob is not held up by ann.
        // This guard is a temporary and lets go at the end of the statement.
        EXPECT_EQ(place.guard("bob")->state(), SingleInstanceGuard::State::Primary);
        // Ends the first instance. The same call that failed above now succeeds, and a further
        // guard then finds the second one as the holder.
        first.reset();
        EXPECT_TRUE(second->takeOverFromEndedInstance());
        EXPECT_TRUE(second->holdsLock());
        EXPECT_EQ(place.guard()->state(), SingleInstanceGuard::State::OtherRunning);
    }

    // Slashes in the user name become underscores, so "../x/y" turns into ".._x_y" and both files
    // stay directly inside the folder.
    SingleInstanceGuard slashed("../x/y", dir);
    EXPECT_EQ(slashed.serverPath(), dir + "/KORVANE_Ruro_Single_Instance_.._x_y");
    EXPECT_EQ(slashed.lockPath(), dir + "/KORVANE_Ruro_Mutex_.._x_y.lock");
}

TEST(SingleInstanceGuard, WithoutALockTheWindowDoesNotStart)
{
    Place place;
    // No private folder; a folder where the lock file should be.
    SingleInstanceGuard noFolder("ann", QString());
    // A folder at the lock's path cannot be opened as a lock file, which gives the second way of
    // ending in NoLock.
    ASSERT_TRUE(QDir(place.tmp.path()).mkdir("KORVANE_Ruro_Mutex_ann.lock"));
    SingleInstanceGuard noLock("ann", place.tmp.path());
    for (SingleInstanceGuard* guard : {&noFolder, &noLock}) {
        EXPECT_EQ(guard->state(), SingleInstanceGuard::State::NoLock);
        EXPECT_FALSE(guard->anotherInstanceRunning());
        EXPECT_FALSE(guard->takeOverFromEndedInstance());
        // The outcome is the same with and without files: exit code 2. That differs from a start
        // without files that merely fails to reach a running window, which leaves with 0.
        for (const QStringList& files : {QStringList{}, QStringList{"/a.krvc"}}) {
            const InstanceStart start = settleSingleInstance(*guard, files);
            EXPECT_FALSE(start.becomeWindow);
            EXPECT_EQ(start.exitCode, 2);
            // rfind with position 0 matches at the start of the text alone; what follows depends
            // on why there is no lock.
            EXPECT_EQ(start.failure.rfind("App: the window does not start: ", 0), 0u) << start.failure;
        }
    }
    EXPECT_NE(noLock.problem().indexOf(noLock.lockPath()), -1) << noLock.problem().toStdString();
}

TEST(SingleInstanceHandOver, FilesReachThePrimaryAndAnEmptyListStillBringsItForward)
{
    Place place;
    const auto lock = place.guard();
    const QString path = lock->serverPath();
    LogSince log;
    Primary primary(*lock);
    ASSERT_TRUE(primary.server->isListening());
    struct stat st {};
    // lstat looks at the entry at this path itself and would not follow a link to something else.
    ASSERT_EQ(lstat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "only the user may connect";

    // The second name has a space and a letter outside ASCII, so it checks the encoding on the
    // socket as well as in the log.
    const QStringList files = {"/clips/a.krvc", QString::fromUtf8("/clips/Ü b.krvc")};
    EXPECT_EQ(handOverServed(path, files), HandOverResult::Confirmed);
    ASSERT_TRUE(primary.waitFront(1));
    ASSERT_EQ(primary.opened.size(), 1u);
    EXPECT_EQ(primary.opened[0], files);

    EXPECT_EQ(handOverServed(path, {}), HandOverResult::Confirmed);
    ASSERT_TRUE(primary.waitFront(2));
    EXPECT_EQ(primary.opened.size(), 1u);

    const auto lines = log.lines();
    // Gives the index of the first line equal to s, or -1. A missing line would make a "comes
    // after" check pass, so the earlier line of each pair is also checked to be at least 0.
    auto at = [&](const std::string& s) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == s)
                return static_cast<int>(i);
        return -1;
    };
    // The two escapes are the UTF-8 bytes of the capital U with umlaut. The space after them
    // matters, since a hex escape would take a directly following "b" as one more digit.
    const std::string joined = "/clips/a.krvc; /clips/\xc3\x9c b.krvc";
    const int fwd = at("[OSOpen] Secondary instance forwarding files to primary via IPC: " + joined);
    const int sent = at(kSent);
    const int recv = at("[SingleInstance] Received files: " + joined);
    const int open = at("[OSOpen] Primary instance received OS/IPC open request for files: " + joined);
    EXPECT_GE(fwd, 0);
    // The two sides log from different threads, so order is checked within each side and not
    // between them.
    EXPECT_GT(sent, fwd);
    EXPECT_GT(open, recv);
    EXPECT_GE(recv, 0);
    EXPECT_GE(at("[SingleInstance] No files received via IPC"), 0);
    EXPECT_EQ(log.count("[SingleInstance] New IPC client connected. Bytes: "), 2);
}

TEST(SingleInstanceHandOver, MessageInPiecesIsReadOnceWholeAndAnswered)
{
    Place place;
    const auto lock = place.guard();
    const QString path = lock->serverPath();
    LogSince log;
    Primary primary(*lock);

    const QStringList files = {"/a.krvc", "/b.krvc"};
    // The first two pieces reach up to byte 10: the 4-byte count, the 4-byte length of the first
    // string and 2 of its 14 bytes.
    const QByteArray bytes = encodedList(files);
    QLocalSocket client;
    client.connectToServer(path);
    ASSERT_TRUE(client.waitForConnected(1000));
    // Cut inside the list count, then inside the first string.
    for (const QByteArray& piece : {bytes.left(2), bytes.mid(2, 8)}) {
        client.write(piece);
        client.flush();
        // Waiting for the log line makes sure that this piece was read by itself before the next
        // is written; otherwise the pieces could arrive as one. The line must have appeared once
        // after the 2-byte piece and twice after the other.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return log.count("[SingleInstance] Data transaction not complete, waiting for more data.") >=
                   (piece.size() == 2 ? 1 : 2);
        }, 3000));
        EXPECT_EQ(primary.fronted, 0);
        EXPECT_EQ(client.bytesAvailable(), 0) << "no answer before the whole list";
    }
    client.write(bytes.mid(10));
    client.flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.bytesAvailable() >= 4; }, 3000));
    // The count is 4 bytes with the highest first, so two paths give 0 0 0 2. The length is passed
    // because the literal starts with a zero byte and would otherwise count as empty.
    EXPECT_EQ(client.readAll(), QByteArray("\0\0\0\2", 4)) << "the count of paths taken";
    // Keeps the event loop turning, so that an opening that came too early would have time to
    // show.
    QTest::qWait(100);
    EXPECT_EQ(primary.fronted, 0) << "nothing opens before the count is confirmed";
    client.write(QByteArray(1, kHandOverConfirmation));
    client.flush();
    ASSERT_TRUE(primary.waitFront(1));
    ASSERT_EQ(primary.opened.size(), 1u);
    EXPECT_EQ(primary.opened[0], files);
}

// A start that gave up on the window's answer has said "files not opened":
// the window must then drop the list, whenever it gets to read it.
TEST(SingleInstanceHandOver, AListThatIsNotConfirmedIsNeverOpened)
{
    Place place;
    const auto lock = place.guard();
    const QString path = lock->serverPath();
    const QStringList files = {"/clips/a.krvc"};
    const std::string dropped =
        "[SingleInstance] The other start gave up before confirming the hand-over; files not opened: /clips/a.krvc";

    // Three ways for a start to leave after sending the list: giving up while the window is
    // stalled, closing after the count, and sending a byte that is not the confirmation.
    enum class Client { WindowStalledPastTheWait, ClosesAfterTheCount, AnswersAnotherByte };
    for (const Client kind : {Client::WindowStalledPastTheWait, Client::ClosesAfterTheCount, Client::AnswersAnotherByte}) {
        SCOPED_TRACE(static_cast<int>(kind));
        LogSince log;
        Primary primary(*lock);
        ASSERT_TRUE(primary.server->isListening());
        if (kind == Client::WindowStalledPastTheWait) {
            // The window's event loop does not run while the start waits, as
            // with a window held by SIGSTOP; it runs again after the start
            // gave up.
            std::optional<HandOverResult> result;
            const std::unique_ptr<QThread> thread(QThread::create(
                [&] { result = handOverFilesToPrimary(path, files, serverOwnedByCurrentUser, 300); }));
            thread->start();
            // This wait does not run the event loop, so the primary cannot accept yet. The
            // listening socket still queues the connection, which is why the result is
            // NotConfirmed and not NotReached.
            ASSERT_TRUE(thread->wait(10000));
            EXPECT_EQ(result, HandOverResult::NotConfirmed);
        } else {
            QLocalSocket client;
            client.connectToServer(path);
            ASSERT_TRUE(client.waitForConnected(1000));
            client.write(encodedList(files));
            client.flush();
            ASSERT_TRUE(QTest::qWaitFor([&] { return client.bytesAvailable() >= 4; }, 3000));
            if (kind == Client::AnswersAnotherByte) {
                client.write(QByteArray(1, '\x01'));
                client.flush();
                QTest::qWait(100);
            }
            // For ClosesAfterTheCount nothing was written after the list, so the primary sees the
            // connection end where the confirmation should come.
            client.abort();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(dropped); }, 3000));
        // The log line alone does not prove that nothing opens afterwards, so the loop turns a
        // little longer before the checks.
        QTest::qWait(100);
        EXPECT_TRUE(primary.opened.empty());
        EXPECT_EQ(primary.fronted, 0);
        EXPECT_EQ(log.count(dropped), 1);

        // The next start is served as ever.
        EXPECT_EQ(handOverServed(path, files), HandOverResult::Confirmed);
        ASSERT_TRUE(primary.waitFront(1));
        // Exactly one list: the dropped one has not come up along with the confirmed one. The
        // paths are the same in both, so it is the number of entries that tells.
        EXPECT_EQ(primary.opened, std::vector<QStringList>{files});
    }
}

TEST(SingleInstanceHandOver, BogusListCountDoesNotTakeThePrimaryDown)
{
    Place place;
    const auto lock = place.guard();
    const QString path = lock->serverPath();
    LogSince log;
    Primary primary(*lock);
    QLocalSocket client;
    client.connectToServer(path);
    ASSERT_TRUE(client.waitForConnected(1000));
    // The count claims 0x7ffffff0 strings, over two thousand million, but one string of 2 bytes
    // follows. The data runs out after it, so the list counts as unfinished and the primary waits
    // for more. The length 10 is given because the bytes contain zeros.
    client.write(QByteArray("\x7f\xff\xff\xf0\x00\x00\x00\x02\x00\x41", 10));
    client.flush();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.contains("[SingleInstance] Data transaction not complete, waiting for more data."); },
        3000));
    // The client leaves with its list still unfinished, so nothing may be opened or brought
    // forward.
    client.disconnectFromServer();
    QTest::qWait(50);
    EXPECT_EQ(primary.fronted, 0);

    // The server still serves the next instance.
    EXPECT_EQ(handOverServed(path, {"/c.krvc"}), HandOverResult::Confirmed);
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
    // The third argument replaces the ownership check. It is called with the path and the
    // descriptor of the connected socket, and false makes the hand-over stop before the first byte
    // is written.
    const HandOverResult sent =
        handOverFilesToPrimary(path, {"/secret/path.krvc"}, [&](const QString& p, qintptr fd) {
            ++checks;
            EXPECT_EQ(p, path);
            EXPECT_GE(fd, 0);
            return false;
        });
    EXPECT_EQ(sent, HandOverResult::NotReached);
    EXPECT_EQ(checks, 1) << "a foreign server is not tried again";
    // The connection itself does arrive, as the check needs a connected socket; what must be
    // missing is data on it.
    ASSERT_TRUE(stranger.waitForNewConnection(1000));
    QLocalSocket* accepted = stranger.nextPendingConnection();
    ASSERT_TRUE(accepted);
    // Gives stray bytes 200 ms to arrive. The result is not used, since the read below decides.
    accepted->waitForReadyRead(200);
    EXPECT_EQ(accepted->readAll().size(), 0);
    EXPECT_FALSE(log.contains("forwarding files"));
    EXPECT_TRUE(log.contains("[SingleInstance] Server socket does not belong to the current user; files not sent: "));
    EXPECT_TRUE(log.contains(kNotReached));

    // The default check on a socket file handed to another user.
    if (geteuid() == 0) {
        // Changing the owner needs root, so this part runs for root alone. The listening process
        // stays the same; the owner of the socket file is what the default check has to notice.
        ASSERT_EQ(chown(path.toLocal8Bit().constData(), 65534, 65534), 0);
        EXPECT_EQ(handOverFilesToPrimary(path, {"/secret/path.krvc"}), HandOverResult::NotReached);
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
    EXPECT_EQ(handOverFilesToPrimary(tmp.filePath("nobody-listens"), {"/a.krvc"}), HandOverResult::NotReached);
    const qint64 ms = timer.elapsed();
    // Connecting to a missing socket file fails at once, so the time spent here comes from the
    // pauses between the tries.
    EXPECT_GE(ms, 450);
    EXPECT_LT(ms, 3500);
    // The failure is reported once for the whole attempt and not for each try.
    EXPECT_EQ(log.count(kNotReached), 1);
    EXPECT_FALSE(log.contains("Sent files and exiting."));
}

namespace {

// A server at `path` that runs in a thread of its own: it takes one
// connection, reads the whole list, runs `afterRead` (on its thread) and
// closes without answering, after holding the connection open for `holdMs`.
class SilentServer {
public:
    // Returns once the thread has tried to listen, so listening() is meaningful right away and a
    // client can connect without a race.
    SilentServer(const QString& path, std::function<void()> afterRead = {}, int holdMs = 0)
    {
        // Removes a socket file left at the path, which would otherwise make listen fail.
        QLocalServer::removeServer(path);
        // The arguments are captured by copy because the thread runs on after the constructor has
        // returned. The server is created inside the thread, where its blocking waits hold up
        // nobody else.
        thread_.reset(QThread::create([=, this] {
            QLocalServer server;
            listening_ = server.listen(path);
            // Set after listening_ and also when listening failed, so the constructor's wait ends
            // either way and then sees the final value.
            ready_ = true;
            if (!listening_ || !server.waitForNewConnection(5000))
                return;
            QLocalSocket* socket = server.nextPendingConnection();
            QDataStream in(socket);
            in.setVersion(QDataStream::Qt_5_6);
            QStringList files;
            do {
                // A commit that fails for lack of data rolls the stream back, so the next round
                // reads the list from its start again. The loop ends with a whole list or when no
                // more data comes for 3 seconds.
                in.startTransaction();
                in >> files;
            } while (!in.commitTransaction() && socket->waitForReadyRead(3000));
            received_ = files;
            if (afterRead)
                afterRead();
            // Returns early when the client hangs up, so holdMs is an upper limit and a client
            // that gives up sooner also ends the hold.
            if (holdMs > 0)
                socket->waitForDisconnected(holdMs);
            socket->abort();
            delete socket;
            server.close();
        }));
        thread_->start();
        while (!ready_)
            QThread::msleep(1);
    }
    // The thread uses the members, so it has to end before they go. No stop signal is needed, as
    // its waits for a connection, for data and for the hang-up each have a time limit.
    ~SilentServer() { thread_->wait(); }
    bool listening() const { return listening_; }
    // Waits for the thread to finish, so the list is final when it is read. Called before any
    // client has connected, it would block until the 5-second wait for one runs out.
    QStringList received()
    {
        thread_->wait();
        return received_;
    }

private:
    std::unique_ptr<QThread> thread_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> listening_{false};
    // Needs no atomic, unlike the two flags: the thread writes it and received() reads it after
    // the thread has ended.
    QStringList received_;
};

} // namespace

TEST(SingleInstanceHandOver, AServerThatTakesTheListWithoutAnsweringIsNoHandOver)
{
    Place place;
    const auto lock = place.guard();
    // The first guard keeps the lock throughout, so the second start can neither deliver its files
    // nor take over the window.
    const auto second = place.guard();
    ASSERT_TRUE(second->anotherInstanceRunning());
    const QStringList files = {"/clips/a.krvc"};

    // Closes at once; holds the connection open past the wait.
    for (const int holdMs : {0, 2000}) {
        SCOPED_TRACE(holdMs);
        LogSince log;
        SilentServer server(lock->serverPath(), {}, holdMs);
        ASSERT_TRUE(server.listening());
        QElapsedTimer timer;
        timer.start();
        // The third argument replaces the function that sends the files, here to shorten the wait
        // for an answer to 300 ms.
        const InstanceStart start = settleSingleInstance(*second, files, [](const QString& path, const QStringList& f) {
            return handOverFilesToPrimary(path, f, serverOwnedByCurrentUser, 300);
        });
        // The limit lies between the 300 ms wait and the 2000 ms hold, so a start that waited for
        // the server to close would fail in the second round.
        EXPECT_LT(timer.elapsed(), 1500);
        EXPECT_EQ(server.received(), files) << "the list went out";
        EXPECT_FALSE(start.becomeWindow) << "the lock is still held";
        EXPECT_EQ(start.exitCode, 2);
        EXPECT_EQ(start.failure, "App: files not opened, the running instance did not confirm the hand-over: /clips/a.krvc");
        EXPECT_FALSE(log.contains("Sent files and exiting."));
        EXPECT_TRUE(log.contains("App: Another instance is running (Mutex found), but it did not confirm the hand-over."));
    }
}

TEST(SingleInstanceHandOver, WhenThePrimaryEndsDuringTheHandOverThisStartBecomesTheWindow)
{
    Place place;
    auto lock = place.guard();
    auto second = place.guard();
    ASSERT_TRUE(second->anotherInstanceRunning());
    {
        // The old window takes the list, then ends: its lock goes with it.
        SilentServer server(lock->serverPath(), [&lock] { lock.reset(); });
        ASSERT_TRUE(server.listening());
        LogSince log;
        // The server lets the lock go after reading the list and before it closes the connection.
        // When this start finds that no answer came, the lock is therefore already free and the
        // takeover succeeds.
        const InstanceStart start = settleSingleInstance(*second, {"/clips/a.krvc"});
        EXPECT_TRUE(start.becomeWindow);
        EXPECT_TRUE(second->holdsLock());
        EXPECT_TRUE(log.contains("[SingleInstance] The running instance has ended; this start becomes the window"));
    }
    // The new window serves the next start.
    Primary primary(*second);
    ASSERT_TRUE(primary.server->isListening());
    auto third = place.guard();
    // Settling blocks on the answer of the primary on this thread, so it needs whileServing; the
    // call above did not, as its server had a thread of its own.
    EXPECT_EQ(whileServing([&] { return settleSingleInstance(*third, {"/clips/b.krvc"}); }).exitCode, 0);
    ASSERT_TRUE(primary.waitFront(1));
    EXPECT_EQ(primary.opened, std::vector<QStringList>{{"/clips/b.krvc"}});

    // A start without files that reaches nobody leaves quietly.
    primary.server->close();
    // The lock is still held but nobody listens. With no files to lose this counts as success,
    // whereas the same situation with files gives exit code 2.
    EXPECT_EQ(settleSingleInstance(*place.guard(), {}).exitCode, 0);
}

namespace {

// A socket file with nobody behind it, as an ended process leaves it.
void leaveStaleSocket(const QString& path)
{
    // A plain socket is used because closing its descriptor leaves the file that bind created,
    // while QLocalServer removes its file when it closes.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // Strictly less, so that one byte stays free for the terminating zero, which the zeroed
    // address already holds.
    ASSERT_LT(size_t(name.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

} // namespace

TEST(SingleInstanceServer, OnlyTheLockHolderServesAndALiveSocketIsNeverRemoved)
{
    Place place;
    auto lock = place.guard();
    LogSince log;
    // Held by pointer so that the server can be ended before the lock is released further down.
    auto primary = std::make_unique<Primary>(*lock);
    ASSERT_TRUE(primary->server->isListening());
    const QByteArray socketFile = QFile::encodeName(lock->serverPath());
    struct stat before {};
    ASSERT_EQ(lstat(socketFile.constData(), &before), 0);

    const auto second = place.guard();
    ASSERT_FALSE(second->holdsLock());
    EXPECT_FALSE(startSingleInstanceServer(*second)->isListening());
    EXPECT_TRUE(log.contains("App: Failed to start single instance server: the instance lock is not held"));
    struct stat after {};
    ASSERT_EQ(lstat(socketFile.constData(), &after), 0);
    // An equal inode number shows that the file was left alone, and not removed and created again
    // under the same name.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the live socket stays";
    EXPECT_EQ(handOverServed(second->serverPath(), {"/a.krvc"}), HandOverResult::Confirmed);
    ASSERT_TRUE(primary->waitFront(1));

    // The holder ends and leaves its socket file: the next holder replaces it.
    primary.reset();
    leaveStaleSocket(lock->serverPath());
    lock.reset();
    ASSERT_TRUE(second->takeOverFromEndedInstance());
    Primary next(*second);
    ASSERT_TRUE(next.server->isListening()) << next.server->errorString().toStdString();
    EXPECT_EQ(handOverServed(second->serverPath(), {"/b.krvc"}), HandOverResult::Confirmed);
    ASSERT_TRUE(next.waitFront(1));
}

TEST(SingleInstanceServer, ListenFailureIsReported)
{
    Place place;
    const auto lock = place.guard();
    // Something that is no socket stands at the socket's path.
    ASSERT_TRUE(QDir().mkpath(lock->serverPath() + "/inside"));
    LogSince log;
    // A server object comes back even when listening fails, so a caller has to ask isListening()
    // and not test the pointer.
    const auto server = startSingleInstanceServer(*lock);
    ASSERT_TRUE(server);
    EXPECT_FALSE(server->isListening());
    EXPECT_TRUE(log.contains("App: Failed to start single instance server: "));
    EXPECT_TRUE(QFileInfo::exists(lock->serverPath() + "/inside")) << "a folder is no stale socket";
}

namespace {

// A private runtime folder whose path is about 100 characters long: too long
// for the socket's name beside it in a socket address.
QString longRuntimeFolder(const QTemporaryDir& base, const QString& leaf = QStringLiteral("runtime"))
{
    // Appends the leaf until the path has at least 100 characters: from 20 characters,
    // "/a-runtime" is added 8 times. The socket's name for "ann" would add 33 more with its slash,
    // beyond the 108 bytes Linux has for a socket address.
    QString path = base.path();
    while (path.size() < 100)
        path += "/" + leaf;
    EXPECT_TRUE(QDir().mkpath(path));
    // mkpath leaves the mode to the umask, so the folder is made private explicitly.
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), 0700), 0);
    return path;
}

} // namespace

TEST(SingleInstanceGuard, LongRuntimeFoldersHaveSocketsOfTheirOwnInAShortFolder)
{
    // The process's own short folder never comes from TMPDIR: a child started
    // with the test's TMPDIR makes its guard for the runtime folder it is given.
    if (const QString runtime = korvane::test::testChildPart(); !runtime.isEmpty()) {
        // This is the child's part of the test. The text it is given is the runtime folder, and
        // without a third argument the guard picks the short folder by itself.
        SingleInstanceGuard own("ann", runtime);
        EXPECT_FALSE(own.serverPath().isEmpty());
        EXPECT_FALSE(own.serverPath().startsWith(qEnvironmentVariable("TMPDIR"))) << own.serverPath().toStdString();
        return;
    }
    QTemporaryDir base, shortDir, tmp;
    ASSERT_TRUE(base.isValid() && shortDir.isValid() && tmp.isValid());
    const QString runtimeA = longRuntimeFolder(base, "a-runtime");
    const QString runtimeB = longRuntimeFolder(base, "b-runtime");
    // Passed as the guard's third argument, it puts the sockets of this test into a temporary
    // folder in place of the one the process would use.
    const auto shortFolder = [&] { return shortDir.path(); };

    SingleInstanceGuard a("ann", runtimeA, shortFolder);
    EXPECT_TRUE(a.serverPath().startsWith(shortDir.path() + "/KORVANE_Ruro_")) << a.serverPath().toStdString();
    // Just the socket moves to the short folder; the lock file stays in the runtime folder, as a
    // file path may be longer than a socket address.
    EXPECT_EQ(a.lockPath(), runtimeA + "/KORVANE_Ruro_Mutex_ann.lock");
    Primary primaryA(a);
    ASSERT_TRUE(primaryA.server->isListening());

    // A second start of the same folder hands over; a window of another
    // runtime folder serves a socket of its own and leaves the first alone.
    SingleInstanceGuard sameFolder("ann", runtimeA, shortFolder);
    ASSERT_TRUE(sameFolder.anotherInstanceRunning());
    EXPECT_EQ(sameFolder.serverPath(), a.serverPath());
    SingleInstanceGuard b("ann", runtimeB, shortFolder);
    ASSERT_TRUE(b.holdsLock());
    // User and short folder are the same for both, so the socket's path has to differ by runtime
    // folder, or the two windows would fight over one socket.
    EXPECT_NE(b.serverPath(), a.serverPath());
    Primary primaryB(b);
    ASSERT_TRUE(primaryB.server->isListening());
    EXPECT_EQ(handOverServed(sameFolder.serverPath(), {"/clips/a.krvc"}), HandOverResult::Confirmed);
    ASSERT_TRUE(primaryA.waitFront(1));
    EXPECT_EQ(primaryA.opened, std::vector<QStringList>{{"/clips/a.krvc"}});
    EXPECT_EQ(primaryB.fronted, 0);

    // Starts this same test again as a child process, which then takes the branch at the top with
    // runtimeA and another TMPDIR.
    korvane::test::runTestPartInChild(runtimeA, {{"TMPDIR", tmp.path()}});
}

namespace {

// The real program started as `user` with `clip`, with XDG_RUNTIME_DIR
// `runtime` (null: unset) and a TMPDIR of its own. This thread's event loop
// runs meanwhile, so that a primary here can answer.
struct SecondRun {
    // Stays -1 when the program crashes or has to be killed, so such a run cannot pass for an
    // expected 0 or 2.
    int exitCode = -1;
    bool finished = false;
    QByteArray log;
};

SecondRun startSecondProgram(const QString& user, const QString* runtime, const QString& clip,
                             const QTemporaryDir& tmp, const QString& logFile)
{
    // Its TMPDIR holds the folder the program once took for its lock there,
    // made by another user where that can be shown (root).
    const QString ownTmp = tmp.filePath("child-tmp");
    const QString squatted = ownTmp + QStringLiteral("/korvane-ruro-%1").arg(::geteuid());
    QDir().mkpath(squatted);
    if (::geteuid() == 0)
        EXPECT_EQ(::chown(QFile::encodeName(squatted).constData(), 65534, 65534), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (runtime)
        env.insert("XDG_RUNTIME_DIR", *runtime);
    else
        env.remove("XDG_RUNTIME_DIR");
    // Differs from the TMPDIR of this process, so the program finds the window's lock only if it
    // does not look for it there.
    env.insert("TMPDIR", ownTmp);
    env.insert("USER", user);
    env.insert("KORVANE_LOG_FILE", logFile);
    // A level inherited from the caller could keep out the log lines that the tests search for.
    env.remove("KORVANE_LOG_LEVEL");
    env.insert("KORVANE_CRASH_DUMP_DIR", tmp.filePath("crashes"));
    env.insert("XDG_DATA_HOME", tmp.filePath("data"));
    env.insert("XDG_CONFIG_HOME", tmp.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(tmp.path());
    process.start(QStringLiteral(KORVANE_RURO_BIN), {clip});
    SecondRun run;
    // The event loop has to turn while the program runs, because it may be waiting for the Primary
    // on this thread. QProcess::waitForFinished would hold both up.
    run.finished = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    // Read after the process has ended, so the log is complete.
    run.log = korvane::test::readFileBytes(logFile);
    return run;
}

} // namespace

TEST(SingleInstanceHandOver, ASecondProgramWithAnotherTmpdirFindsTheWindowAndFailsWhenItsFilesWentNowhere)
{
    QTemporaryDir base, tmp;
    ASSERT_TRUE(base.isValid() && tmp.isValid());
    const QString longRuntime = longRuntimeFolder(base);
    const QString clip = tmp.filePath("a.krvc");
    {
        QFile f(clip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The process id keeps this run's lock apart from a real window of the user and from other
    // test runs, which matters where the lock lies in the user's own folder.
    const QString user = QStringLiteral("hand-over-%1").arg(::getpid());

    enum class Window { HoldsLockOnly, Answers, ClosesWithoutAnswer };
    struct Case {
        const char* what;
        bool xdgUnset; // else the long runtime folder, whose socket lives elsewhere
        Window window;
        int exitCode;
        const char* logged;
    } cases[] = {
        {"long runtime folder, not listening", false, Window::HoldsLockOnly, 2,
         "App: files not opened, the running instance could not be reached: "},
        {"long runtime folder, answering", false, Window::Answers, 0, kSent},
        {"long runtime folder, closing", false, Window::ClosesWithoutAnswer, 2,
         "App: files not opened, the running instance did not confirm the hand-over: "},
        {"no XDG_RUNTIME_DIR, answering", true, Window::Answers, 0, kSent},
        {"no XDG_RUNTIME_DIR, closing", true, Window::ClosesWithoutAnswer, 2,
         "App: files not opened, the running instance did not confirm the hand-over: "},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The window's lock, taken where a start with that environment and
        // the test's own TMPDIR looks.
        std::unique_ptr<SingleInstanceGuard> lock;
        {
            // Named variables, because SwitchScope is given bare pointers into these arrays.
            const QByteArray runtime = longRuntime.toUtf8(), name = user.toUtf8();
            const SwitchScope env({{"XDG_RUNTIME_DIR", c.xdgUnset ? nullptr : runtime.constData()},
                                   {"USER", name.constData()}});
            // The guard without arguments takes user and folder from the environment, so it is
            // built while the scope is active. The test's own values are back before the program
            // starts.
            lock = std::make_unique<SingleInstanceGuard>();
        }
        ASSERT_TRUE(lock->holdsLock()) << lock->problem().toStdString();
        ASSERT_FALSE(lock->serverPath().isEmpty());
        std::unique_ptr<Primary> primary;
        std::unique_ptr<SilentServer> silent;
        // HoldsLockOnly creates neither server: the program finds the lock taken but nothing to
        // connect to.
        if (c.window == Window::Answers)
            primary = std::make_unique<Primary>(*lock);
        if (c.window == Window::ClosesWithoutAnswer)
            silent = std::make_unique<SilentServer>(lock->serverPath());

        // Each run gets a log file of its own, so a line from an earlier case cannot satisfy a
        // later check.
        const QString logFile = tmp.filePath(QStringLiteral("second-%1.log").arg(run++));
        const SecondRun r = startSecondProgram(user, c.xdgUnset ? nullptr : &longRuntime, clip, tmp, logFile);
        const QByteArray& log = r.log;
        ASSERT_TRUE(r.finished) << log.constData();
        EXPECT_EQ(r.exitCode, c.exitCode) << log.constData();
        EXPECT_TRUE(log.contains(c.logged)) << log.constData();
        EXPECT_EQ(log.contains("SYSTEM_INFO: "), false) << "no second window";
        if (primary) {
            ASSERT_TRUE(primary->waitFront(1));
            EXPECT_EQ(primary->opened, std::vector<QStringList>{{clip}});
        }
        if (silent)
            EXPECT_EQ(silent->received(), QStringList{clip});
        // Without XDG_RUNTIME_DIR the lock file lies outside the temporary folders, so nothing
        // else here would clear it away.
        if (c.xdgUnset)
            QFile::remove(lock->lockPath()); // in the user's own folder
    }
}

TEST(SingleInstanceHandOver, AProgramWithoutALockDoesNotStartAWindow)
{
    QTemporaryDir runtime, tmp;
    ASSERT_TRUE(runtime.isValid() && tmp.isValid());
    // With a private folder, the refusal has to come from the lock file and not from the folder's
    // mode.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    const QString user = QStringLiteral("no-lock-%1").arg(::getpid());
    // Something that is no lock file stands where the lock belongs.
    ASSERT_TRUE(QDir(runtime.path()).mkdir("KORVANE_Ruro_Mutex_" + user + ".lock"));
    const QString clip = tmp.filePath("a.krvc");
    {
        QFile f(clip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString path = runtime.path();
    const SecondRun r = startSecondProgram(user, &path, clip, tmp, tmp.filePath("run.log"));
    ASSERT_TRUE(r.finished) << r.log.constData();
    // The real program ends with the same code that settleSingleInstance gives for a guard without
    // a lock, even though it was started with a file.
    EXPECT_EQ(r.exitCode, 2) << r.log.constData();
    EXPECT_TRUE(r.log.contains("App: the window does not start: the instance lock ")) << r.log.constData();
    EXPECT_FALSE(r.log.contains("SYSTEM_INFO: "));
}
