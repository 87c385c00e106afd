/*
 * Starts the crash handler process and prepares what it needs: the report folder, a pruned
 * database and the metadata file attached to reports. initCrashHandlerWith wraps
 * startCrashReporter and announces the outcome; settings and handler path come from the caller.
 * The running client is kept in a global, so it outlasts the call that started it.
 */
#include "app/crash/CrashHandler.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/BuildInfo.h"
#include "app/crash/CrashReportRetention.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "platform/posix/AtomicFile.h"
#include "platform/posix/CrashReportDatabase.h"
#include "platform/posix/CrashpadClient.h"

namespace {

using korvane::platform::CrashpadClient;
using korvane::platform::CrashpadInfo;
using korvane::platform::CrashReportDatabase;

// Set once a handler runs; the handler lives as long as the process.
std::unique_ptr<CrashpadClient> g_crashpadClient;

// The warning in startCrashReporter spells this name out again, so both must change together.
constexpr const char* kHandlerName = "korvane_crashpad_handler";

// The text the handler attaches to every report: six "key=value" lines.
QByteArray crashMetadataText()
{
    // Keys, order and line count must match isProgramsCrashMetadata. A line added here alone would
    // make the next start take the file for somebody else's and stop updating it.
    QByteArray text;
    text += QByteArray("version=") + korvane::app::kAppVersion + "\n";
    text += QByteArray("commit=") + korvane::app::kSourceRevision + "\n";
    text += QByteArray("product=") + korvane::app::kProductName + "\n";
    text += QByteArray("company=") + korvane::app::kCompanyName + "\n";
    text += "timestamp=" + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + "\n";
    text += "platform=Linux\n";
    return text;
}

// Replaces the file whole (a link at the name is replaced, never followed);
// false when it could not be written.
bool writeCrashMetadata(const QString& path)
{
    const QByteArray text = crashMetadataText();
    std::string error;
    const auto result = korvane::platform::replaceFileAtomically(
        QFile::encodeName(path).toStdString(), std::string_view(text.constData(), size_t(text.size())),
        korvane::platform::Durability::Unflushed, error);
    if (result != korvane::platform::AtomicWriteResult::Ok) {
        LogStream(LogLevel::Warn) << "Crash metadata not written: " << error;
        return false;
    }
    return true;
}

// True when `text` is exactly what crashMetadataText writes, of this or an
// earlier version: the six lines in their order, each ended, the product,
// company and platform of this program, a time stamp, and nothing else.
bool isProgramsCrashMetadata(const QByteArray& text)
{
    if (!text.endsWith('\n'))
        return false;
    // The last line end is cut off first, since splitting would otherwise yield a seventh, empty
    // piece.
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    if (lines.size() != 6)
        return false;
    // Gives the text after "key=", or nothing when line i has another key. An empty value is still
    // a value, which is why version and commit are tested for emptiness as well.
    auto value = [&](int i, const char* key) -> std::optional<QByteArray> {
        const QByteArray prefix = QByteArray(key) + '=';
        if (!lines[i].startsWith(prefix))
            return std::nullopt;
        return lines[i].mid(prefix.size());
    };
    const auto version = value(0, "version"), commit = value(1, "commit"), product = value(2, "product"),
               company = value(3, "company"), timestamp = value(4, "timestamp"), platform = value(5, "platform");
    // An empty optional never equals a constant, so product, company and platform need no separate
    // presence test. Version and commit may hold any text, which lets a file from another build
    // pass.
    return version && !version->isEmpty() && commit && !commit->isEmpty() && product == korvane::app::kProductName
           && company == korvane::app::kCompanyName && timestamp
           && QDateTime::fromString(QString::fromLatin1(*timestamp), Qt::ISODate).isValid()
           && platform == QByteArray("Linux");
}

// True when `path` is missing or is a metadata file this program wrote. A
// dump folder the user chose may hold a "metadata.txt" of their own, which
// is left alone.
bool mayWriteCrashMetadata(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one. Asking isSymLink as well keeps a
    // broken link from counting as a missing file.
    if (!info.exists() && !info.isSymLink())
        return true;
    // Links, folders and files above 4096 bytes are turned down before anything is read; the
    // program's own six lines are far shorter.
    if (info.isSymLink() || !info.isFile() || info.size() > 4096)
        return false;
    QFile file(path);
    // A file that cannot be read cannot be recognised, so it counts as foreign.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return isProgramsCrashMetadata(file.readAll());
}

} // namespace

QString crashHandlerExecutablePath()
{
    // Qt needs the QCoreApplication object to exist before it can tell this folder.
    return QCoreApplication::applicationDirPath() + "/" + kHandlerName;
}

bool startCrashReporter(const CrashHandlerSettings& settings)
{
    return startCrashReporter(settings, crashHandlerExecutablePath());
}

