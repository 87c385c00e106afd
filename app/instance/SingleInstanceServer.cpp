#include "app/instance/SingleInstanceServer.h"

#include <memory>

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>

#include "app/instance/HandOverReply.h"
#include "app/instance/SingleInstanceGuard.h"
#include "common/Logging.h"
#include "common/QtFormat.h"

namespace korvane::app {

namespace {

// A complete list of n strings takes at least 4 + 4n bytes; fewer bytes
// mean more are to come (and keep a bogus count from sizing the list).
bool countFitsAvailableBytes(QLocalSocket* socket)
{
    const QByteArray head = socket->peek(4);
    if (head.size() < 4)
        return false;
    const quint32 count = qFromBigEndian<quint32>(head.constData());
    const quint64 available = static_cast<quint64>(socket->bytesAvailable());
    return static_cast<quint64>(count) * 4u <= available - 4u;
}

void openAndBringForward(const QStringList& files, const std::function<void(const QStringList&)>& openFiles,
                         const std::function<void()>& bringToFront)
{
    const QString joined = files.join(QStringLiteral("; "));
    if (!files.isEmpty()) {
        LogStream(LogLevel::Info) << "[OSOpen] Primary instance received OS/IPC open request for files: " << joined;
        if (openFiles)
            openFiles(files);
    } else {
        LogStream(LogLevel::Warn) << "[SingleInstance] No files received via IPC";
    }
    if (bringToFront)
        bringToFront();
}

// One connection's progress: the list, then the second instance's
// confirmation of the count it was answered.
struct HandOverState {
    enum class Stage { AwaitingList, AwaitingConfirmation, Done };
    Stage stage = Stage::AwaitingList;
    QStringList files;
};

using OpenFiles = std::function<void(const QStringList&)>;
using BringToFront = std::function<void()>;

void readList(QLocalSocket* socket, HandOverState& state)
{
    QStringList files;
    bool complete = false;
    if (countFitsAvailableBytes(socket)) {
        QDataStream in(socket);
        in.setVersion(QDataStream::Qt_5_6);
        in.startTransaction();
        in >> files;
        complete = in.commitTransaction();
    }
    if (!complete) {
        LogStream(LogLevel::Info) << "[SingleInstance] Data transaction not complete, waiting for more data.";
        return;
    }
    LogStream(LogLevel::Info) << "[SingleInstance] Received files: " << files.join(QStringLiteral("; "));
    state.files = std::move(files);
    state.stage = HandOverState::Stage::AwaitingConfirmation;
    if (socket->state() != QLocalSocket::ConnectedState)
        return; // the other start has gone: nobody waits for the count
    socket->write(handOverReply(state.files.size()));
    socket->flush();
}

void logDropped(const HandOverState& state)
{
    LogStream(LogLevel::Warn) << "[SingleInstance] The other start gave up before confirming the hand-over; files not opened: "
                              << state.files.join(QStringLiteral("; "));
}

void readConfirmation(QLocalSocket* socket, HandOverState& state, QObject* context, const OpenFiles& openFiles,
                      const BringToFront& bringToFront)
{
    char byte = 0;
    if (socket->read(&byte, 1) != 1)
        return;
    state.stage = HandOverState::Stage::Done;
    if (byte != kHandOverConfirmation) {
        logDropped(state);
        return;
    }
    // The window takes the files from the event loop, so a dialog it may
    // show on the way does not run inside this socket's signal.
    QTimer::singleShot(0, context, [files = std::move(state.files), openFiles, bringToFront] {
        openAndBringForward(files, openFiles, bringToFront);
    });
}

void receiveHandOver(QLocalSocket* socket, HandOverState& state, QObject* context, const OpenFiles& openFiles,
                     const BringToFront& bringToFront)
{
    if (state.stage == HandOverState::Stage::AwaitingList)
        readList(socket, state);
    if (state.stage == HandOverState::Stage::AwaitingConfirmation)
        readConfirmation(socket, state, context, openFiles, bringToFront);
    if (state.stage == HandOverState::Stage::Done)
        socket->readAll(); // one message per connection
}

} // namespace

std::unique_ptr<QLocalServer> startSingleInstanceServer(const SingleInstanceGuard& guard)
{
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString& path = guard.serverPath();
    if (!guard.holdsLock()) {
        // Whatever stands at the path may be a live window's socket.
        LogStream(LogLevel::Warn) << "App: Failed to start single instance server: the instance lock is not held";
        return server;
    }
    if (path.isEmpty()) {
        LogStream(LogLevel::Warn) << "App: Failed to start single instance server: no socket path";
        return server;
    }
    // The lock proves that nobody else serves here: a socket at the path is
    // a dead holder's.
    QLocalServer::removeServer(path);
    if (!server->listen(path))
        LogStream(LogLevel::Warn) << "App: Failed to start single instance server: " << server->errorString();
    return server;
}

void connectHandOverReceiver(QLocalServer* server, std::function<void(const QStringList&)> openFiles,
                             std::function<void()> bringToFront)
{
    QObject::connect(
        server, &QLocalServer::newConnection, server,
        [server, openFiles, bringToFront]() {
            QLocalSocket* socket = server->nextPendingConnection();
            if (!socket) {
                LogStream(LogLevel::Warn) << "[SingleInstance] newConnection: nextPendingConnection returned null";
                return;
            }
            LogStream(LogLevel::Info) << "[SingleInstance] New IPC client connected. Bytes: "
                                      << socket->bytesAvailable();
            const auto state = std::make_shared<HandOverState>();
            QObject::connect(
                socket, &QLocalSocket::readyRead, socket,
                [socket, server, state, openFiles, bringToFront]() {
                    receiveHandOver(socket, *state, server, openFiles, bringToFront);
                },
                Qt::DirectConnection);
            // A start that gave up closes without confirming: what it sent is
            // dropped, as its exit code told.
            QObject::connect(
                socket, &QLocalSocket::disconnected, socket,
                [socket, server, state, openFiles, bringToFront]() {
                    receiveHandOver(socket, *state, server, openFiles, bringToFront);
                    if (state->stage == HandOverState::Stage::AwaitingConfirmation)
                        logDropped(*state);
                    socket->deleteLater();
                },
                Qt::DirectConnection);
        },
        Qt::DirectConnection);
}

} // namespace korvane::app
