#pragma once
// The output of one item: its folder, the file or sequence folder it writes,
// and the facts of its format row.

#include <memory>
#include <string>

#include "app/export/model/ExportItem.h"
#include "common/PathTarget.h"
#include "platform/posix/PendingFile.h"

class StagingFolderRemoval; // app/export/disk/StagingFolderRemoval.h

struct ExportTargetPaths {
    // Folder with a trailing '/'; for a DNG sequence the folder its files are
    // written to (stagingDir once the target is claimed).
    std::string outputDir;
    std::string targetPath;     // file written, or the sequence folder
    std::string finalVideoPath; // targetPath for video files, else empty
    std::string outputRoot;     // the folder as the caller gave it
    int outputKind = 0;
    bool requiresEncoder = false;
    std::string baseName;  // the name before any "_g<n>" suffix
    std::string extension; // of a file target; empty for a folder
    // The run created the folder or holds the file's name: a failed item
    // may remove what stands at the target, and nothing else.
    bool ownedByRun = false;
    // A DNG sequence is built in this hidden folder of the temporary naming
    // beside targetPath and takes the final name once complete; the folder
    // made is `stagingFolder` (it keeps its identity through the rename).
    std::string stagingDir;
    korvane::platform::FileIdentity stagingFolder;
    // Held from the folder's check on (the copies of the paths share them):
    // the output root, and the folder the item's files are made in (the
    // root, or the sequence's hidden folder made in it). Every entry of
    // the item is made, renamed and removed relative to them, by name.
    std::shared_ptr<const korvane::common::HeldFolder> rootFolder;
    std::shared_ptr<const korvane::common::HeldFolder> outputFolder;
    std::string targetName;  // the target's name in rootFolder
    std::string stagingName; // the hidden folder's name in rootFolder
    // The files the run made in outputFolder: all a stop may remove there.
    std::shared_ptr<korvane::platform::WrittenFiles> written;
    // The hidden folder, for a process that ends at once before the
    // sequence takes its name (dropped when it begins to, and noted again
    // once the sequence stands whole under the hidden name after a move
    // that did not happen).
    std::shared_ptr<korvane::platform::ExitRemoval> stagingExitNote;
    // The hidden folder's removals, the run's and that note's, one at a time.
    std::shared_ptr<StagingFolderRemoval> stagingRemoval;
};

// Candidate n of a name: base + extension for n <= 1, else base + "_g" + n
// + extension.
std::string exportNameCandidate(const std::string& base, const std::string& extension, long long n);

// paths with its target moved to the name `candidate` in the same folder.
void retargetExportPaths(ExportTargetPaths& paths, const std::string& candidate);

// base + extension when nothing in folder has that name (any entry, a link
// included), else base + "_g2" + extension, "_g3", ... the first free one.
std::string firstFreeExportName(const std::string& folder, const std::string& base,
                                const std::string& extension);

// Timestamped base name plus extension in outputFolder; when that name is
// taken (any entry, a link included), "_g2", "_g3", ... until one is free.
ExportTargetPaths resolveExportTargetPath(const std::string& outputFolder, const ExportItem& item,
                                          bool corrected);

// Where an exporter makes the file `path`: in `held` (the folder the run
// checked) when given, else in the folder of `path` held now; `name` is the
// file's name there. `folder` is empty when that folder cannot be opened.
struct OutputPlace {
    std::shared_ptr<const korvane::common::HeldFolder> folder;
    std::string name;
};
OutputPlace outputPlaceOf(const std::shared_ptr<const korvane::common::HeldFolder>& held, const std::string& path);

// A path that leads to the held folder itself ("/proc/self/fd/<n>"), for
// the reads that take a path: its volume's free space.
std::string heldFolderPath(const korvane::common::HeldFolder& folder);
