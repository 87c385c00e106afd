#pragma once
// One asynchronous frame write of a DNG sequence: write under a temporary
// name, patch, verify, then the final name (never replacing a file); and
// removal of a file that failed the patch or the check.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/export/dng/DngExportTypes.h"
#include "core/decode/CinemaDngHeader.h"
#include "platform/posix/PendingFile.h"

// One frame's write: filled by the export thread, run on a write thread.
// The names' storage stays with the job from frame to frame.
struct DngWriteJob {
    CINEMADNG_HEADER header{};
    std::shared_ptr<std::vector<uint16_t>> samples;
    DngPreviewBuffer preview;
    bool sampleBitsKnown = false; // see DngWriteRequest
    uint16_t sampleBits = 0;
    std::string path; // the final path, for the log
    std::string name; // the final name in `folder`
    int folder = -1;  // the held folder the frame is made in (the exporter's)
    korvane::platform::WrittenFiles* written = nullptr; // records the file made, when set
    uint64_t frameIndex = 0;
    korvane::platform::PendingFile file; // the temporary name, picked by the write
    DngWriteResult result;
};

DngWriteResult writeDngFrameTask(DngWriteJob& job);

// Writes "manifest.txt" in the held output folder `folder` (a new temporary
// file, then a rename; recorded in context.written); never fails the
// export, problems are logged.
void writeDngManifest(const DngExportContext& context, const DngExportResult& result, int folder);
