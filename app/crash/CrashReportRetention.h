#pragma once
// Pruning of the crash-report database down to the configured limits.

#include "app/crash/CrashHandlerSettings.h"

namespace korvane::platform {
class CrashReportDatabase;
}

// Cleans stale records (when asked), then deletes the oldest reports while
// there are more than maxReports or they take more than maxTotalBytes, and
// logs what was pruned and what is kept.
void applyCrashReportRetention(korvane::platform::CrashReportDatabase& database,
                               const CrashHandlerSettings& settings);
