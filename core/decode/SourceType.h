#pragma once
// Which kind of source a path names.

#include <string>

namespace korvane::core {

namespace SourceType {
enum : int {
    Unsupported = 0,
    Krvc = 1,         // a KRVC clip file
    Dng = 2,          // one DNG file
    DngSequence = 3,  // a folder of DNG files
};
}

// Only regular files (not links, not folders) ending in ".krvc" in any case
// are recognised; DNG input is not recognised by this test.
int detectSourceType(const std::string& path);
// The kind the name alone gives (".krvc" in any case), without asking the
// file system: for paths whose file system may not answer.
int sourceTypeByName(const std::string& path);
bool isDngSourceType(int type);
bool isSupportedSource(const std::string& path);

// The extension of the path's file name with its dot, ASCII lower-cased;
// empty for a name without a dot and for "." and "..".
std::string lowerCaseExtension(const std::string& path);

} // namespace korvane::core
