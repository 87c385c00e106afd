/*
 * Builds the table of callables through which an export run reaches its exporters, folder write
 * test, space probe and target naming. A caller may supply part of such a table; the gaps are then
 * filled from a freshly built default one. Each exporter entry creates its exporter inside the
 * call, so no exporter object outlives its item.
 */
#include "app/export/run/ExportDispatch.h"

#include "app/export/disk/ExportFolder.h"
#include "app/export/krvc/KrvcExporter.h"
#include "app/export/video/VideoExporter.h"
#include "app/export/dng/DngExporter.h"

namespace korvane::app {

ExportManagerServices defaultExportManagerServices()
{
    ExportManagerServices s;
    // Both frame counts are uint64_t, so swapping them would still compile: frames done before the
    // item come first, then the run's total.
    s.exportDngSequence = [](const DngExportContext& ctx, int fileIndex, ExportProgressCallback progress,
                             ExportOverallProgressCallback overall, uint64_t framesDoneBefore,
                             uint64_t totalFrames, std::chrono::steady_clock::time_point runStart) {
        return DngExporter().run(ctx, fileIndex, std::move(progress), std::move(overall), framesDoneBefore,
                                 totalFrames, runStart);
    };
    s.exportVideo = [](const VideoExportContext& ctx, int fileIndex, ExportProgressCallback progress,
                       ExportOverallProgressCallback overall, uint64_t framesDoneBefore,
                       uint64_t framesTotalAll, std::chrono::steady_clock::time_point exportStart) {
        // One exporter per item, destroyed after its run.
        VideoExporter exporter(nullptr);
        return exporter.run(ctx, fileIndex, std::move(progress), std::move(overall), framesDoneBefore,
                            framesTotalAll, exportStart);
    };
    s.exportKrvcClip = [](const KrvcExportContext& ctx, int fileIndex, ExportProgressCallback progress,
                          ExportOverallProgressCallback overall, uint64_t framesDoneBefore,
                          uint64_t framesTotalAll, std::chrono::steady_clock::time_point exportStart) {
        const KrvcExporter exporter;
        return exporter.run(ctx, fileIndex, std::move(progress), std::move(overall), framesDoneBefore,
                            framesTotalAll, exportStart);
    };
    // The path goes unused because the test works on the held folder itself, whatever the path
    // leads to by now.
    s.folderWriteTest = [](int folder, const std::filesystem::path&, std::string& error) {
        return testHeldExportFolderWritable(folder, error);
    };
    s.spaceProbe = systemSpaceProbe();
    s.resolveTarget = &resolveExportTargetPath;
    return s;
}

// With only spaceProbe set, for example, the result keeps that probe and gains the other five
// defaults. Calling an empty std::function throws std::bad_function_call, so a member added to the
// struct needs its own check here.
ExportManagerServices completedExportManagerServices(ExportManagerServices services)
{
    // A local table, so its members can be moved out instead of copied.
    ExportManagerServices d = defaultExportManagerServices();
    if (!services.exportDngSequence)
        services.exportDngSequence = std::move(d.exportDngSequence);
    if (!services.exportVideo)
        services.exportVideo = std::move(d.exportVideo);
    if (!services.exportKrvcClip)
        services.exportKrvcClip = std::move(d.exportKrvcClip);
    if (!services.folderWriteTest)
        services.folderWriteTest = std::move(d.folderWriteTest);
    if (!services.spaceProbe)
        services.spaceProbe = std::move(d.spaceProbe);
    if (!services.resolveTarget)
        services.resolveTarget = std::move(d.resolveTarget);
    return services;
}

} // namespace korvane::app
