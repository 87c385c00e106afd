#pragma once
// Filesystem steps around every export item: the test that the output folder
// accepts new files, the claim on the item's target, and the removal of a
// partly written target.

#include <filesystem>
#include <memory>
#include <string>

#include "app/export/model/ExportTargetPath.h"
#include "platform/posix/PendingFile.h"

// True when a hidden probe file ".korvane-write-test-<ns>-<seq>" could be
// created (exclusively, never through a link), closed and removed in folder;
// error is then empty. Otherwise false with the reason in error.
[[nodiscard]] bool testExportFolderWritable(const std::filesystem::path& folder, std::string& error);

// Removes a failed target (a file, a link, or a folder with its content;
// links are removed, never followed), with up to three attempts after waits
// of 200, 500 and 1000 ms. True when the path no longer exists afterwards or
// its status cannot be read; false, with an error line, when it remains.
// Blocks for at least 200 ms: for the export worker, never the GUI thread.
[[nodiscard]] bool removeExportTarget(const std::string& path);

// Makes the item's target its own before anything is written, so that two
// runs that resolved the same name never share it: a sequence folder is
// created exclusively, a file's name is held by `claim` until the item ends.
// A name taken meanwhile moves the target to the next free candidate of the
// same base (paths updated). Then what ended runs of this program on this
// host, boot and PID namespace left in the output root (temporaries, claims)
// and in the sequence folders directly in it (frame and manifest
// temporaries) is removed; nothing of another name or origin. True with
// paths.ownedByRun set; false with the system's reason in error.
[[nodiscard]] bool claimExportTarget(ExportTargetPaths& paths, korvane::platform::NameClaim& claim,
                                     std::string& error);

namespace detail {
// The write test with a given probe name.
[[nodiscard]] bool testExportFolderWritableWithProbe(const std::filesystem::path& folder,
                                       const std::string& probeName, std::string& error);
// ".korvane-write-test-" + steady-clock nanoseconds + "-" + process-wide sequence.
std::string nextWriteTestProbeName();
} // namespace detail
