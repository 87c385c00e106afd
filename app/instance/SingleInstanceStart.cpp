#include "app/instance/SingleInstanceStart.h"

#include <QThread>

#include "app/instance/SingleInstanceGuard.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "platform/posix/TerminationSignals.h"

namespace korvane::app {

namespace {

// A window that is ending closes its socket and its lock at about the same
// time; a short grace lets the lock follow the socket.
constexpr int kTakeOverTries = 10;
constexpr int kTakeOverPauseMs = 50;

bool takeOverWithGrace(SingleInstanceGuard& guard)
{
    for (int attempt = 1; attempt <= kTakeOverTries; ++attempt) {
        if (guard.takeOverFromEndedInstance())
            return true;
        if (guard.state() != SingleInstanceGuard::State::OtherRunning)
            return false;
        if (attempt < kTakeOverTries)
            QThread::msleep(kTakeOverPauseMs);
    }
    return false;
}

InstanceStart leave(int exitCode, std::string failure = {})
{
    InstanceStart start;
    start.exitCode = exitCode;
    start.failure = std::move(failure);
    return start;
}

// A start that a termination signal reached neither hands over nor becomes
// the window.
InstanceStart endedBySignal(const QStringList& files)
{
    const int signal = platform::firstTerminationSignal();
    if (files.isEmpty())
        return leave(128 + signal);
    return leave(128 + signal, std::string("App: files not opened, the start was ended by ")
                                   + platform::terminationSignalName(signal) + ": "
                                   + files.join(QStringLiteral("; ")).toUtf8().toStdString());
}

InstanceStart becomeWindow()
{
    InstanceStart start;
    start.becomeWindow = true;
    return start;
}

} // namespace

InstanceStart settleSingleInstance(SingleInstanceGuard& guard, const QStringList& files, const HandOver& handOver)
{
    switch (guard.state()) {
    case SingleInstanceGuard::State::Primary:
        return becomeWindow();
    case SingleInstanceGuard::State::NoLock:
        // Without the lock nothing shows whether a window runs already; two
        // windows would overwrite each other's clip list.
        return leave(2, ("App: the window does not start: " + guard.problem()).toStdString());
    case SingleInstanceGuard::State::OtherRunning:
        break;
    }
    const HandOverResult result = handOver ? handOver(guard.serverPath(), files)
                                           : handOverFilesToPrimary(guard.serverPath(), files);
    if (result == HandOverResult::Confirmed)
        return leave(0);
    if (result == HandOverResult::Stopped)
        return endedBySignal(files);
    const bool tookOver = takeOverWithGrace(guard);
    if (platform::firstTerminationSignal() != 0)
        return endedBySignal(files);
    if (tookOver) {
        LogStream(LogLevel::Info) << "[SingleInstance] The running instance has ended; this start becomes the window";
        return becomeWindow();
    }
    if (files.isEmpty())
        return leave(0);
    const char* why = result == HandOverResult::NotConfirmed ? "the running instance did not confirm the hand-over"
                                                              : "the running instance could not be reached";
    return leave(2, std::string("App: files not opened, ") + why + ": "
                        + files.join(QStringLiteral("; ")).toUtf8().toStdString());
}

} // namespace korvane::app
