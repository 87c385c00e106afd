// Prints, in a fresh process, the thread counts the program hands to the
// libraries that size their own threads:
//
//   lp=<LP_NUM_THREADS after the start-up settle, or "unset"> x264=<threads an H.264 open starts>
//
// A frame size with rows enough for every thread x264 would take (it starts
// no more frame threads than the frame has rows of macroblocks). Run with
// the output file of the H.264 encoder as its one argument. The
// environment is settled as the program's main settles it, first thing.

#include "app/export/model/EncoderSettings.h"
#include "app/export/video/ffmpeg/FFmpegEncoder.h"
#include "common/BoundedLook.h"
#include "common/Logging.h"
#include "common/SharedLogFile.h"
#include "common/SoftwareRendererThreads.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The process's threads but the program's own file-system looks and the
// log file's writer, which its log lines may start at any time.
long threadsOfProcess()
{
    long count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != korvane::common::kLookThreadName && name != korvane::common::kLogWriterThreadName)
            ++count;
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    korvane::common::settleSoftwareRendererThreads();
    // Standard output holds the one line above.
    setConsoleLoggingEnabled(false);
    if (argc != 2)
        return 2;
    const char* lp = std::getenv("LP_NUM_THREADS");
    korvane::core::EncoderSettings s;
    s.width = 1280;
    s.height = 720;
    s.fps = 24.0;
    s.bitrate = 2000000;
    s.codec = korvane::core::H264;
    s.outputPath = argv[1];
    korvane::core::FFmpegEncoder encoder;
    const long before = threadsOfProcess();
    if (!encoder.open(s)) {
        std::fprintf(stderr, "%s\n", encoder.lastError().c_str());
        return 1;
    }
    const long started = threadsOfProcess() - before;
    const bool closed = encoder.close();
    std::printf("lp=%s x264=%ld\n", lp ? lp : "unset", started);
    return closed ? 0 : 1;
}
