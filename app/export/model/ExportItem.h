#pragma once
// One export job: source clip, frame range, adjustments and framing, output
// format with its encoder choices, and where the output goes. A plain value;
// every consumer works on its own copy.

#include <cstdint>
#include <string>

#include <QMetaType>

#include "app/files/FileUiParams.h"

struct ExportItem {
    std::string filePath;          // UTF-8 absolute path of the source clip
    std::string fileName;          // UTF-8 file name with extension; base of automatic names
    int32_t rangeStart = 0;        // inclusive
    int32_t rangeEnd = -1;         // inclusive; before the start = no range given
    FileUiParams uiParams;
    std::string outputDir;         // UTF-8 export folder
    std::string id;                // random UUID text without braces; given by the queue
    int32_t formatId = 0;          // row of kExportFormats
    int32_t bitrate = 0;           // bit/s; 0 or less = decided by the encoder settings
    int32_t quality = -1;          // catalogue quality preset; -1 = not chosen
    std::string profile;           // "high", "main", "baseline", "main10"; empty = not chosen
    int32_t outputWidth = 0;       // 0 or less = automatic
    int32_t outputHeight = 0;
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    int64_t sourceFrameCount = 0;  // 0 = not filled
    bool rangeInitialized = false;
    int64_t importedAt = 0;        // seconds since the Unix epoch
    int32_t sourceImportIndex = 0;
    float sourceFps = 0.0f;        // recorded rate; 0.001 or less = none recorded
    int64_t outputFrameCount = 0;  // 0 = not computed
    std::string outputNameOverride; // UTF-8 custom base name
    bool useOutputNameOverride = false;
    std::string extension;         // ".mp4", ".mov", ".dng", ".krvc"; empty = the format's
};

Q_DECLARE_METATYPE(ExportItem)

// Registers the type with the meta-type system under the name "ExportItem"
// (queued signals carry items by value). Safe to call more than once.
void registerExportItemMetaType();
