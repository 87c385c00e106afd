// Writes log messages through LogStream in a fresh process, so that tests can
// check what the loggers make of them.
//
//   korvane_log_writer [--init PATH] [--repeat N] LEVEL TEXT [LEVEL TEXT ...]
//
// --init sets logging up with PATH before the first message (otherwise the
// first message sets it up); every LEVEL TEXT pair is written N times (1 by
// default); an empty TEXT leaves its LogStream untouched.

#include "common/Logging.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    int i = 1;
    long repeat = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--init") == 0 && i + 1 < argc) {
            initLoggingOnce(argv[++i]);
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::strtol(argv[++i], nullptr, 10);
        } else {
            break;
        }
    }
    if ((argc - i) % 2 != 0) {
        std::fprintf(stderr, "usage: %s [--init PATH] [--repeat N] LEVEL TEXT ...\n", argv[0]);
        return 64;
    }
    for (long r = 0; r < repeat; ++r) {
        for (int k = i; k + 1 < argc; k += 2) {
            const int level = std::atoi(argv[k]);
            const char* text = argv[k + 1];
            LogStream line(level);
            if (*text)
                line << text;
        }
    }
    shutdownLogging();
    return 0;
}
