#pragma once
// A bindfs mount of a folder of its own: a FUSE file system without an
// exclusive rename (RENAME_NOREPLACE gives EINVAL) and without O_TMPFILE,
// whose locks hold only for the name they were taken under. Mounting needs
// root, bindfs and /dev/fuse: a test skips with whyNot() when it is not
// empty, or when mounted() is false. Options such as --force-user=nobody or
// --perms=0777 make a view whose owner or mode bits are fixed, as on an NTFS
// drive or a share mounted with uid= or file_mode=. Unmounted at the end.
// Test threads only.

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

    // Ends the mount's server at once, as a crash would: every later call
    // on the mount fails (ENOTCONN). False when no server was found.
    bool killServer() const
    {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const bool bindfs = cmdline.rfind("bindfs", 0) == 0 || cmdline.find("/bindfs", 0) < cmdline.find('\0');
            if (bindfs && cmdline.find('\0' + mountPoint_ + '\0') != std::string::npos)
                return ::kill(std::stoi(pid), SIGKILL) == 0;
        }
        return false;
    }

private:
    std::string mountPoint_;
    bool mounted_ = false;
};

} // namespace korvane::test
