#include "app/instance/SingleInstanceGuard.h"

#include <QFile>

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
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name;
}

} // namespace

QString singleInstanceUserName()
{
    QString user = qEnvironmentVariable("USER");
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
    if (runtimeDir.isEmpty()) {
        LogStream(LogLevel::Warn) << "[SingleInstance] No private runtime folder; running without the instance lock";
        return;
    }
    const QString lockName = singleInstanceMutexName(userName).mid(int(qstrlen(kMutexPrefix))) + ".lock";
    lockPath_ = runtimeDir + "/" + asFileName(lockName);
    // A long runtime folder leaves no room for the socket's name in its
    // address: the socket then lives in a short private folder.
    const QString serverName = asFileName(singleInstanceServerName(userName));
    const std::string socketDir = platform::socketDirectory(QFile::encodeName(runtimeDir).toStdString(),
                                                            QFile::encodeName(serverName).toStdString());
    if (socketDir.empty()) {
        LogStream(LogLevel::Warn) << "[SingleInstance] No private folder with a path short enough for the instance socket "
                                  << serverName;
    } else {
        serverPath_ = QFile::decodeName(socketDir.c_str()) + "/" + serverName;
        if (socketDir != QFile::encodeName(runtimeDir).toStdString())
            LogStream(LogLevel::Info) << "[SingleInstance] Runtime folder too long for the instance socket; using "
                                      << serverPath_;
    }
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
    return lock_ && lock_->state() == platform::InstanceLock::State::HeldElsewhere;
}

} // namespace korvane::app
