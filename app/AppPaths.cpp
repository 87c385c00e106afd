/*
 * Logs at start-up where the program keeps its data, and picks the licence folder by testing which
 * candidate exists. The crash folder comes from crashDumpDirectory, so the logged place follows
 * the same environment variables as the crash handler.
 */
#include "app/AppPaths.h"

#include "app/crash/CrashDumpDirectory.h"
#include "common/Logging.h"
#include "common/QtFormat.h"

#include <QDir>
#include <QStandardPaths>

void initAppPaths(bool headless)
{
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    LogStream(LogLevel::Info) << "[Paths] appData=" << appData;
    LogStream(LogLevel::Info) << "[Paths] config="
                              << QDir(appData).filePath(QStringLiteral("file_instances.json"));
    LogStream(LogLevel::Info) << "[Paths] logs=" << activeLogFilePath();
    const CrashDumpFolder crashes = crashDumpDirectory(headless);
    // A refused folder has an empty path, so the reason is logged in its place.
    LogStream(LogLevel::Info) << "[Paths] crashes=" << (crashes.refusal.isEmpty() ? crashes.path : crashes.refusal);
    LogStream(LogLevel::Info) << "[Paths] distribution=STANDARD";
}

QString legalNoticeFolder(const QString& programDir)
{
    const QString installed = QDir::cleanPath(programDir + QStringLiteral("/../share/korvane-ruro/legal"));
    const QString besideProgram = QDir::cleanPath(programDir + QStringLiteral("/share/korvane-ruro/legal"));
    // For a program in /opt/k/bin the candidates lie under /opt/k/share and /opt/k/bin/share; the
    // second wins only while the first is absent.
    if (!QDir(installed).exists() && QDir(besideProgram).exists())
        return besideProgram;
    return installed;
}
