/*
 * Turns the mountinfo table into a list of decoded mount paths and picks from such a list the
 * longest entry that holds a path. Nothing is cached: the caller keeps the list and passes it back
 * in.
 */
#include "common/MountPoints.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace korvane::common {

namespace {

// "\040" and the other three-digit octal escapes of a mountinfo field.
std::string unescapeField(const std::string& field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // Without three characters after it, a backslash is copied as it stands. For "\040" the
        // digits give 32, a space, and the two increments step over all four characters.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// A match must end at a name's end: "/mnt/a" holds "/mnt/a/b" but not "/mnt/ab". The root already
// ends in that slash, so it is tested apart.
bool isPrefixFolder(const std::string& mount, const std::string& path)
{
    if (mount == "/")
        return !path.empty() && path[0] == '/';
    if (path.compare(0, mount.size(), mount) != 0)
        return false;
    return path.size() == mount.size() || path[mount.size()] == '/';
}

} // namespace

std::vector<std::string> parseMountPoints(const std::string& mountinfo)
{
    std::vector<std::string> points;
    std::istringstream lines(mountinfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && (fields >> field); ++i) {
            if (i == 4)
                points.push_back(unescapeField(field));
        }
    }
    return points;
}

std::vector<std::string> readMountPoints()
{
    std::ifstream in("/proc/self/mountinfo");
    if (!in)
        return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseMountPoints(text);
}

std::string mountPointOf(const std::vector<std::string>& mountPoints, const std::string& path)
{
    std::string best = "/";
    for (const std::string& mount : mountPoints) {
        // Length decides, not the table's order; a mount point listed twice changes nothing.
        if (mount.size() > best.size() && isPrefixFolder(mount, path))
            best = mount;
    }
    return best;
}

} // namespace korvane::common
