// The file-instances file: locating, migrating, reading records out of it,
// writing them back, and setting aside files that cannot be read.
#include "app/files/FileInstanceStore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "app/files/ClipId.h"
#include "app/files/JsonRead.h"
#include "app/files/SourceAvailability.h"
#include "app/files/SourceTypeNames.h"
#include "core/decode/SourceType.h"
#include "common/Logging.h"
#include "platform/posix/StaleTemporaries.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace korvane::app {

namespace {

// Knows where the file-instances file lies and how it is laid out: it finds the current or a
// legacy file, checks its header, turns its JSON into records and builds the text of a new one. In
// a load the header check comes first, then the recent paths, the stored selection and the
// records, and selectedIndex matches the selection against the records that survived. Damaged or
// unaccepted files are moved or linked to names of their own rather than overwritten. The
// functions keep no state between calls; counters and results travel through their arguments.
constexpr const char* kFileName = "file_instances_v2.json";
constexpr const char* kLegacyFileName = "file_instances.json";
constexpr const char* kFormat = "korvane.file-instances";
constexpr const char* kBackupPrefix = "file_instances.corrupt.";
constexpr const char* kBackupSuffix = ".json";

// Error is kept apart from Absent so that a folder that cannot be searched is not mistaken for one
// without the file.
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
    // The bare stamp is tried first, then _1, _2 and so on, which matters when two files are set
    // aside within one second.
    for (int i = 1; pathPresent(candidate) && i < 1000; ++i)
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
        // Equal times fall back to the name, where the stamp runs from year down to second, so the
        // greater name is the later one; within one second stamp_1.json ranks above stamp.json,
        // since '_' sorts after '.'.
        return a.path.filename().string() > b.path.filename().string();
    });
}

} // namespace

// Returns the first candidate that exists, in this order: the current name, the older name in the
// same folder, then both names in the legacy folders as they were added. With none present the
// result is the current path with legacy false, so the caller has to test for presence.
fs::path fileInstancesPath(const std::string& dir, const std::vector<std::string>& legacyDirs, bool& legacy)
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
        // Going on to the next candidate could load an older list in place of one that exists but
        // cannot be checked.
        if (state == PathState::Error)
            throw fs::filesystem_error("status", path, ec);
        if (state == PathState::Present) {
            legacy = isLegacy;
            return path;
        }
    }
    return candidates.front().first;
}

