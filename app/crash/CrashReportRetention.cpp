/*
 * Brings the crash database within its limits on count and bytes. Pending and completed reports
 * are merged into one list, sorted by age and deleted from the oldest end until both limits hold.
 * Errors are logged and never reported to the caller, so a failed clean-up does not stop the
 * start.
 */
#include "app/crash/CrashReportRetention.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/FormatByteSize.h"
#include "common/Logging.h"
#include "platform/posix/CrashReportDatabase.h"

namespace {

using korvane::platform::CrashReportDatabase;

// One day.
constexpr int64_t kStaleRecordAgeSeconds = 86400;

struct SizedReport {
    std::string id;
    int64_t creationTime = 0;
    uint64_t size = 0;
};

uint64_t reportSize(const CrashReportDatabase::Report& r)
{
    // The recorded size is preferred; only when it is zero is the report file itself measured.
    if (r.totalSize != 0)
        return r.totalSize;
    std::error_code ec;
    const std::filesystem::path p(r.filePath);
    if (!r.filePath.empty() && std::filesystem::is_regular_file(p, ec)) {
        const auto n = std::filesystem::file_size(p, ec);
        if (!ec)
            return n;
    }
    // An unknown size counts as nothing, so such a report weighs on the count limit but not on the
    // byte limit.
    return 0;
}

} // namespace

void applyCrashReportRetention(CrashReportDatabase& database, const CrashHandlerSettings& settings)
{
    if (settings.cleanOrphaned) {
        const int cleaned = database.cleanDatabase(kStaleRecordAgeSeconds);
        if (cleaned > 0)
            LogStream(LogLevel::Info) << "Crashpad cleaned stale records count=" << cleaned;
    }

    std::vector<CrashReportDatabase::Report> listed;
    // Both calls fill the same list. A failed one only warns, and pruning goes on with whatever
    // was listed.
    if (!database.pendingReports(listed))
        LogStream(LogLevel::Warn) << "Crashpad failed to enumerate pending reports";
    if (!database.completedReports(listed))
        LogStream(LogLevel::Warn) << "Crashpad failed to enumerate completed reports";

    std::vector<SizedReport> reports;
    reports.reserve(listed.size());
    for (const auto& r : listed)
        reports.push_back({r.id, r.creationTime, reportSize(r)});
    // The loop below relies on this order to reach the oldest report first.
    std::sort(reports.begin(), reports.end(),
              [](const SizedReport& a, const SizedReport& b) { return a.creationTime < b.creationTime; });

    uint64_t total = 0;
    for (const auto& r : reports)
        total += r.size;

    // A negative limit becomes 0, meaning none, instead of a huge unsigned number.
    const uint64_t maxBytes = settings.maxTotalBytes > 0 ? static_cast<uint64_t>(settings.maxTotalBytes) : 0;
    size_t next = 0; // reports[next..] are the ones left, oldest first
    size_t prunedCount = 0;
    uint64_t prunedBytes = 0;
    // Both limits are checked again before each deletion. With five reports and maxReports 3, two
    // are deleted, and more follow if the rest still exceeds maxBytes.
    while (next < reports.size()) {
        const size_t left = reports.size() - next;
        const bool overCount = settings.maxReports > 0 && left > static_cast<size_t>(settings.maxReports);
        const bool overSize = maxBytes != 0 && total > maxBytes;
        if (!overCount && !overSize)
            break;
        const SizedReport& oldest = reports[next];
        if (!database.deleteReport(oldest.id)) {
            LogStream(LogLevel::Warn) << "Crashpad failed to delete old report during pruning size="
                                      << oldest.size << " (" << korvane::app::formatByteSize(oldest.size) << ")";
            // next has not moved, so trying again would pick the same report for ever; pruning
            // ends here, possibly above the limits.
            break;
        }
        // Clamped at 0 because an unsigned subtraction would wrap.
        total = oldest.size > total ? 0 : total - oldest.size;
        ++prunedCount;
        prunedBytes += oldest.size;
        ++next;
    }

    if (prunedCount > 0)
        LogStream(LogLevel::Info) << "Crashpad pruned reports count=" << prunedCount << " bytes=" << prunedBytes
                                  << " (" << korvane::app::formatByteSize(prunedBytes) << ")";
    // The count includes a report whose deletion failed.
    LogStream(LogLevel::Info) << "Crashpad retained reports count=" << (reports.size() - next)
                              << " bytes=" << total << " (" << korvane::app::formatByteSize(total) << ")";
}
