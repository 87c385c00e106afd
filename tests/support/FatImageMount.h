#pragma once
// An exFAT or FAT32 image of a camera card or portable disk, made fresh and
// mounted with every mode bit fixed at 0777 (umask=000): no hard links, no
// RENAME_NOREPLACE, no owners. Through FUSE (exfat-fuse on a loop device,
// fusefat on the image) or, where the kernel lists the file system, its own
// driver. The image is sparse: it holds more than the gigabyte an export
// keeps free on its volume, yet takes a few MB of the disk. Mounting needs
// root, the tools and /dev/fuse or a loop device: a test skips with whyNot()
// when it is not empty, or when mounted() is false (with error()).
// Unmounted (lazily) and the loop device detached at the end. Test threads
// only.

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvane::test {

enum class FatDriver {
    ExfatFuse,   // mount.exfat-fuse on a loop device (it wants a block device as root)
    Fat32Fuse,   // fusefat on the image file
    ExfatKernel, // the kernel's exfat on a loop device
    Fat32Kernel, // the kernel's vfat on a loop device
};

class FatImageMount {
public:
    static const char* name(FatDriver driver)
    {
        switch (driver) {
        case FatDriver::ExfatFuse: return "exfat_fuse";
        case FatDriver::Fat32Fuse: return "fat32_fuse";
        case FatDriver::ExfatKernel: return "exfat_kernel";
        case FatDriver::Fat32Kernel: return "fat32_kernel";
        }
        return "";
    }

    // Empty when a mount can be tried here, else why not.
    static std::string whyNot(FatDriver driver)
    {
        if (::geteuid() != 0)
            return "mounting an image needs root";
        const bool exfat = driver == FatDriver::ExfatFuse || driver == FatDriver::ExfatKernel;
        if (!hasCommand(exfat ? "mkfs.exfat" : "mkfs.vfat"))
            return std::string("no ") + (exfat ? "mkfs.exfat (exfatprogs)" : "mkfs.vfat (dosfstools)");
        if (driver != FatDriver::Fat32Fuse && !hasCommand("losetup"))
            return "no losetup for a loop device";
        switch (driver) {
        case FatDriver::ExfatFuse:
        case FatDriver::Fat32Fuse:
            if (::access("/dev/fuse", R_OK | W_OK) != 0)
                return "no /dev/fuse";
            if (!hasCommand(driver == FatDriver::ExfatFuse ? "mount.exfat-fuse" : "fusefat"))
                return driver == FatDriver::ExfatFuse ? "no mount.exfat-fuse (exfat-fuse)" : "no fusefat";
            return {};
        case FatDriver::ExfatKernel:
        case FatDriver::Fat32Kernel:
            if (!kernelHas(driver == FatDriver::ExfatKernel ? "exfat" : "vfat"))
                return std::string("the kernel here has no ") + (driver == FatDriver::ExfatKernel ? "exfat" : "vfat")
                       + " driver";
            return {};
        }
        return "unknown driver";
    }

    // Makes `image` and mounts it at `mountPoint` (both made here).
    FatImageMount(FatDriver driver, const std::string& image, const std::string& mountPoint)
        : mountPoint_(mountPoint)
    {
        std::filesystem::create_directories(mountPoint);
        const bool exfat = driver == FatDriver::ExfatFuse || driver == FatDriver::ExfatKernel;
        std::filesystem::remove(image);
        std::ofstream(image, std::ios::binary).close();
        std::filesystem::resize_file(image, kImageBytes);
        if (!run(std::string(exfat ? "mkfs.exfat" : "mkfs.vfat -F 32") + " '" + image + "'")) {
            error_ = "mkfs failed";
            return;
        }
        std::string device = image;
        if (driver != FatDriver::Fat32Fuse) {
            loop_ = capture("losetup -f --show '" + image + "'");
            if (loop_.empty()) {
                error_ = "no free loop device";
                return;
            }
            device = loop_;
        }
        std::string command;
        switch (driver) {
        case FatDriver::ExfatFuse: command = "mount.exfat-fuse -o umask=000"; break;
        case FatDriver::Fat32Fuse: command = "fusefat -o rw+,umask=000"; break;
        case FatDriver::ExfatKernel: command = "mount -t exfat -o umask=000"; break;
        case FatDriver::Fat32Kernel: command = "mount -t vfat -o umask=000"; break;
        }
        mounted_ = run(command + " '" + device + "' '" + mountPoint + "'");
        if (!mounted_)
            error_ = command + " failed";
    }
    ~FatImageMount()
    {
        if (mounted_)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
        if (!loop_.empty())
            run("losetup -d '" + loop_ + "'");
    }
    FatImageMount(const FatImageMount&) = delete;
    FatImageMount& operator=(const FatImageMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return mountPoint_; }

private:
    static constexpr long long kImageBytes = 1300LL << 20;

    // A shell line for `command`: the mount tools live in sbin, which a
    // test's PATH may lack.
    static std::string shellLine(const std::string& command)
    {
        return "PATH=\"$PATH:/usr/sbin:/sbin\"; export PATH; " + command;
    }
    static bool run(const std::string& command)
    {
        return std::system(shellLine(command + " >/dev/null 2>&1").c_str()) == 0;
    }
    static bool hasCommand(const char* name)
    {
        return run(std::string("command -v ") + name);
    }
    static bool kernelHas(const std::string& type)
    {
        std::ifstream in("/proc/filesystems");
        std::string line;
        while (std::getline(in, line))
            if (line.size() > type.size() && line.compare(line.size() - type.size(), type.size(), type) == 0
                && (line[line.size() - type.size() - 1] == '\t' || line[line.size() - type.size() - 1] == ' '))
                return true;
        return false;
    }
    // The first line a command prints; empty when it fails.
    static std::string capture(const std::string& command)
    {
        std::string line;
        if (FILE* pipe = ::popen(shellLine(command + " 2>/dev/null").c_str(), "r")) {
            char buffer[256];
            if (std::fgets(buffer, sizeof(buffer), pipe))
                line = buffer;
            if (::pclose(pipe) != 0)
                line.clear();
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }

    std::string mountPoint_;
    std::string loop_;
    bool mounted_ = false;
    std::string error_;
};

} // namespace korvane::test