// Never overwrites: an existing target ends it early, and copy_options::none makes copy_file fail
// should one appear in between. The source stays where it is.
void migrateLegacyFileInstances(const fs::path& from, const fs::path& to)
{
    if (from.empty() || to.empty() || from == to)
        return;
    if (!pathPresent(from) || pathPresent(to))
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

// An entry that cannot be checked counts as not present; fileInstancesPath calls pathState itself
// to tell the two apart.
bool pathPresent(const fs::path& p)
{
    std::error_code ec;
    return pathState(p, ec) == PathState::Present;
}

fs::path currentFileInstancesPath(const std::string& dir)
{
    return fs::path(dir) / kFileName;
}

// There are two kinds of refusal. A root that is not an object throws, and loadFromSettings treats
// the file as corrupt; an unknown version or format returns false, and the file stays in place
// until the next save sets it aside.
bool fileInstancesHeaderAccepted(const json& root)
{
    if (!root.is_object())
        throw std::runtime_error("file instance config root is not an object");

    const json* versionValue = jsonMember(root, "schemaVersion");
    // A file without the member counts as version 1; fileInstancesText writes 2, and a 3 would be
    // refused.
    const int64_t version = versionValue ? jsonInt64(*versionValue) : 1;
    if (version != 1 && version != 2) {
        LogStream(LogLevel::Warn) << "[FileManager] Unsupported file instance schemaVersion="
                                  << version << "; ignoring config";
        return false;
    }
    const json* formatValue = jsonMember(root, "format");
    // A missing format is accepted as if it were the right one; only a differing one is refused.
    const std::string format = formatValue ? jsonString(*formatValue) : std::string(kFormat);
    if (format != kFormat) {
        LogStream(LogLevel::Warn)
            << "[FileManager] Unknown file instance config format; ignoring config";
        return false;
    }
    return true;
}

// Appends to the list in the stored order; restoreFromJson empties it beforehand. An absent member
// is fine, but one that is not an array throws and ends the whole load.
void readRecentFiles(const json& root, std::vector<std::string>& recentFiles, RestoreCounters& counters,
                     StoredPathChecks checks)
{
    if (const json* recent = jsonMember(root, "recentFiles")) {
        if (!recent->is_array())
            throwJsonKindMismatch(*recent, "array");
        for (const json& element : *recent) {
            const std::string p = jsonString(element);
            if (p.empty())
                continue;
            // Neither the disk nor a counter is involved on this path; a file that has gone stays
            // in the list for the caller to check.
            if (checks == StoredPathChecks::ByNameOnly) {
                recentFiles.push_back(p);
                continue;
            }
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
}

// The selection is carried by clip id, or by path for a file that stores no id; the path is read
// only in that case. The stored index serves to look up that path in the raw array, before entries
// are skipped.
StoredSelection readStoredSelection(const json& root)
{
    const json* indexValue = jsonMember(root, "currentFileIndex");
    const int64_t savedIndex = indexValue ? jsonInt64(*indexValue) : -1;
    const json* clipIdValue = jsonMember(root, "currentClipId");
    StoredSelection selection;
    selection.clipId = clipIdValue ? jsonString(*clipIdValue) : std::string();
    const json* instances = jsonMember(root, "fileInstances");
    if (instances && !instances->is_array())
        throwJsonKindMismatch(*instances, "array");

    if (selection.clipId.empty() && instances && savedIndex >= 0
        && savedIndex < static_cast<int64_t>(instances->size())) {
        try {
            const json& element = (*instances)[static_cast<size_t>(savedIndex)];
            if (const json* p = jsonMember(element, "filePath"))
                selection.path = jsonString(*p);
        } catch (const std::exception&) {
            // An unreadable entry costs the selection only; the load goes on to the records.
            selection.path.clear();
        }
    }
    return selection;
}

// Filters the stored entries one at a time, in order: parse, path, type, defaults, availability. A
// refused entry is skipped and the rest go on, so positions in files may differ from those in the
// stored array.
void readFileRecords(const json& root, const FileSourceTypeTest& diskSourceTypeOf,
                     std::vector<FileInstance>& files, RestoreCounters& counters, StoredPathChecks checks)
{
    const bool onDisk = checks == StoredPathChecks::OnDisk;
    const FileSourceTypeTest byName = [](const std::string& path) { return korvane::core::sourceTypeByName(path); };
    const FileSourceTypeTest& sourceTypeOf = onDisk ? diskSourceTypeOf : byName;
    const json* instances = jsonMember(root, "fileInstances");
    if (!instances)
        return;
    for (const json& element : *instances) {
        FileInstance record;
        try {
            record = FileInstance::fromJson(element);
        } catch (const std::exception& e) {
            LogStream(LogLevel::Warn) << "[FileManager] Restore skip: invalid entry error="
                                      << e.what();
            ++counters.skippedExceptions;
            // skippedExceptions feeds the summary line; refusedEntries makes restoreFromJson keep
            // the stored file before the next save.
            ++counters.refusedEntries;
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
        // The stored type must still match what the test says now: an entry stored under the name
        // of type 2 is dropped when the test answers 3.
        if (type == 0 || korvane::core::sourceTypeName(type) != record.sourceType) {
            ++counters.skippedUnknownType;
            LogStream(LogLevel::Warn)
                << "[FileManager] Restore skip: unsupported or mismatched source path="
                << record.filePath;
            continue;
        }
        // The first choice for a missing import time is lastOpened; if that is 0 too, the file's
        // write time or the present time fills it further down.
        if (record.importedAt == 0)
            record.importedAt = record.lastOpened;
        // Asks the JSON and not the record, since 0 is a valid index and cannot stand for a
        // missing one. Counts the records kept so far: after two with this path the next gets 2.
        if (!jsonMember(element, "sourceImportIndex")) {
            record.sourceImportIndex = static_cast<int32_t>(
                std::count_if(files.begin(), files.end(), [&](const FileInstance& f) {
                    return f.filePath == record.filePath;
                }));
        }
        if (record.clipId.empty())
            record.clipId = korvane::core::makeClipId();

        SourceAvailability availability = onDisk ? SourceAvailability::Missing : SourceAvailability::Available;
        try {
            if (onDisk)
                availability = checkSourceAvailability(record.filePath);
        } catch (const std::exception& e) {
            ++counters.skippedExceptions;
            LogStream(LogLevel::Warn)
                << "[FileManager] Restore skip: treat-as-missing "
                   "reason=exception-while-checking path="
                << record.filePath << " error=" << e.what() << " action=reimport-required";
            continue;
        }
        // A missing source raises skippedMissing alone, which does not make restoreFromJson set
        // the stored file aside.
        if (availability == SourceAvailability::Missing) {
            ++counters.skippedMissing;
            LogStream(LogLevel::Warn)
                << "[FileManager] Restore skip: treat-as-missing reason=file-not-found path="
                << record.filePath << " action=reimport-required";
            continue;
        }
        if (record.importedAt == 0) {
            // A write time of 0 or less counts as unknown, and the present time is used.
            const int64_t written = onDisk ? lastWriteTimeSeconds(record.filePath) : 0;
            record.importedAt = static_cast<uint64_t>(written > 0 ? written : nowSeconds());
        }
        files.push_back(std::move(record));
    }
}

// For example, with stored index 2 and entry 0 skipped, the clip now sits at 1 and is found there
// by its id. Returns -1 when nothing matches, which means no current clip.
int32_t selectedIndex(const std::vector<FileInstance>& files, const StoredSelection& selection)
{
    // The stored index is not used as a position: skipped entries shift them.
    int32_t currentIndex = -1;
    if (!selection.clipId.empty()) {
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i].clipId == selection.clipId) {
                currentIndex = static_cast<int32_t>(i);
                break;
            }
        }
    }
    // By path, the first record wins when a clip was imported more than once.
    if (currentIndex == -1 && !selection.path.empty()) {
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i].filePath == selection.path) {
                currentIndex = static_cast<int32_t>(i);
                break;
            }
        }
    }
    return currentIndex;
}

