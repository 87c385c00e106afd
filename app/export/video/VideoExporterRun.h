#pragma once
// State of one VideoExporter::run, shared by the files of the exporter.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <QSurfaceFormat>

#include "app/export/disk/DiskEstimates.h"
#include "app/export/model/ExportTargetPath.h"
#include "app/export/video/VideoExporter.h"
#include "app/export/video/VideoOutputPlan.h"
#include "app/gl/EglContext.h"
#include "core/decode/Decoder.h"
#include "app/export/model/EncoderSettings.h"
#include "core/isp/RawISPProcessorGL.h"
#include "platform/posix/PendingFile.h"

namespace korvane::app {

struct VideoExporter::Run {
    using Clock = std::chrono::steady_clock;

    Run(const VideoExportContext& c, int index, ExportProgressCallback p, ExportOverallProgressCallback o,
        uint64_t before, uint64_t total, Clock::time_point start)
        : ctx(c), fileIndex(index), progress(std::move(p)), overall(std::move(o)), framesDoneBefore(before),
          framesTotalAll(total), exportStart(start),
          plan(c.startFrame, c.frameCount, c.item.uiParams.playbackSpeedFactor, c.item.uiParams.playbackOrder == 1)
    {
    }

    bool cancelRequested() const { return ctx.cancelRequested(); }
    bool pauseRequested() const { return ctx.pauseRequested(); }

    const VideoExportContext& ctx;
    const int fileIndex;
    const ExportProgressCallback progress;
    const ExportOverallProgressCallback overall;
    const uint64_t framesDoneBefore;
    const uint64_t framesTotalAll;
    Clock::time_point exportStart;
    const VideoOutputPlan plan;
    uint64_t planned = 1;

    VideoExportResult result;
    bool stop = false;            // the run ended early on its own decision
    bool cancelledAfterRender = false;

    // Progress.
    Clock::time_point itemStart;
    Clock::time_point lastReport;
    int itemPercent = 0;
    int overallPercent = 0;

    // Guards.
    int64_t stallLastWritten = -1;
    Clock::time_point stallLastChange;
    GrowthSampler diskSampler;
    uint64_t baseline = 0;

    // GL.
    QSurfaceFormat format;
    QOpenGLContext* guiContext = nullptr;
    QOffscreenSurface* surface = nullptr;
    QOpenGLContext* workerContext = nullptr;
    std::unique_ptr<EglContext> ownContext; // in place of the three above
    std::unique_ptr<korvane::core::RawISPProcessorGL> isp;
    std::string renderer;

    // Decoding and encoding.
    std::shared_ptr<korvane::core::Decoder> decoder;
    int sourceWidth = 0;
    int sourceHeight = 0;
    korvane::core::EncoderSettings settings;
    // The file being encoded, under a temporary name until it is complete,
    // made in `place`'s folder (held for the run).
    OutputPlace place;
    std::unique_ptr<korvane::platform::PendingFile> output;
    double gpuAspect = 0.0;
    bool workerExisted = false;
    uint64_t decoded = 0;
    int64_t lastDecoded = -1;
    uint64_t taken = 0;
    uint64_t refused = 0;

    // Disk precheck thread.
    std::thread precheck;
    std::atomic<bool> precheckDone{false};
    std::atomic<bool> precheckFailed{false};
    std::string precheckText;
};

} // namespace korvane::app
