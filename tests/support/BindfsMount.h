#pragma once
// A bindfs mount of a folder of its own: a FUSE file system without an
// exclusive rename (RENAME_NOREPLACE gives EINVAL) and without O_TMPFILE,
// whose locks hold only for the name they were taken under. Mounting needs
// root, bindfs and /dev/fuse: a test skips with whyNot() when it is not
// empty, or when mounted() is false. Options such as --force-user=nobody or
// --perms=0777 make a view whose owner or mode bits are fixed, as on an NTFS
// drive or a share mounted with uid= or file_mode=. Unmounted at the end.
// Test threads only.

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace korvane::test {

class BindfsMount {
public:
    // Empty when a mount can be tried here, else why not.
    static std::string whyNot()
    {
        if (::geteuid() != 0 || std::system("command -v bindfs >/dev/null 2>&1") != 0
            || ::access("/dev/fuse", R_OK | W_OK) != 0)
            return "needs root, bindfs and /dev/fuse";
        return {};
    }

    BindfsMount(const std::string& source, const std::string& mountPoint, const std::string& options = {})
        : mountPoint_(mountPoint)
    {
        std::filesystem::create_directories(source);
        std::filesystem::create_directories(mountPoint);
        const std::string command = "bindfs " + options + " '" + source + "' '" + mountPoint + "' 2>/dev/null";
        mounted_ = std::system(command.c_str()) == 0;
    }
    ~BindfsMount()
    {
        if (mounted_)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    BindfsMount(const BindfsMount&) = delete;
    BindfsMount& operator=(const BindfsMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string mountPoint_;
    bool mounted_ = false;
};

} // namespace korvane::test
