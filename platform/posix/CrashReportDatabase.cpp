/*
 * Lists, deletes and ages out crash reports kept in the "new", "pending" and "completed"
 * subfolders of one folder. The id in a file name ties a dump to its record file, and the
 * subfolder gives the report's state. Initialization makes the subfolders; listing, deletion and
 * cleaning then read the disk afresh on each call and keep no list between calls. Each of them
 * checks again that a subfolder is a real folder before using it, and passes over names without a
 * valid id.
 */
#include "platform/posix/CrashReportDatabase.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace korvane::platform {

namespace {

constexpr const char* kDumpSuffix = ".dmp";
constexpr const char* kRecordSuffix = ".meta";

// The handler names a report by a UUID in its lower-case text form
// ("8-4-4-4-12" hex digits); any other name is not the database's.
bool validId(const std::string& id)
{
    // 32 hex digits and 4 dashes, the dashes at 8, 13, 18 and 23. Slashes and dots cannot pass, so
    // deleteReport can build a path from an accepted id without leaving the folder.
    constexpr size_t kLength = 36;
    if (id.size() != kLength)
        return false;
    for (size_t i = 0; i < kLength; ++i) {
        const char c = id[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool ok = dash ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!ok)
            return false;
    }
    return true;
}

// The name must be strictly longer than the suffix: a bare ".dmp" has no stem and fails. This also
// keeps the length subtraction in idOfName from wrapping.
bool hasSuffixAfterStem(const std::string& s, const std::string& suffix)
{
    return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The report id of `name` when it is "<id><suffix>" with a report id.
std::optional<std::string> idOfName(const std::string& name, const std::string& suffix)
{
    if (!hasSuffixAfterStem(name, suffix))
        return std::nullopt;
    std::string id = name.substr(0, name.size() - suffix.size());
    if (!validId(id))
        return std::nullopt;
    return id;
}

// Looks at the entry itself, so a link to a regular file is not one; a failed lookup also gives
// false.
bool isRegularFile(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec));
}

// A folder itself, not a link to one: the database reads, prunes and cleans
// only folders it can show to be its own.
bool isRealFolder(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
}

// The file clock may count from another epoch than the system clock, so the time is converted
// before it is compared with nowSeconds or a recorded time.
int64_t toEpochSeconds(fs::file_time_type t)
{
    const auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool parseUnsigned(const std::string& text, uint64_t& out)
{
    // UINT64_MAX has 20 digits, so longer text is refused, even when leading zeros make it long.
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests for overflow before it happens. With v = 1844674407370955161 a next digit 5 gives
        // exactly UINT64_MAX and passes; with 6 the bound drops to 1844674407370955160 and the
        // text is refused.
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// Reads the fields of a record file that parse; others keep their values.
void readRecord(const fs::path& path, CrashReportDatabase::Report& report)
{
    std::ifstream in(path);
    std::string line;
    int lines = 0;
    // At most 64 lines are read, and a file that does not open gives none. When a key repeats, the
    // last accepted value wins.
    while (lines++ < 64 && std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        uint64_t v = 0;
        if (!parseUnsigned(line.substr(eq + 1), v))
            continue;
        if (key == "creation_time" && v <= static_cast<uint64_t>(INT64_MAX))
            report.creationTime = static_cast<int64_t>(v);
        else if (key == "total_size")
            report.totalSize = v;
        else if (key == "uploaded")
            report.uploaded = v != 0;
        else if (key == "upload_attempts" && v <= 1000000)
            report.uploadAttempts = static_cast<int>(v);
    }
}

} // namespace

std::unique_ptr<CrashReportDatabase> CrashReportDatabase::initialize(const std::string& folder, std::string* why)
{
    if (folder.empty())
        return nullptr;
    std::error_code ec;
    for (const char* sub : {"new", "pending", "completed"}) {
        const fs::path p = fs::path(folder) / sub;
        // A dangling link counts as present here, so nothing is created through it and the check
        // below refuses it.
        if (!fs::exists(fs::symlink_status(p, ec)))
            fs::create_directories(p, ec);
        if (!isRealFolder(p)) {
            if (why)
                *why = "not a folder of its own (a link or a file): " + p.string();
            return nullptr;
        }
    }
    return std::unique_ptr<CrashReportDatabase>(new CrashReportDatabase(folder));
}

bool CrashReportDatabase::pendingReports(std::vector<Report>& out) const
{
    return listReports("pending", out);
}

bool CrashReportDatabase::completedReports(std::vector<Report>& out) const
{
    return listReports("completed", out);
}

bool CrashReportDatabase::listReports(const std::string& state, std::vector<Report>& out) const
{
    const fs::path dir = fs::path(folder_) / state;
    if (!isRealFolder(dir))
        return false;
    // Keyed by id, so a dump and its record become one report, and the output comes in id order
    // whatever order the folder gives.
    std::map<std::string, Report> found;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        std::optional<std::string> id = idOfName(name, kDumpSuffix);
        if (!id)
            id = idOfName(name, kRecordSuffix);
        if (!id || !isRegularFile(it->path()))
            continue;
        Report& r = found[*id];
        r.id = *id;
        // The dump's path is filled in even when only the record was found, so the file it names
        // may not exist.
        r.filePath = (dir / (*id + kDumpSuffix)).string();
    }
    for (auto& [id, r] : found) {
        std::error_code tec;
        const auto mtime = fs::last_write_time(r.filePath, tec);
        // The dump's modification time is only the fallback: readRecord runs afterwards and
        // replaces it when the record holds a valid creation_time.
        if (!tec)
            r.creationTime = toEpochSeconds(mtime);
        const fs::path rec = dir / (id + kRecordSuffix);
        if (isRegularFile(rec))
            readRecord(rec, r);
        out.push_back(r);
    }
    // False when the walk broke off early; the reports found until then have still been appended
    // to the output.
    return !ec;
}

