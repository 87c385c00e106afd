/*
 * Settles which process is the user's one window by taking a per-user lock file, and works out the
 * socket path that goes with it. The constructor derives both paths from the user name and runtime
 * folder, then tries the lock; the outcome stays in the state that the start code and the local
 * server consult. A start that found another holder can retry later through the same locking step,
 * with the paths unchanged.
 */
#include "app/instance/SingleInstanceGuard.h"

#include <QFile>

#include <unistd.h>

#include "common/Environment.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "platform/posix/InstanceLock.h"
#include "platform/posix/UserRuntimeDir.h"

namespace korvane::app {

namespace {

constexpr const char* kMutexPrefix = "Global\\";

// A name as one entry of a folder.
QString asFileName(QString name)
{
    // A slash in the user name would otherwise make the name point into a subfolder.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name;
}

std::string encoded(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString decoded(const std::string& path)
{
    return QFile::decodeName(path.c_str());
}

} // namespace

QString singleInstanceUserName()
{
    QString user = korvane::app::envString("USER");
    if (user.isEmpty())
        user = korvane::app::envString("USERNAME");
    if (user.isEmpty())
        user = QStringLiteral("Default");
    return user;
}

QString singleInstanceServerName(const QString& userName)
{
    return QStringLiteral("KORVANE_Ruro_Single_Instance_") + userName;
}

QString singleInstanceMutexName(const QString& userName)
{
    QString user = userName;
    user.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return QLatin1String(kMutexPrefix) + QStringLiteral("KORVANE_Ruro_Mutex_") + user;
}

SingleInstanceGuard::SingleInstanceGuard(const QString& userName, const QString& runtimeDir,
                                         std::function<QString()> shortSocketDir)
    : userName_(userName)
{
    // Returning here leaves the state at NoLock and both paths empty, and a later take-over
    // attempt does not retry.
    if (runtimeDir.isEmpty()) {
        problem_ = QStringLiteral("no private folder for the instance lock (XDG_RUNTIME_DIR, /run/user/%1 and "
                                  "~/.cache/korvane-ruro are missing, not writable, or open to other users)")
                       .arg(::geteuid());
        return;
    }
    // The prefix is cut off for the file name: user "DOM\ann" gives
    // "KORVANE_Ruro_Mutex_DOM_ann.lock".
    const QString lockName = singleInstanceMutexName(userName).mid(int(qstrlen(kMutexPrefix))) + ".lock";
    lockPath_ = runtimeDir + "/" + asFileName(lockName);
    const QString serverName = asFileName(singleInstanceServerName(userName));
    const std::string beside = encoded(runtimeDir + "/" + serverName);
    // Stays empty while the socket fits beside the lock, which is also how the log line below
    // tells that the short folder was used.
    std::string shortDir;
    if (!platform::fitsSocketAddress(beside))
        shortDir = shortSocketDir ? encoded(shortSocketDir()) : platform::shortSocketDirectory();
    serverPath_ = decoded(platform::socketPathFor(encoded(runtimeDir), encoded(serverName), shortDir));
    // A missing socket path does not stop the lock: this process can still become primary, only
    // without a server.
    if (serverPath_.isEmpty())
        LogStream(LogLevel::Warn) << "[SingleInstance] No private folder with a path short enough for the instance socket "
                                  << serverName;
    else if (!shortDir.empty())
        LogStream(LogLevel::Info) << "[SingleInstance] Runtime folder too long for the instance socket; using "
                                  << serverPath_;
    takeLock();
}

SingleInstanceGuard::SingleInstanceGuard()
    : SingleInstanceGuard(singleInstanceUserName(), decoded(platform::userRuntimeDirectory()))
{
}

// Defined here because the header only forward-declares InstanceLock, and unique_ptr needs the
// complete type to delete it.
SingleInstanceGuard::~SingleInstanceGuard() = default;

void SingleInstanceGuard::takeLock()
{
    // On a retry the new lock object is built before the assignment destroys the old one.
    lock_ = std::make_unique<platform::InstanceLock>(encoded(lockPath_));
    switch (lock_->state()) {
    case platform::InstanceLock::State::Acquired:
        state_ = State::Primary;
        problem_.clear();
        break;
    case platform::InstanceLock::State::HeldElsewhere:
        state_ = State::OtherRunning;
        break;
    case platform::InstanceLock::State::Unavailable:
        state_ = State::NoLock;
        problem_ = QStringLiteral("the instance lock %1 cannot be taken").arg(lockPath_);
        break;
    }
}

bool SingleInstanceGuard::takeOverFromEndedInstance()
{
    // Limited to OtherRunning so that a lock already held is never tried against itself; a retry
    // can also end in NoLock, which stops the caller's loop.
    if (state_ == State::OtherRunning)
        takeLock();
    return holdsLock();
}

} // namespace korvane::app
