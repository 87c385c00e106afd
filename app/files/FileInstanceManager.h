#pragma once
// The clips the user has opened, the current one and the recent paths; it
// composes the cache of open decoders and the file that carries the list
// across restarts. GUI thread only; no locks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/files/DecoderCache.h"
#include "app/files/FileInstance.h"
#include "app/files/FileInstanceStore.h"
#include "common/LatestJobWorker.h"
#include "platform/posix/AtomicFile.h"

namespace korvane::core {
class Decoder;
}

struct FileRange {
    int start = 0;
    int end = -1;
};

class FileInstanceManager {
public:
    // Creates a new, not yet opened decoder for a path; empty when the
    // source is not supported.
    using DecoderFactory =
        std::function<std::shared_ptr<korvane::core::Decoder>(const std::string& path)>;
    // The source type of a path (0 unsupported, 1 KRVC clip, 2 DNG file,
    // 3 DNG sequence folder).
    using SourceTypeTest = std::function<int(const std::string& path)>;

    FileInstanceManager();
    ~FileInstanceManager();
    FileInstanceManager(const FileInstanceManager&) = delete;
    FileInstanceManager& operator=(const FileInstanceManager&) = delete;

    // The decoder factory and the source-type test. The test defaults to
    // korvane::core::detectSourceType. The factory is not set by default
    // yet: until the decoding layer's factory exists, whoever owns the
    // manager sets it. Without one, every cache miss fails with a log line.
    void setDecoderFactory(DecoderFactory factory);
    void setSourceTypeTest(SourceTypeTest test);
    // The system calls a save goes through (tests interrupt saves with it).
    void setFileWriteOps(const korvane::platform::AtomicWriteOps& ops);
    // What follows a decoder refresh that changed a record (frame rate,
    // header flag): by default a save at once; with a hook, the hook, whose
    // owner saves soon (a save of a long list would stall every first open
    // of a clip). The records hold the change either way.
    void setRefreshSaveHook(std::function<void()> hook) { refreshSaveHook_ = std::move(hook); }

    void setConfigDir(const std::string& dir, const std::string& legacyDir = std::string());
    void addLegacyConfigDir(const std::string& dir);

    int addFile(const std::string& path, std::string& error);
    // addFile for a path whose canonical name and source type were found
    // already (off the caller's thread): the disk is not asked.
    int addCheckedFile(const std::string& canonicalPath, int sourceType, std::string& error);
    int openFile(const std::string& path, std::string& error);
    bool findFile(const std::string& path, int& index) const;
    FileInstance* fileAt(int index);
    const FileInstance* fileAt(int index) const;
    FileInstance* currentFile();
    bool setCurrentFile(int index);
    void updateCurrentFileState(int currentFrame, FileRange range, const FileUiParams& params,
                                bool isPlaying);
    void removeFile(int index);
    void addRecentFile(const std::string& path);
    void removeRecentFile(const std::string& path);

    int fileCount() const { return static_cast<int>(files.size()); }
    int currentFileIndex() const { return currentIndex; }
    const std::vector<FileInstance>& fileList() const { return files; }
    const std::vector<std::string>& recentFileList() const { return recentFiles; }
    const std::string& configFolder() const { return configDir; }
    const std::vector<std::string>& legacyConfigFolders() const { return legacyConfigDirs; }

