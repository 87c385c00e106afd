/*
 * Holds the two constant tables behind format selection and their lookups. Formats are found by
 * position, catalogue entries by a search on their codec number, and a catalogue entry's formatId
 * leads back to the format table. Both lookups return pointers into the tables, which are never
 * modified, so callers may keep them but do not own them.
 */
#include "app/export/model/ExportFormats.h"

namespace {

// Leaves the default bitrate at 0, which makes buildEncoderSettings choose a rate itself when the
// item gives none and no CRF applies.
ExportFormatInfo row(int id, const char* name, bool visible, bool encoder, const char* extension,
                     int codec, int kind, const char* profileKey, const char* description = "")
{
    ExportFormatInfo r;
    r.id = id;
    r.name = QString::fromUtf8(name);
    r.description = QString::fromUtf8(description);
    r.visibleInGui = visible;
    r.requiresEncoder = encoder;
    r.extension = extension;
    r.codec = codec;
    r.outputKind = kind;
    r.defaultBitrate = 0;
    r.profileKey = profileKey;
    return r;
}

} // namespace

using namespace ExportCodec;
using namespace ExportOutputKind;

// The position must equal the id because exportFormatById indexes directly, so a new row belongs
// at the end. Row 5 is hidden from the selector but still resolves by id.
const std::vector<ExportFormatInfo> kExportFormats = {
    row(0, "DNG Sequence", true, false, "", None, DngSequence, ""),
    row(1, "H.264 (MP4)", true, true, ".mp4", H264, VideoFile, "quality"),
    row(2, "H.265 (MP4)", true, true, ".mp4", H265, VideoFile, "quality"),
    row(3, "ProRes 422 HQ (MOV)", true, true, ".mov", ProRes, VideoFile, "hq"),
    row(4, "ProRes 422 LT (MOV)", true, true, ".mov", ProRes, VideoFile, "lt"),
    row(5, "Standard DNG Sequence", false, false, "", None, DngSequence, ""),
    row(6, "KRVC Clip", true, false, ".krvc", None, KrvcClip, "",
        "Trim the selected frame range into a new KRVC file"),
    row(7, "ProRes 422 Proxy (MOV)", true, true, ".mov", ProRes, VideoFile, "proxy"),
    row(8, "ProRes 422 (MOV)", true, true, ".mov", ProRes, VideoFile, "standard"),
    row(9, "ProRes 4444 (MOV)", true, true, ".mov", ProRes, VideoFile, "4444"),
    row(10, "ProRes 4444 XQ (MOV)", true, true, ".mov", ProRes, VideoFile, "4444xq"),
    row(11, "H.264 (MOV)", true, true, ".mov", H264, VideoFile, "quality"),
    row(12, "H.265 (MOV)", true, true, ".mov", H265, VideoFile, "quality"),
};

const ExportFormatInfo* exportFormatById(int id)
{
    if (id < 0 || id >= static_cast<int>(kExportFormats.size()))
        return nullptr;
    return &kExportFormats[static_cast<size_t>(id)];
}

int64_t defaultBitrateForFormat(int id)
{
    const ExportFormatInfo* f = exportFormatById(id);
    return f ? f->defaultBitrate : 0;
}

// Each profile and quality list marks one default. Qualities 0 to 3 are the levels crfForQuality
// expects; 4 and 5 are the single entries of the other codecs. Profile numbers must agree with
// profileIndexFromText and formatIdForChoice. The entry order matters too, since
// renderSettingsFromFileInstance picks by position.
const std::vector<ExportCodecInfo> exportCodecLabels = {
    {0, "H.264", {{0, "MP4"}, {1, "MOV"}}, 0,
     {{0, "High", true}, {1, "Main", false}, {2, "Baseline", false}},
     {{0, "Very High", false}, {1, "High", false}, {2, "Medium", true}, {3, "Small File", false}},
     ".mp4", true, 1},
    {1, "H.265 / HEVC", {{0, "MP4"}, {1, "MOV"}}, 0,
     {{3, "Main10", true}, {4, "Main", false}},
     {{0, "Very High", false}, {1, "High", true}, {2, "Medium", false}, {3, "Small File", false}},
     ".mp4", true, 2},
    {2, "ProRes", {{1, "MOV"}}, 1,
     {{5, "422 Proxy", false}, {6, "422 LT", false}, {7, "422", false}, {8, "422 HQ", true},
      {9, "4444", false}, {10, "4444 XQ", false}},
     {{4, "High", true}}, ".mov", true, 3},
    {3, "RAW", {{2, "DNG"}}, 2, {{11, "DNG Sequence", true}}, {{5, "N/A", true}}, "", false, 5},
    {4, "KRVC Clip", {{3, "KRVC"}}, 3, {{13, "N/A", true}}, {{5, "N/A", true}}, ".krvc", false, 6},
};

const ExportCodecInfo* findExportCodec(int codecIndex)
{
    for (const ExportCodecInfo& c : exportCodecLabels) {
        if (c.codecIndex == codecIndex)
            return &c;
    }
    return nullptr;
}
