// A path followed through its links a mount at a time, as the availability
// checks' workers do it: each hand-over names the mount the next look-up is
// on, and the walk ends where the file really is (or would be).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/MountWalk.h"

using namespace korvane::common;

namespace fs = std::filesystem;

namespace {

struct Walked {
    std::vector<std::string> mounts; // the mounts that looked, in order
    std::string followed;
};

// Follows `path` to its end, each stretch on the mount it reaches.
Walked walkAcross(const std::vector<std::string>& mountPoints, const std::string& path)
{
    Walked walked;
    MountWalk walk = startMountWalk(mountPoints, path);
    for (int stretch = 0; stretch < 20; ++stretch) {
        const std::string mount = nextMountOf(mountPoints, walk);
        walked.mounts.push_back(mount);
        if (followWithinMounts(walk, mountPoints, [&](const std::string& m) { return m == mount; }))
            break;
    }
    walked.followed = walk.followed;
    return walked;
}

} // namespace

TEST(MountWalk, EachLookUpIsMadeOnTheMountItReaches)
{
    const fs::path base = fs::canonical(fs::temp_directory_path()) / ("korvane_mount_walk_" + std::to_string(::getpid()));
    fs::remove_all(base);
    const fs::path disk = base / "disk";
    const fs::path share = base / "share"; // stands for a mount point
    fs::create_directories(disk);
    fs::create_directories(share / "sub");
    for (const fs::path& file : {disk / "clip.krvc", share / "a.krvc", share / "sub" / "b.krvc"})
        std::ofstream(file).put('x');
    fs::create_directory_symlink("../share", disk / "link");
    fs::create_directory_symlink(share, disk / "absolute");
    fs::create_symlink("../disk/clip.krvc", share / "back");
    fs::create_symlink("loop", disk / "loop");
    const std::vector<std::string> mounts{"/", share.string()};
    const std::string d = disk.string();
    const std::string s = share.string();

    const struct {
        std::string path;
        std::vector<std::string> mounts;
        std::string followed;
    } cases[] = {
        {d + "/clip.krvc", {"/"}, d + "/clip.krvc"},
        {d + "/link/a.krvc", {"/", s}, s + "/a.krvc"},
        {d + "/absolute/sub/b.krvc", {"/", s}, s + "/sub/b.krvc"},
        {d + "/link/gone.krvc", {"/", s}, s + "/gone.krvc"},
        // On the share from its first name: nothing is looked up on the disk.
        {s + "/sub/b.krvc", {s}, s + "/sub/b.krvc"},
        // A link on the share back to the disk.
        {s + "/back", {s, "/"}, d + "/clip.krvc"},
        // ".." after a link is the parent of where the link leads.
        {d + "/link/../disk/clip.krvc", {"/", s, "/"}, d + "/clip.krvc"},
        {d + "/missing/x.krvc", {"/"}, d + "/missing"},
        {d + "/loop/x.krvc", {"/"}, d},
    };
    for (const auto& c : cases) {
        const Walked walked = walkAcross(mounts, c.path);
        EXPECT_EQ(walked.mounts, c.mounts) << c.path;
        EXPECT_EQ(walked.followed, c.followed) << c.path;
    }
    fs::remove_all(base);
}
