#pragma once
// The per-user single-instance lock of the GUI and where its local server lives.
//
// The lock is a file held with flock in the per-user runtime folder; the
// local server's socket sits in the same folder, so only the same user can
// reach either.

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
    // Takes the lock of `userName` in `runtimeDir`; an empty folder (no
    // private runtime folder) leaves the guard without a lock, and the
    // process counts as the primary instance.
    SingleInstanceGuard(const QString& userName, const QString& runtimeDir);
    // The current user in the per-user runtime folder.
    SingleInstanceGuard();
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when another process holds the lock.
    bool anotherInstanceRunning() const;

    const QString& userName() const { return userName_; }
    // Full path of the local server socket: in the runtime folder, or in a
    // short private folder when that path would not fit in a socket address;
    // empty without a folder.
    const QString& serverPath() const { return serverPath_; }
    const QString& lockPath() const { return lockPath_; }

private:
    QString userName_;
    QString serverPath_;
    QString lockPath_;
    std::unique_ptr<platform::InstanceLock> lock_;
};

} // namespace korvane::app
