// Which mount holds a path, from a mountinfo text.
#include <gtest/gtest.h>

#include "common/MountPoints.h"

using namespace korvane::common;

// Parses one mountinfo text into mount points and runs each path look-up on that parsed list, so a
// parsing mistake can show up in the look-ups too.
TEST(MountPoints, TheLongestMountThatIsAParentFolderHoldsThePath)
{
    // The fifth field is the mount point; a space inside it is written as octal \040, since spaces
    // separate the fields.
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:35 / /mnt/share rw - fuse.bindfs /src rw\n"
        "41 22 0:36 / /mnt/share2 rw - nfs server:/x rw\n"
        "42 40 0:37 / /mnt/share/inner rw - tmpfs tmpfs rw\n"
        "43 22 0:38 / /media/My\\040Drive rw - vfat /dev/sdb1 rw\n";
    const std::vector<std::string> points = parseMountPoints(mountinfo);
    // Points keep the order of the lines, with \040 decoded.
    EXPECT_EQ(points, (std::vector<std::string>{"/", "/mnt/share", "/mnt/share2", "/mnt/share/inner",
                                                "/media/My Drive"}));
    // /mnt/share/inner/deep/a.krvc lies below /, /mnt/share and /mnt/share/inner; the longest
    // wins.
    const struct {
        const char* path;
        const char* mount;
    } cases[] = {
        {"/mnt/share/a.krvc", "/mnt/share"},
        {"/mnt/share", "/mnt/share"},
        {"/mnt/share2/a.krvc", "/mnt/share2"}, // not inside /mnt/share
        {"/mnt/sharex/a.krvc", "/"},
        {"/mnt/share/inner/deep/a.krvc", "/mnt/share/inner"},
        {"/media/My Drive/a.krvc", "/media/My Drive"},
        {"/home/a.krvc", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mountPointOf(points, c.path), c.mount) << c.path;
    // An empty list still yields the root.
    EXPECT_EQ(mountPointOf({}, "/home/a.krvc"), "/");
}
