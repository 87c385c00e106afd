#pragma once
// Where crash reports go and how many are kept.

#include <cstdint>

#include <QString>

struct CrashHandlerSettings {
    QString dumpPath;                     // crash-report database folder
    QString dumpPathRefusal;              // why no folder is used; see crashDumpDirectory
    int32_t maxReports = 50;              // <= 0: no count limit
    int64_t maxTotalBytes = 1073741824;   // 0: no size limit
    bool cleanOrphaned = true;            // clean stale records before pruning
};

// The limits from KORVANE_CRASH_MAX_REPORTS, KORVANE_CRASH_MAX_TOTAL_MB and
// KORVANE_CRASH_CLEAN_ON_START (unset or not a number: the defaults) for the
// database in `dumpPath`.
CrashHandlerSettings crashHandlerSettingsFromEnvironment(const QString& dumpPath);

// The same for the crash-dump folder of the mode (see crashDumpDirectory).
CrashHandlerSettings readCrashHandlerSettings(bool headless);
