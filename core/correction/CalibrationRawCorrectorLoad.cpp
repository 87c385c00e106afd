/*
 * Swaps in a new calibration: the archive is read into a local object first and published under
 * the settings mutex only once it is whole.
 */
#include "core/correction/CalibrationRawCorrector.h"

#include "common/Logging.h"
#include "core/correction/CalibrationArchive.h"

#include <exception>

namespace korvane::core {

bool CalibrationRawCorrector::loadCalibration(const std::string& path, std::string* error)
{
    // The archive is read before the lock is taken, so frames are not held up meanwhile.
    std::shared_ptr<const CalibrationData> loaded;
    try {
        loaded = readCalibrationArchive(path);
    } catch (const std::exception& e) {
        // A failed load leaves the previous calibration and its path in use.
        if (error)
            *error = e.what();
        LogStream(LogLevel::Error) << "CalibrationRawCorrector: load failed error=" << e.what();
        return false;
    }

    // Twice the channel geometry, in 64 bits: the scalars are archive input.
    LogStream(LogLevel::Info) << "CalibrationRawCorrector: loaded size="
                              << 2 * static_cast<int64_t>(loaded->channelWidth) << "x"
                              << 2 * static_cast<int64_t>(loaded->channelHeight)
                              << " half=" << loaded->half << " iso_groups=["
                              << calibrationGroupList(*loaded) << "]";

    // Logging comes first because the move leaves loaded null.
    std::lock_guard<std::mutex> lock(settingsMutex_);
    calibration_ = std::move(loaded);
    calibrationPath_ = path;
    if (error)
        error->clear();
    return true;
}

} // namespace korvane::core
