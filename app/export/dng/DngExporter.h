#pragma once
// Writes the frame range of one export item as a numbered CinemaDNG sequence
// with an optional embedded preview per frame and a completion manifest.
// Frames are written on asynchronous tasks, at most
// min(hardware threads, maxDngWritesInFlight()) at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/export/disk/DiskSpace.h"
#include "app/export/model/ExportProgress.h"
#include "app/export/dng/DngExportSource.h"
#include "app/export/dng/DngExportTypes.h"

// What the exporter reaches outside itself; every member may be left empty
// for the system's own choice.
struct DngExporterServices {
    DngExportSourceCheck isSupportedSource;
    DngExportSourceFactory createSource;
    SpaceProbe spaceProbe;
    unsigned hardwareThreads = 0; // 0: the processors the process may run on
};

// The system's source test (korvane::core::isSupportedSource unless another
// is registered) and reader factory (empty until one is registered, e.g.
// decoderExportSourceFactory over the decoder factory).
DngExporterServices defaultDngExporterServices();
void setDefaultDngExportSources(DngExportSourceCheck check, DngExportSourceFactory factory);

int maxDngWritesInFlight();
// W = max(1, min(hardware threads (0 counts as 1), maxDngWritesInFlight())).
unsigned dngWriteWindowLimit(unsigned hardwareThreads);
// KORVANE_DNG_RURO_PREVIEW: unset, empty or no digits = on; the parsed
// number clamped to 0..1024, 0 = off.
bool dngEmbeddedPreviewEnabled();

// The frame's file name joined to the output folder (UTF-8).
std::string dngFramePath(const std::string& outputDir, const DngExportContext& context, uint64_t frameIndex);

class DngExporter {
public:
    DngExporter() = default;
    explicit DngExporter(DngExporterServices services) : services_(std::move(services)) {}

    DngExportResult run(const DngExportContext& context, int fileIndex, ExportProgressCallback progress,
                        ExportOverallProgressCallback overall, uint64_t framesDoneBefore, uint64_t totalFrames,
                        std::chrono::steady_clock::time_point runStart) const;

private:
    // The source, open and at the range's first frame, once the range fits
    // it and the output volume keeps its reserve; empty with `error` else.
    std::shared_ptr<DngExportSource> openSource(const DngExportContext& context, std::string& error) const;

    DngExporterServices services_;
};
