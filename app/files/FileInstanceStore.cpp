// The file-instances file: locating, migrating, loading, saving, and setting
// aside files that cannot be read.
#include "app/files/FileInstanceManager.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "app/files/JsonRead.h"
#include "app/files/SourceAvailability.h"
#include "common/Logging.h"
#include "app/files/ClipId.h"
#include "app/files/SourceTypeNames.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace korvane::app;

namespace {

constexpr const char* kFileName = "file_instances_v2.json";
constexpr const char* kLegacyFileName = "file_instances.json";
constexpr const char* kFormat = "korvane.file-instances";
constexpr const char* kBackupPrefix = "file_instances.corrupt.";
constexpr const char* kBackupSuffix = ".json";

enum class PathState { Present, Absent, Error };

// Whether anything (a dangling link included) has this name.
PathState pathState(const fs::path& p, std::error_code& ec)
{
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0)
        return PathState::Present;
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR)
        return PathState::Absent;
    ec = std::error_code(err, std::generic_category());
    return PathState::Error;
}

bool pathExists(const fs::path& p)
{
    std::error_code ec;
    return pathState(p, ec) == PathState::Present;
}

int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string localTimeStamp()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    localtime_r(&t, &tm);
    char buf[32] = {};
    std::strftime(buf, sizeof(buf), "%Y%m%d_%H%M%S", &tm);
    return buf;
}

// A name in `dir` that nothing has yet: stem + stamp + suffix, else with a
// counter after the stamp.
fs::path freeName(const fs::path& dir, const std::string& stem, const std::string& suffix)
{
    const std::string stamp = localTimeStamp();
    fs::path candidate = dir / (stem + stamp + suffix);
    for (int i = 1; pathExists(candidate) && i < 1000; ++i)
        candidate = dir / (stem + stamp + "_" + std::to_string(i) + suffix);
    return candidate;
}

struct Backup {
    fs::path path;
    int64_t mtime = 0;
};

void sortNewestFirst(std::vector<Backup>& list)
{
    std::sort(list.begin(), list.end(), [](const Backup& a, const Backup& b) {
        if (a.mtime != b.mtime)
            return a.mtime > b.mtime;
        return a.path.filename().string() > b.path.filename().string();
    });
}

struct RestoreCounters {
    int32_t skippedUnknownType = 0;
    int32_t skippedRecentMissing = 0;
    int32_t skippedRecentInvalidBookmark = 0;
    int32_t skippedMissing = 0;
    int32_t skippedInvalidBookmark = 0;
    int32_t skippedExceptions = 0;
};

} // namespace

fs::path FileInstanceManager::configFilePath(const std::string& dir,
                                             const std::vector<std::string>& legacyDirs,
                                             bool& legacy)
{
    legacy = false;
    std::vector<std::pair<fs::path, bool>> candidates;
    candidates.emplace_back(fs::path(dir) / kFileName, false);
    candidates.emplace_back(fs::path(dir) / kLegacyFileName, true);
    for (const auto& d : legacyDirs) {
        if (d.empty())
            continue;
        candidates.emplace_back(fs::path(d) / kFileName, true);
        candidates.emplace_back(fs::path(d) / kLegacyFileName, true);
    }
    for (const auto& [path, isLegacy] : candidates) {
        std::error_code ec;
        const PathState state = pathState(path, ec);
        if (state == PathState::Error)
            throw fs::filesystem_error("status", path, ec);
        if (state == PathState::Present) {
            legacy = isLegacy;
            return path;
        }
    }
    return candidates.front().first;
}

void FileInstanceManager::migrateLegacyConfig(const fs::path& from, const fs::path& to)
{
    if (from.empty() || to.empty() || from == to)
        return;
    if (!pathExists(from) || pathExists(to))
        return;
    std::error_code ignored;
    fs::create_directories(to.parent_path(), ignored);
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec) {
        LogStream(LogLevel::Warn) << "[FileManager] Failed to migrate legacy config from "
                                  << from.string() << " to " << to.string()
                                  << " error=" << ec.message();
        return;
    }
    LogStream(LogLevel::Info) << "[FileManager] Migrated legacy config from " << from.string()
                              << " to " << to.string();
}

