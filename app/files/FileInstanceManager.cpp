// The list of opened clips: adding, finding, switching, updating, removing,
// and the recent paths.
#include "app/files/FileInstanceManager.h"

#include <algorithm>
#include <chrono>

#include "common/Logging.h"
#include "common/Utf8.h"
#include "core/decode/DecoderFactory.h"
#include "core/decode/SourceType.h"
#include "app/files/CanonicalPath.h"
#include "app/files/ClipId.h"
#include "app/files/SourceTypeNames.h"

namespace {

// Keeps the opened clips as a list of records addressed by position, with one current position (-1
// for none) and a short list of recent paths. Paths are made canonical before they are compared or
// added, so two spellings of one file meet in the same string; releaseDecoderForPath is the
// exception and compares the name as given. The decoder cache is keyed by the same positions, so a
// removal or a change of the current position is passed on to it. Changes stay in memory until a
// save, and the destructor makes a last one.
uint64_t secondsSinceEpoch()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // The count is signed; with a clock set before the epoch it would otherwise wrap to a huge
    // unsigned value.
    return s > 0 ? static_cast<uint64_t>(s) : 0;
}

} // namespace

FileInstanceManager::FileInstanceManager()
    : decoderFactory_(&korvane::core::createDecoder),
      sourceTypeTest_(&korvane::core::detectSourceType)
{
    decoderCache_.readSettingsFromEnvironment();
}

// saveToSettings waits for a background save still under way, so the older text cannot land last.
// The result is dropped since nobody is left to act on it; a failed write has been logged.
FileInstanceManager::~FileInstanceManager()
{
    (void)saveToSettings();
    decoderCache_.clear();
}

void FileInstanceManager::setDecoderFactory(DecoderFactory factory)
{
    decoderFactory_ = std::move(factory);
}

void FileInstanceManager::setSourceTypeTest(SourceTypeTest test)
{
    sourceTypeTest_ = std::move(test);
}

void FileInstanceManager::setFileWriteOps(const korvane::platform::AtomicWriteOps& ops)
{
    // saveInBackground copies these into its job, so a job already posted keeps the earlier ones.
    writeOps_ = ops;
}

int FileInstanceManager::sourceTypeOf(const std::string& path) const
{
    // An empty test gives 0, which makes addFile refuse the path.
    if (!sourceTypeTest_) {
        LogStream(LogLevel::Error) << "[FileManager] No source-type test available; treating as "
                                      "unsupported: "
                                   << path;
        return 0;
    }
    return sourceTypeTest_(path);
}

void FileInstanceManager::setConfigDir(const std::string& dir, const std::string& legacyDir)
{
    // Set before the legacy folder is added, because addLegacyConfigDir compares against it.
    configDir = dir;
    if (!legacyDir.empty())
        addLegacyConfigDir(legacyDir);
}

void FileInstanceManager::addLegacyConfigDir(const std::string& dir)
{
    if (dir.empty())
        return;
    namespace fs = std::filesystem;
    // Compared by spelling alone, without touching the disk: /data/x/../old and /data/old count as
    // one folder. The folder is stored as given, and the order of adding is the order in which
    // fileInstancesPath searches.
    const fs::path candidate = fs::path(dir).lexically_normal();
    for (const auto& existing : legacyConfigDirs) {
        if (fs::path(existing).lexically_normal() == candidate)
            return;
    }
    if (!configDir.empty() && fs::path(configDir).lexically_normal() == candidate)
        return;
    legacyConfigDirs.push_back(dir);
}

int FileInstanceManager::addFile(const std::string& path, std::string& error)
{
    const std::string p = korvane::core::canonicalPathString(path);
    return addCheckedFile(p, sourceTypeOf(p), error);
}

// Both refusals come before the list is touched, so on -1 neither files nor the recent paths have
// changed. The new record does not become the current one; that takes setCurrentFile.
int FileInstanceManager::addCheckedFile(const std::string& p, int type, std::string& error)
{
    error.clear();
    FileInstance record;
    record.filePath = p;

    if (type == 0) {
        error = "Unsupported source type";
        return -1;
    }
    // The path goes into the file-instances file, whose text must be UTF-8.
    if (!korvane::core::isValidUtf8(p)) {
        error = "The file path is not valid UTF-8 text and cannot be stored";
        LogStream(LogLevel::Warn) << "[FileManager] addFile refused: path is not valid UTF-8";
        return -1;
    }

    record.sourceType = korvane::core::sourceTypeName(type);
    record.fileName = std::filesystem::path(p).filename().string();
    const uint64_t now = secondsSinceEpoch();
    record.importedAt = now;
    // Counted before push_back, so the first import of a path gets 0, and one made with two such
    // records already there gets 2.
    record.sourceImportIndex = static_cast<int32_t>(std::count_if(
        files.begin(), files.end(), [&](const FileInstance& f) { return f.filePath == p; }));
    record.clipId = korvane::core::makeClipId();
    record.lastOpened = now;

    // May move the records in memory: a pointer fetched earlier from fileAt or currentFile must
    // not be used after this.
    files.push_back(record);
    addCanonicalRecentFile(p);
    const int index = static_cast<int>(files.size()) - 1;
    LogStream(LogLevel::Info) << "[FileManager] Added file: " << record.fileName
                              << " (index=" << index << ")";
    return index;
}

