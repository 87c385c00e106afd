#pragma once
// Byte total of the regular files below a folder (a DNG-sequence source).

#include <cstdint>
#include <filesystem>

// 0 when path is not an existing folder. Entries that cannot be read, and
// files whose size cannot be read, add nothing; links to folders are not
// entered.
uint64_t directoryTotalBytes(const std::filesystem::path& path);
