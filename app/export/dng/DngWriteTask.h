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

DngWriteResult writeDngFrameTask(CINEMADNG_HEADER header, std::shared_ptr<std::vector<uint16_t>> samples,
                                 DngPreviewBuffer preview, std::string path, uint64_t frameIndex);

// Writes "manifest.txt" in the output folder (through a temporary file and a
// rename); never fails the export, problems are logged.
void writeDngManifest(const DngExportContext& context, const DngExportResult& result);
