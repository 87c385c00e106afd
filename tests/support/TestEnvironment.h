#pragma once
// The environment every test program runs in, set first thing in main():
// a private runtime folder, the shared test log file, the X platform, and
// the software renderer's threads sized as the program sizes them.

#include "common/SoftwareRendererThreads.h"

#include <QtGlobal>

namespace korvane::test {

inline void setTestEnvironment()
{
    qputenv("XDG_RUNTIME_DIR", KORVANE_TEST_BINARY_DIR "/runtime");
    qputenv("KORVANE_LOG_FILE", KORVANE_TEST_BINARY_DIR "/logs/tests.log");
    qputenv("QT_QPA_PLATFORM", "xcb");
    korvane::common::settleSoftwareRendererThreads();
}

} // namespace korvane::test
