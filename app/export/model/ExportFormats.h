#pragma once
// The export formats every export names by id, and the codec catalogue of the
// render-settings dialog.

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

// One row of kExportFormats; `id` equals the row's index.
struct ExportFormatInfo {
    int id = 0;
    QString name;              // entry text of the format selector
    QString description;       // tooltip; empty but for the clip trim row
    bool visibleInGui = false; // may be offered in the window's format selector
    bool requiresEncoder = false; // developed on the GPU and fed to a video encoder
    std::string extension;     // with its point; empty for DNG sequences (a folder)
    int codec = 0;             // 0 none, 1 H.264, 2 H.265, 3 ProRes
    int outputKind = 0;        // 0 DNG sequence, 1 video file, 2 trimmed KRVC clip
    int64_t defaultBitrate = 0; // bit/s; 0 = derived from the output size
    std::string profileKey;    // "quality" for H.264/H.265, the ProRes profile, else empty
};

namespace ExportCodec {
enum : int { None = 0, H264 = 1, H265 = 2, ProRes = 3 };
}
namespace ExportOutputKind {
enum : int { DngSequence = 0, VideoFile = 1, KrvcClip = 2 };
}

// The thirteen formats in id order.
extern const std::vector<ExportFormatInfo> kExportFormats;

// The row with that id, or null when the id is negative or not below the row count.
const ExportFormatInfo* exportFormatById(int id);

// The row's default bitrate, 0 for an id outside the table.
int64_t defaultBitrateForFormat(int id);

struct ExportContainerOption {
    int containerIndex = 0; // 0 MP4, 1 MOV, 2 DNG, 3 KRVC
    const char* label = "";
};

struct ExportCodecOption {
    int index = 0;
    const char* label = "";
    bool isDefault = false;
};

// One codec the render-settings dialog offers.
struct ExportCodecInfo {
    int codecIndex = 0; // 0 H.264, 1 H.265, 2 ProRes, 3 RAW, 4 KRVC clip
    const char* label = "";
    std::vector<ExportContainerOption> containers;
    int defaultContainer = 0;
    std::vector<ExportCodecOption> profiles;  // numbers unique across codecs
    std::vector<ExportCodecOption> qualities; // numbers shared
    const char* extension = "";
    bool encodesVideo = false;
    int formatId = 0; // format a choice of this codec maps to before refinement
};

extern const std::vector<ExportCodecInfo> exportCodecLabels;

// The first catalogue entry with that codec number, or null.
const ExportCodecInfo* findExportCodec(int codecIndex);
