#pragma once
// The exporters and file-system services the export run reaches for one
// item. Every member may be left empty for the system's own choice; tests
// put doubles in place of the exporters, the folder write test and the
// volume's space probe, and the target resolution (whose time stamp makes
// two runs' names meet only within one millisecond).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/export/disk/DiskSpace.h"
#include "app/export/model/ExportProgress.h"
#include "app/export/model/ExportTargetPath.h"
#include "app/export/krvc/KrvcExportContext.h"
#include "app/export/video/VideoExportContext.h"
#include "app/export/dng/DngExportTypes.h"

namespace korvane::app {

// Every exporter is called as run(context, file index, item progress,
// overall progress, frames done before the item, frames of the whole run,
// start of the run) on the export worker thread and throws nothing.
template <typename Context, typename Result>
using ItemExportFunction =
    std::function<Result(const Context&, int, ExportProgressCallback, ExportOverallProgressCallback,
                         uint64_t, uint64_t, std::chrono::steady_clock::time_point)>;

using DngSequenceExportFunction = ItemExportFunction<DngExportContext, DngExportResult>;
using VideoExportFunction = ItemExportFunction<VideoExportContext, VideoExportResult>;
using KrvcExportFunction = ItemExportFunction<KrvcExportContext, KrvcExportResult>;

// resolveExportTargetPath's shape: output root, item, RAW correction in use.
using ExportTargetResolver = std::function<ExportTargetPaths(const std::string&, const ExportItem&, bool)>;

// testHeldExportFolderWritable's shape: the held folder, and its path as
// the user named it.
using FolderWriteTest = std::function<bool(int folder, const std::filesystem::path&, std::string& error)>;

struct ExportManagerServices {
    DngSequenceExportFunction exportDngSequence;
    VideoExportFunction exportVideo;
    KrvcExportFunction exportKrvcClip;
    FolderWriteTest folderWriteTest;
    SpaceProbe spaceProbe;
    ExportTargetResolver resolveTarget;
};

// The exporters of this build, the real folder write test and the volume's
// own free space. A format whose exporter this build lacks fails its items
// with a clear error.
ExportManagerServices defaultExportManagerServices();

// The given services with every empty member taken from the defaults.
ExportManagerServices completedExportManagerServices(ExportManagerServices services);

} // namespace korvane::app