void FileInstanceManager::loadFromSettings()
{
    if (configDir.empty())
        return;
    LogStream(LogLevel::Info) << "[FileManager] Loading file instances and recent files from "
                              << configDir;
    try {
        bool legacy = false;
        const fs::path path = configFilePath(configDir, legacyConfigDirs, legacy);
        if (!pathExists(path)) {
            LogStream(LogLevel::Info) << "[FileManager] No config file found, starting fresh";
            return;
        }
        if (legacy) {
            LogStream(LogLevel::Info) << "[FileManager] Loading legacy config path: "
                                      << path.string();
            migrateLegacyConfig(path, fs::path(configDir) / kFileName);
        }

        std::ifstream in(path, std::ios::binary);
        if (!in) {
            LogStream(LogLevel::Warn) << "[FileManager] Failed to read config file";
            keepStoredFileBeforeSave_ = true;
            return;
        }
        json root;
        in >> root;
        in.close();
        restoreFromJson(root);
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "[FileManager] Exception during load: " << e.what();
        backupCorruptConfig(configDir);
        // Not moved aside (a recent backup exists, or the move failed): the
        // file must survive the next save all the same.
        if (pathExists(fs::path(configDir) / kFileName))
            keepStoredFileBeforeSave_ = true;
    }
}

void FileInstanceManager::restoreFromJson(const json& root)
{
    if (!root.is_object())
        throw std::runtime_error("file instance config root is not an object");

    const json* versionValue = jsonMember(root, "schemaVersion");
    const int64_t version = versionValue ? jsonInt64(*versionValue) : 1;
    if (version != 1 && version != 2) {
        LogStream(LogLevel::Warn) << "[FileManager] Unsupported file instance schemaVersion="
                                  << version << "; ignoring config";
        keepStoredFileBeforeSave_ = true;
        return;
    }
    const json* formatValue = jsonMember(root, "format");
    const std::string format = formatValue ? jsonString(*formatValue) : std::string(kFormat);
    if (format != kFormat) {
        LogStream(LogLevel::Warn)
            << "[FileManager] Unknown file instance config format; ignoring config";
        keepStoredFileBeforeSave_ = true;
        return;
    }

    RestoreCounters counters;

    recentFiles.clear();
    if (const json* recent = jsonMember(root, "recentFiles")) {
        if (!recent->is_array())
            throwJsonKindMismatch(*recent, "array");
        for (const json& element : *recent) {
            const std::string p = jsonString(element);
            if (p.empty())
                continue;
            // One path that cannot be checked is left out; it does not
            // spoil the rest of the file.
            SourceAvailability availability = SourceAvailability::Missing;
            try {
                availability = checkSourceAvailability(p);
            } catch (const std::exception& e) {
                ++counters.skippedExceptions;
                LogStream(LogLevel::Warn)
                    << "[FileManager] Restore skip: recent file check failed path=" << p
                    << " error=" << e.what();
                continue;
            }
            if (availability == SourceAvailability::Missing)
                ++counters.skippedRecentMissing;
            else
                recentFiles.push_back(p);
        }
    }
    LogStream(LogLevel::Info) << "[FileManager] Loaded " << recentFiles.size() << " recent files";

    files.clear();
    currentIndex = -1;
    if (!decoderCache.empty()) {
        // Cached decoders are keyed by position in the list that was just replaced.
        LogStream(LogLevel::Info) << "[FileManager] Clearing " << decoderCache.size()
                                  << " cached decoders of the replaced file list";
        decoderCache.clear();
    }
    const json* indexValue = jsonMember(root, "currentFileIndex");
    const int64_t savedIndex = indexValue ? jsonInt64(*indexValue) : -1;
    const json* clipIdValue = jsonMember(root, "currentClipId");
    const std::string savedClipId = clipIdValue ? jsonString(*clipIdValue) : std::string();
    const json* instances = jsonMember(root, "fileInstances");
    if (instances && !instances->is_array())
        throwJsonKindMismatch(*instances, "array");

    std::string savedPath;
    if (savedClipId.empty() && instances && savedIndex >= 0
        && savedIndex < static_cast<int64_t>(instances->size())) {
        try {
            const json& element = (*instances)[static_cast<size_t>(savedIndex)];
            if (const json* p = jsonMember(element, "filePath"))
                savedPath = jsonString(*p);
        } catch (const std::exception&) {
            savedPath.clear();
        }
    }

    int refusedEntries = 0; // entries that were not valid records
    if (instances) {
        for (const json& element : *instances) {
            FileInstance record;
            try {
                record = FileInstance::fromJson(element);
            } catch (const std::exception& e) {
                LogStream(LogLevel::Warn) << "[FileManager] Restore skip: invalid entry error="
                                          << e.what();
                ++counters.skippedExceptions;
                ++refusedEntries;
                continue;
            }
            if (record.filePath.empty())
                continue;
            if (record.sourceType.empty())
                record.sourceType = korvane::core::sourceTypeName(sourceTypeOf(record.filePath));
            if (!korvane::core::isKnownSourceTypeName(record.sourceType)) {
                ++counters.skippedUnknownType;
                LogStream(LogLevel::Warn) << "[FileManager] Restore skip: unknown sourceType="
                                          << record.sourceType;
                continue;
            }
            const int type = sourceTypeOf(record.filePath);
            if (type == 0 || korvane::core::sourceTypeName(type) != record.sourceType) {
                ++counters.skippedUnknownType;
                LogStream(LogLevel::Warn)
                    << "[FileManager] Restore skip: unsupported or mismatched source path="
                    << record.filePath;
                continue;
            }
            if (record.importedAt == 0)
                record.importedAt = record.lastOpened;
            if (!jsonMember(element, "sourceImportIndex")) {
                record.sourceImportIndex = static_cast<int32_t>(
                    std::count_if(files.begin(), files.end(), [&](const FileInstance& f) {
                        return f.filePath == record.filePath;
                    }));
            }
            if (record.clipId.empty())
                record.clipId = korvane::core::makeClipId();

            SourceAvailability availability = SourceAvailability::Missing;
            try {
                availability = checkSourceAvailability(record.filePath);
            } catch (const std::exception& e) {
                ++counters.skippedExceptions;
                LogStream(LogLevel::Warn)
                    << "[FileManager] Restore skip: treat-as-missing "
                       "reason=exception-while-checking path="
                    << record.filePath << " error=" << e.what() << " action=reimport-required";
                continue;
            }
            if (availability == SourceAvailability::Missing) {
                ++counters.skippedMissing;
                LogStream(LogLevel::Warn)
                    << "[FileManager] Restore skip: treat-as-missing reason=file-not-found path="
                    << record.filePath << " action=reimport-required";
                continue;
            }
            if (record.importedAt == 0) {
                const int64_t written = lastWriteTimeSeconds(record.filePath);
                record.importedAt = static_cast<uint64_t>(written > 0 ? written : nowSeconds());
            }
            files.push_back(std::move(record));
        }
    }

    // Entries this load refused vanish from the file at the next save; the
    // file as stored is set aside first, as a wholly refused one is.
    if (counters.skippedUnknownType > 0 || refusedEntries > 0)
        keepStoredFileBeforeSave_ = true;

    // The stored index is not used as a position: skipped entries shift them.
    currentIndex = -1;
    if (!savedClipId.empty()) {
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i].clipId == savedClipId) {
                currentIndex = static_cast<int32_t>(i);
                break;
            }
        }
    }
    if (currentIndex == -1 && !savedPath.empty()) {
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i].filePath == savedPath) {
                currentIndex = static_cast<int32_t>(i);
                break;
            }
        }
    }

    LogStream(LogLevel::Info) << "[FileManager] Loaded " << files.size()
                              << " file instances (restored currentIndex=" << currentIndex << ")";
    LogStream(LogLevel::Info) << "[FileManager] Restore summary: restored=" << files.size()
                              << " skippedUnknownType=" << counters.skippedUnknownType
                              << " skippedRecentMissing=" << counters.skippedRecentMissing
                              << " skippedRecentInvalidBookmark="
                              << counters.skippedRecentInvalidBookmark
                              << " skippedMissing=" << counters.skippedMissing
                              << " skippedInvalidBookmark=" << counters.skippedInvalidBookmark
                              << " skippedExceptions=" << counters.skippedExceptions;
    if (const FileInstance* current = currentFile()) {
        LogStream(LogLevel::Info) << "[FileManager] loadFromSettings currentIndex=" << currentIndex
                                  << " file=" << current->filePath
                                  << " frame=" << current->currentFrame << " range=["
                                  << current->rangeStart << "," << current->rangeEnd << "]"
                                  << " playing=" << (current->isPlaying ? 1 : 0)
                                  << " rangeInitialized=" << (current->rangeInitialized ? 1 : 0)
                                  << " uiInitialized=" << (current->uiParamsInitialized ? 1 : 0);
    } else {
        LogStream(LogLevel::Info) << "[FileManager] loadFromSettings currentIndex=" << currentIndex
                                  << " file=<none>"
                                  << " savedCurrentClipId=" << savedClipId
                                  << " savedCurrentPath=" << savedPath;
    }
}

