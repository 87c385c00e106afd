#include "app/files/PathFacts.h"

#include <QFile>

#include <filesystem>
#include <functional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/BoundedLook.h"

namespace korvane::app {

namespace {

// The file system itself is asked, not the kernel's attribute cache: a
// share that stopped answering may have its attributes kept there a while
// after the stop, and what the caller does next would wait on it.
bool statFromTheFileSystem(const std::string& path, struct statx& found)
{
    return common::statOfTheFileSystem(path, STATX_TYPE | STATX_SIZE, found);
}

bool isFolderAt(const std::string& path)
{
    struct statx found {};
    return statFromTheFileSystem(path, found) && S_ISDIR(found.stx_mode);
}

// `path` made absolute from its name alone (the current folder's before a
// relative one); empty when that fails.
std::string absoluteName(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    return ec ? std::string() : absolute.lexically_normal().string();
}

// The folder that holds `path`, worked out from the name alone.
std::string holdingFolder(const std::string& path)
{
    const std::string absolute = absoluteName(path);
    if (absolute.empty())
        return {};
    std::filesystem::path folder(absolute);
    if (!folder.has_filename())
        folder = folder.parent_path();
    return folder.parent_path().string();
}

} // namespace

PathFacts readPathFacts(const std::string& path)
{
    PathFacts facts;
    if (path.empty())
        return facts;
    struct statx found {};
    if (statFromTheFileSystem(path, found)) {
        facts.exists = true;
        facts.isFile = S_ISREG(found.stx_mode);
        facts.isFolder = S_ISDIR(found.stx_mode);
        facts.size = facts.isFile ? static_cast<int64_t>(found.stx_size) : 0;
        facts.readable = ::access(path.c_str(), R_OK) == 0;
    }
    const std::string folder = holdingFolder(path);
    facts.folderExists = !folder.empty() && isFolderAt(folder);
    return facts;
}

std::vector<std::optional<PathFacts>> lookAtPathFacts(const std::vector<std::string>& paths,
                                                      std::chrono::milliseconds limit)
{
    std::vector<common::LookPlace> places;
    std::vector<std::function<PathFacts()>> looks;
    places.reserve(paths.size());
    looks.reserve(paths.size());
    for (const std::string& path : paths) {
        places.push_back(path.empty() ? common::LookPlace{} : common::LookPlace{absoluteName(path), "file facts"});
        looks.emplace_back([path] { return readPathFacts(path); });
    }
    common::LookAnswers<PathFacts> answers = common::lookAllWithin<PathFacts>(places, looks, limit);
    for (size_t i = 0; i < paths.size(); ++i) {
        if (paths[i].empty())
            answers.found[i] = PathFacts{};
    }
    return std::move(answers.found);
}

std::optional<PathFacts> lookAtPathFacts(const QString& path, std::chrono::milliseconds limit)
{
    return std::move(lookAtPathFacts({QFile::encodeName(path).toStdString()}, limit).front());
}

} // namespace korvane::app
