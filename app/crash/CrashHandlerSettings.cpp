/*
 * Overrides the default crash-report limits with those environment variables that hold a number.
 */
#include "app/crash/CrashHandlerSettings.h"

#include <QtGlobal>

#include "common/Environment.h"

CrashHandlerSettings crashHandlerSettingsFromEnvironment(const QString& dumpPath)
{
    CrashHandlerSettings s;
    s.dumpPath = dumpPath;
    bool ok = false;
    const int maxReports = korvane::app::envIntValue("KORVANE_CRASH_MAX_REPORTS", &ok);
    if (ok)
        s.maxReports = maxReports;
    const int maxMb = korvane::app::envIntValue("KORVANE_CRASH_MAX_TOTAL_MB", &ok);
    // Widened to 64 bits before multiplying, as 2048 MB would already overflow an int. 512 gives
    // 536870912, while zero and negative values give 0, which lifts the size limit.
    if (ok)
        s.maxTotalBytes = maxMb < 1 ? 0 : static_cast<int64_t>(maxMb) * 1048576;
    const int clean = korvane::app::envIntValue("KORVANE_CRASH_CLEAN_ON_START", &ok);
    if (ok)
        s.cleanOrphaned = clean != 0;
    return s;
}
