#include "app/instance/SingleInstanceClient.h"

#include <QDataStream>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include "common/Logging.h"
#include "common/QtFormat.h"
#include "platform/posix/SocketPeer.h"

namespace korvane::app {

namespace {
constexpr int kConnectTries = 5;
constexpr int kConnectWaitMs = 500;
constexpr int kRetryPauseMs = 100;
constexpr int kWriteWaitMs = 1000;
} // namespace

bool serverOwnedByCurrentUser(const QString& serverPath, qintptr socketDescriptor)
{
    return platform::socketFileOwnedByCurrentUser(QFile::encodeName(serverPath).toStdString())
           && platform::socketPeerIsCurrentUser(static_cast<int>(socketDescriptor));
}

bool handOverFilesToPrimary(const QString& serverPath, const QStringList& files,
                            const ServerOwnerCheck& ownerCheck)
{
    QLocalSocket socket;
    bool sent = false;
    for (int attempt = 1; attempt <= kConnectTries; ++attempt) {
        socket.abort();
        socket.connectToServer(serverPath, QIODevice::ReadWrite);
        if (socket.waitForConnected(kConnectWaitMs)) {
            if (!ownerCheck || !ownerCheck(serverPath, socket.socketDescriptor())) {
                LogStream(LogLevel::Warn) << "[SingleInstance] Server socket does not belong to the current user; files not sent: "
                                          << serverPath;
                socket.abort();
                break;
            }
            QDataStream out(&socket);
            out.setVersion(QDataStream::Qt_5_6);
            LogStream(LogLevel::Info) << "[OSOpen] Secondary instance forwarding files to primary via IPC: "
                                      << files.join(QStringLiteral("; "));
            out << files;
            socket.flush();
            socket.waitForBytesWritten(kWriteWaitMs);
            LogStream(LogLevel::Info) << "App: Another instance is running (Mutex found). Sent files and exiting.";
            sent = true;
            break;
        }
        QThread::msleep(kRetryPauseMs);
    }
    if (!sent)
        LogStream(LogLevel::Warn) << "App: Another instance is running (Mutex found), but could not connect to server. Exiting.";
    return sent;
}

} // namespace korvane::app
