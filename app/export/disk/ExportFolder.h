#pragma once
// Filesystem steps around every export item: the test that the output folder
// accepts new files, and the removal of a partly written target.

#include <filesystem>
#include <string>

// True when a hidden probe file ".korvane-write-test-<ns>-<seq>" could be
// created (exclusively, never through a link), closed and removed in folder;
// error is then empty. Otherwise false with the reason in error.
bool testExportFolderWritable(const std::filesystem::path& folder, std::string& error);

// Removes a failed target (a file, a link, or a folder with its content;
// links are removed, never followed), with up to three attempts after waits
// of 200, 500 and 1000 ms. True when the path no longer exists afterwards or
// its status cannot be read; false, with an error line, when it remains.
// Blocks for at least 200 ms: for the export worker, never the GUI thread.
bool removeExportTarget(const std::string& path);

namespace detail {
// The write test with a given probe name.
bool testExportFolderWritableWithProbe(const std::filesystem::path& folder,
                                       const std::string& probeName, std::string& error);
// ".korvane-write-test-" + steady-clock nanoseconds + "-" + process-wide sequence.
std::string nextWriteTestProbeName();
} // namespace detail
