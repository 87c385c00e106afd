#pragma once
// What a start of the window does about another window of the same user:
// become the window, hand its files over and leave, or refuse. GUI thread.

#include <functional>
#include <string>

#include <QStringList>

#include "app/instance/SingleInstanceClient.h"

namespace korvane::app {

class SingleInstanceGuard;

struct InstanceStart {
    bool becomeWindow = false;
    int exitCode = 0;    // of a start that leaves
    std::string failure; // what to report when it leaves with a failure
};

using HandOver = std::function<HandOverResult(const QString& serverPath, const QStringList& files)>;

// With the lock: become the window. With another holder: hand `files` over;
// when the holder does not take them and has ended meanwhile (its lock is
// free), become the window instead. Files that reach no window, and a start
// without a lock, leave with 2 and a failure text; a start without files
// that reaches nobody leaves with 0. A start that a termination signal
// reached before it confirmed a hand-over leaves with 128 + the signal (a
// failure text naming its files), its files not opened.
InstanceStart settleSingleInstance(SingleInstanceGuard& guard, const QStringList& files,
                                   const HandOver& handOver = {});

} // namespace korvane::app
