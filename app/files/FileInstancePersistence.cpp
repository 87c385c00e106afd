// The file list across restarts: loading the stored list (set aside when
// it cannot be read) and saving it.
#include "app/files/FileInstanceManager.h"

#include <fstream>
#include <system_error>

#include "common/Logging.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace korvane::app;

// Carries the manager's list, current clip and recent paths to and from the file-instances file. A
// load clears leftover temporaries, finds the file, copies a legacy one into place, parses it and
// replaces the lists in memory. When a load refuses the stored file or some of its entries,
// keepStoredFileBeforeSave_ makes the next save set that file aside first. Both kinds of save go
// through prepareSave and share lastSavedText_; the plain one writes on the caller's thread after
// waiting for the background writer, the other hands copies to that writer.
void FileInstanceManager::loadFromSettings(StoredPathChecks checks)
{
    if (configDir.empty())
        return;
    LogStream(LogLevel::Info) << "[FileManager] Loading file instances and recent files from "
                              << configDir;
    removeStaleFileInstancesTemporaries(configDir);
    try {
        bool legacy = false;
        const fs::path path = fileInstancesPath(configDir, legacyConfigDirs, legacy);
        if (!pathPresent(path)) {
            LogStream(LogLevel::Info) << "[FileManager] No config file found, starting fresh";
            return;
        }
        if (legacy) {
            LogStream(LogLevel::Info) << "[FileManager] Loading legacy config path: "
                                      << path.string();
            // Only copies; the load goes on reading the legacy file itself, so it works even when
            // the copy failed.
            migrateLegacyFileInstances(path, currentFileInstancesPath(configDir));
        }

        std::ifstream in(path, std::ios::binary);
        if (!in) {
            LogStream(LogLevel::Warn) << "[FileManager] Failed to read config file";
            keepStoredFileBeforeSave_ = true;
            return;
        }
        // Text that is not JSON throws from the parse below, before the lists in memory are
        // touched, and ends in the catch.
        json root;
        in >> root;
        in.close();
        restoreFromJson(root, checks);
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "[FileManager] Exception during load: " << e.what();
        backupCorruptFileInstances(configDir);
        // Not moved aside (a recent backup exists, or the move failed): the
        // file must survive the next save all the same.
        if (pathPresent(currentFileInstancesPath(configDir)))
            keepStoredFileBeforeSave_ = true;
    }
}

void FileInstanceManager::restoreFromJson(const json& root, StoredPathChecks checks)
{
    // A refused header leaves the lists in memory as they were, and the file in place.
    if (!fileInstancesHeaderAccepted(root)) {
        keepStoredFileBeforeSave_ = true;
        return;
    }

    RestoreCounters counters;
    recentFiles.clear();
    readRecentFiles(root, recentFiles, counters, checks);

    files.clear();
    currentIndex = -1;
    if (!decoderCache_.entries().empty()) {
        // Cached decoders are keyed by position in the list that was just replaced.
        LogStream(LogLevel::Info) << "[FileManager] Clearing " << decoderCache_.entries().size()
                                  << " cached decoders of the replaced file list";
        decoderCache_.clear();
    }
    // Has to run before readFileRecords: it throws when fileInstances is not an array, a check
    // that readFileRecords does not make itself.
    const StoredSelection selection = readStoredSelection(root);
    readFileRecords(root, [this](const std::string& path) { return sourceTypeOf(path); }, files,
                    counters, checks);
    // Entries this load refused vanish from the file at the next save; the
    // file as stored is set aside first, as a wholly refused one is.
    if (counters.skippedUnknownType > 0 || counters.refusedEntries > 0)
        keepStoredFileBeforeSave_ = true;
    currentIndex = selectedIndex(files, selection);
    logRestoreSummary(files, currentIndex, selection, counters);
}

bool FileInstanceManager::keepUnloadedConfig()
{
    if (!keepStoredFileBeforeSave_)
        return true;
    if (!setAsideStoredFileInstances(configDir))
        return false;
    // Cleared only after success, so a later save tries the set-aside again.
    keepStoredFileBeforeSave_ = false;
    return true;
}

bool FileInstanceManager::prepareSave(std::string& text)
{
    LogStream(LogLevel::Info) << "[FileManager] Saving file instances and recent files";
    if (const FileInstance* current = fileAt(currentIndex)) {
        logCurrentRecord("saveToSettings", currentIndex, *current);
    } else {
        LogStream(LogLevel::Info) << "[FileManager] saveToSettings currentIndex=" << currentIndex
                                  << " file=<none>";
    }
    try {
        const fs::path dir(configDir);
        if (!pathPresent(dir)) {
            std::error_code ec;
            fs::create_directories(dir, ec);
            if (ec)
                throw fs::filesystem_error("create_directories", dir, ec);
        }

        // Empty text still has to be built: saveToSettings passes it so, and saveInBackground does
        // after its own attempt threw, so that the error is logged here.
        if (text.empty())
            text = fileInstancesText(files, currentIndex, recentFiles);

        // The last step, so a failure to make the folder or the text leaves the stored file where
        // it was.
        return keepUnloadedConfig();
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "[FileManager] Exception during save: " << e.what();
        return false;
    }
}

bool FileInstanceManager::saveToSettings()
{
    if (configDir.empty())
        return false;
    // A background save still under way must not land after this one.
    backgroundWriter_.wait();
    std::string text;
    if (!prepareSave(text))
        return false;
    try {
        if (!writeFileInstances(configDir, text, writeOps_)) {
            // Forgetting the text keeps saveInBackground from skipping the next save as unchanged.
            lastSavedText_.clear();
            return false;
        }
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "[FileManager] Exception during save: " << e.what();
        lastSavedText_.clear();
        return false;
    }
    lastSavedText_ = std::move(text);
    backgroundSaveFailed_->store(false);
    return true;
}

void FileInstanceManager::saveInBackground()
{
    if (configDir.empty())
        return;
    std::string text;
    try {
        text = fileInstancesText(files, currentIndex, recentFiles);
    } catch (const std::exception&) {
        // The save itself reports it.
    }
    // Skips an unchanged state unless the last job reported a failed write: lastSavedText_ is set
    // before the write is known to have worked, and the flag makes up for that.
    if (!text.empty() && text == lastSavedText_ && !backgroundSaveFailed_->load())
        return;
    if (!prepareSave(text))
        return;
    lastSavedText_ = text;
    backgroundSaveFailed_->store(false);
    // The job holds copies and a shared flag and uses no member, so later changes to the lists
    // cannot reach the text being written.
    backgroundWriter_.post([dir = configDir, text = std::move(text), ops = writeOps_,
                            failed = backgroundSaveFailed_] {
        try {
            if (writeFileInstances(dir, text, ops))
                return;
        } catch (const std::exception& e) {
            LogStream(LogLevel::Error) << "[FileManager] Exception during save: " << e.what();
        }
        failed->store(true);
    });
}
