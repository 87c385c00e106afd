#pragma once
// Small helpers of the file-list tests: files on disk and a manager.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/files/FileInstanceManager.h"

namespace files_test {

inline void writeText(const std::filesystem::path& p, const std::string& text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A stand-in clip: the list only looks at the name and the kind of file.
inline std::string makeClip(const std::filesystem::path& p)
{
    writeText(p, "clip");
    return p.string();
}

inline std::unique_ptr<FileInstanceManager> makeManager(const std::string& configDir = std::string())
{
    auto m = std::make_unique<FileInstanceManager>();
    if (!configDir.empty())
        m->setConfigDir(configDir);
    return m;
}

} // namespace files_test
