#pragma once
// A small tmpfs mounted over a fresh folder, so that writes find a really
// full disk; mounting needs root, so a test skips when mounted() is false.
// Test threads only.

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace korvane::test {

class TmpfsMount {
public:
    // `options` are further mount options ("nr_inodes=3,mode=0777").
    TmpfsMount(const std::string& name, const std::string& size, const std::string& options = std::string())
        : dir_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(dir_);
        const std::string data = "size=" + size + (options.empty() ? "" : "," + options);
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, data.c_str()) == 0) {
            mounted_ = true;
        } else {
            error_ = std::strerror(errno);
            std::error_code ec;
            std::filesystem::remove(dir_, ec);
        }
    }
    ~TmpfsMount()
    {
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove(dir_, ec);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; } // why mounting failed
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string error_;
};

} // namespace korvane::test