bool FileInstanceManager::keepUnloadedConfig()
{
    if (!keepStoredFileBeforeSave_)
        return true;
    const fs::path stored = fs::path(configDir) / kFileName;
    if (!pathExists(stored)) {
        keepStoredFileBeforeSave_ = false;
        return true;
    }
    // The name lies outside the corrupt-backup pattern, so pruning never
    // removes it. A hard link keeps the stored file in place until the new
    // one replaces it; where links are not possible the file is moved.
    const fs::path kept = freeName(fs::path(configDir), "file_instances_v2.kept.", ".json");
    if (::link(stored.c_str(), kept.c_str()) != 0) {
        std::error_code ec;
        fs::rename(stored, kept, ec);
        if (ec) {
            LogStream(LogLevel::Error)
                << "[FileManager] Cannot set aside the config file that was not loaded ("
                << stored.string() << "): " << ec.message() << "; not saving over it";
            return false;
        }
    }
    LogStream(LogLevel::Warn) << "[FileManager] Kept the config file that was not loaded as: "
                              << kept.string();
    keepStoredFileBeforeSave_ = false;
    return true;
}

bool FileInstanceManager::saveToSettings()
{
    if (configDir.empty())
        return false;
    LogStream(LogLevel::Info) << "[FileManager] Saving file instances and recent files";
    if (const FileInstance* current = fileAt(currentIndex)) {
        LogStream(LogLevel::Info) << "[FileManager] saveToSettings currentIndex=" << currentIndex
                                  << " file=" << current->filePath
                                  << " frame=" << current->currentFrame << " range=["
                                  << current->rangeStart << "," << current->rangeEnd << "]"
                                  << " playing=" << (current->isPlaying ? 1 : 0)
                                  << " rangeInitialized=" << (current->rangeInitialized ? 1 : 0)
                                  << " uiInitialized=" << (current->uiParamsInitialized ? 1 : 0);
    } else {
        LogStream(LogLevel::Info) << "[FileManager] saveToSettings currentIndex=" << currentIndex
                                  << " file=<none>";
    }
    try {
        const fs::path dir(configDir);
        if (!pathExists(dir)) {
            std::error_code ec;
            fs::create_directories(dir, ec);
            if (ec)
                throw fs::filesystem_error("create_directories", dir, ec);
        }

        json root = json::object();
        if (const FileInstance* current = fileAt(currentIndex))
            root["currentClipId"] = current->clipId;
        root["currentFileIndex"] = currentIndex;
        json instances = json::array();
        for (const auto& f : files)
            instances.push_back(f.toJson());
        root["fileInstances"] = std::move(instances);
        root["format"] = kFormat;
        json recent = json::array();
        for (const auto& r : recentFiles)
            recent.push_back(r);
        root["recentFiles"] = std::move(recent);
        root["schemaRevision"] = 0;
        root["schemaVersion"] = 2;
        const std::string text = root.dump(4);

        if (!keepUnloadedConfig())
            return false;

        const fs::path path = dir / kFileName;
        std::string error;
        switch (korvane::platform::replaceFileAtomically(path.string(), text, error, writeOps_)) {
        case korvane::platform::AtomicWriteResult::OpenFailed:
            LogStream(LogLevel::Error) << "[FileManager] Failed to save: " << path.string();
            LogStream(LogLevel::Error) << "[FileManager] Save error: " << error;
            return false;
        case korvane::platform::AtomicWriteResult::WriteFailed:
            LogStream(LogLevel::Error) << "[FileManager] Failed to write: " << path.string();
            LogStream(LogLevel::Error) << "[FileManager] Save error: " << error;
            return false;
        case korvane::platform::AtomicWriteResult::Ok:
            break;
        }
        LogStream(LogLevel::Info) << "[FileManager] Saved to: " << path.string();
        return true;
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "[FileManager] Exception during save: " << e.what();
        return false;
    }
}