void logRestoreSummary(const std::vector<FileInstance>& files, int32_t currentIndex,
                       const StoredSelection& selection, const RestoreCounters& counters)
{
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
    if (currentIndex >= 0 && currentIndex < static_cast<int32_t>(files.size())) {
        logCurrentRecord("loadFromSettings", currentIndex, files[static_cast<size_t>(currentIndex)]);
    } else {
        LogStream(LogLevel::Info) << "[FileManager] loadFromSettings currentIndex=" << currentIndex
                                  << " file=<none>"
                                  << " savedCurrentClipId=" << selection.clipId
                                  << " savedCurrentPath=" << selection.path;
    }
}

void logCurrentRecord(const char* operation, int32_t currentIndex, const FileInstance& record)
{
    LogStream(LogLevel::Info) << "[FileManager] " << operation << " currentIndex=" << currentIndex
                              << " file=" << record.filePath << " frame=" << record.currentFrame
                              << " range=[" << record.rangeStart << "," << record.rangeEnd << "]"
                              << " playing=" << (record.isPlaying ? 1 : 0)
                              << " rangeInitialized=" << (record.rangeInitialized ? 1 : 0)
                              << " uiInitialized=" << (record.uiParamsInitialized ? 1 : 0);
}

// Returns true when there is nothing to keep, so a first save goes through. On false the caller
// must not write, or the file that was not loaded would be lost.
bool setAsideStoredFileInstances(const std::string& dir)
{
    const fs::path stored = fs::path(dir) / kFileName;
    if (!pathPresent(stored))
        return true;
    // The name lies outside the corrupt-backup pattern, so pruning never
    // removes it. A hard link keeps the stored file in place until the new
    // one replaces it; where links are not possible the file is moved.
    const fs::path kept = freeName(fs::path(dir), "file_instances_v2.kept.", ".json");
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
    return true;
}

// Throws when a string is not valid UTF-8, as dump does by default, which is why addCheckedFile
// and addCanonicalRecentFile turn such paths away. The same state gives the same text, since
// object keys are written in sorted order, and saveInBackground relies on that to spot an
// unchanged list.
std::string fileInstancesText(const std::vector<FileInstance>& files, int32_t currentIndex,
                              const std::vector<std::string>& recent)
{
    json root = json::object();
    // With no current clip the id is left out, and readStoredSelection reads that as an empty id.
    if (currentIndex >= 0 && currentIndex < static_cast<int32_t>(files.size()))
        root["currentClipId"] = files[static_cast<size_t>(currentIndex)].clipId;
    root["currentFileIndex"] = currentIndex;
    json instances = json::array();
    for (const auto& f : files)
        instances.push_back(f.toJson());
    root["fileInstances"] = std::move(instances);
    root["format"] = kFormat;
    json recentList = json::array();
    for (const auto& r : recent)
        recentList.push_back(r);
    root["recentFiles"] = std::move(recentList);
    root["schemaRevision"] = 0;
    root["schemaVersion"] = 2;
    return root.dump(4);
}

