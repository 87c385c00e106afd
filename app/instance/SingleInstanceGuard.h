#pragma once
// The per-user single-instance lock of the GUI and where its local server
// lives. GUI thread.
//
// The lock is a file held with flock in the per-user runtime folder. The
// lock guards the local server's socket too: the socket sits beside the lock
// (or, when that path is too long for a socket address, under a name made
// from the lock folder in a short private folder), and only the holder of
// the lock creates or removes it.

#include <functional>
#include <memory>

#include <QString>

namespace korvane::platform {
class InstanceLock;
}

namespace korvane::app {

// USER, else USERNAME, else "Default".
QString singleInstanceUserName();
// "KORVANE_Ruro_Single_Instance_" + user name.
QString singleInstanceServerName(const QString& userName);
// "Global\KORVANE_Ruro_Mutex_" + user name with every backslash made "_".
QString singleInstanceMutexName(const QString& userName);

class SingleInstanceGuard {
public:
    enum class State {
        Primary,      // this process holds the lock
        OtherRunning, // another process holds it
        NoLock,       // no private folder, or the lock cannot be taken there
    };

    // Takes the lock of `userName` in `runtimeDir`. `shortSocketDir` gives the
    // short private folder for a socket that does not fit beside the lock;
    // it is asked only then (empty function: the process's own).
    SingleInstanceGuard(const QString& userName, const QString& runtimeDir,
                        std::function<QString()> shortSocketDir = {});
    // The current user in the per-user runtime folder.
    SingleInstanceGuard();
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    State state() const { return state_; }
    // True when another process holds the lock.
    bool anotherInstanceRunning() const { return state_ == State::OtherRunning; }
    bool holdsLock() const { return state_ == State::Primary; }
    // Tries the lock again after the instance that held it did not take a
    // hand-over: true when that instance has ended and this process now
    // holds the lock.
    bool takeOverFromEndedInstance();
    // Why there is no lock (State::NoLock).
    const QString& problem() const { return problem_; }

    const QString& userName() const { return userName_; }
    // Full path of the local server socket; empty when no folder gives a
    // path short enough for a socket address.
    const QString& serverPath() const { return serverPath_; }
    const QString& lockPath() const { return lockPath_; }

private:
    void takeLock();

    QString userName_;
    QString serverPath_;
    QString lockPath_;
    QString problem_;
    State state_ = State::NoLock;
    std::unique_ptr<platform::InstanceLock> lock_;
};

} // namespace korvane::app
