#pragma once
// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.

#include <filesystem>
#include <string>

namespace korvane::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() / name as a string.
    std::string file(const std::string& name) const;

private:
    std::filesystem::path path_;
};

} // namespace korvane::test
