#include "app/ui/widgets/ExportDirectories.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/export/disk/ExportFolder.h"
#include "common/BoundedLook.h"

namespace korvane::app::ui {

namespace {

const QString kExportFolderName = QStringLiteral("KORVANE-Export");
const QString kLastDirKey = QStringLiteral("lastExportDir");
const QString kUserSelectedKey = QStringLiteral("lastExportDirUserSelected");

// `folder`, cleaned, when it is the default export folder; else empty.
QString asDefaultExportDirectory(const QString& folder)
{
    const QString wanted = QDir::cleanPath(folder.trimmed());
    if (wanted.isEmpty() || wanted != QDir::cleanPath(defaultExportDirectory()))
        return {};
    return wanted;
}

// Makes the missing folder `wanted` with the missing folders above it; a
// look's step, touching nothing of its caller's.
bool makeMissingFolder(const QString& wanted)
{
    const QFileInfo target(wanted);
    if (target.exists() || target.isSymLink())
        return false;
    // A fresh home has no Movies folder yet either.
    return QDir().mkpath(wanted);
}

// What checkOutputFolder's look finds; `makeable` is the folder itself when
// it is the default folder, else empty. Runs on a look thread.
OutputFolderCheck lookAtOutputFolder(const std::string& name, const QString& makeable)
{
    struct stat st {};
    const bool isFolder = ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!isFolder && (makeable.isEmpty() || !makeMissingFolder(makeable)))
        return OutputFolderCheck::NotFolder;
    std::string error;
    if (!testExportFolderWritable(std::filesystem::path(name), error))
        return OutputFolderCheck::NotWritable;
    return OutputFolderCheck::Writable;
}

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

bool createDefaultExportDirectory(const QString& folder, int boundMs)
{
    const QString wanted = asDefaultExportDirectory(folder);
    if (wanted.isEmpty())
        return false;
    // The home may lie on a share too.
    return common::lookWithin<bool>({QFile::encodeName(wanted).toStdString(), "make default export folder"},
                                    [wanted] { return makeMissingFolder(wanted); }, std::chrono::milliseconds(boundMs))
        .value_or(false);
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

OutputFolderCheck checkOutputFolder(const QString& folder, int boundMs)
{
    if (folder.isEmpty())
        return OutputFolderCheck::NotFolder;
    const std::string name = QFile::encodeName(folder).toStdString();
    const QString makeable = asDefaultExportDirectory(folder);
    // One look from the ask to the probe: a share that stops after its
    // folder answered (the kernel's attribute cache may answer for it a
    // while) holds the look, not the caller.
    const std::optional<OutputFolderCheck> found = common::lookWithin<OutputFolderCheck>(
        {name, "output folder check\n" + QFile::encodeName(makeable).toStdString()},
        [name, makeable] { return lookAtOutputFolder(name, makeable); }, std::chrono::milliseconds(boundMs));
    return found.value_or(OutputFolderCheck::NotAnswering);
}

QString folderNotRespondingText(const QString& folder)
{
    return QCoreApplication::translate("ExportDirectories", "%1 is not responding")
        .arg(QDir::toNativeSeparators(folder));
}

} // namespace korvane::app::ui
