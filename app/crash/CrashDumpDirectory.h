#pragma once
// Where crash reports of this process are kept. Main thread, at start-up.

#include <QString>

struct CrashDumpFolder {
    QString path;    // empty when the environment's folder is refused
    QString refusal; // why it is refused; empty otherwise
};

// KORVANE_HEADLESS_CRASH_DUMP_DIR (headless runs only) or KORVANE_CRASH_DUMP_DIR
// when not blank (the value is used untrimmed); otherwise "crashes" in the
// per-user application data folder. A value that is not UTF-8 would name
// another folder once decoded: it is refused, naming the variable and the
// bytes, and no folder is used.
CrashDumpFolder crashDumpDirectory(bool headless);
