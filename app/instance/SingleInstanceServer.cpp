#include "app/instance/SingleInstanceServer.h"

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

void receiveHandOver(QLocalSocket* socket, QObject* context,
                     const std::function<void(const QStringList&)>& openFiles,
                     const std::function<void()>& bringToFront)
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
    // The files are queued for the window before the answer goes out; the
    // window takes them from the event loop, so a dialog it may show on the
    // way does not hold the second instance's answer up.
    QTimer::singleShot(0, context, [files, openFiles, bringToFront] {
        openAndBringForward(files, openFiles, bringToFront);
    });
    socket->write(handOverReply(files.size()));
    socket->flush();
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
            QObject::connect(
                socket, &QLocalSocket::readyRead, socket,
                [socket, server, openFiles, bringToFront]() {
                    receiveHandOver(socket, server, openFiles, bringToFront);
                },
                Qt::DirectConnection);
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        },
        Qt::DirectConnection);
}

} // namespace korvane::app
