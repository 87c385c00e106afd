#pragma once
// The record the render-settings dialog edits, one per clip. The dialog's
// codec, container, profile and quality numbers are those of the codec
// catalogue (exportCodecLabels).

#include <cstdint>
#include <string>

#include "app/files/FileUiParams.h"

struct RenderTaskSettings {
    std::string clipId;            // file instance the record was made from
    std::string filePath;          // UTF-8
    std::string fileName;          // UTF-8
    int64_t importedAt = 0;
    int32_t sourceImportIndex = 0;
    int32_t rangeStart = 0;
    int32_t rangeEnd = -1;
    bool rangeInitialized = false;
    FileUiParams uiParams;
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    int64_t sourceFrameCount = 0;
    float sourceFps = 0.0f;        // rate shown for the clip
    std::string outputDir;         // UTF-8 export folder
    std::string outputNameOverride; // UTF-8 custom output name
    bool useOutputNameOverride = false;
    int32_t codecIndex = 0;
    int32_t containerIndex = 0;
    int32_t profileIndex = 0;
    int32_t qualityIndex = 2;
    int32_t outputWidth = 0;       // 0 = automatic
    int32_t outputHeight = 0;
};
