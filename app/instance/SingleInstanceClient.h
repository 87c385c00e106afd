#pragma once
// The second instance's side of the file hand-over.

#include <functional>

#include <QString>
#include <QStringList>

namespace korvane::app {

// Decides whether the server at `serverPath`, reached through the connected
// socket `socketDescriptor`, belongs to the current user.
using ServerOwnerCheck = std::function<bool(const QString& serverPath, qintptr socketDescriptor)>;

// The socket file is owned by the current user and so is the process that
// accepted the connection.
bool serverOwnedByCurrentUser(const QString& serverPath, qintptr socketDescriptor);

// Connects to the primary instance's server (5 tries of up to 500 ms, 100 ms
// apart) and sends `files` as one string list. Nothing is written to a
// server that fails `ownerCheck`. True when the list was sent.
[[nodiscard]] bool handOverFilesToPrimary(const QString& serverPath, const QStringList& files,
                            const ServerOwnerCheck& ownerCheck = serverOwnedByCurrentUser);

} // namespace korvane::app
