#pragma once
// A small ext4 image with few inodes, mounted through a loop device: a disk
// whose inodes run out while it has room, where a hard link, unlike on a
// tmpfs, costs no inode. The image is sparse: it holds more than the
// gigabyte an export keeps free on its volume, yet takes a few MB of the
// disk. Mounting needs root, mkfs.ext4 and a loop device: a test skips with
// whyNot() when it is not empty, or when mounted() is false. Unmounted
// (lazily; the loop device goes with it) at the end. Test threads only.

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvane::test {

class Ext4ImageMount {
public:
    // Empty when a mount can be tried here, else why not.
    static std::string whyNot()
    {
        if (::geteuid() != 0)
            return "mounting an image needs root";
        if (!run("command -v mkfs.ext4"))
            return "no mkfs.ext4 (e2fsprogs)";
        if (::access("/dev/loop-control", R_OK | W_OK) != 0)
            return "no loop devices";
        return {};
    }

    // Makes `image` and mounts it at `mountPoint` (both made here).
    Ext4ImageMount(const std::string& image, const std::string& mountPoint) : mountPoint_(mountPoint)
    {
        std::filesystem::create_directories(mountPoint);
        std::filesystem::remove(image);
        std::ofstream(image, std::ios::binary).close();
        std::filesystem::resize_file(image, kImageBytes);
        // As few inodes as mkfs makes (16 a group), no journal, no blocks
        // kept for root.
        mounted_ = run("mkfs.ext4 -q -F -N 16 -m 0 -O ^has_journal '" + image + "'")
                   && run("mount -o loop '" + image + "' '" + mountPoint + "'");
        if (mounted_)
            std::filesystem::create_directory(fillerFolder());
    }
    ~Ext4ImageMount()
    {
        if (mounted_)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    Ext4ImageMount(const Ext4ImageMount&) = delete;
    Ext4ImageMount& operator=(const Ext4ImageMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& path() const { return mountPoint_; }

    // Makes or removes empty files of its own until the disk has `count`
    // inodes free; false when it cannot.
    bool leaveFreeInodes(unsigned long count)
    {
        for (int step = 0; step < 1000; ++step) {
            struct statvfs st {};
            if (::statvfs(mountPoint_.c_str(), &st) != 0)
                return false;
            if (st.f_ffree == count)
                return true;
            if (st.f_ffree > count) {
                std::ofstream(fillerFolder() + "/" + std::to_string(fillers_++)).close();
            } else {
                if (fillers_ == 0)
                    return false;
                std::filesystem::remove(fillerFolder() + "/" + std::to_string(--fillers_));
            }
        }
        return false;
    }

private:
    static constexpr long long kImageBytes = 1300LL << 20;

    std::string fillerFolder() const { return mountPoint_ + "/filler"; }
    // The tools live in sbin, which a test's PATH may lack.
    static bool run(const std::string& command)
    {
        return std::system(("PATH=\"$PATH:/usr/sbin:/sbin\"; " + command + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::string mountPoint_;
    bool mounted_ = false;
    unsigned long fillers_ = 0;
};

} // namespace korvane::test
