#include "platform/posix/CrashReportDatabase.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace korvane::platform {

namespace {

constexpr const char* kDumpSuffix = ".dmp";
constexpr const char* kRecordSuffix = ".meta";

bool validId(const std::string& id)
{
    if (id.empty() || id.size() > 128)
        return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool hasSuffixAfterStem(const std::string& s, const std::string& suffix)
{
    return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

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
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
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

std::unique_ptr<CrashReportDatabase> CrashReportDatabase::initialize(const std::string& folder)
{
    if (folder.empty())
        return nullptr;
    std::error_code ec;
    for (const char* sub : {"new", "pending", "completed"}) {
        const fs::path p = fs::path(folder) / sub;
        fs::create_directories(p, ec);
        if (ec || !fs::is_directory(p, ec))
            return nullptr;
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
    std::map<std::string, Report> found;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        const bool dump = hasSuffixAfterStem(name, kDumpSuffix);
        const bool record = hasSuffixAfterStem(name, kRecordSuffix);
        if (!dump && !record)
            continue;
        const std::string id = name.substr(0, name.size() - std::string(dump ? kDumpSuffix : kRecordSuffix).size());
        if (!validId(id))
            continue;
        Report& r = found[id];
        r.id = id;
        r.filePath = (dir / (id + kDumpSuffix)).string();
    }
    for (auto& [id, r] : found) {
        std::error_code tec;
        const auto mtime = fs::last_write_time(r.filePath, tec);
        if (!tec)
            r.creationTime = toEpochSeconds(mtime);
        const fs::path rec = dir / (id + kRecordSuffix);
        if (fs::is_regular_file(rec, tec))
            readRecord(rec, r);
        out.push_back(r);
    }
    return !ec;
}

bool CrashReportDatabase::deleteReport(const std::string& id)
{
    if (!validId(id))
        return false;
    for (const char* state : {"pending", "completed"}) {
        const fs::path dir = fs::path(folder_) / state;
        bool any = false;
        bool ok = true;
        for (const char* suffix : {kDumpSuffix, kRecordSuffix}) {
            const fs::path p = dir / (id + suffix);
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(p, ec)))
                continue;
            any = true;
            if (!fs::remove(p, ec) || ec)
                ok = false;
        }
        if (any)
            return ok;
    }
    return false;
}

int CrashReportDatabase::cleanDatabase(int64_t lockfileAgeSeconds)
{
    const int64_t cutoff = nowSeconds() - lockfileAgeSeconds;
    int cleaned = 0;
    auto olderThanCutoff = [&](const fs::path& p) {
        std::error_code ec;
        const auto t = fs::last_write_time(p, ec);
        return !ec && toEpochSeconds(t) < cutoff;
    };

    std::error_code ec;
    for (fs::directory_iterator it(fs::path(folder_) / "new", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code rec;
        if (it->is_regular_file(rec) && olderThanCutoff(it->path()) && fs::remove(it->path(), rec))
            ++cleaned;
    }
    for (const char* state : {"pending", "completed"}) {
        const fs::path dir = fs::path(folder_) / state;
        std::error_code dec;
        for (fs::directory_iterator it(dir, dec), end; !dec && it != end; it.increment(dec)) {
            const std::string name = it->path().filename().string();
            if (!hasSuffixAfterStem(name, kRecordSuffix))
                continue;
            const std::string id = name.substr(0, name.size() - std::string(kRecordSuffix).size());
            std::error_code rec;
            if (fs::exists(fs::symlink_status(dir / (id + kDumpSuffix), rec)))
                continue;
            if (olderThanCutoff(it->path()) && fs::remove(it->path(), rec))
                ++cleaned;
        }
    }
    return cleaned;
}

} // namespace korvane::platform
