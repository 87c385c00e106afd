/*
 * Works out where an exported item goes. resolveExportTargetPath takes the output kind from the
 * format row, builds a base name and extension, looks for a free name and lets retargetExportPaths
 * fill in the paths. Kind 0 is written as a folder, the other kinds as a single file.
 * outputPlaceOf then splits a path into an open folder and a name inside it.
 */
#include "app/export/model/ExportTargetPath.h"

#include <filesystem>
#include <system_error>

#include <fcntl.h>

#include "app/export/model/ExportFormats.h"
#include "app/export/model/OutputNaming.h"

namespace fs = std::filesystem;

namespace {

// A name is taken when anything has it, a dangling link included, so that an
// export never writes through a link it did not make. A failed query counts
// as free.
bool nameTaken(const std::string& folder, const std::string& candidate)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(fs::path(folder) / candidate, ec);
    if (ec)
        return false;
    return fs::exists(st);
}

} // namespace

std::string exportNameCandidate(const std::string& base, const std::string& extension, long long n)
{
    return n <= 1 ? base + extension : base + "_g" + std::to_string(n) + extension;
}

std::string firstFreeExportName(const std::string& folder, const std::string& base,
                                const std::string& extension)
{
    std::string candidate = base + extension;
    // The plain name counts as the first candidate, so numbering starts at 2. If clip.mp4 and
    // clip_g2.mp4 exist, the result is clip_g3.mp4. Names are only looked up here; nothing is
    // created.
    for (long long n = 2; nameTaken(folder, candidate); ++n)
        candidate = exportNameCandidate(base, extension, n);
    return candidate;
}

// Reads outputRoot and outputKind, which must be set beforehand, and leaves baseName and extension
// alone so that further candidates can be built from them. For root "/out", kind 0 with "clip"
// gives "/out/clip" as both folder and target; kind 1 with "clip.mp4" gives folder "/out/" and
// target "/out/clip.mp4".
void retargetExportPaths(ExportTargetPaths& paths, const std::string& candidate)
{
    std::string folder = paths.outputRoot;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    paths.finalVideoPath.clear();
    paths.targetName = candidate;
    if (paths.outputKind == 0) {
        paths.outputDir = folder + candidate;
        paths.targetPath = paths.outputDir;
    } else {
        paths.outputDir = folder;
        paths.targetPath = folder + candidate;
        if (paths.outputKind == 1)
            paths.finalVideoPath = paths.targetPath;
    }
}

ExportTargetPaths resolveExportTargetPath(const std::string& outputFolder, const ExportItem& item,
                                          bool corrected)
{
    // These defaults stay in force for an unknown formatId, which is therefore treated as a folder
    // target without an extension.
    int kind = 0;
    bool requiresEncoder = false;
    std::string rowExtension;
    if (const ExportFormatInfo* row = exportFormatById(item.formatId)) {
        kind = row->outputKind;
        requiresEncoder = row->requiresEncoder;
        rowExtension = row->extension;
    }

    const std::string base = buildTimestampedBaseName(item, kind, requiresEncoder, corrected);

    std::string extension;
    // The item's own extension wins over the format row's, and the fixed ones apply only when both
    // are empty.
    if (kind != 0) {
        if (!item.extension.empty())
            extension = item.extension;
        else if (!rowExtension.empty())
            extension = rowExtension;
        else
            extension = kind == 1 ? ".mp4" : ".krvc";
        replaceUnsafeNameCharacters(extension);
    }

    const std::string candidate = firstFreeExportName(outputFolder, base, extension);

    ExportTargetPaths out;
    out.outputRoot = outputFolder;
    out.outputKind = kind;
    out.requiresEncoder = requiresEncoder;
    out.baseName = base;
    out.extension = extension;
    retargetExportPaths(out, candidate);
    return out;
}

OutputPlace outputPlaceOf(const std::shared_ptr<const korvane::common::HeldFolder>& held, const std::string& path)
{
    OutputPlace place;
    const size_t slash = path.find_last_of('/');
    place.name = slash == std::string::npos ? path : path.substr(slash + 1);
    // With a held folder, the directory part of `path` is ignored and only its last component
    // counts.
    if (held) {
        place.folder = held;
        return place;
    }
    // "clip.mp4" gives ".", "/clip.mp4" gives "/", and "/out/clip.mp4" gives "/out".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // O_PATH yields a descriptor that only marks the location, so read permission on the folder is
    // not needed; O_DIRECTORY makes the open fail for anything else.
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        place.folder = std::make_shared<const korvane::common::HeldFolder>(fd);
    return place;
}

// The path works only within this process and while the folder's descriptor stays open.
std::string heldFolderPath(const korvane::common::HeldFolder& folder)
{
    return "/proc/self/fd/" + std::to_string(folder.fd());
}