// Works on its arguments alone, because it runs on the background writer's thread as well as on
// the caller's.
bool writeFileInstances(const std::string& dir, const std::string& text,
                        const korvane::platform::AtomicWriteOps& ops)
{
    const fs::path path = fs::path(dir) / kFileName;
    std::string error;
    switch (korvane::platform::replaceFileAtomically(path.string(), text,
                                                         korvane::platform::Durability::Flushed, error, ops)) {
    case korvane::platform::AtomicWriteResult::OpenFailed:
    case korvane::platform::AtomicWriteResult::FolderNotMade:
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
}

namespace {
bool isFileInstancesName(std::string_view name)
{
    return name == kFileName;
}
} // namespace

namespace {
// ".file_instances_v2.json.<pid>.<n>.tmp": the naming of this file's
// temporaries before they carried the origin.
bool isOlderTemporaryName(std::string_view name)
{
    const std::string prefix = std::string(".") + kFileName + ".";
    constexpr std::string_view suffix = ".tmp";
    // The length test comes first so that the subtraction cannot wrap and substr cannot throw; it
    // also ensures that something lies between prefix and suffix.
    if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix
        || name.substr(name.size() - suffix.size()) != suffix)
        return false;
    // For .file_instances_v2.json.412.7.tmp the middle is 412.7, which splits into two runs of
    // digits. A lone 412 has no dot and fails, and 412.7.1 fails because its second part, 7.1,
    // holds a dot.
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t dot = middle.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dot != std::string_view::npos && digits(middle.substr(0, dot)) && digits(middle.substr(dot + 1));
}

// The data folder is the program's own and a save takes well under a
// second: a temporary of the older naming untouched for a day belongs to a
// save that ended unfinished, wherever it ran.
int removeDayOldTemporariesOfOlderNaming(const std::string& dir)
{
    const int64_t dayAgo = static_cast<int64_t>(std::time(nullptr)) - 24 * 60 * 60;
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // is_regular_file follows links, so a link to a file needs the separate test.
        if (!isOlderTemporaryName(name) || !it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        if (lastWriteTimeSeconds(it->path().string()) < dayAgo && ::unlink(it->path().c_str()) == 0)
            ++removed;
    }
    return removed;
}
} // namespace

// Two sweeps add up here: the general one, limited to temporaries whose final name is the
// file-instances file, and the one for the older naming. loadFromSettings runs this before it
// looks for the file.
void removeStaleFileInstancesTemporaries(const std::string& dir)
{
    korvane::platform::StaleSweep sweep;
    sweep.acceptsFinalName = &isFileInstancesName;
    sweep.claims = false;
    const int removed = korvane::platform::removeStaleTemporaries(dir, sweep) + removeDayOldTemporariesOfOlderNaming(dir);
    if (removed)
        LogStream(LogLevel::Info) << "[FileManager] Removed " << removed
                                  << " temporary files of saves that ended unfinished in " << dir;
}

// Called from the catch of loadFromSettings, so it catches its own exceptions. It may leave the
// file in place, after a failure or because of a recent backup, and the caller tests for that.
void backupCorruptFileInstances(const std::string& dir)
{
    if (dir.empty())
        return;
    const fs::path stored = fs::path(dir) / kFileName;
    if (!pathPresent(stored))
        return;
    try {
        const std::string prefix(kBackupPrefix);
        const std::string suffix(kBackupSuffix);
        std::vector<Backup> backups;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            // 28 is the length of prefix and suffix together, 23 and 5, so a name needs at least
            // one character between them; the test also keeps the subtraction in the suffix
            // comparison from wrapping.
            if (name.size() <= 28 || name.compare(0, prefix.size(), prefix) != 0
                || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            if (!entry.is_regular_file())
                continue;
            backups.push_back({entry.path(), lastWriteTimeSeconds(entry.path().string())});
        }
        if (!backups.empty()) {
            sortNewestFirst(backups);
            // Within 3600 seconds of the newest backup's time no further one is made, so failures
            // in quick succession do not push the older backups out.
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
        // With five backups already there the new one makes six, and the oldest goes. A failed
        // removal still drops the entry from the list, so the loop ends.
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

} // namespace korvane::app
