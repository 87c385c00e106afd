#include "app/export/disk/ExportFolder.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/export/disk/StagingFolderRemoval.h"
#include "app/export/model/OutputNaming.h"
#include "common/Logging.h"
#include "common/PathTarget.h"
#include "platform/posix/AtomicFile.h"
#include "platform/posix/ExclusiveFile.h"
#include "platform/posix/FolderMoveByFiles.h"
#include "platform/posix/FolderMoveRecord.h"
#include "platform/posix/FolderSharing.h"
#include "platform/posix/PendingFileNames.h"
#include "platform/posix/StaleTemporaries.h"
#include "platform/posix/TemporaryPaths.h"
#include "platform/posix/UnfinishedFolderMark.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Marks the held sequence folder unfinished (UnfinishedFolderMark.h), the
// mark recorded among the run's files; false with errno set.
bool markUnfinished(int folder, korvane::platform::WrittenFiles& written)
{
    korvane::platform::FileIdentity mark;
    if (!korvane::platform::markFolderUnfinished(folder, mark))
        return false;
    written.add(mark);
    return true;
}

// Removes the run's mark from the held sequence folder, the last step
// before the folder takes its name; true when none is left there.
bool unmarkFinished(int folder, korvane::platform::WrittenFiles& written)
{
    using korvane::platform::OwnRemoval;
    struct stat st {};
    if (::fstatat(folder, korvane::platform::kUnfinishedMarkName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    const korvane::platform::FileIdentity mark = korvane::platform::fileIdentityOfStatus(st);
    const OwnRemoval removed = written.contains(st.st_dev, st.st_ino)
                                   ? korvane::platform::removeOwnFileAt(folder, korvane::platform::kUnfinishedMarkName, mark)
                                   : OwnRemoval::NotOwn;
    if (removed == OwnRemoval::NotOwn)
        errno = ESTALE;
    if (removed != OwnRemoval::Removed && removed != OwnRemoval::Absent)
        return false;
    written.forget(mark);
    return true;
}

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

// An entry of a sequence's hidden folder that the clean-up of an ended run
// takes (as it stands or as an ended temporary of that name): the
// sequence's files, the record of a move by files once
// finishEndedFolderMove has judged it, and the probe a commit there makes
// of how the folder is shared (FolderSharing), which a run killed in the
// middle of a commit leaves.
bool isSequenceFolderEntry(std::string_view name)
{
    return isSequenceFileName(name) || name == korvane::platform::kFolderMoveRecordName || name == "sharing-probe";
}

// A sequence an ended run was moving into its final folder file by file
// (where folders cannot be renamed) stands half under its name: the move is
// finished before its hidden folder may go. True keeps the hidden folder
// (a move that cannot be finished now, or another run's at it).
bool keepsHalfMovedSequence(int root, int folder, const char* hidden)
{
    using korvane::platform::EndedMove;
    const korvane::platform::EndedMoveReport r = korvane::platform::finishEndedFolderMove(root, folder);
    switch (r.outcome) {
    case EndedMove::NoRecord:
        return false;
    case EndedMove::Completed:
        LogStream(LogLevel::Info) << "ExportManager: completed the move of the sequence " << r.to
                                  << " that an ended export left half moved (" << r.moved << " files moved)";
        return false;
    case EndedMove::Undone:
        LogStream(LogLevel::Info) << "ExportManager: removed the folder " << r.to
                                  << " that an ended export was moving its sequence into: files of it are gone ("
                                  << r.moved << " files moved back)";
        return false;
    case EndedMove::NotBegun:
        LogStream(LogLevel::Info) << "ExportManager: an ended export had not begun moving " << hidden
                                  << " into " << r.to << "; it goes as unfinished";
        return false;
    case EndedMove::LeftAlone:
        LogStream(LogLevel::Warn) << "ExportManager: left " << hidden << " and " << (r.to.empty() ? "its folder" : r.to)
                                  << " as they stand: an ended export's move of its sequence cannot be finished ("
                                  << r.reason << ")";
        return true;
    case EndedMove::Untrusted:
        LogStream(LogLevel::Warn) << "ExportManager: left " << r.to << " as it stands: the record of a move into it in "
                                  << hidden << " may be another user's (" << r.reason << "); " << hidden
                                  << " goes as unfinished";
        return false;
    case EndedMove::Busy:
        return true;
    }
    return true;
}

// What ended runs of this program left in the output root, and in the
// sequence folders directly in it the temporaries of frames and manifests
// (a run killed while writing a frame leaves one there). Only names of the
// program's own forms, made on this host, boot and PID namespace by a
// process that has ended, are removed (removeStaleTemporaries). Hidden
// folders, links and complete sequences (with a manifest) are not entered,
// and a subfolder loses nothing but frame and manifest temporaries. A
// sequence whose move into its final folder such a run left unfinished is
// moved first (keepsHalfMovedSequence).
int removeStaleExportTemporaries(int root)
{
    // A sequence a run was still building stands in a hidden folder of the
    // temporary naming: it goes with its frames and manifest.
    korvane::platform::StaleSweep rootSweep;
    rootSweep.acceptsFolderEntry = &isSequenceFolderEntry;
    rootSweep.keepsFolder = &keepsHalfMovedSequence;
    int removed = korvane::platform::removeStaleTemporariesIn(root, rootSweep);
    const int listFd = ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return removed;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const korvane::common::HeldFolder sub(
            ::openat(root, entry->d_name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!sub.valid() || ::fstatat(sub.fd(), "manifest.txt", &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        korvane::platform::StaleSweep sweep;
        sweep.acceptsFinalName = &isSequenceFileName;
        sweep.claims = false;
        removed += korvane::platform::removeStaleTemporariesIn(sub.fd(), sweep);
    }
    ::closedir(dir);
    return removed;
}

// Anything, a link included, has that name in the held folder.
bool nameInUse(int folder, const std::string& name)
{
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Opens the folder `name` that this run just made in `root`, checking it is
// still a folder of this user (someone who can write to the root could
// have put another in its place; on a mount that gives every entry its own
// owner any folder passes).
int openMadeFolder(int root, const std::string& name, korvane::platform::FileIdentity& identity)
{
    const int fd = ::openat(root, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !korvane::platform::madeByThisUser(st, root)) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.known = true;
    return fd;
}

// openMadeFolder, and the folder marked unfinished (UnfinishedFolderMark.h)
// with the mark recorded among the run's files: only a marked folder is
// taken for an ended run's by a later clean-up. A folder that cannot be
// marked goes again at once (-1, errno set).
int openMarkedFolder(int root, const std::string& name, korvane::platform::FileIdentity& identity,
                     korvane::platform::WrittenFiles& written)
{
    const int fd = openMadeFolder(root, name, identity);
    if (fd < 0 || markUnfinished(fd, written))
        return fd;
    const int err = errno;
    ::close(fd);
    if (korvane::platform::judgeEntry(root, name, identity) == korvane::platform::OwnRemoval::Removed)
        ::unlinkat(root, name.c_str(), AT_REMOVEDIR);
    errno = err;
    return -1;
}

// What an item whose output folder cannot be made or held reports.
std::string outputFolderFailure(const std::string& reason)
{
    return "Failed to create output directory: " + reason;
}

// Removes the run's sequence folder `name` of the held folder `root` (the
// folder `folder` names) with the files `written` records, as
// removeOwnFolderAt does, one removal of it at a time (`removal`, when set).
korvane::platform::OwnRemoval removeSequenceFolder(const std::shared_ptr<StagingFolderRemoval>& removal, int root,
                                                   const std::string& name,
                                                   const korvane::platform::FileIdentity& folder,
                                                   const korvane::platform::WrittenFiles& written,
                                                   const std::function<void()>& progressed = {})
{
    const auto remove = [&](const std::function<void()>& stepped) {
        return korvane::platform::removeOwnFolderAt(root, name, folder, written, stepped);
    };
    return removal ? removal->run(remove, progressed) : remove(progressed);
}

// Notes the sequence's hidden folder for a process that ends at once (its
// files and the folder, as removeOwnExportOutput removes them), unless it
// is noted: when it is made, and again once its files are all back in it
// after a move towards the final name that did not happen.
void noteStagingForExit(const ExportTargetPaths& paths)
{
    if (!paths.stagingExitNote || paths.stagingExitNote->noted() || !paths.stagingFolder.known)
        return;
    const auto written = paths.written ? std::shared_ptr<const korvane::platform::WrittenFiles>(paths.written)
                                       : std::make_shared<const korvane::platform::WrittenFiles>();
    *paths.stagingExitNote = korvane::platform::noteProgressingForExit(
        paths.stagingFolder.device, korvane::platform::ExitOrder::Folder,
        [root = paths.rootFolder, removal = paths.stagingRemoval, name = paths.stagingName,
         folder = paths.stagingFolder, written](const std::function<void()>& progressed) {
            return removeSequenceFolder(removal, root->fd(), name, folder, *written, progressed);
        });
}

// Takes candidate n of the target: creates the folder or claims the file
// name. 1 when taken by this run, 0 when another has it, -1 on an error
// (the message of what failed in `error`).
int takeCandidate(ExportTargetPaths& paths, long long n, korvane::platform::NameClaim& claim, std::string& error)
{
    const std::string candidate = exportNameCandidate(paths.baseName, paths.extension, n);
    if (candidate.size() > kMaxFileNameBytes) {
        // Found now, not when the finished file is renamed into place.
        error = outputFolderFailure(errnoText(ENAMETOOLONG));
        return -1;
    }
    const int root = paths.rootFolder->fd();
    ExportTargetPaths moved = paths;
    retargetExportPaths(moved, candidate);
    if (nameInUse(root, candidate))
        return 0;
    if (!claim.claimIn(root, candidate)) {
        if (errno == EEXIST)
            return 0;
        // The folder is there: what failed is the claim's marker in it.
        error = "Failed to claim the output name " + candidate + ": "
                + korvane::platform::claimMarkerName(candidate) + ": " + errnoText(errno);
        return -1;
    }
    // The name may have been written and released between the test and
    // the claim.
    if (nameInUse(root, candidate)) {
        claim.release();
        return 0;
    }
    moved.outputFolder = moved.rootFolder;
    moved.written = std::make_shared<korvane::platform::WrittenFiles>();
    if (paths.outputKind == 0) {
        // The sequence is written in a hidden folder of its own and takes its
        // name only once complete (commitSequenceFolder).
        const int made = korvane::platform::makeTemporaryFolderIn(root, candidate, moved.stagingName)
                             ? openMarkedFolder(root, moved.stagingName, moved.stagingFolder, *moved.written)
                             : -1;
        if (made < 0) {
            error = outputFolderFailure(errnoText(errno));
            claim.release();
            return -1;
        }
        moved.outputFolder = std::make_shared<const korvane::common::HeldFolder>(made);
        moved.stagingExitNote = std::make_shared<korvane::platform::ExitRemoval>();
        moved.stagingRemoval = std::make_shared<StagingFolderRemoval>();
        noteStagingForExit(moved);
        std::string folder = paths.outputRoot;
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        moved.stagingDir = folder + moved.stagingName;
        moved.outputDir = moved.stagingDir;
    }
    paths = moved;
    return 1;
}

} // namespace

bool claimExportTarget(ExportTargetPaths& paths, korvane::platform::NameClaim& claim, std::string& error)
{
    error.clear();
    if (!paths.rootFolder && holdExportFolder(paths.outputRoot, paths.rootFolder, error) == ExportFolderHold::Missing) {
        error = outputFolderFailure(errnoText(errno));
        return false;
    }
    if (!paths.rootFolder)
        return false;
    const std::string resolved = paths.targetPath;
    for (long long n = 1; n <= kMaxNameCandidates; ++n) {
        const int taken = takeCandidate(paths, n, claim, error);
        if (taken < 0)
            return false;
        if (taken == 0)
            continue;
        paths.ownedByRun = true;
        if (paths.outputKind == 0)
            LogStream(LogLevel::Info) << "ExportManager: created outdir " << paths.outputDir;
        if (paths.targetPath != resolved)
            LogStream(LogLevel::Info) << "ExportManager: target name taken meanwhile, using target="
                                      << paths.targetPath;
        if (const int stale = removeStaleExportTemporaries(paths.rootFolder->fd()))
            LogStream(LogLevel::Info) << "ExportManager: removed " << stale
                                      << " temporary entries of ended exports in " << paths.outputRoot;
        return true;
    }
    error = outputFolderFailure("no free name");
    return false;
}

std::string outputNameTakenText(const std::string& path)
{
    return "Output name taken during the export: " + fs::path(path).filename().string()
           + " appeared in the output folder and was not replaced";
}

std::string outputFolderReplacedText(const ExportTargetPaths& paths)
{
    return "Output folder replaced during the export: " + paths.stagingName
           + " is no longer the folder the sequence was written to; " + paths.targetName + " was not made";
}

namespace {

// Whether a folder's rename failed for want of it on this file system (FAT
// through fusefat refuses a folder's rename over an empty one).
bool folderRenameRefused(int err)
{
    return err == EPERM || err == ENOTSUP || err == ENOSYS;
}

// "The finished sequence could not take its name NAME: REASON", with the
// files a move by files left in the new folder.
std::string sequenceNameFailure(const ExportTargetPaths& paths, int err,
                                const korvane::platform::FolderMoveReport& report)
{
    std::string text = "The finished sequence could not take its name " + paths.targetName + ": ";
    if (!report.failed.empty())
        text += "moving " + report.failed + " into it failed: ";
    text += errnoText(err);
    if (!report.moved.empty()) {
        text += "; left in " + paths.targetName + ":";
        for (const std::string& name : report.moved)
            text += " " + name;
    }
    return text;
}

} // namespace

bool commitSequenceFolder(const ExportTargetPaths& paths, std::string& error, const std::atomic<bool>* stop)
{
    error.clear();
    if (paths.stagingDir.empty())
        return true;
    // From here on the sequence may stand under its final name, whole or in
    // part: an end at once leaves it to the run's own steps or the sweep,
    // until it stands whole under its hidden name again (noted again then).
    if (paths.stagingExitNote)
        paths.stagingExitNote->forget();
    const int root = paths.rootFolder->fd();
    const int staging = paths.outputFolder->fd();
    korvane::platform::WrittenFiles none;
    korvane::platform::WrittenFiles& written = paths.written ? *paths.written : none;
    // The mark goes last before the name, so that a finished sequence never
    // carries it; it comes back while the folder stays unfinished.
    const bool unmarked = unmarkFinished(staging, written);
    // Only the folder the run wrote takes the name, whatever stands under
    // its hidden name now.
    int rc = unmarked ? korvane::platform::renameOwnEntryAt(root, paths.stagingName, paths.stagingFolder,
                                                            paths.targetName, korvane::platform::CommitMode::NoReplace)
                      : -1;
    korvane::platform::FolderMoveReport moved;
    if (unmarked && rc != 0 && folderRenameRefused(errno) && paths.written) {
        // The folder cannot be renamed here: a new one takes the name and
        // the sequence's files move into it, the manifest last, so that
        // only a complete sequence has one.
        const int refused = errno;
        LogStream(LogLevel::Info) << "ExportManager: the folder cannot be renamed here ("
                                  << std::strerror(refused) << "); moving the sequence's files into "
                                  << paths.targetPath;
        rc = markUnfinished(staging, written)
                 ? korvane::platform::moveFolderByFiles(root, paths.stagingName, paths.stagingFolder,
                                                        paths.targetName, written, "manifest.txt", moved, stop,
                                                        [&paths] { noteStagingForExit(paths); })
                 : -1;
        if (rc == 0 && moved.oldFolderKept)
            LogStream(LogLevel::Warn) << "ExportManager: kept " << paths.stagingDir
                                      << ": it holds files the export did not write";
    }
    // Said as soon as it is so: the steps after it (the mark made again on
    // a slow file system) may outlast a stop's bound.
    const bool movedBack = rc != 0 && errno == ECANCELED && moved.moved.empty();
    if (movedBack) {
        const int err = errno;
        LogStream(LogLevel::Info) << "ExportManager: stopped while the sequence's files moved into "
                                  << paths.targetPath << "; they were moved back";
        errno = err;
    }
    if (rc != 0 && errno != ESTALE) {
        // Still unfinished under its hidden name: marked again (a mark
        // still there stays as it is), and noted again while whole there.
        const int err = errno;
        (void)markUnfinished(staging, written);
        if (moved.moved.empty())
            noteStagingForExit(paths);
        errno = err;
    }
    if (rc == 0) {
        // Kept through a power cut: a sequence left under its hidden name
        // would be taken for an ended run's and removed.
        korvane::platform::syncHeldFolder(root);
        return true;
    }
    const int err = errno;
    if (movedBack)
        return false;
    // A file that failed its move is named, whatever the reason.
    error = !moved.failed.empty() ? sequenceNameFailure(paths, err, moved)
            : err == EEXIST       ? outputNameTakenText(paths.targetPath)
            : err == ESTALE       ? outputFolderReplacedText(paths)
                                  : sequenceNameFailure(paths, err, moved);
    LogStream(LogLevel::Error) << "ExportManager: sequence commit failed target=" << paths.targetPath
                               << " error=" << error;
    return false;
}

namespace {

// Whether `name` (not followed) in the held folder is the entry `identity`.
bool standsIn(int folder, const std::string& name, const korvane::platform::FileIdentity& identity)
{
    struct stat st {};
    return identity.known && !name.empty() && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
           && st.st_dev == identity.device && st.st_ino == identity.inode;
}

} // namespace

bool removeOwnExportOutput(const ExportTargetPaths& paths, const korvane::platform::FileIdentity& committedFile)
{
    using korvane::platform::OwnRemoval;
    if (!paths.ownedByRun || !paths.rootFolder)
        return true;
    const int root = paths.rootFolder->fd();
    if (!paths.stagingDir.empty()) {
        // The sequence folder the run made, under whichever name it stands:
        // the files the run made in it go, anything else put into it stays.
        const korvane::platform::WrittenFiles none;
        const korvane::platform::WrittenFiles& written = paths.written ? *paths.written : none;
        const auto removeUnder = [&](const std::string& name) {
            return removeSequenceFolder(paths.stagingRemoval, root, name, paths.stagingFolder, written);
        };
        if (!standsIn(root, paths.stagingName, paths.stagingFolder)
            && !standsIn(root, paths.targetName, paths.stagingFolder))
            return true;
        return removeOwnWithRetries(paths.targetPath, [&](std::string& where) {
            where = paths.stagingDir;
            OwnRemoval r = removeUnder(paths.stagingName);
            if (r == OwnRemoval::Absent || r == OwnRemoval::NotOwn) {
                where = paths.targetPath;
                r = removeUnder(paths.targetName);
            }
            return r;
        });
    }
    if (!standsIn(root, paths.targetName, committedFile))
        return true;
    return removeOwnWithRetries(paths.targetPath, [&](std::string& where) {
        where = paths.targetPath;
        return korvane::platform::removeOwnFileAt(root, paths.targetName, committedFile);
    });
}

namespace {

// What the removal of the write test's probe found, for its error.
std::string probeLeftText(korvane::platform::OwnRemoval removal, int err)
{
    using korvane::platform::OwnRemoval;
    switch (removal) {
    case OwnRemoval::Absent:
        return "it was gone, removed by someone else";
    case OwnRemoval::NotOwn:
        return "another file took its name and was left as it is";
    case OwnRemoval::Failed:
        if (err == ESTALE)
            return "an entry of someone else's stood in the way of its removal, so it was left";
        return err != 0 ? errnoText(err) : "the system refused its removal";
    case OwnRemoval::Removed:
    case OwnRemoval::Kept:
        break;
    }
    return "it could not be removed";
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

bool testHeldFolderWritableWithProbe(int folder, const std::string& probeName, std::string& error)
{
    error.clear();
    int fd;
    do {
        fd = ::openat(folder, probeName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int e = errno;
        error = "Export folder is not writable";
        if (e != 0)
            error += ": " + errnoText(e);
        return false;
    }
    const korvane::platform::FileIdentity probe = korvane::platform::fileIdentityOfDescriptor(fd);

    errno = 0;
    if (korvane::platform::closeFile(fd) != 0) {
        const int e = errno;
        (void)korvane::platform::removeOwnFileAt(folder, probeName, probe);
        error = "Export folder write test failed";
        if (e != 0)
            error += ": " + errnoText(e);
        return false;
    }

    // Only the probe made: a file renamed over its name meanwhile stays.
    errno = 0;
    const korvane::platform::OwnRemoval removal = korvane::platform::removeOwnFileAt(folder, probeName, probe);
    if (removal != korvane::platform::OwnRemoval::Removed) {
        error = "Export folder write test cleanup failed: " + probeName + ": " + probeLeftText(removal, errno);
        return false;
    }
    return true;
}

bool testExportFolderWritableWithProbe(const fs::path& folder, const std::string& probeName,
                                       std::string& error)
{
    std::shared_ptr<const korvane::common::HeldFolder> held;
    if (holdExportFolder(folder.string(), held, error) != ExportFolderHold::Held)
        return false;
    return testHeldFolderWritableWithProbe(held->fd(), probeName, error);
}

} // namespace detail

ExportFolderHold holdExportFolder(const std::string& root, std::shared_ptr<const korvane::common::HeldFolder>& held,
                                  std::string& error)
{
    error.clear();
    held.reset();
    const korvane::common::PathTarget target = korvane::common::resolvePathTarget(root);
    // Someone else's link could lead anywhere: it is not followed.
    if (target.foreignLink) {
        error = "A link of another user leads to the export folder " + root + "; nothing written";
        LogStream(LogLevel::Error) << "ExportManager: " << error;
        return ExportFolderHold::ForeignLink;
    }
    error = "Export folder not found or inaccessible";
    // A loop of links is no folder that could be made: said as such.
    if (target.error == ELOOP)
        error += ": " + korvane::common::walkStopText(target, {});
    if (target.error != 0 || !target.exists || !S_ISDIR(target.status.st_mode) || !target.targetFolder.valid()) {
        errno = target.error != 0 ? target.error : target.exists ? ENOTDIR : ENOENT;
        return ExportFolderHold::Missing;
    }
    const int fd = ::openat(target.targetFolder.fd(), target.targetName.c_str(),
                            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_dev != target.status.st_dev || st.st_ino != target.status.st_ino) {
        if (fd >= 0)
            ::close(fd);
        return ExportFolderHold::Missing;
    }
    error.clear();
    held = std::make_shared<const korvane::common::HeldFolder>(fd);
    return ExportFolderHold::Held;
}

bool testHeldExportFolderWritable(int folder, std::string& error)
{
    return detail::testHeldFolderWritableWithProbe(folder, detail::nextWriteTestProbeName(), error);
}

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
