#include "common/CgroupCpuQuota.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace korvane::common {

namespace {

// One cgroup file system the process sees.
struct CgroupMount {
    std::string root;       // the cgroup that is mounted, as /proc/self/cgroup names it
    std::string mountPoint; // where it is mounted
    bool unified = false;   // cgroup2, else the v1 cpu controller
};

// A mountinfo field with its octal escapes (\040 for a blank) undone.
std::string unescaped(std::string_view field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int value = 0;
            const auto [end, ec] = std::from_chars(field.data() + i + 1, field.data() + i + 4, value, 8);
            if (ec == std::errc() && end == field.data() + i + 4) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

bool hasCpuController(const std::string& list)
{
    const std::vector<std::string> names = split(list, ',');
    return std::find(names.begin(), names.end(), "cpu") != names.end();
}

std::vector<CgroupMount> cgroupMounts(const std::string& root)
{
    std::vector<CgroupMount> mounts;
    std::ifstream in(root + "/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::istringstream before(line.substr(0, dash)), after(line.substr(dash + 3));
        std::string id, parent, device, mountRoot, mountPoint, type, source, options;
        if (!(before >> id >> parent >> device >> mountRoot >> mountPoint) || !(after >> type >> source >> options))
            continue;
        if (type == "cgroup2")
            mounts.push_back({unescaped(mountRoot), unescaped(mountPoint), true});
        else if (type == "cgroup" && hasCpuController(options))
            mounts.push_back({unescaped(mountRoot), unescaped(mountPoint), false});
    }
    return mounts;
}

// The process's cgroup in the unified hierarchy and in the cpu controller's.
struct OwnCgroups {
    std::optional<std::string> unified;
    std::optional<std::string> cpu;
};

OwnCgroups ownCgroups(const std::string& root)
{
    OwnCgroups own;
    std::ifstream in(root + "/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string hierarchy = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (hierarchy == "0" && controllers.empty())
            own.unified = path;
        else if (hasCpuController(controllers))
            own.cpu = path;
    }
    return own;
}

std::optional<int64_t> wholeNumber(const std::string& text)
{
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Whole CPUs of `quota` over `period`, rounded up; 0 for no quota.
unsigned cpusOf(std::optional<int64_t> quota, std::optional<int64_t> period)
{
    if (!quota || !period || *quota <= 0 || *period <= 0)
        return 0;
    return static_cast<unsigned>(std::max<int64_t>(1, (*quota + *period - 1) / *period));
}

// The quota set on the one cgroup folder `folder`.
unsigned folderQuota(const std::string& folder, bool unified)
{
    if (unified) {
        // "<quota> <period>" or "max <period>".
        std::istringstream in(firstLine(folder + "/cpu.max"));
        std::string quota, period;
        if (!(in >> quota >> period) || quota == "max")
            return 0;
        return cpusOf(wholeNumber(quota), wholeNumber(period));
    }
    return cpusOf(wholeNumber(firstLine(folder + "/cpu.cfs_quota_us")),
                  wholeNumber(firstLine(folder + "/cpu.cfs_period_us")));
}

// The folder of the cgroup `path` under `mount`: inside a container's own
// cgroup name space the mount is the cgroup itself, named "/" in both
// files; without one, /proc/self/cgroup names the host's path, under the
// mount's root when that is mounted, and the mount point is all that can
// be seen of it when not.
std::string cgroupFolder(const CgroupMount& mount, const std::string& path)
{
    if (mount.root == "/")
        return mount.mountPoint + (path == "/" ? "" : path);
    if (path == mount.root)
        return mount.mountPoint;
    if (path.size() > mount.root.size() && path.compare(0, mount.root.size(), mount.root) == 0
        && path[mount.root.size()] == '/')
        return mount.mountPoint + path.substr(mount.root.size());
    return mount.mountPoint;
}

// The smallest quota of the cgroup `path` and those above it, up to the
// mount's top.
unsigned smallestQuotaUp(const std::string& root, const CgroupMount& mount, const std::string& path)
{
    if (path.find("/..") != std::string::npos)
        return 0;
    std::string folder = cgroupFolder(mount, path);
    unsigned smallest = 0;
    for (;;) {
        const unsigned q = folderQuota(root + folder, mount.unified);
        if (q > 0)
            smallest = smallest == 0 ? q : std::min(smallest, q);
        if (folder.size() <= mount.mountPoint.size())
            break;
        folder.erase(folder.find_last_of('/'));
        if (folder.size() < mount.mountPoint.size())
            break;
    }
    return smallest;
}

} // namespace

unsigned cgroupCpuQuota(const std::string& root)
{
    const OwnCgroups own = ownCgroups(root);
    unsigned smallest = 0;
    for (const CgroupMount& mount : cgroupMounts(root)) {
        const std::optional<std::string>& path = mount.unified ? own.unified : own.cpu;
        if (!path || path->empty() || path->front() != '/')
            continue;
        const unsigned q = smallestQuotaUp(root, mount, *path);
        if (q > 0)
            smallest = smallest == 0 ? q : std::min(smallest, q);
    }
    return smallest;
}

} // namespace korvane::common