// Refuses a path already in the list, where addFile would accept it as a further record.
int FileInstanceManager::openFile(const std::string& path, std::string& error)
{
    int index = -1;
    if (findFile(path, index)) {
        error = "File is already open";
        return -1;
    }
    return addFile(path, error);
}

bool FileInstanceManager::findFile(const std::string& path, int& index) const
{
    const std::string p = korvane::core::canonicalPathString(path);
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].filePath == p) {
            index = static_cast<int>(i);
            return true;
        }
    }
    index = -1;
    return false;
}

FileInstance* FileInstanceManager::fileAt(int index)
{
    if (index < 0 || index >= static_cast<int>(files.size()))
        return nullptr;
    return &files[static_cast<size_t>(index)];
}

const FileInstance* FileInstanceManager::fileAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(files.size()))
        return nullptr;
    return &files[static_cast<size_t>(index)];
}

FileInstance* FileInstanceManager::currentFile()
{
    return fileAt(currentIndex);
}

// Choosing the clip that is already current succeeds but leaves lastOpened and the cache as they
// are.
bool FileInstanceManager::setCurrentFile(int index)
{
    if (index < 0 || index >= static_cast<int>(files.size())) {
        LogStream(LogLevel::Warn) << "[FileManager] setCurrentFile: invalid index " << index;
        return false;
    }
    if (index == currentIndex)
        return true;
    currentIndex = index;
    // evictDecoders hands currentIndex to the cache, so the new index has to be in place first.
    evictDecoders();
    FileInstance& record = files[static_cast<size_t>(index)];
    record.lastOpened = secondsSinceEpoch();
    LogStream(LogLevel::Info) << "[FileManager] Set current file to: " << record.fileName
                              << " (index=" << index << ")";
    return true;
}

void FileInstanceManager::updateCurrentFileState(int currentFrame, FileRange range,
                                                 const FileUiParams& params, bool isPlaying)
{
    FileInstance* record = currentFile();
    if (!record) {
        LogStream(LogLevel::Warn) << "[FileManager] updateCurrentFileState: no current file";
        return;
    }
    record->currentFrame = currentFrame;
    record->rangeStart = range.start;
    record->rangeEnd = range.end;
    record->rangeInitialized = true;
    record->uiParams = params;
    record->uiParamsInitialized = true;
    record->isPlaying = isPlaying;
    LogStream(LogLevel::Info) << "[FileManager] updateCurrentFileState index=" << currentIndex
                              << " file=" << record->filePath << " frame=" << currentFrame
                              << " range=[" << range.start << "," << range.end << "]"
                              << " playing=" << (isPlaying ? 1 : 0)
                              << " exposure=" << params.exposureCompensation
                              << " lightness=" << params.lightness
                              << " wb=" << params.whiteBalance << " tint=" << params.tint
                              << " contrast=" << params.contrast
                              << " saturation=" << params.saturation
                              << " fps=" << params.emsubFPS
                              << " reverse=" << (params.playbackOrder == 1 ? 1 : 0);
}

void FileInstanceManager::removeFile(int index)
{
    if (index < 0 || index >= static_cast<int>(files.size())) {
        LogStream(LogLevel::Warn) << "[FileManager] removeFile: invalid index " << index;
        return;
    }
    LogStream(LogLevel::Info) << "[FileManager] Removing file: "
                              << files[static_cast<size_t>(index)].fileName;
    // The cache must hear of the removal because its keys are list positions, and erase moves the
    // later records down by one.
    decoderCache_.removeIndex(index);
    files.erase(files.begin() + index);
    // With clip 3 current, removing 1 makes it 2, removing 3 leaves none, and removing 5 changes
    // nothing.
    if (currentIndex == index)
        currentIndex = -1;
    else if (currentIndex > index)
        --currentIndex;
}

void FileInstanceManager::addRecentFile(const std::string& path)
{
    addCanonicalRecentFile(korvane::core::canonicalPathString(path));
}

void FileInstanceManager::addCanonicalRecentFile(const std::string& p)
{
    if (!korvane::core::isValidUtf8(p)) {
        LogStream(LogLevel::Warn) << "[FileManager] addRecentFile: path is not valid UTF-8; not kept";
        return;
    }
    // An earlier mention is taken out first, so adding a path again moves it to the front.
    const auto it = std::find(recentFiles.begin(), recentFiles.end(), p);
    if (it != recentFiles.end())
        recentFiles.erase(it);
    recentFiles.insert(recentFiles.begin(), p);
    // Keeps at most ten paths. A loop, because readRecentFiles puts no limit on what it loads and
    // the list may be too long by more than one.
    while (recentFiles.size() >= 11)
        recentFiles.pop_back();
}

void FileInstanceManager::removeRecentFile(const std::string& path)
{
    const std::string p = korvane::core::canonicalPathString(path);
    recentFiles.erase(std::remove(recentFiles.begin(), recentFiles.end(), p), recentFiles.end());
}

void FileInstanceManager::releaseDecoderForPath(const std::string& path)
{
    if (path.empty())
        return;
    // By the stored name, as the window names its clips: the file may lie
    // on a share that no longer answers, and making the name canonical
    // would wait on it.
    const auto found =
        std::find_if(files.begin(), files.end(), [&](const FileInstance& f) { return f.filePath == path; });
    // Only the first match is released; the iterator distance is its list position, the key of the
    // cache.
    if (found != files.end())
        releaseDecoder(static_cast<int>(found - files.begin()));
}
