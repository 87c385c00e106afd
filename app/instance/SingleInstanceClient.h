#pragma once
// The second instance's side of the file hand-over. GUI thread.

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

enum class HandOverResult {
    Confirmed,    // the primary counted the files and this start confirmed them
    NotReached,   // no server of the current user could be reached
    NotConfirmed, // the list went out but no answer came back in time: the
                  // primary drops it
    Stopped,      // a termination signal came first: nothing confirmed, the
                  // primary drops whatever went out
};

// How long a connected primary has to answer.
constexpr int kHandOverReplyWaitMs = 5000;

// Connects to the primary instance's server (5 tries of up to 500 ms, 100 ms
// apart), sends `files` as one string list, waits up to `replyWaitMs` for
// the primary's count and confirms a matching count with one byte, on which
// the primary opens the files. Nothing is written to a server that fails
// `ownerCheck`. A termination signal ends every wait within a few tens of
// milliseconds, and no confirmation goes out after one.
[[nodiscard]] HandOverResult handOverFilesToPrimary(const QString& serverPath, const QStringList& files,
                                                    const ServerOwnerCheck& ownerCheck = serverOwnedByCurrentUser,
                                                    int replyWaitMs = kHandOverReplyWaitMs);

} // namespace korvane::app
