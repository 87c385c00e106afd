#include "app/export/disk/ExportFolder.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/export/model/OutputNaming.h"
#include "common/Logging.h"
#include "platform/posix/AtomicFile.h"
#include "platform/posix/ExclusiveFile.h"

#include <sys/stat.h>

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

constexpr int kRemovalWaitsMs[] = {200, 500, 1000};

// The waits and attempts of a removal of the run's own output. `attempt`
// checks and removes at the act itself (and names where it acted); only a
// refusal of the system is tried again. True when nothing of the run's is
// left.
bool removeOwnWithRetries(const std::string& path,
                          const std::function<korvane::platform::OwnRemoval(std::string& where)>& attempt)
{
    using korvane::platform::OwnRemoval;
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRemovalWaitsMs[i]));
        std::string where;
        const OwnRemoval result = attempt(where);
        if (result == OwnRemoval::NotOwn)
            LogStream(LogLevel::Info) << "ExportManager: not removed, no longer the export's own: " << where;
        if (result == OwnRemoval::Kept) {
            LogStream(LogLevel::Warn) << "ExportManager: kept " << where
                                      << ": it holds files the export did not write";
            return false;
        }
        if (result != OwnRemoval::Failed)
            return true;
        LogStream(LogLevel::Warn) << "ExportManager: delete attempt " << (i + 1) << " failed for " << path;
    }
    LogStream(LogLevel::Error) << "ExportManager: unable to remove export target after retries: " << path;
    return false;
}

constexpr long long kMaxNameCandidates = 100000;

// A name of a sequence folder's own files: a frame "<stem>_<8 or more
// digits>.DNG" or the manifest.
bool isSequenceFileName(std::string_view name)
{
    if (name == "manifest.txt")
        return true;
    constexpr std::string_view kFrameEnd = ".DNG";
    if (name.size() <= kFrameEnd.size() || name.substr(name.size() - kFrameEnd.size()) != kFrameEnd)
        return false;
    name.remove_suffix(kFrameEnd.size());
    size_t digits = 0;
    while (digits < name.size() && name[name.size() - 1 - digits] >= '0' && name[name.size() - 1 - digits] <= '9')
        ++digits;
    return digits >= 8 && digits < name.size() && name[name.size() - 1 - digits] == '_';
}

// What ended runs of this program left in the output root, and in the
// sequence folders directly in it the temporaries of frames and manifests
// (a run killed while writing a frame leaves one there). Only names of the
// program's own forms, made on this host, boot and PID namespace by a
// process that has ended, are removed (removeStaleTemporaries). Hidden
// folders, links and complete sequences (with a manifest) are not entered,
// and a subfolder loses nothing but frame and manifest temporaries.
int removeStaleExportTemporaries(const std::string& root)
{
    // A sequence a run was still building stands in a hidden folder of the
    // temporary naming: it goes with its frames and manifest.
    korvane::platform::StaleSweep rootSweep;
    rootSweep.acceptsFolderEntry = &isSequenceFileName;
    int removed = korvane::platform::removeStaleTemporaries(root, rootSweep);
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code stEc;
        if (!fs::is_directory(it->symlink_status(stEc)) || stEc)
            continue;
        if (it->path().filename().string().front() == '.' || stillExists(it->path() / "manifest.txt"))
            continue;
        korvane::platform::StaleSweep sweep;
        sweep.acceptsFinalName = &isSequenceFileName;
        sweep.claims = false;
        removed += korvane::platform::removeStaleTemporaries(it->path().string(), sweep);
    }
    return removed;
}

