// The list of opened clips: adding, finding, switching, updating, removing,
// and the recent paths.
#include "app/files/FileInstanceManager.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "common/Logging.h"
#include "common/Utf8.h"
#include "core/decode/DecoderFactory.h"
#include "core/decode/SourceType.h"
#include "app/files/CanonicalPath.h"
#include "app/files/ClipId.h"
#include "app/files/SourceTypeNames.h"

namespace {

uint64_t nowSeconds()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return s > 0 ? static_cast<uint64_t>(s) : 0;
}

// Decimal conversion as the standard string-to-int does it: leading blanks
// and a sign accepted, stops at the first non-digit. False when there are no
// digits or the value is out of the int range.
bool parseEnvInt(const char* text, int& out)
{
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

FileInstanceManager::FileInstanceManager()
    : decoderFactory_(&korvane::core::createDecoder),
      sourceTypeTest_(&korvane::core::detectSourceType)
{
    readCacheSettingsFromEnvironment();
}

FileInstanceManager::~FileInstanceManager()
{
    (void)saveToSettings();
    decoderCache.clear();
}

void FileInstanceManager::readCacheSettingsFromEnvironment()
{
    if (const char* size = std::getenv("KORVANE_DECODER_CACHE_SIZE")) {
        int n = 0;
        if (parseEnvInt(size, n) && n >= 1 && n <= 10) {
            maxCachedDecoders = n;
            LogStream(LogLevel::Info) << "[FileManager] Decoder cache size set to " << n
                                      << " (from env)";
        }
    }
    if (const char* policy = std::getenv("KORVANE_DECODER_CACHE_POLICY")) {
        std::string p(policy);
        for (char& c : p)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (p == "none") {
            cachePolicy = DecoderCachePolicy::None;
            LogStream(LogLevel::Info) << "[FileManager] Decoder cache policy: None";
        } else if (p == "lru") {
            cachePolicy = DecoderCachePolicy::LRU_Limited;
            LogStream(LogLevel::Info) << "[FileManager] Decoder cache policy: LRU_Limited";
        } else if (p == "currentonly") {
            cachePolicy = DecoderCachePolicy::CurrentOnly;
            LogStream(LogLevel::Info) << "[FileManager] Decoder cache policy: CurrentOnly";
        }
    }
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
    writeOps_ = ops;
}

int FileInstanceManager::sourceTypeOf(const std::string& path) const
{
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
    configDir = dir;
    if (!legacyDir.empty())
        addLegacyConfigDir(legacyDir);
}

void FileInstanceManager::addLegacyConfigDir(const std::string& dir)
{
    if (dir.empty())
        return;
    namespace fs = std::filesystem;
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
    error.clear();
    const std::string p = korvane::core::canonicalPathString(path);
    FileInstance record;
    record.filePath = p;

    const int type = sourceTypeOf(p);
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
    const uint64_t now = nowSeconds();
    record.importedAt = now;
    record.sourceImportIndex = static_cast<int32_t>(std::count_if(
        files.begin(), files.end(), [&](const FileInstance& f) { return f.filePath == p; }));
    record.clipId = korvane::core::makeClipId();
    record.lastOpened = now;

    files.push_back(record);
    addRecentFile(p);
    const int index = static_cast<int>(files.size()) - 1;
    LogStream(LogLevel::Info) << "[FileManager] Added file: " << record.fileName
                              << " (index=" << index << ")";
    return index;
}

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

bool FileInstanceManager::setCurrentFile(int index)
{
    if (index < 0 || index >= static_cast<int>(files.size())) {
        LogStream(LogLevel::Warn) << "[FileManager] setCurrentFile: invalid index " << index;
        return false;
    }
    if (index == currentIndex)
        return true;
    currentIndex = index;
    evictDecoders();
    FileInstance& record = files[static_cast<size_t>(index)];
    record.lastOpened = nowSeconds();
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
    releaseDecoder(index);
    files.erase(files.begin() + index);
    if (currentIndex == index)
        currentIndex = -1;
    else if (currentIndex > index)
        --currentIndex;

    std::map<int, DecoderCacheEntry> renumbered;
    for (auto& [key, entry] : decoderCache)
        renumbered.emplace(key > index ? key - 1 : key, std::move(entry));
    decoderCache = std::move(renumbered);
}

void FileInstanceManager::addRecentFile(const std::string& path)
{
    const std::string p = korvane::core::canonicalPathString(path);
    if (!korvane::core::isValidUtf8(p)) {
        LogStream(LogLevel::Warn) << "[FileManager] addRecentFile: path is not valid UTF-8; not kept";
        return;
    }
    const auto it = std::find(recentFiles.begin(), recentFiles.end(), p);
    if (it != recentFiles.end())
        recentFiles.erase(it);
    recentFiles.insert(recentFiles.begin(), p);
    while (recentFiles.size() >= 11)
        recentFiles.pop_back();
}

void FileInstanceManager::removeRecentFile(const std::string& path)
{
    const std::string p = korvane::core::canonicalPathString(path);
    recentFiles.erase(std::remove(recentFiles.begin(), recentFiles.end(), p), recentFiles.end());
}
