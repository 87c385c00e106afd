#pragma once
// The DNG files of a folder in natural file-name order.

#include <string>
#include <vector>

namespace korvane::core {

// Natural order of the file names (last path components): digit runs
// compare as numbers (equal numbers: fewer leading zeros first), other bytes
// by unsigned value.
bool naturalFileNameLess(const std::string& a, const std::string& b);

// The regular files of the folder (not recursive) whose extension is ".dng"
// in any case, sorted naturally. False when there is none or the folder
// cannot be listed; error then says why (empty when it simply holds none).
[[nodiscard]] bool listDngFiles(const std::string& folder, std::vector<std::string>& files, std::string& error);

} // namespace korvane::core
