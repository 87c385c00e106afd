#pragma once
// Whether a stored clip path still leads somewhere.

#include <cstdint>
#include <string>

enum class SourceAvailability : int {
    Available = 0,
    Missing = 1,
};

// Available when anything exists at `path` (links followed), Missing when
// nothing does (ENOENT, ENOTDIR); any other error is thrown as a
// std::filesystem::filesystem_error.
SourceAvailability checkSourceAvailability(const std::string& path);

// Last-write time in whole seconds since the Unix epoch; 0 for an empty path,
// on any error and for times at or before the epoch.
int64_t lastWriteTimeSeconds(const std::string& path);
