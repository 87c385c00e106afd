/*
 * Chooses the crash folder from the environment, falling back to the application data folder. The
 * first variable that is not blank settles the matter, even when its value is refused.
 */
#include "app/crash/CrashDumpDirectory.h"

#include <optional>
#include <string>
#include <string_view>

#include <QStandardPaths>

#include "app/startup/CommandLine.h"
#include "common/Environment.h"
#include "common/Utf8.h"

namespace {

// The variable's folder; nothing when unset or blank.
std::optional<CrashDumpFolder> folderFromEnvironment(const char* name)
{
    const QByteArray raw = korvane::app::envBytes(name);
    // Trimming serves this test only; a value of spaces counts as unset.
    if (QString::fromUtf8(raw).trimmed().isEmpty())
        return std::nullopt;
    CrashDumpFolder folder;
    const std::string_view bytes(raw.constData(), size_t(raw.size()));
    if (!korvane::core::isValidUtf8(bytes)) {
        folder.refusal = QString::fromStdString(nonUtf8NamesMessage(escapeInvalidUtf8(bytes)) + " (" + name + ")");
        return folder;
    }
    folder.path = QString::fromUtf8(raw);
    return folder;
}

} // namespace

CrashDumpFolder crashDumpDirectory(bool headless)
{
    if (headless) {
        // A refused headless value is returned here too, so the general variable is not tried as a
        // substitute.
        if (auto folder = folderFromEnvironment("KORVANE_HEADLESS_CRASH_DUMP_DIR"))
            return *folder;
    }
    if (auto folder = folderFromEnvironment("KORVANE_CRASH_DUMP_DIR"))
        return *folder;
    return {QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/crashes"), {}};
}
