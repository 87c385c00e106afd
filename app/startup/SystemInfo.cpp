/*
 * Gathers the build facts, the FFmpeg library versions and the machine's data as tagged text lines
 * and writes them to the log. The list is built in full first and logged afterwards, one message
 * per line. The machine facts that come as optionals add a line only when their source gave a
 * value.
 */
#include "app/startup/SystemInfo.h"

#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "app/BuildInfo.h"
#include "common/Logging.h"
#include "platform/posix/SystemInfoSources.h"

std::string formatFfmpegVersion(int packedVersion)
{
    // Each part takes one byte: 0x3D1364 gives "61.19.100". Unsigned keeps the shifts free of sign
    // extension.
    const unsigned v = static_cast<unsigned>(packedVersion);
    return std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) + "." +
           std::to_string(v & 0xFF);
}

std::vector<std::string> systemInfoLines()
{
    namespace platform = korvane::platform;
    std::vector<std::string> lines;
    lines.push_back(std::string("SYSTEM_INFO: VERSION=") + korvane::app::kAppVersion);
    lines.push_back(std::string("SYSTEM_INFO: DISTRIBUTION=") + korvane::app::kDistribution);
    lines.push_back(std::string("SYSTEM_INFO: BUILD=") + korvane::app::kBuildType);
    lines.push_back("SYSTEM_INFO: OS=Linux");
    // A null version keeps the line with an empty value; appending a null pointer to a string
    // would be undefined.
    const char* ffmpeg = av_version_info();
    lines.push_back(std::string("FFMPEG_INFO: VERSION=") + (ffmpeg ? ffmpeg : ""));
    lines.push_back("FFMPEG_INFO: LIBAVCODEC=" + formatFfmpegVersion(static_cast<int>(avcodec_version())));
    lines.push_back("FFMPEG_INFO: LIBAVFORMAT=" + formatFfmpegVersion(static_cast<int>(avformat_version())));
    lines.push_back("FFMPEG_INFO: LIBAVUTIL=" + formatFfmpegVersion(static_cast<int>(avutil_version())));
    if (const auto os = platform::operatingSystemVersion())
        lines.push_back("SYSTEM_INFO: OS_VERSION=" + *os);
    if (const auto model = platform::machineModel())
        lines.push_back("SYSTEM_INFO: MODEL=" + *model);
    if (const auto cpu = platform::processorName())
        lines.push_back("SYSTEM_INFO: CPU=" + *cpu);
    // The shift divides by 2^30 and drops the remainder, so 15.6 GiB prints as "15 GB".
    if (const auto ram = platform::totalPhysicalMemoryBytes())
        lines.push_back("SYSTEM_INFO: RAM=" + std::to_string(*ram >> 30) + " GB");
    // The standard lets this be 0 when the count cannot be determined; the line is written all the
    // same.
    lines.push_back("SYSTEM_INFO: CPU_CORES=" + std::to_string(std::thread::hardware_concurrency()));
    return lines;
}

void logSystemInfo()
{
    for (const std::string& line : systemInfoLines())
        LogStream(LogLevel::Info) << line;
}
