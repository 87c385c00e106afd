#pragma once
// The primary instance's side of the file hand-over. GUI thread.

#include <functional>
#include <memory>

#include <QStringList>

class QLocalServer;

namespace korvane::app {

class SingleInstanceGuard;

// A server restricted to the current user, listening at the guard's socket
// path. Only the holder of the lock serves: a stale socket left at that path
// by an ended holder is removed first, and without the lock nothing is
// removed and nothing listens. When it cannot listen, a warning is logged
// and the server receives nothing.
std::unique_ptr<QLocalServer> startSingleInstanceServer(const SingleInstanceGuard& guard);

// Reads one string list from every client of `server` and answers with the
// number of paths taken. When the client confirms that count (it is still
// waiting), a non-empty list goes to `openFiles` from the event loop and
// `bringToFront` runs; a client that closes without confirming has given up
// and reported its files as not opened, so the list is dropped.
void connectHandOverReceiver(QLocalServer* server,
                             std::function<void(const QStringList&)> openFiles,
                             std::function<void()> bringToFront);

} // namespace korvane::app
