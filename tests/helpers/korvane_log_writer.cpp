// Writes log messages through LogStream in a fresh process, so that tests can
// check what the loggers make of them.
//
//   korvane_log_writer [--init PATH] [--repeat N] [--die-after MS] [--gate-after K] [--settle MS] LEVEL TEXT [LEVEL TEXT ...]
//
// --init sets logging up with PATH before the first message (otherwise the
// first message sets it up); every LEVEL TEXT pair is written N times (1 by
// default); an empty TEXT leaves its LogStream untouched. --die-after waits
// MS milliseconds after the last message and ends the process at once, as
// a kill would, without shutting logging down. --gate-after waits after the
// first K messages until a byte (or the end) comes on standard input.
// --settle waits MS milliseconds after the last message before logging is
// shut down: a burst larger than the stop can write in its bound reaches
// the file first.

#include "common/Logging.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

int main(int argc, char** argv)
{
    int i = 1;
    long repeat = 1;
    long dieAfterMs = -1;
    long gateAfter = -1;
    long settleMs = 0;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--init") == 0 && i + 1 < argc) {
            initLoggingOnce(argv[++i]);
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--die-after") == 0 && i + 1 < argc) {
            dieAfterMs = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--gate-after") == 0 && i + 1 < argc) {
            gateAfter = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--settle") == 0 && i + 1 < argc) {
            settleMs = std::strtol(argv[++i], nullptr, 10);
        } else {
            break;
        }
    }
    if ((argc - i) % 2 != 0) {
        std::fprintf(stderr, "usage: %s [--init PATH] [--repeat N] [--die-after MS] [--gate-after K] [--settle MS] LEVEL TEXT ...\n", argv[0]);
        return 64;
    }
    long written = 0;
    for (long r = 0; r < repeat; ++r) {
        for (int k = i; k + 1 < argc; k += 2) {
            if (written++ == gateAfter) {
                char byte = 0;
                while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
                }
            }
            const int level = std::atoi(argv[k]);
            const char* text = argv[k + 1];
            LogStream line(level);
            if (*text)
                line << text;
        }
    }
    if (dieAfterMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(dieAfterMs));
        std::_Exit(0);
    }
    if (settleMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    shutdownLogging();
    return 0;
}
