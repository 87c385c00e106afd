/*
 * Asks the file system anew through stat on every call and keeps no answer, so a result holds only
 * for the moment of asking.
 */
#include "app/files/SourceAvailability.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

SourceAvailability checkSourceAvailability(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return SourceAvailability::Available;
    // Copied at once, because building the path and the exception below may itself change errno.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR)
        return SourceAvailability::Missing;
    throw std::filesystem::filesystem_error("status", std::filesystem::path(path),
                                            std::error_code(err, std::generic_category()));
}

int64_t lastWriteTimeSeconds(const std::string& path)
{
    if (path.empty())
        return 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mtim.tv_sec > 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : 0;
}
