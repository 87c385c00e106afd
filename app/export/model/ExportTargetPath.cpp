#include "app/export/model/ExportTargetPath.h"

#include <filesystem>
#include <system_error>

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

std::string firstFreeExportName(const std::string& folder, const std::string& base,
                                const std::string& extension)
{
    std::string candidate = base + extension;
    for (long long n = 2; nameTaken(folder, candidate); ++n)
        candidate = base + "_g" + std::to_string(n) + extension;
    return candidate;
}

ExportTargetPaths resolveExportTargetPath(const std::string& outputFolder, const ExportItem& item,
                                          bool corrected)
{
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

    std::string folder = outputFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';

    ExportTargetPaths out;
    out.outputRoot = outputFolder;
    out.outputKind = kind;
    out.requiresEncoder = requiresEncoder;
    if (kind == 0) {
        out.outputDir = folder + candidate;
        out.targetPath = out.outputDir;
    } else {
        out.outputDir = folder;
        out.targetPath = folder + candidate;
        if (kind == 1)
            out.finalVideoPath = out.targetPath;
    }
    return out;
}
