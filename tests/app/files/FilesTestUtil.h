#pragma once
// Small helpers of the file-list tests: files on disk and a manager wired to
// the clip-type rule.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <sys/stat.h>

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

// The clip rule of the program's source-type test: an existing regular file
// (not a link) whose extension is ".krvc" in any case.
inline int fakeSourceType(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".krvc" ? 1 : 0;
}

inline std::unique_ptr<FileInstanceManager> makeManager(const std::string& configDir = std::string())
{
    auto m = std::make_unique<FileInstanceManager>();
    m->setSourceTypeTest(&fakeSourceType);
    if (!configDir.empty())
        m->setConfigDir(configDir);
    return m;
}

} // namespace files_test