void FileInstanceManager::backupCorruptConfig(const std::string& dir)
{
    if (dir.empty())
        return;
    const fs::path stored = fs::path(dir) / kFileName;
    if (!pathExists(stored))
        return;
    try {
        const std::string prefix(kBackupPrefix);
        const std::string suffix(kBackupSuffix);
        std::vector<Backup> backups;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.size() <= 28 || name.compare(0, prefix.size(), prefix) != 0
                || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            if (!entry.is_regular_file())
                continue;
            backups.push_back({entry.path(), lastWriteTimeSeconds(entry.path().string())});
        }
        if (!backups.empty()) {
            sortNewestFirst(backups);
            if (nowSeconds() - backups.front().mtime < 3600) {
                LogStream(LogLevel::Warn)
                    << "[FileManager] Recent corrupt backup exists; skipping new backup";
                return;
            }
        }
        const fs::path target = freeName(fs::path(dir), prefix, suffix);
        fs::rename(stored, target);
        LogStream(LogLevel::Warn) << "[FileManager] Backed up corrupt config to: "
                                  << target.string();
        backups.push_back({target, lastWriteTimeSeconds(target.string())});
        sortNewestFirst(backups);
        while (backups.size() > 5) {
            const fs::path oldest = backups.back().path;
            std::error_code ec;
            if (fs::remove(oldest, ec) && !ec)
                LogStream(LogLevel::Info) << "[FileManager] Pruned old corrupt backup: "
                                          << oldest.string();
            else
                LogStream(LogLevel::Warn) << "[FileManager] Failed to prune old backup: "
                                          << oldest.string();
            backups.pop_back();
        }
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "[FileManager] Failed to backup corrupt config: " << e.what();
    }
}
