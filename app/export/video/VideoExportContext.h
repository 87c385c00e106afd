#pragma once
// What the export run hands the video exporter for one item, and what the
// exporter hands back.

#include <cstdint>
#include <memory>
#include <string>

#include "app/export/model/ExportItem.h"
#include "app/export/model/ExportRunControl.h"
#include "common/PathTarget.h"
#include "platform/posix/PendingFile.h"
#include "core/correction/BadPixelCorrectionParams.h"
#include "core/correction/RawPostProcessor.h"

namespace korvane::app {

// The run's cancel and pause controls come with the base.
struct VideoExportContext : ExportRunControl {
    ExportItem item;               // source, adjustments, output settings, speed, direction, fit
    std::string outputPath;        // UTF-8 final video file
    std::string outputDir;         // UTF-8; the disk checks probe this folder's volume
    // The folder outputPath's file is made in, held since the run checked it;
    // empty: the folder of outputPath, held when the export starts.
    std::shared_ptr<const korvane::common::HeldFolder> outputFolder;
    uint64_t startFrame = 0;       // first source frame of the range
    uint64_t frameCount = 0;       // source frames in the range
    uint64_t plannedFrames = 0;    // the manager's own output frame count; 0 = none given
    int overrideWidth = 0;         // used when the item has no output size; both must be > 0
    int overrideHeight = 0;
    std::shared_ptr<korvane::core::RawPostProcessor> rawPostProcessor; // may be empty
    korvane::core::BadPixelCorrectionParams badPixelParams;
};

struct VideoExportResult {
    uint64_t framesDelivered = 0; // frames taken by the encoder queue
    uint64_t plannedFrames = 0;   // output frames the run intends to produce
    bool cancelled = false;       // the cancel flag was set at the end of the run
    bool failed = false;
    std::string errorText;        // UTF-8 user-facing reason; may be empty
    std::string outputPath;       // the context's outputPath
    uint64_t outputBytes = 0;     // size of the verified file, else 0
    korvane::platform::FileIdentity written; // the file the commit named, else unknown
};

} // namespace korvane::app
