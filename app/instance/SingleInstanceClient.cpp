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
#include "platform/posix/TerminationSignals.h"

#include <algorithm>
#include <optional>

namespace korvane::app {

namespace {
constexpr int kConnectTries = 5;
constexpr int kConnectWaitMs = 500;
constexpr int kRetryPauseMs = 100;
// One byte into a connected local socket; the wait only covers a full buffer.
constexpr int kConfirmationWriteMs = 1000;
// The longest single wait for the primary: a termination signal ends the
// hand-over within it.
constexpr int kHandOverSignalPollMs = 20;

bool terminationSignalled()
{
    return platform::firstTerminationSignal() != 0;
}

// Up to 5 tries; false when no server could be reached, or a termination
// signal came.
bool connectWithRetries(QLocalSocket& socket, const QString& serverPath)
{
    for (int attempt = 1; attempt <= kConnectTries && !terminationSignalled(); ++attempt) {
        socket.abort();
        socket.connectToServer(serverPath, QIODevice::ReadWrite);
        if (socket.waitForConnected(kConnectWaitMs))
            return true;
        QThread::msleep(kRetryPauseMs);
    }
    return false;
}

// Waits until `done`, the socket's own waits cut into slices that a
// termination signal ends; false when the deadline passed, the socket
// closed or a signal came first.
template <typename Done, typename Wait>
bool waitSliced(const QLocalSocket& socket, const QDeadlineTimer& deadline, Done done, Wait wait)
{
    while (!done()) {
        if (terminationSignalled() || deadline.hasExpired() || socket.state() != QLocalSocket::ConnectedState)
            return false;
        wait(int(std::min<qint64>(kHandOverSignalPollMs, deadline.remainingTime())));
    }
    return true;
}

// Writes the list, waits for the primary's count of the paths it took and,
// when the count matches, confirms it: the primary opens the list only on
// that confirmation. A start that does not confirm closes without it, and
// the primary drops the list.
HandOverResult sendAndAwaitAnswer(QLocalSocket& socket, const QStringList& files, int replyWaitMs)
{
    QDataStream out(&socket);
    out.setVersion(QDataStream::Qt_5_6);
    out << files;
    const QDeadlineTimer deadline(replyWaitMs);
    const bool answered =
        waitSliced(
            socket, deadline, [&] { return socket.bytesToWrite() == 0; },
            [&](int ms) { socket.waitForBytesWritten(ms); })
        && waitSliced(
            socket, deadline, [&] { return socket.bytesAvailable() >= kHandOverReplySize; },
            [&](int ms) { socket.waitForReadyRead(ms); });
    if (terminationSignalled())
        return HandOverResult::Stopped;
    const std::optional<quint32> count =
        answered ? readHandOverReply(socket.read(kHandOverReplySize)) : std::nullopt;
    if (!count || qsizetype(*count) != files.size())
        return HandOverResult::NotConfirmed;
    if (terminationSignalled())
        return HandOverResult::Stopped;
    if (socket.write(&kHandOverConfirmation, 1) != 1)
        return HandOverResult::NotConfirmed;
    socket.flush();
    if (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(kConfirmationWriteMs);
    return socket.bytesToWrite() == 0 && socket.state() == QLocalSocket::ConnectedState
               ? HandOverResult::Confirmed
               : HandOverResult::NotConfirmed;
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
    const bool connected = !serverPath.isEmpty() && connectWithRetries(socket, serverPath);
    if (terminationSignalled()) {
        LogStream(LogLevel::Info) << "[SingleInstance] A termination signal came before the hand-over; files not sent";
        return HandOverResult::Stopped;
    }
    if (!connected) {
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
    const HandOverResult result = sendAndAwaitAnswer(socket, files, replyWaitMs);
    if (result == HandOverResult::Stopped) {
        LogStream(LogLevel::Info) << "[SingleInstance] A termination signal came during the hand-over; not confirmed";
        return result;
    }
    if (result != HandOverResult::Confirmed) {
        LogStream(LogLevel::Warn) << "App: Another instance is running (Mutex found), but it did not confirm the hand-over.";
        return result;
    }
    LogStream(LogLevel::Info) << "App: Another instance is running (Mutex found). Sent files and exiting.";
    return HandOverResult::Confirmed;
}

} // namespace korvane::app
