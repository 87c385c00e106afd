#pragma once
// What the export run hands the clip trim exporter for one item, and what the
// exporter hands back.

#include <cstdint>
#include <memory>
#include <string>

#include "app/export/model/ExportItem.h"
#include "app/export/model/ExportRunControl.h"
#include "common/PathTarget.h"
#include "platform/posix/PendingFile.h"

namespace korvane::app {

// The run's cancel and pause controls come with the base.
struct KrvcExportContext : ExportRunControl {
    ExportItem item;                 // item.filePath (UTF-8) is the source clip
    std::string outputDir;           // UTF-8; the disk checks probe this folder's volume
    // The folder outputPath's file is made in, held since the run checked it;
    // empty: the folder of outputPath, held when the export starts.
    std::shared_ptr<const korvane::common::HeldFolder> outputFolder;
    std::string outputPath;          // UTF-8 path of the new clip
    uint64_t startFrame = 0;         // first source frame to copy
    uint64_t frameCount = 0;         // frames wanted; 0 = to the end of the clip
    uint64_t sourceFrameCount = 0;   // caller's frame total; size estimate only
    uint64_t sourceFileBytes = 0;    // source size; size estimate only
    int frameCountMode = 0;          // 0 default, 1 file-derived, 2 decoder, 3 both
};

struct KrvcExportResult {
    uint64_t framesWritten = 0; // set only when the whole run succeeds
    bool cancelled = false;
    bool failed = false;
    std::string errorText;      // UTF-8; empty on success and on cancel
    // The clip the commit named, which the run removes when the item ends
    // incomplete; unknown when there is none, and when a comparison pass
    // failed or was cancelled after the primary clip was finished (it stays).
    korvane::platform::FileIdentity written;
    // The primary clip stays under its name though the item ends cancelled
    // or failed (its comparison pass did).
    bool primaryKept = false;
};

} // namespace korvane::app
