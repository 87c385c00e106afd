#pragma once
// Where crash reports of this process are kept.

#include <QString>

// KORVANE_HEADLESS_CRASH_DUMP_DIR (headless runs only) or KORVANE_CRASH_DUMP_DIR
// when not blank (the value is used untrimmed); otherwise "crashes" in the
// per-user application data folder.
QString crashDumpDirectory(bool headless);
