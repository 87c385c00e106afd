#pragma once
// The file-instances file: where it lies, reading its JSON into records and
// writing records back, and setting aside files that cannot be read. Free
// functions over paths and values; the file list calls them on the GUI
// thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/files/FileInstance.h"
#include "platform/posix/AtomicFile.h"

namespace korvane::app {

// The source type of a path (0 unsupported, 1 KRVC clip, 2 DNG file, 3 DNG
// sequence folder).
using FileSourceTypeTest = std::function<int(const std::string& path)>;

// How a restore asks about the stored paths: on the disk (records whose
// source is gone or of another kind are left out), or by their names alone,
// for a caller that must not wait on a share that does not answer and asks
// the disk later off its thread (every record of a known kind is kept).
enum class StoredPathChecks { OnDisk, ByNameOnly };

// What a restore left out, for its summary line.
struct RestoreCounters {
    int32_t skippedUnknownType = 0;
    int32_t skippedRecentMissing = 0;
    int32_t skippedRecentInvalidBookmark = 0;
    int32_t skippedMissing = 0;
    int32_t skippedInvalidBookmark = 0;
    int32_t skippedExceptions = 0;
    int32_t refusedEntries = 0; // entries that were not valid records
};

// Which stored record was the current one: its clip id, else (older files)
// the path of the record at the stored index.
struct StoredSelection {
    std::string clipId;
    std::string path;
};

// The file to read: the first that exists of the current name in `dir`, the
// legacy name in `dir`, then both names in each legacy folder; `legacy` tells
// whether it is not the current name in `dir`. The current path when none
// exists. Throws std::filesystem::filesystem_error when a name cannot be
// checked.
std::filesystem::path fileInstancesPath(const std::string& dir,
                                        const std::vector<std::string>& legacyDirs, bool& legacy);
// Whether anything (a dangling link included) has this name; false also
// when that cannot be checked.
bool pathPresent(const std::filesystem::path& path);
// The current file name in `dir`.
std::filesystem::path currentFileInstancesPath(const std::string& dir);

// Copies a legacy file to the current place unless something is there.
void migrateLegacyFileInstances(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes the temporaries of "file_instances_v2.json" in `dir` that a save
// of an ended process of this host, boot and PID namespace left (a kill
// during the save); nothing else.
void removeStaleFileInstancesTemporaries(const std::string& dir);
// Moves an unreadable file aside under a time-stamped name (not when a
// backup of the last hour exists) and keeps the newest five backups.
void backupCorruptFileInstances(const std::string& dir);
// Sets the stored file aside under a "kept" name that pruning never
// touches (a hard link where possible). True when nothing is stored or it
// was set aside.
[[nodiscard]] bool setAsideStoredFileInstances(const std::string& dir);

// False (logged) for a schema version or format this program does not
// read; throws when the root is not an object.
[[nodiscard]] bool fileInstancesHeaderAccepted(const nlohmann::json& root);
// Appends the stored recent paths that still lead somewhere (all of them
// by name only). Throws on a value of the wrong kind.
void readRecentFiles(const nlohmann::json& root, std::vector<std::string>& recent,
                     RestoreCounters& counters, StoredPathChecks checks = StoredPathChecks::OnDisk);
// The stored selection; throws on a value of the wrong kind (the record
// list included).
StoredSelection readStoredSelection(const nlohmann::json& root);
// Appends the stored records whose source is still there and of the stored
// kind (by name only: whose name is of the stored kind). A record that
// cannot be read is skipped.
void readFileRecords(const nlohmann::json& root, const FileSourceTypeTest& sourceTypeOf,
                     std::vector<FileInstance>& files, RestoreCounters& counters,
                     StoredPathChecks checks = StoredPathChecks::OnDisk);
// The position of the selected record in the restored list, -1 for none.
int32_t selectedIndex(const std::vector<FileInstance>& files, const StoredSelection& selection);
void logRestoreSummary(const std::vector<FileInstance>& files, int32_t currentIndex,
                       const StoredSelection& selection, const RestoreCounters& counters);
// One line on the current record for a load or a save ("loadFromSettings",
// "saveToSettings").
void logCurrentRecord(const char* operation, int32_t currentIndex, const FileInstance& record);

// The whole file's text for a list, its current entry and the recent paths.
std::string fileInstancesText(const std::vector<FileInstance>& files, int32_t currentIndex,
                              const std::vector<std::string>& recent);
// Replaces the file in `dir` with `text` durably (flushed to the disk before
// the rename); false, logged, when that failed.
[[nodiscard]] bool writeFileInstances(const std::string& dir, const std::string& text,
                                      const korvane::platform::AtomicWriteOps& ops);

} // namespace korvane::app
