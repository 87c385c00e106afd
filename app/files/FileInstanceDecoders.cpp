// The file list's decoders: handing out a file's decoder through the cache,
// and bringing the file's record up to date from it.
#include "app/files/FileInstanceManager.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "common/Logging.h"
#include "core/decode/ClipFrameRate.h"
#include "core/decode/Decoder.h"
#include "core/decode/KrvcDecoderBase.h"

namespace {

// A KRVC clip's first opening takes white balance and tint from its header
// when they are within the adjustment ranges.
void seedUiParamsFromHeader(FileInstance& record,
                            const std::shared_ptr<korvane::core::Decoder>& decoder, int index)
{
    // Seeding is optional: a std::exception from it ends in the log and does not reach
    // adoptOpenedDecoder, which goes on to cache the decoder.
    try {
        const auto krvc = std::dynamic_pointer_cast<korvane::core::KrvcDecoderBase>(decoder);
        if (krvc && !record.uiParamsInitialized) {
            const CINEMADNG_HEADER header = krvc->cinemaDngHeader();
            bool seeded = false;
            const unsigned kelvin = header.nWhiteBalanceKelvin;
            // The limits belong to the range, so 2000 and 11000 are accepted. The value is
            // compared while unsigned and cast once it is known to be small.
            if (kelvin >= 2000 && kelvin <= 11000) {
                record.uiParams.whiteBalance = static_cast<int32_t>(kelvin);
                LogStream(LogLevel::Info) << "[FileManager] Initialized WB from header for index "
                                          << index << ": " << kelvin;
                seeded = true;
            }
            const float tint = header.fTint;
            // Judged separately from white balance: a header with kelvin 0 and tint 2.5 seeds the
            // tint alone. NaN is rejected by the comparisons.
            if (tint >= -16.0f && tint <= 16.0f) {
                record.uiParams.tint = tint;
                LogStream(LogLevel::Info)
                    << "[FileManager] Initialized Tint(CC) from header for index " << index
                    << ": " << tint;
                seeded = true;
            }
            // Once set, later openings leave the record's values alone, so the user's own
            // adjustments are not overwritten from the header.
            if (seeded)
                record.uiParamsInitialized = true;
        }
    } catch (const std::exception& e) {
        LogStream(LogLevel::Warn)
            << "[FileManager] Exception initializing UI params from header: " << e.what();
    }
}

} // namespace

// Tries the cache with a file check, then creates and opens a decoder and passes it to
// adoptOpenedDecoder. Null means that the index was invalid or one of the creation steps failed;
// those failures leave no new cache entry.
std::shared_ptr<korvane::core::Decoder> FileInstanceManager::getDecoder(int index)
{
    FileInstance* record = fileAt(index);
    if (!record) {
        LogStream(LogLevel::Warn) << "[FileManager] getDecoder: invalid index " << index;
        return nullptr;
    }
    if (std::shared_ptr<korvane::core::Decoder> decoder = cachedDecoder(index, DecoderCache::FileCheck::Stat))
        return decoder;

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
    if (!decoder->open(record->filePath)) {
        LogStream(LogLevel::Error) << "[FileManager] Failed to open decoder for: "
                                   << record->filePath;
        return nullptr;
    }
    adoptOpenedDecoder(index, decoder);
    return decoder;
}

// A cache-only lookup: a miss gives null and opens nothing. The index is tested here because
// cachedDecoder dereferences the record unchecked.
std::shared_ptr<korvane::core::Decoder> FileInstanceManager::cachedDecoderOfCheckedFile(int index)
{
    return fileAt(index) ? cachedDecoder(index, DecoderCache::FileCheck::AlreadyChecked) : nullptr;
}

// Precondition: index names an existing record. The lookup renews the entry's use time or drops it
// if stale; on a hit the record is refreshed before the decoder is handed out.
std::shared_ptr<korvane::core::Decoder> FileInstanceManager::cachedDecoder(int index, DecoderCache::FileCheck check)
{
    FileInstance* record = fileAt(index);
    std::shared_ptr<korvane::core::Decoder> decoder = decoderCache_.lookup(index, record->fileName, check);
    if (!decoder)
        return nullptr;
    if (refreshFromDecoder(*record, decoder))
        saveAfterRefresh();
    LogStream(LogLevel::Info) << "[FileManager] Decoder cache HIT for index " << index << ": "
                              << record->fileName;
    return decoder;
}

