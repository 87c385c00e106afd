#include "app/ui/widgets/ExportDirectories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace korvane::app::ui {

namespace {

const QString kExportFolderName = QStringLiteral("KORVANE-Export");
const QString kLastDirKey = QStringLiteral("lastExportDir");
const QString kUserSelectedKey = QStringLiteral("lastExportDirUserSelected");

} // namespace

QString standardLocationFolder(QStandardPaths::StandardLocation location, const QString& name)
{
    QString base = QStandardPaths::writableLocation(location);
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir(base).filePath(name);
}

QString defaultExportDirectory()
{
    const QString candidate = standardLocationFolder(QStandardPaths::MoviesLocation, kExportFolderName);
    if (QDir::cleanPath(candidate) == QDir::cleanPath(QDir::homePath()))
        return downloadsExportDirectory();
    return candidate;
}

bool createDefaultExportDirectory(const QString& folder)
{
    const QString wanted = QDir::cleanPath(folder.trimmed());
    if (wanted.isEmpty() || wanted != QDir::cleanPath(defaultExportDirectory()))
        return false;
    const QFileInfo target(wanted);
    if (target.exists() || target.isSymLink())
        return false;
    // A fresh home has no Movies folder yet either.
    return QDir().mkpath(wanted);
}

QString downloadsExportDirectory()
{
    return standardLocationFolder(QStandardPaths::DownloadLocation, kExportFolderName);
}

QString lastExportDirectory(QSettings& settings, bool* accessExpired)
{
    if (accessExpired)
        *accessExpired = false;
    const QString stored = settings.value(kLastDirKey, QString()).toString();
    if (stored.isEmpty())
        return defaultExportDirectory();
    if (settings.value(kUserSelectedKey, false).toBool())
        return stored;
    const QString cleaned = QDir::cleanPath(stored);
    if (cleaned == QDir::cleanPath(QDir::homePath())
        || cleaned == QDir::cleanPath(downloadsExportDirectory()))
        return defaultExportDirectory();
    return stored;
}

bool saveLastExportDirectory(QSettings& settings, const QString& folder)
{
    settings.setValue(kLastDirKey, folder);
    settings.setValue(kUserSelectedKey, true);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

OutputFolderAnswer askOutputFolder(const QString& folder, int boundMs)
{
    if (folder.isEmpty())
        return OutputFolderAnswer::NotFolder;
    const std::optional<bool> isFolder = askFolders({folder}, boundMs).front();
    if (!isFolder)
        return OutputFolderAnswer::NotAnswering;
    return *isFolder ? OutputFolderAnswer::Folder : OutputFolderAnswer::NotFolder;
}

QString folderNotRespondingText(const QString& folder)
{
    return QCoreApplication::translate("ExportDirectories", "%1 is not responding")
        .arg(QDir::toNativeSeparators(folder));
}

} // namespace korvane::app::ui
