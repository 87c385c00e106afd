#include "app/crash/CrashDumpDirectory.h"

#include <QStandardPaths>

namespace {

QString nonBlankEnvironment(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    return value.trimmed().isEmpty() ? QString() : value;
}

} // namespace

QString crashDumpDirectory(bool headless)
{
    if (headless) {
        const QString dir = nonBlankEnvironment("KORVANE_HEADLESS_CRASH_DUMP_DIR");
        if (!dir.isEmpty())
            return dir;
    }
    const QString dir = nonBlankEnvironment("KORVANE_CRASH_DUMP_DIR");
    if (!dir.isEmpty())
        return dir;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
           + QStringLiteral("/crashes");
}
