/*
 * Derives per-user names for a lock file and a server path inside the runtime folder, and asks an
 * InstanceLock on that file whether another instance holds it. The guard owns the lock object for
 * its whole life.
 */
#include "app/SingleInstanceGuard.h"

#include <QFile>

#include "common/Logging.h"
#include "platform/posix/InstanceLock.h"
#include "platform/posix/UserRuntimeDir.h"

namespace korvane::app {

namespace {

constexpr const char* kMutexPrefix = "Global\\";

// A name as one entry of a folder.
QString asFileName(QString name)
{
    // A slash in a user name would point into a subfolder: "a/b" becomes "a_b".
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name;
}

} // namespace

QString singleInstanceUserName()
{
    QString user = qEnvironmentVariable("USER");
    // An empty variable counts as unset.
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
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

SingleInstanceGuard::SingleInstanceGuard(const QString& userName, const QString& runtimeDir)
    : userName_(userName)
{
    // lock_ and both paths stay empty on this way out, so anotherInstanceRunning answers false.
    if (runtimeDir.isEmpty()) {
        LogStream(LogLevel::Warn) << "[SingleInstance] No private runtime folder; running without the instance lock";
        return;
    }
    // The file name leaves out the "Global\" prefix: user "ann" gives
    // "KORVANE_Ruro_Mutex_ann.lock".
    const QString lockName = singleInstanceMutexName(userName).mid(int(qstrlen(kMutexPrefix))) + ".lock";
    lockPath_ = runtimeDir + "/" + asFileName(lockName);
    serverPath_ = runtimeDir + "/" + asFileName(singleInstanceServerName(userName));
    lock_ = std::make_unique<platform::InstanceLock>(QFile::encodeName(lockPath_).toStdString());
}

SingleInstanceGuard::SingleInstanceGuard()
    : SingleInstanceGuard(singleInstanceUserName(),
                          QFile::decodeName(platform::userRuntimeDirectory().c_str()))
{
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::anotherInstanceRunning() const
{
    // True only when the lock is known to be held elsewhere; other lock states count as no other
    // instance.
    return lock_ && lock_->state() == platform::InstanceLock::State::HeldElsewhere;
}

} // namespace korvane::app
