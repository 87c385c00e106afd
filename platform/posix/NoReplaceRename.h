#pragma once
// A rename that never replaces what stands under the new name, on every
// file system: RENAME_NOREPLACE where the system has it, else the nearest
// the file system offers.
// Any thread.

#include <string>

namespace korvane::platform {

// Renames `from` to `to` unless `to` exists (anything, a link included).
// Returns 0, or -1 with errno set (EEXIST when `to` exists). On a file
// system without an exclusive rename a file is linked and then unlinked
// from `from`; a folder is renamed over an empty folder made under `to`.
int renameNoReplace(const std::string& from, const std::string& to);

// renameNoReplace between entries of held folders.
int renameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);

namespace detail {
// The folder form of the fallback above, for its tests.
int renameFolderNoReplace(const std::string& from, const std::string& to);
int renameFolderNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);
} // namespace detail

} // namespace korvane::platform
