#pragma once
// Records of one DNG sequence export: what the export worker hands in, what
// it gets back, and what one frame write carries.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/export/model/ExportItem.h"
#include "app/export/model/ExportRunControl.h"
#include "common/PathTarget.h"
#include "core/correction/BadPixelCorrectionParams.h"
#include "platform/posix/PendingFile.h"

namespace korvane::core {
class RawPostProcessor;
}

// The run's cancel and pause controls come with the base.
struct DngExportContext : korvane::app::ExportRunControl {
    ExportItem item;
    std::string outputDir;             // UTF-8
    // outputDir held since the run made it; empty: outputDir, held when the
    // export starts. Frames and manifest are made in it.
    std::shared_ptr<const korvane::common::HeldFolder> outputFolder;
    // Where every file made in that folder is recorded (may be empty).
    std::shared_ptr<korvane::platform::WrittenFiles> written;
    uint64_t startFrame = 0;           // first source frame, 0-based
    uint64_t frameCount = 0;
    uint64_t sourceFrameCount = 0;     // for the worker's size estimate
    uint64_t sourceBytes = 0;          // for the worker's size estimate
    bool standardDng = false;
    std::shared_ptr<korvane::core::RawPostProcessor> rawPostProcessor;
    korvane::core::BadPixelCorrectionParams badPixelParams;
};

struct DngExportResult {
    uint64_t framesWritten = 0;
    uint64_t framesExpected = 0;
    bool cancelled = false;
    bool failed = false;
    std::string error;
};

struct DngWriteResult {
    uint64_t frameIndex = 0;
    bool ok = false;
    std::string error;
};

// RGB 8-bit, rows of width x 3 bytes without gaps; empty when no preview.
struct DngPreviewBuffer {
    std::shared_ptr<std::vector<uint8_t>> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};