    // Decoder cache.
    std::shared_ptr<korvane::core::Decoder> getDecoder(int index);
    // The opening of getDecoder in two halves, for a caller that opens the
    // file off its thread: the cached decoder of `index` without asking the
    // file system (the caller has just checked the file), empty on a miss;
    // and a decoder opened elsewhere for `index`, taken into its record and
    // the cache.
    std::shared_ptr<korvane::core::Decoder> cachedDecoderOfCheckedFile(int index);
    void adoptOpenedDecoder(int index, const std::shared_ptr<korvane::core::Decoder>& decoder);
    const DecoderFactory& decoderFactory() const { return decoderFactory_; }
    static bool isCachedDecoderStale(const DecoderCacheEntry& entry)
    {
        return DecoderCache::isStale(entry);
    }
    static bool refreshFromDecoder(FileInstance& record,
                                   const std::shared_ptr<korvane::core::Decoder>& decoder);
    static uint64_t estimateDecoderMemoryMB(const std::shared_ptr<korvane::core::Decoder>& decoder)
    {
        return DecoderCache::estimateMemoryMB(decoder);
    }
    void evictDecoders() { decoderCache_.evict(currentIndex); }
    void releaseDecoder(int index) { decoderCache_.release(index); }
    // The cached decoder of the first record stored under `path` (as
    // stored: the disk is not asked).
    void releaseDecoderForPath(const std::string& path);
    void setDecoderCachePolicy(DecoderCachePolicy policy) { decoderCache_.setPolicy(policy, currentIndex); }
    void setMaxCachedDecoders(int n) { decoderCache_.setMaxCount(n, currentIndex); }
    DecoderCachePolicy decoderCachePolicy() const { return decoderCache_.policy(); }
    int maxCachedDecoderCount() const { return decoderCache_.maxCount(); }
    const std::map<int, DecoderCacheEntry>& decoderCacheEntries() const { return decoderCache_.entries(); }

    // The file-instances file. By name only, the stored paths are taken as
    // they stand, without asking their file systems (a window must not wait
    // on a share that does not answer): the caller checks them off its thread.
    void loadFromSettings(korvane::app::StoredPathChecks checks = korvane::app::StoredPathChecks::OnDisk);
    [[nodiscard]] bool saveToSettings();
    [[nodiscard]] bool save() { return saveToSettings(); }
    // The same save with the file written on a thread of its own, so that
    // the caller never waits for the disk; nothing is written when the text
    // is the one last saved. A later save of either kind lands after it.
    void saveInBackground();
    // Returns once a background save under way has reached the disk.
    void waitForBackgroundSave() { backgroundWriter_.wait(); }
    static std::filesystem::path configFilePath(const std::string& dir,
                                                const std::vector<std::string>& legacyDirs,
                                                bool& legacy)
    {
        return korvane::app::fileInstancesPath(dir, legacyDirs, legacy);
    }
    static void migrateLegacyConfig(const std::filesystem::path& from,
                                    const std::filesystem::path& to)
    {
        korvane::app::migrateLegacyFileInstances(from, to);
    }
    static void backupCorruptConfig(const std::string& dir)
    {
        korvane::app::backupCorruptFileInstances(dir);
    }

private:
    // addRecentFile for a name made canonical already.
    void addCanonicalRecentFile(const std::string& canonicalPath);
    int sourceTypeOf(const std::string& path) const;
    // A hit of `index` (a valid index) in the cache, its record refreshed.
    std::shared_ptr<korvane::core::Decoder> cachedDecoder(int index, DecoderCache::FileCheck check);
    void restoreFromJson(const nlohmann::json& root, korvane::app::StoredPathChecks checks);
    // Sets aside a stored file that the last load did not take, before a
    // save would overwrite it. False when that failed (the save must not go on).
    bool keepUnloadedConfig();
    // The steps of a save before the write (log lines, the folder, the text
    // unless given, the set-aside of an unloaded file); false when the save
    // must not go on.
    bool prepareSave(std::string& text);
    void saveAfterRefresh();

    std::string configDir;
    std::vector<std::string> legacyConfigDirs;
    std::vector<FileInstance> files;
    int32_t currentIndex = -1;
    std::vector<std::string> recentFiles;
    DecoderCache decoderCache_;

    DecoderFactory decoderFactory_;
    std::function<void()> refreshSaveHook_;
    SourceTypeTest sourceTypeTest_;
    korvane::platform::AtomicWriteOps writeOps_ = korvane::platform::systemWriteOps();
    // The stored file was found but not loaded (refused, or unreadable and
    // not backed up) or loaded without some of its entries: it is set aside
    // before the next save replaces it.
    bool keepStoredFileBeforeSave_ = false;
    // The text of the last save that reached the disk (or is on its way).
    std::string lastSavedText_;
    std::shared_ptr<std::atomic<bool>> backgroundSaveFailed_ = std::make_shared<std::atomic<bool>>(false);
    // Last member: its thread ends before anything it might touch.
    korvane::common::LatestJobWorker backgroundWriter_;
};
