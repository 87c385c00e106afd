/*
 * Picks between resolving a path and merely making it absolute by what lstat reports, with the
 * unchanged input as the answer to every failure.
 */
#include "app/files/CanonicalPath.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace korvane::core {

std::string canonicalPathString(const std::string& path)
{
    try {
        namespace fs = std::filesystem;
        const fs::path p(path);
        struct stat st {};
        fs::path result;
        std::error_code ec;
        // lstat does not follow a final link, so a dangling link counts as existing; canonical
        // then fails and the input is returned.
        if (::lstat(p.c_str(), &st) == 0) {
            result = fs::canonical(p, ec);
        } else if (errno == ENOENT || errno == ENOTDIR) {
            result = fs::absolute(p, ec);
        } else {
            return path;
        }
        if (ec || result.empty())
            return path;
        return result.string();
    } catch (...) {
        return path;
    }
}

} // namespace korvane::core
