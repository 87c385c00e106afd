// The start-up block of system-information lines.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}
#include <thread>

#include <gtest/gtest.h>

#include "app/startup/SystemInfo.h"
#include "support/LogSince.h"

// Checks that packed FFmpeg version numbers are unpacked correctly, then that the information
// block has a fixed head, optional middle lines and a closing core count. Expected FFmpeg values
// come from the libraries loaded at run time, so the test follows the machine it runs on. The
// block read first also serves as the reference for what logSystemInfo writes.
TEST(SystemInfo, FormatFfmpegVersion)
{
    EXPECT_EQ(formatFfmpegVersion((62 << 16) | (11 << 8) | 100), "62.11.100");
    EXPECT_EQ(formatFfmpegVersion(0), "0.0.0");
    EXPECT_EQ(formatFfmpegVersion((255 << 16) | (255 << 8) | 255), "255.255.255");
    EXPECT_EQ(formatFfmpegVersion(AV_VERSION_INT(5, 1, 9)), "5.1.9");
}

TEST(SystemInfo, BlockInOrderWithThisMachinesLibraries)
{
    const auto lines = systemInfoLines();
    // Eight fixed lines plus the core count make nine; the indexing below relies on this minimum.
    ASSERT_GE(lines.size(), 9u);
    const std::vector<std::string> fixed = {
        "SYSTEM_INFO: VERSION=0.5.2.26101201",
        "SYSTEM_INFO: DISTRIBUTION=STANDARD",
        "SYSTEM_INFO: BUILD=Release",
        "SYSTEM_INFO: OS=Linux",
        std::string("FFMPEG_INFO: VERSION=") + av_version_info(),
        "FFMPEG_INFO: LIBAVCODEC=" + formatFfmpegVersion(static_cast<int>(avcodec_version())),
        "FFMPEG_INFO: LIBAVFORMAT=" + formatFfmpegVersion(static_cast<int>(avformat_version())),
        "FFMPEG_INFO: LIBAVUTIL=" + formatFfmpegVersion(static_cast<int>(avutil_version())),
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), fixed);
    // The prefix has 24 characters, so 27 leaves room for a two-digit major and its dot. This ties
    // the loaded library to the headers compiled against.
    EXPECT_EQ(lines[5].substr(0, 27), "FFMPEG_INFO: LIBAVCODEC=" + std::to_string(LIBAVCODEC_VERSION_MAJOR) + ".");

    // The optional lines keep their order; the core count closes the block.
    const char* optional[] = {"SYSTEM_INFO: OS_VERSION=", "SYSTEM_INFO: MODEL=", "SYSTEM_INFO: CPU=",
                              "SYSTEM_INFO: RAM="};
    // Moves on only when a prefix matches. With just CPU and RAM present, it goes 8, 9, 10, and
    // the block must hold 11 lines; a misplaced line stops it early.
    size_t next = 8;
    for (const char* prefix : optional) {
        if (next < lines.size() && lines[next].rfind(prefix, 0) == 0)
            ++next;
    }
    ASSERT_EQ(next, lines.size() - 1) << "unexpected line " << lines[next];
    EXPECT_EQ(lines.back(), "SYSTEM_INFO: CPU_CORES=" + std::to_string(std::thread::hardware_concurrency()));
    for (const auto& l : lines) {
        EXPECT_NE(l.back(), '=') << "a line without a value is left out: " << l;
        if (l.rfind("SYSTEM_INFO: RAM=", 0) == 0) {
            EXPECT_EQ(l.substr(l.size() - 3), " GB");
        }
        if (l.rfind("SYSTEM_INFO: OS_VERSION=", 0) == 0) {
            EXPECT_NE(l.find("(Kernel "), std::string::npos) << l;
        }
    }

    korvane::test::LogSince log;
    logSystemInfo();
    EXPECT_EQ(log.lines(), lines);
}
