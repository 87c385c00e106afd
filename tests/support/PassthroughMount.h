#pragma once
// A FUSE pass-through of a folder of its own: python-fuse's example file
// system (xmp.py, Debian's python3-fuse), which refuses RENAME_NOREPLACE
// (EINVAL) and shows a hard link as a file of another inode number than the
// name it was made from. Mounting needs root, /dev/fuse and that example: a
// test skips with whyNot() when it is not empty, or when mounted() is false.
// Unmounted (lazily) at the end. Test threads only.

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace korvane::test {

class PassthroughMount {
public:
    // Empty when a mount can be tried here, else why not.
    static std::string whyNot()
    {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
            return "needs root and /dev/fuse";
        if (::access(kExample, R_OK) != 0 || std::system((std::string(kPython) + " -c 'import fuse' >/dev/null 2>&1").c_str()) != 0)
            return "needs python3-fuse and its example xmp.py";
        return {};
    }

    PassthroughMount(const std::string& source, const std::string& mountPoint) : mountPoint_(mountPoint)
    {
        std::filesystem::create_directories(source);
        std::filesystem::create_directories(mountPoint);
        const std::string command =
            std::string(kPython) + " " + kExample + " -o 'root=" + source + "' '" + mountPoint + "' >/dev/null 2>&1";
        mounted_ = std::system(command.c_str()) == 0;
    }
    ~PassthroughMount()
    {
        if (mounted_)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    PassthroughMount(const PassthroughMount&) = delete;
    PassthroughMount& operator=(const PassthroughMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    // The system's Python, which has Debian's fuse module.
    static constexpr const char* kPython = "/usr/bin/python3";
    static constexpr const char* kExample = "/usr/share/doc/python3-fuse/examples/example/xmp.py";

    std::string mountPoint_;
    bool mounted_ = false;
};

} // namespace korvane::test