bool CrashReportDatabase::deleteReport(const std::string& id)
{
    if (!validId(id))
        return false;
    // The first state holding either file of the id decides the result; "completed" is looked at
    // only when "pending" has neither.
    for (const char* state : {"pending", "completed"}) {
        const fs::path dir = fs::path(folder_) / state;
        if (!isRealFolder(dir))
            continue;
        // Both names are examined before anything is removed, so a folder under one of them leaves
        // the other file in place too. A link is accepted because removing it takes the link, not
        // its target.
        std::vector<fs::path> present;
        bool removable = true;
        for (const char* suffix : {kDumpSuffix, kRecordSuffix}) {
            const fs::path p = dir / (id + suffix);
            std::error_code ec;
            const fs::file_status st = fs::symlink_status(p, ec);
            if (!fs::exists(st))
                continue;
            present.push_back(p);
            // A folder under a report's name is not the handler's.
            if (!fs::is_regular_file(st) && !fs::is_symlink(st))
                removable = false;
        }
        if (present.empty())
            continue;
        if (!removable)
            return false;
        bool ok = true;
        for (const fs::path& p : present) {
            std::error_code ec;
            // A file that vanished since the check counts as a failure, but the loop still tries
            // the other one.
            if (!fs::remove(p, ec) || ec)
                ok = false;
        }
        return ok;
    }
    return false;
}

int CrashReportDatabase::cleanDatabase(int64_t lockfileAgeSeconds)
{
    // With an age of 3600 at time 10000 the cutoff is 6400: a file from 6399 goes, one from 6400
    // stays. A file whose time cannot be read is kept.
    const int64_t cutoff = nowSeconds() - lockfileAgeSeconds;
    int cleaned = 0;
    auto olderThanCutoff = [&](const fs::path& p) {
        std::error_code ec;
        const auto t = fs::last_write_time(p, ec);
        return !ec && toEpochSeconds(t) < cutoff;
    };

    // Only what the handler names is removed: the folder may be one the
    // user chose and keeps other files in.
    const fs::path fresh = fs::path(folder_) / "new";
    std::error_code ec;
    // When "new" is not a real folder, the iterator starts equal to the end and the loop does
    // nothing.
    for (fs::directory_iterator it = isRealFolder(fresh) ? fs::directory_iterator(fresh, ec) : fs::directory_iterator(),
                                end;
         !ec && it != end; it.increment(ec)) {
        std::error_code rec;
        if (idOfName(it->path().filename().string(), kDumpSuffix) && isRegularFile(it->path())
            && olderThanCutoff(it->path()) && fs::remove(it->path(), rec))
            ++cleaned;
    }
    for (const char* state : {"pending", "completed"}) {
        const fs::path dir = fs::path(folder_) / state;
        if (!isRealFolder(dir))
            continue;
        std::error_code dec;
        for (fs::directory_iterator it(dir, dec), end; !dec && it != end; it.increment(dec)) {
            const std::optional<std::string> id = idOfName(it->path().filename().string(), kRecordSuffix);
            if (!id || !isRegularFile(it->path()))
                continue;
            std::error_code rec;
            // A record goes only when no entry stands under its dump's name. Dumps in these two
            // states are never removed here, however old.
            if (fs::exists(fs::symlink_status(dir / (*id + kDumpSuffix), rec)))
                continue;
            if (olderThanCutoff(it->path()) && fs::remove(it->path(), rec))
                ++cleaned;
        }
    }
    return cleaned;
}

} // namespace korvane::platform
