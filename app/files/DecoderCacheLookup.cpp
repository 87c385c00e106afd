// The decoder cache's look-up: hits, misses, stale entries, and bringing a
// file's record up to date from its decoder.
#include "app/files/FileInstanceManager.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>

#include <sys/stat.h>

#include "common/Logging.h"
#include "core/decode/Decoder.h"
#include "core/decode/KrvcDecoderBase.h"

namespace {

// Wall-clock time in whole seconds: two uses within the same second compare as equal, and a clock
// set back can make a later use look older.
int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Hands out the decoder for a list position, from the cache if a usable entry exists, otherwise by
// creating and opening one. Both paths bring the record up to date first. Returns null for a bad
// index, a missing factory, an unsupported type or a failed open.
std::shared_ptr<korvane::core::Decoder> FileInstanceManager::getDecoder(int index)
{
    FileInstance* record = fileAt(index);
    if (!record) {
        LogStream(LogLevel::Warn) << "[FileManager] getDecoder: invalid index " << index;
        return nullptr;
    }

    const auto cached = decoderCache.find(index);
    // Staleness is tested before the hit branch, so a stale entry is erased and control falls
    // through to the miss path, which opens a fresh decoder in the same call.
    if (cached != decoderCache.end() && isCachedDecoderStale(cached->second)) {
        LogStream(LogLevel::Warn) << "[FileManager] Dropping stale cached decoder for index "
                                  << index << ": " << record->fileName;
        decoderCache.erase(cached);
    } else if (cached != decoderCache.end()) {
        cached->second.lastUsed = nowSeconds();
        std::shared_ptr<korvane::core::Decoder> decoder = cached->second.decoder;
        if (refreshFromDecoder(*record, decoder))
            saveToSettings();
        LogStream(LogLevel::Info) << "[FileManager] Decoder cache HIT for index " << index << ": "
                                  << record->fileName;
        return decoder;
    }

    LogStream(LogLevel::Info) << "[FileManager] Decoder cache MISS for index " << index
                              << ", creating new decoder for: " << record->fileName;
    if (!decoderFactory_) {
        LogStream(LogLevel::Error) << "[FileManager] No decoder factory set; cannot create a "
                                      "decoder for: "
                                   << record->filePath;
        return nullptr;
    }
    std::shared_ptr<korvane::core::Decoder> decoder = decoderFactory_(record->filePath);
    if (!decoder) {
        LogStream(LogLevel::Error) << "[FileManager] Unsupported decoder type for: "
                                   << record->filePath;
        return nullptr;
    }
    // Returning here, before the cache is touched, means a failed decoder is not stored and the
    // next call tries again.
    if (!decoder->open(record->filePath)) {
        LogStream(LogLevel::Error) << "[FileManager] Failed to open decoder for: "
                                   << record->filePath;
        return nullptr;
    }

    // Runs before the header seeding below, because refreshFromDecoder tests for white balance
    // 6500 and tint 0, values that the seeding may overwrite.
    if (refreshFromDecoder(*record, decoder))
        saveToSettings();

    // A std::exception while reading the header is logged and costs just the seeding; the opened
    // decoder is still cached and returned.
    try {
        const auto krvc = std::dynamic_pointer_cast<korvane::core::KrvcDecoderBase>(decoder);
        if (krvc && !record->uiParamsInitialized) {
            const CINEMADNG_HEADER header = krvc->cinemaDngHeader();
            bool seeded = false;
            const unsigned kelvin = header.nWhiteBalanceKelvin;
            // Both limits are inclusive. A header value outside them, such as 0, leaves the
            // record's white balance as it was.
            if (kelvin >= 2000 && kelvin <= 11000) {
                record->uiParams.whiteBalance = static_cast<int32_t>(kelvin);
                LogStream(LogLevel::Info) << "[FileManager] Initialized WB from header for index "
                                          << index << ": " << kelvin;
                seeded = true;
            }
            const float tint = header.fTint;
            // A NaN fails both comparisons, so it is not taken over.
            if (tint >= -16.0f && tint <= 16.0f) {
                record->uiParams.tint = tint;
                LogStream(LogLevel::Info)
                    << "[FileManager] Initialized Tint(CC) from header for index " << index
                    << ": " << tint;
                seeded = true;
            }
            // One accepted value is enough to set the flag. If neither was accepted, the next
            // opening tries the header again.
            if (seeded)
                record->uiParamsInitialized = true;
        }
    } catch (const std::exception& e) {
        LogStream(LogLevel::Warn)
            << "[FileManager] Exception initializing UI params from header: " << e.what();
    }

    DecoderCacheEntry entry;
    entry.decoder = decoder;
    entry.lastUsed = nowSeconds();
    entry.estimatedMemoryMB = estimateDecoderMemoryMB(decoder);
    // Read out before the entry is moved from, for the log line below.
    const uint64_t estimate = entry.estimatedMemoryMB;
    decoderCache[index] = std::move(entry);
    LogStream(LogLevel::Info) << "[FileManager] Cached decoder for index " << index << " (est. "
                              << estimate << " MB)";
    // May drop the entry just stored: under None, or under CurrentOnly when index is not the
    // current one. The local shared_ptr keeps the decoder alive for the caller.
    evictDecoders();
    return decoder;
}

// The cast yields null for a decoder of another kind, and for an empty pointer, and both count as
// not stale. The error and path tests come first, so stat runs just when they pass.
bool FileInstanceManager::isCachedDecoderStale(const DecoderCacheEntry& entry)
{
    const auto krvc = std::dynamic_pointer_cast<korvane::core::KrvcDecoderBase>(entry.decoder);
    if (!krvc)
        return false;
    const int error = krvc->lastError();
    if (error == korvane::core::DecoderError::SourceUnavailable
        || error == korvane::core::DecoderError::DecodeFailed)
        return true;
    const std::string& path = krvc->filePath();
    if (path.empty())
        return true;
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0;
}

// Copies frame count, range and rate into the record. The result tells the caller whether to save,
// and it is true for a new rate or a newly set header flag; changes to frame count, range or
// current frame do not set it.
bool FileInstanceManager::refreshFromDecoder(FileInstance& record,
                                             const std::shared_ptr<korvane::core::Decoder>& decoder)
{
    if (!decoder)
        return false;
    bool changed = false;

    const int64_t count64 = decoder->frameCount();
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(count64, INT32_MIN, INT32_MAX));
    record.frameCount = n;
    if (n > 0) {
        const int32_t last = n - 1;
        if (!record.rangeInitialized) {
            record.rangeStart = 0;
            record.rangeEnd = last;
        } else {
            // Start is clamped first because it is the lower bound for end. With 100 frames (last
            // is 99), a range of 20..150 becomes 20..99, and 120..150 becomes 99..99.
            record.rangeStart = std::clamp(record.rangeStart, 0, last);
            record.rangeEnd = std::clamp(record.rangeEnd, record.rangeStart, last);
        }
        record.rangeInitialized = true;
        record.currentFrame = std::clamp(record.currentFrame, 0, last);
    }

    const double fps = decoder->fps();
    // Checked as a double, because converting a value beyond FLT_MAX to float is undefined.
    if (std::isfinite(fps) && fps > 0.0 && fps <= double(FLT_MAX)) {
        const float f = static_cast<float>(fps);
        if (std::fabs(f - record.recordedFps) > 0.001f) {
            record.recordedFps = f;
            changed = true;
        }
    }

    if (!record.wbTintInitializedFromHeader && record.uiParams.whiteBalance == 6500
        && record.uiParams.tint == 0.0f) {
        record.wbTintInitializedFromHeader = true;
        changed = true;
    }
    return changed;
}

uint64_t FileInstanceManager::estimateDecoderMemoryMB(
    const std::shared_ptr<korvane::core::Decoder>& decoder)
{
    if (!decoder)
        return 0;
    const double w = std::max(0, decoder->width());
    const double h = std::max(0, decoder->height());
    // Computed in double, so the product of width and height cannot overflow an int. For 3840 x
    // 2160: 8.2944 * 2 * 5 = 82.944, cut to 82, plus 100 gives 182. Negative sizes count as 0 and
    // give 100.
    return static_cast<uint64_t>(w * h / 1000000.0 * 2.0 * 5.0) + 100;
}
