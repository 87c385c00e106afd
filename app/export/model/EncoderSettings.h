#pragma once
// Settings of one video encode: size, rate, codec, rate control, profile,
// container metadata and the shape of the source pictures.

#include <cstdint>
#include <string>

#include "app/export/model/VideoCodecType.h"

namespace korvane::core {

struct EncoderSettings {
    // Filled by whoever builds the settings; zero until then so that a
    // forgotten field is seen as such, never as leftover memory.
    int width = 0;
    int height = 0;
    double fps = 0.0;              // 0 or less is encoded as 24
    int bitrate = 0;               // bit/s, used when crf is negative
    VideoCodecType codec = H264;
    std::string outputPath;        // its extension selects the container
    std::string writePath;         // the file written while incomplete; empty = outputPath
    int writeFd = -1;              // open on that file, written through (not owned); -1 = open writePath
    int crf = -1;                  // negative selects bit-rate mode
    std::string proresProfile;     // "proxy", "lt", "standard", "hq", "4444", "4444xq"
    std::string profile;           // "high", "main", "baseline", "main10"
    std::string title;             // written only when not empty
    std::string artist = "KORVANE";
    std::string comment = "Exported with KORVANE Ruro";
    double displayAspect = 0.0;    // width : height of the source pictures, 0 = square pixels
    int64_t totalFrames = 0;       // planned output frames
    bool force8BitHevc = false;    // H.265 "main10" encoded with 8-bit samples
};

} // namespace korvane::core
