#pragma once
// The names of the entries of a folder, sorted: what a test compares a
// folder's content with. Test threads only.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::test {

inline std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace korvane::test