// Each step relies on the ones before it, and the first failure ends the start. The dump folder
// may already have been created by then. A failure before the client is made leaves
// g_crashpadClient as it was, while a failed handler start clears it.
bool startCrashReporter(const CrashHandlerSettings& settings, const QString& handlerPath)
{
    const QString& dumpPath = settings.dumpPath;
    // Must come before the empty-path test: a refused folder also has an empty path, and the log
    // would then name the wrong reason.
    if (!settings.dumpPathRefusal.isEmpty()) {
        LogStream(LogLevel::Warn) << settings.dumpPathRefusal;
        return false;
    }
    if (dumpPath.trimmed().isEmpty()) {
        LogStream(LogLevel::Warn) << "Crashpad dump path is empty";
        return false;
    }
    // mkpath also creates missing parent folders.
    if (!QDir(dumpPath).exists() && !QDir().mkpath(dumpPath)) {
        LogStream(LogLevel::Warn) << "Failed to create dump directory:" << dumpPath;
        return false;
    }
    if (!QFileInfo::exists(handlerPath)) {
        LogStream(LogLevel::Warn) << "Crashpad handler not found at:" << handlerPath;
        LogStream(LogLevel::Warn) << "Please ensure korvane_crashpad_handler is in the same directory as the executable.";
        return false;
    }

    std::string why;
    std::unique_ptr<CrashReportDatabase> database =
        CrashReportDatabase::initialize(QFile::encodeName(dumpPath).toStdString(), &why);
    // The detailed reason is optional, the general message is logged either way.
    if (!database) {
        if (!why.empty())
            LogStream(LogLevel::Warn) << "Crash report database not opened: " << why;
        LogStream(LogLevel::Warn) << "Failed to initialize crash report database";
        return false;
    }
    LogStream(LogLevel::Info) << "Crashpad retention config: maxReports=" << settings.maxReports
                              << " maxTotalBytes=" << settings.maxTotalBytes
                              << " cleanOrphaned=" << (settings.cleanOrphaned ? "1" : "0");
    // Old reports are pruned before the handler runs, so they are gone before it can add new ones
    // to the folder.
    applyCrashReportRetention(*database, settings);
    // Releases this process's database object before the handler is given the same folder.
    database.reset();

    const QString metadataPath = QDir(dumpPath).filePath(QStringLiteral("metadata.txt"));
    std::vector<std::string> attachments;
    if (!mayWriteCrashMetadata(metadataPath)) {
        // Not ours: neither rewritten nor sent along with every report.
        LogStream(LogLevel::Warn) << "Crash metadata not written, the file is not the program's: " << metadataPath;
    } else {
        if (writeCrashMetadata(metadataPath))
            LogStream(LogLevel::Info) << "Metadata file created at: " << metadataPath;
        // Existence decides, not the result of the write: when rewriting fails, an earlier
        // metadata file of the program is still attached, and when there is none the handler
        // starts without attachments.
        if (QFileInfo::exists(metadataPath))
            attachments.push_back(QFile::encodeName(metadataPath).toStdString());
    }

    // These values come from the same constants as the first four metadata lines, so the two agree
    // whenever the file was rewritten at this start.
    const std::map<std::string, std::string> annotations = {
        {"version", korvane::app::kAppVersion},
        {"commit", korvane::app::kSourceRevision},
        {"product", korvane::app::kProductName},
        {"company", korvane::app::kCompanyName},
    };
    const std::string folder = QFile::encodeName(dumpPath).toStdString();
    g_crashpadClient = std::make_unique<CrashpadClient>();
    // The start is synchronous, so the result is known here and decides whether the client is
    // kept.
    const bool started = g_crashpadClient->startHandler(
        QFile::encodeName(handlerPath).toStdString(), folder, folder, std::string(), annotations,
        {"--no-rate-limit"}, /*restartable=*/true, /*asynchronousStart=*/false, attachments);
    if (!started) {
        LogStream(LogLevel::Warn) << "Failed to start Crashpad handler";
        // Keeps the global from holding a client whose handler is not running.
        g_crashpadClient.reset();
        return false;
    }

    // These switches apply to the whole process and are set only once the handler has started;
    // after a failed start they stay untouched.
    CrashpadInfo& info = CrashpadInfo::processInfo();
    info.setCrashpadHandlerBehavior(CrashpadInfo::TriState::Enabled);
    info.setSystemCrashReporterForwarding(CrashpadInfo::TriState::Disabled);
    info.setGatherIndirectlyReferencedMemory(CrashpadInfo::TriState::Enabled, 0);
    LogStream(LogLevel::Info) << "Crashpad initialized successfully";
    LogStream(LogLevel::Info) << "Crash dumps will be saved to:" << dumpPath;
    LogStream(LogLevel::Info) << "Handler path:" << handlerPath;
    return true;
}

bool initCrashHandlerWith(const CrashHandlerSettings& settings, const QString& handlerPath)
{
    // With a refused folder this is empty, so the stderr lines end in "path=" and the reason
    // appears in the log only.
    const std::string path = settings.dumpPath.toUtf8().toStdString();
    printLineToStderr("[crashpad] init start path=" + path);
    // A false result is reported and passed on, not treated as fatal; the caller decides whether
    // it matters.
    const bool ok = startCrashReporter(settings, handlerPath);
    if (ok) {
        printLineToStderr("[crashpad] init success path=" + path);
        LogStream(LogLevel::Info) << "Crash handler initialized. Dumps at: " << settings.dumpPath;
    } else {
        printLineToStderr("[crashpad] init failed path=" + path);
        LogStream(LogLevel::Warn) << "Failed to initialize crash handler.";
    }
    return ok;
}
