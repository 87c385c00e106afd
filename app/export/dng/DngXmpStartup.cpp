/*
 * Starts the toolkit ahead of the first packet and turns a refusal or an exception into a log
 * line. After a refusal, a packet build tries the initialisation again.
 */
#include "app/export/dng/DngXmpStartup.h"

#include "app/export/dng/DngXmpPacket.h"
#include "common/Logging.h"

#include <exception>

namespace korvane::core {

void preinitializeDngXmpSdk()
{
    try {
        if (!ensureDngXmpToolkit())
            LogStream(LogLevel::Error) << "DNG writer: XMP SDK pre-initialization failed";
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "DNG writer: XMP SDK pre-initialization failed: " << e.what();
    } catch (...) {
        LogStream(LogLevel::Error) << "DNG writer: XMP SDK pre-initialization failed";
    }
}

} // namespace korvane::core
