#pragma once
// The primary instance's side of the file hand-over.

#include <functional>
#include <memory>

#include <QStringList>

class QLocalServer;

namespace korvane::app {

// A server restricted to the current user, listening at the full path
// `serverPath` (a stale socket of that path is removed first). When it
// cannot listen, a warning is logged and the server receives nothing.
std::unique_ptr<QLocalServer> startSingleInstanceServer(const QString& serverPath);

// Reads one string list from every client of `server`; a non-empty list
// goes to `openFiles`, and `bringToFront` runs after every complete list.
void connectHandOverReceiver(QLocalServer* server,
                             std::function<void(const QStringList&)> openFiles,
                             std::function<void()> bringToFront);

} // namespace korvane::app
