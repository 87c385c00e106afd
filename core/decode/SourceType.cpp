/*
 * Classifies a path as a clip source by its extension, with a file system check in front for
 * callers that need a real file.
 */
#include "core/decode/SourceType.h"

#include <filesystem>

#include "platform/posix/FileStatus.h"

namespace korvane::core {

std::string lowerCaseExtension(const std::string& path)
{
    std::string ext;
    try {
        ext = std::filesystem::path(path).extension().string();
    } catch (...) {
        // A path that cannot be converted counts as having no extension, so callers never see an
        // exception from here.
        return std::string();
    }
    for (char& c : ext) {
        // Converted by hand so that the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

int detectSourceType(const std::string& path)
{
    if (path.empty())
        return SourceType::Unsupported;
    // The kind is taken without following links, so a link to a clip is refused whatever its name.
    if (platform::fileKindNoFollow(path) != platform::FileKind::Regular)
        return SourceType::Unsupported;
    return sourceTypeByName(path);
}

int sourceTypeByName(const std::string& path)
{
    return lowerCaseExtension(path) == ".krvc" ? SourceType::Krvc : SourceType::Unsupported;
}

bool isDngSourceType(int type) { return type == SourceType::Dng || type == SourceType::DngSequence; }

bool isSupportedSource(const std::string& path) { return detectSourceType(path) != SourceType::Unsupported; }

} // namespace korvane::core
