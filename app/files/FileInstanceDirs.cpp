/*
 * Builds the current and older per-user folder paths from Qt's standard locations, without
 * creating them or checking that they exist.
 */
#include "app/files/FileInstanceDirs.h"

#include <QDir>
#include <QStandardPaths>

namespace korvane::app {

std::string fileInstancesConfigDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
}

std::string legacyFileInstancesConfigDir()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty base would otherwise yield a path relative to the working directory.
    if (dataHome.isEmpty())
        return std::string();
    return QDir(dataHome).filePath(QStringLiteral("Korvane Technology Co.,Ltd/ruro")).toStdString();
}

} // namespace korvane::app
