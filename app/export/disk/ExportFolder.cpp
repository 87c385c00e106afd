#include "app/export/disk/ExportFolder.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "common/Logging.h"
#include "platform/posix/ExclusiveFile.h"

namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> g_probeSequence{0};

std::string errnoText(int e)
{
    return std::generic_category().message(e);
}

// Still there as a file, folder or link?
bool stillExists(const fs::path& p)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    return !ec && fs::exists(st);
}

void removeFolderWithRetries(const fs::path& folder)
{
    for (int i = 0; i < 10; ++i) {
        std::error_code ec;
        fs::remove(folder, ec);
        if (!ec)
            return;
        if (ec != std::errc::directory_not_empty && ec != std::errc::permission_denied)
            return;
    }
}

// Depth first: the files (and links) of a folder, then its subfolders, then
// the folder itself. Links are removed as links.
void removeTree(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (!ec) {
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec)
                break;
            std::error_code stEc;
            const fs::file_status st = it->symlink_status(stEc);
            if (!stEc && fs::is_directory(st))
                folders.push_back(it->path());
            else
                files.push_back(it->path());
        }
    }
    for (const fs::path& f : files) {
        std::error_code rmEc;
        fs::remove(f, rmEc);
    }
    for (const fs::path& d : folders)
        removeTree(d);
    removeFolderWithRetries(folder);
}

} // namespace

namespace detail {

std::string nextWriteTestProbeName()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    const uint64_t seq = g_probeSequence.fetch_add(1);
    return ".korvane-write-test-" + std::to_string(ns) + "-" + std::to_string(seq);
}

bool testExportFolderWritableWithProbe(const fs::path& folder, const std::string& probeName,
                                       std::string& error)
{
    error.clear();
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    if (ec || !fs::is_directory(st)) {
        error = "Export folder not found or inaccessible";
        return false;
    }

    const fs::path probe = folder / probeName;
    errno = 0;
    const int fd = korvane::platform::createExclusiveFile(probe.string(), 0600);
    if (fd < 0) {
        const int e = errno;
        error = "Export folder is not writable";
        if (e != 0)
            error += ": " + errnoText(e);
        return false;
    }

    errno = 0;
    if (korvane::platform::closeFile(fd) != 0) {
        const int e = errno;
        std::error_code rmEc;
        fs::remove(probe, rmEc);
        error = "Export folder write test failed";
        if (e != 0)
            error += ": " + errnoText(e);
        return false;
    }

    std::error_code rmEc;
    const bool removed = fs::remove(probe, rmEc);
    if (rmEc || !removed) {
        error = "Export folder write test cleanup failed";
        if (rmEc)
            error += ": " + rmEc.message();
        return false;
    }
    return true;
}

} // namespace detail

bool testExportFolderWritable(const fs::path& folder, std::string& error)
{
    return detail::testExportFolderWritableWithProbe(folder, detail::nextWriteTestProbeName(),
                                                     error);
}

bool removeExportTarget(const std::string& path)
{
    static constexpr int kWaitsMs[] = {200, 500, 1000};
    const fs::path target(path);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitsMs[attempt - 1]));

        std::error_code ec;
        const fs::file_status st = fs::symlink_status(target, ec);
        if (ec) {
            if (ec == std::errc::no_such_file_or_directory)
                return true;
            break; // status unreadable: stop trying
        }
        if (!fs::exists(st))
            return true;
        if (fs::is_directory(st)) {
            removeTree(target);
        } else {
            std::error_code rmEc;
            fs::remove(target, rmEc);
        }

        if (!stillExists(target))
            return true;
        LogStream(LogLevel::Warn) << "ExportManager: delete attempt " << attempt << " failed for "
                                  << path;
    }
    if (stillExists(target)) {
        LogStream(LogLevel::Error) << "ExportManager: unable to remove export target after retries: "
                                   << path;
        return false;
    }
    return true;
}