// Expects a decoder that is already open, since its size, frame count and rate are read straight
// away. An invalid index or a null decoder is ignored.
void FileInstanceManager::adoptOpenedDecoder(int index, const std::shared_ptr<korvane::core::Decoder>& decoder)
{
    FileInstance* record = fileAt(index);
    if (!record || !decoder)
        return;
    if (refreshFromDecoder(*record, decoder))
        saveAfterRefresh();
    // Follows the refresh, whose test for white balance 6500 and tint 0 must see the record's
    // values before the header replaces them.
    seedUiParamsFromHeader(*record, decoder, index);
    // currentIndex goes along because insert applies the policy at once, so the decoder may not
    // stay cached. getDecoder returns its own shared_ptr and does not depend on the entry.
    decoderCache_.insert(index, decoder, currentIndex);
}

// A set hook replaces the direct save entirely. The result of saveToSettings is deliberately
// discarded, so a refresh carries on whatever it reports.
void FileInstanceManager::saveAfterRefresh()
{
    if (refreshSaveHook_)
        refreshSaveHook_();
    else
        (void)saveToSettings();
}

bool FileInstanceManager::refreshFromDecoder(FileInstance& record,
                                             const std::shared_ptr<korvane::core::Decoder>& decoder)
{
    if (!decoder)
        return false;
    bool changed = false;

    // Taken over as a pair: if either dimension is zero or negative, the record keeps the size it
    // had.
    if (decoder->width() > 0 && decoder->height() > 0) {
        record.width = decoder->width();
        record.height = decoder->height();
    }
    const int64_t count64 = decoder->frameCount();
    // Limits the 64-bit count before narrowing, so a huge count becomes INT32_MAX instead of
    // wrapping to a negative number.
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(count64, INT32_MIN, INT32_MAX));
    record.frameCount = n;
    if (n > 0) {
        const int32_t last = n - 1;
        if (!record.rangeInitialized) {
            record.rangeStart = 0;
            record.rangeEnd = last;
        } else {
            // The end is clamped against the new start, which keeps rangeStart <= rangeEnd <=
            // last. For a clip now 50 frames long, 10..80 becomes 10..49.
            record.rangeStart = std::clamp(record.rangeStart, 0, last);
            record.rangeEnd = std::clamp(record.rangeEnd, record.rangeStart, last);
        }
        record.rangeInitialized = true;
        record.currentFrame = std::clamp(record.currentFrame, 0, last);
    }

    // The decoder plays a KRVC clip at a whole rate; its header's exact
    // rate, where it stands for that one, is the rate recorded (23.976 for
    // 24).
    double fps = decoder->fps();
    if (const auto krvc = std::dynamic_pointer_cast<korvane::core::KrvcDecoderBase>(decoder)) {
        const double exact = clipFrameRate(krvc->cinemaDngHeader()).value();
        // 23.976 against 24 differs by 0.024 and is taken; 25 against 24 is not, and the decoder's
        // rate stands. A NaN also fails the test.
        if (std::fabs(exact - fps) <= 0.1)
            fps = exact;
    }
    if (std::isfinite(fps) && fps > 0.0 && fps <= double(FLT_MAX)) {
        const float f = static_cast<float>(fps);
        // Float noise below the tolerance does not trigger a save, while a step from 24 to 23.976
        // does.
        if (std::fabs(f - record.recordedFps) > 0.001f) {
            record.recordedFps = f;
            changed = true;
        }
    }

    // Sets the flag while both values are still 6500 and 0. As the flag is then true, this asks
    // for a save once per record.
    if (!record.wbTintInitializedFromHeader && record.uiParams.whiteBalance == 6500
        && record.uiParams.tint == 0.0f) {
        record.wbTintInitializedFromHeader = true;
        changed = true;
    }
    return changed;
}
