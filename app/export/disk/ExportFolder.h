#pragma once
// Filesystem steps around every export item: the test that the output folder
// accepts new files, the claim on the item's target, and the removal of a
// partly written target.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "app/export/model/ExportTargetPath.h"
#include "common/PathTarget.h"
#include "platform/posix/NameClaim.h"
#include "platform/posix/PendingFile.h"

// What holdExportFolder found.
enum class ExportFolderHold {
    Held,
    Missing,     // missing, not a folder, or not to be searched
    ForeignLink, // a link of another user on the way: not followed
};

// Walks the export folder `root` once (resolvePathTarget) and holds the
// folder it leads to in `held`; every file of the export is then made
// relative to it. Otherwise the reason is in error.
ExportFolderHold holdExportFolder(const std::string& root, std::shared_ptr<const korvane::common::HeldFolder>& held,
                                  std::string& error);

// True when a hidden probe file ".korvane-write-test-<ns>-<seq>" could be
// created (exclusively, never through a link), closed and removed in folder;
// error is then empty. Otherwise false with the reason in error.
[[nodiscard]] bool testExportFolderWritable(const std::filesystem::path& folder, std::string& error);
// The same in the held folder `folder`.
[[nodiscard]] bool testHeldExportFolderWritable(int folder, std::string& error);

// Removes a failed target (a file, a link, or a folder with its content;
// links are removed, never followed), with up to three attempts after waits
// of 200, 500 and 1000 ms. True when the path no longer exists afterwards or
// its status cannot be read; false, with an error line, when it remains.
// Blocks for at least 200 ms: for the export worker, never the GUI thread.
[[nodiscard]] bool removeExportTarget(const std::string& path);

// Makes the item's target its own before anything is written, so that two
// runs that resolved the same name never share it: the name is held by
// `claim` until the item ends, and a sequence gets a hidden folder of the
// temporary naming to be built in (paths.stagingDir, also outputDir),
// marked unfinished (UnfinishedFolderMark.h; the mark is among the run's
// files).
// A name taken meanwhile moves the target to the next free candidate of the
// same base (paths updated). Then what ended runs of this program on this
// host, boot and PID namespace left in the output root (temporaries, claims,
// the hidden folders of unfinished sequences, only while they carry their
// run's mark, with their frames and manifest) and in the sequence folders
// directly in it (frame and manifest temporaries) is removed; nothing of
// another name or origin, and no finished sequence under a hidden name. A
// sequence such a run was moving into its final folder file by file is
// first moved the rest of the way (or, when files of it are gone, back),
// and left as it stands when its final folder holds anything else or is
// not the one the move made. True with
// paths.ownedByRun set; false with the item's message in error, naming what
// failed with the system's reason: "Failed to create output directory: ..."
// for the folder, "Failed to claim the output name NAME: MARKER: ..." for
// the claim. All of it
// happens in paths.rootFolder (held here when not yet), which then holds
// paths.outputFolder too.
[[nodiscard]] bool claimExportTarget(ExportTargetPaths& paths, korvane::platform::NameClaim& claim,
                                     std::string& error);

// Gives a complete sequence, built in paths.stagingDir, its final name
// paths.targetPath, never replacing what stands there (true at once for a
// target without a hidden folder); its unfinished mark is removed right
// before and made again while it stays under its hidden name; only the
// folder the run made
// (paths.stagingFolder) takes it (renameOwnEntryAt). Where the file system
// refuses to rename the folder (FAT through fusefat) a new folder takes the
// name and the run's files move into it, the manifest last
// (moveFolderByFiles); a `stop` set then moves them back while fewer than
// half have moved (false with an empty error), and otherwise lets the move
// finish while it makes progress. The hidden folder's note for a process
// that ends at once is dropped before it may take the name, and made again
// once the sequence stands whole under the hidden name again (a move by
// files undone: before the move stops holding a stop's bound). False with the reason in error; a name taken
// meanwhile by someone else is named as such (outputNameTakenText), and so
// is another folder under the hidden name (outputFolderReplacedText), which
// is left as it stands; any other failure is "The finished sequence could
// not take its name NAME: [moving FILE into it failed: ]REASON", with the
// files that stay under NAME.
[[nodiscard]] bool commitSequenceFolder(const ExportTargetPaths& paths, std::string& error,
                                        const std::atomic<bool>* stop = nullptr);

// "Output folder replaced during the export: <hidden name> is no longer the
// folder the sequence was written to; <name> was not made".
std::string outputFolderReplacedText(const ExportTargetPaths& paths);

// The error of an output whose final name someone else took while it was
// written: "Output name taken during the export: <name> appeared in the
// output folder and was not replaced".
std::string outputNameTakenText(const std::string& path);

// Removes, with removeExportTarget's waits, only what the run itself made of
// the item's target: the file its commit named (`committedFile`), or the
// files it recorded making in the sequence folder it created (paths.written;
// under its hidden or its final name) and then that folder once empty. Each is compared right
// before its removal, in its folder held open: a file renamed to the name
// meanwhile, and anything put into the run's folder, stays (the folder with
// it). True when nothing of the run's is left; false when its folder stays
// for what else it holds, or the system refused a removal.
[[nodiscard]] bool removeOwnExportOutput(const ExportTargetPaths& paths,
                                         const korvane::platform::FileIdentity& committedFile);

namespace detail {
// The write tests with a given probe name.
[[nodiscard]] bool testHeldFolderWritableWithProbe(int folder, const std::string& probeName, std::string& error);
[[nodiscard]] bool testExportFolderWritableWithProbe(const std::filesystem::path& folder,
                                       const std::string& probeName, std::string& error);
// ".korvane-write-test-" + steady-clock nanoseconds + "-" + process-wide sequence.
std::string nextWriteTestProbeName();
} // namespace detail
