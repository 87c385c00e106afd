#include "app/instance/SingleInstanceClient.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include "app/instance/HandOverReply.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "platform/posix/SocketPeer.h"

namespace korvane::app {

namespace {
constexpr int kConnectTries = 5;
constexpr int kConnectWaitMs = 500;
constexpr int kRetryPauseMs = 100;
// One byte into a connected local socket; the wait only covers a full buffer.
constexpr int kConfirmationWriteMs = 1000;

// Up to 5 tries; false when no server could be reached.
bool connectWithRetries(QLocalSocket& socket, const QString& serverPath)
{
    for (int attempt = 1; attempt <= kConnectTries; ++attempt) {
        socket.abort();
        socket.connectToServer(serverPath, QIODevice::ReadWrite);
        if (socket.waitForConnected(kConnectWaitMs))
            return true;
        QThread::msleep(kRetryPauseMs);
    }
    return false;
}

// Writes the list, waits for the primary's count of the paths it took and,
// when the count matches, confirms it: the primary opens the list only on
// that confirmation. True when the confirmation went out; a start that
// returns false closes without it, and the primary drops the list.
bool sendAndAwaitAnswer(QLocalSocket& socket, const QStringList& files, int replyWaitMs)
{
    QDataStream out(&socket);
    out.setVersion(QDataStream::Qt_5_6);
    out << files;
    const QDeadlineTimer deadline(replyWaitMs);
    while (socket.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    if (socket.bytesToWrite() > 0)
        return false;
    while (socket.bytesAvailable() < kHandOverReplySize && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break; // closed, or no answer in time
    }
    const std::optional<quint32> count = readHandOverReply(socket.read(kHandOverReplySize));
    if (!count || qsizetype(*count) != files.size())
        return false;
    if (socket.write(&kHandOverConfirmation, 1) != 1)
        return false;
    socket.flush();
    if (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(kConfirmationWriteMs);
    return socket.bytesToWrite() == 0 && socket.state() == QLocalSocket::ConnectedState;
}

} // namespace

bool serverOwnedByCurrentUser(const QString& serverPath, qintptr socketDescriptor)
{
    return platform::socketFileOwnedByCurrentUser(QFile::encodeName(serverPath).toStdString())
           && platform::socketPeerIsCurrentUser(static_cast<int>(socketDescriptor));
}

HandOverResult handOverFilesToPrimary(const QString& serverPath, const QStringList& files,
                                      const ServerOwnerCheck& ownerCheck, int replyWaitMs)
{
    QLocalSocket socket;
    if (serverPath.isEmpty() || !connectWithRetries(socket, serverPath)) {
        LogStream(LogLevel::Warn) << "App: Another instance is running (Mutex found), but could not connect to server. Exiting.";
        return HandOverResult::NotReached;
    }
    if (!ownerCheck || !ownerCheck(serverPath, socket.socketDescriptor())) {
        LogStream(LogLevel::Warn) << "[SingleInstance] Server socket does not belong to the current user; files not sent: "
                                  << serverPath;
        socket.abort();
        LogStream(LogLevel::Warn) << "App: Another instance is running (Mutex found), but could not connect to server. Exiting.";
        return HandOverResult::NotReached;
    }
    LogStream(LogLevel::Info) << "[OSOpen] Secondary instance forwarding files to primary via IPC: "
                              << files.join(QStringLiteral("; "));
    if (!sendAndAwaitAnswer(socket, files, replyWaitMs)) {
        LogStream(LogLevel::Warn) << "App: Another instance is running (Mutex found), but it did not confirm the hand-over.";
        return HandOverResult::NotConfirmed;
    }
    LogStream(LogLevel::Info) << "App: Another instance is running (Mutex found). Sent files and exiting.";
    return HandOverResult::Confirmed;
}

} // namespace korvane::app
