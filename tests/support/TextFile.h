#pragma once
// A small file of the given text, made or replaced through the standard
// library: a fixture's input. Test threads only.

#include <filesystem>
#include <fstream>
#include <string>

namespace korvane::test {

inline void writeTextFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace korvane::test