// Anything, a link included, has that name.
bool nameInUse(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Takes candidate n of the target: creates the folder or claims the file
// name. 1 when taken by this run, 0 when another has it, -1 on an error
// (errno set).
int takeCandidate(ExportTargetPaths& paths, long long n, korvane::platform::NameClaim& claim)
{
    const std::string candidate = exportNameCandidate(paths.baseName, paths.extension, n);
    if (candidate.size() > kMaxFileNameBytes) {
        // Found now, not when the finished file is renamed into place.
        errno = ENAMETOOLONG;
        return -1;
    }
    ExportTargetPaths moved = paths;
    retargetExportPaths(moved, candidate);
    if (nameInUse(moved.targetPath))
        return 0;
    if (!claim.claim(moved.targetPath.substr(0, moved.targetPath.size() - candidate.size()), candidate))
        return errno == EEXIST ? 0 : -1;
    // The name may have been written and released between the test and
    // the claim.
    if (nameInUse(moved.targetPath)) {
        claim.release();
        return 0;
    }
    if (paths.outputKind == 0) {
        // The sequence is written in a hidden folder of its own and takes its
        // name only once complete (commitSequenceFolder).
        if (!korvane::platform::makeTemporaryFolderBeside(moved.targetPath, moved.stagingDir)) {
            const int err = errno;
            claim.release();
            errno = err;
            return -1;
        }
        moved.stagingFolder = korvane::platform::fileIdentityOf(moved.stagingDir);
        moved.outputDir = moved.stagingDir;
    }
    paths = moved;
    return 1;
}

} // namespace

bool claimExportTarget(ExportTargetPaths& paths, korvane::platform::NameClaim& claim, std::string& error)
{
    error.clear();
    const std::string resolved = paths.targetPath;
    for (long long n = 1; n <= kMaxNameCandidates; ++n) {
        const int taken = takeCandidate(paths, n, claim);
        if (taken < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (taken == 0)
            continue;
        paths.ownedByRun = true;
        if (paths.outputKind == 0)
            LogStream(LogLevel::Info) << "ExportManager: created outdir " << paths.outputDir;
        if (paths.targetPath != resolved)
            LogStream(LogLevel::Info) << "ExportManager: target name taken meanwhile, using target="
                                      << paths.targetPath;
        const std::string root = paths.outputKind == 0 ? paths.outputRoot : paths.outputDir;
        if (const int stale = removeStaleExportTemporaries(root))
            LogStream(LogLevel::Info) << "ExportManager: removed " << stale
                                      << " temporary files of ended exports in " << root;
        return true;
    }
    error = "no free name";
    return false;
}

std::string outputNameTakenText(const std::string& path)
{
    return "Output name taken during the export: " + fs::path(path).filename().string()
           + " appeared in the output folder and was not replaced";
}

bool commitSequenceFolder(const ExportTargetPaths& paths, std::string& error)
{
    error.clear();
    if (paths.stagingDir.empty())
        return true;
    if (korvane::platform::renameNoReplace(paths.stagingDir, paths.targetPath) == 0) {
        // Kept through a power cut: a sequence left under its hidden name
        // would be taken for an ended run's and removed.
        korvane::platform::syncParentFolder(paths.targetPath);
        return true;
    }
    const int err = errno;
    error = err == EEXIST ? outputNameTakenText(paths.targetPath) : std::string(std::strerror(err));
    LogStream(LogLevel::Error) << "ExportManager: finished sequence could not take its name target="
                               << paths.targetPath << " error=" << std::strerror(err);
    return false;
}

bool removeOwnExportOutput(const ExportTargetPaths& paths, const korvane::platform::FileIdentity& committedFile)
{
    using korvane::platform::OwnRemoval;
    if (!paths.ownedByRun)
        return true;
    if (!paths.stagingDir.empty()) {
        // The sequence folder the run made, under whichever name it stands:
        // its frames and manifest go, anything else put into it stays.
        if (!korvane::platform::isSameFile(paths.stagingDir, paths.stagingFolder)
            && !korvane::platform::isSameFile(paths.targetPath, paths.stagingFolder))
            return true;
        return removeOwnWithRetries(paths.targetPath, [&paths](std::string& where) {
            where = paths.stagingDir;
            OwnRemoval r = korvane::platform::removeOwnFolder(where, paths.stagingFolder, &isSequenceFileName);
            if (r == OwnRemoval::Absent || r == OwnRemoval::NotOwn) {
                where = paths.targetPath;
                r = korvane::platform::removeOwnFolder(where, paths.stagingFolder, &isSequenceFileName);
            }
            return r;
        });
    }
    if (paths.targetPath.empty() || !korvane::platform::isSameFile(paths.targetPath, committedFile))
        return true;
    return removeOwnWithRetries(paths.targetPath, [&](std::string& where) {
        where = paths.targetPath;
        return korvane::platform::removeOwnFile(where, committedFile);
    });
}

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
    const fs::path target(path);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRemovalWaitsMs[attempt - 1]));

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
