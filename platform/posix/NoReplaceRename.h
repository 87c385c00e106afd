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
// Without hard links either (exFAT, FAT: the link fails with EPERM, ENOTSUP
// or EMLINK) a file is renamed once `to` is seen free: between the look and
// the rename another program's new entry of that name may be replaced, so
// callers hold the name's claim.
int renameNoReplace(const std::string& from, const std::string& to);

// renameNoReplace between entries of held folders.
int renameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);

namespace detail {
// True for an error of linkat that says the file system makes no hard links.
bool noHardLinks(int err);
// The folder form of the fallback above, for its tests.
int renameFolderNoReplace(const std::string& from, const std::string& to);
int renameFolderNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);
} // namespace detail

} // namespace korvane::platform
