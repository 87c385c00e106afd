#pragma once
// The crash-report database kept by the crash handler, over a plain folder:
//
//   <folder>/new/        reports the handler is still writing
//   <folder>/pending/    finished reports, not yet uploaded
//   <folder>/completed/  uploaded (or otherwise finished) reports
//
// A report is "<id>.dmp" in pending/ or completed/, with an optional record
// "<id>.meta" beside it of "key=value" lines: creation_time (seconds since
// the epoch), total_size (bytes), uploaded (0/1), upload_attempts. Without a
// record the creation time is the dump file's modification time and the
// recorded size is 0. A record whose dump file is gone is still listed.
// The handler names reports by a UUID in lower-case text form
// ("0f2e...-....-....-....-............"); the folder may be one the user
// chose, so every other name in it is the user's and is never listed,
// counted or removed. Main thread, at start-up.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane::platform {

class CrashReportDatabase {
public:
    struct Report {
        std::string id;
        std::string filePath;     // the dump file (may not exist)
        int64_t creationTime = 0; // seconds since the epoch
        bool uploaded = false;
        int uploadAttempts = 0;
        uint64_t totalSize = 0;   // recorded size; 0 when unknown
    };

    // Opens the database in `folder`, creating the folder and its
    // sub-folders when missing; null on failure, and `why` (when given)
    // says what is wrong. A sub-folder that is a link is never followed:
    // the database does not open.
    static std::unique_ptr<CrashReportDatabase> initialize(const std::string& folder, std::string* why = nullptr);

    const std::string& folder() const { return folder_; }

    // The reports of one state; false when the listing failed (what could be
    // read is still returned).
    [[nodiscard]] bool pendingReports(std::vector<Report>& out) const;
    [[nodiscard]] bool completedReports(std::vector<Report>& out) const;

    // Removes the dump and the record of report `id`; false when no such
    // report exists or a file could not be removed.
    [[nodiscard]] bool deleteReport(const std::string& id);

    // Removes what a handler left behind: "<id>.dmp" files in new/ and
    // records without a dump file, both older than `lockfileAgeSeconds`.
    // Returns the number of removed entries.
    int cleanDatabase(int64_t lockfileAgeSeconds);

private:
    explicit CrashReportDatabase(std::string folder) : folder_(std::move(folder)) {}
    bool listReports(const std::string& state, std::vector<Report>& out) const;

    std::string folder_;
};

} // namespace korvane::platform
