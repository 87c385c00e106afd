#pragma once
// Records of one DNG sequence export: what the export worker hands in, what
// it gets back, and what one frame write carries.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/export/model/ExportItem.h"
#include "core/correction/BadPixelCorrectionParams.h"

namespace korvane::core {
class RawPostProcessor;
}

struct DngExportContext {
    ExportItem item;
    std::string outputDir;             // UTF-8
    uint64_t startFrame = 0;           // first source frame, 0-based
    uint64_t frameCount = 0;
    uint64_t sourceFrameCount = 0;     // for the worker's size estimate
    uint64_t sourceBytes = 0;          // for the worker's size estimate
    bool standardDng = false;
    std::shared_ptr<korvane::core::RawPostProcessor> rawPostProcessor;
    korvane::core::BadPixelCorrectionParams badPixelParams;
    std::atomic<bool>* cancelFlag = nullptr;
    std::atomic<bool>* pauseFlag = nullptr;
    std::mutex* pauseMutex = nullptr;
    std::condition_variable* pauseCondition = nullptr;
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
