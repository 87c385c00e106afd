#pragma once
// The input and result records of one DNG frame write.

#include <cstdint>
#include <string>

#include "core/decode/CinemaDngHeader.h"

namespace korvane::core {

// Built by the caller and only read during the call; the writer keeps no
// pointer after returning.
struct DngWriteRequest {
    const CINEMADNG_HEADER* header = nullptr;
    // Frames the header's time code is advanced by: the frame's index in its
    // clip, so that each frame carries its own time.
    uint64_t timeCodeFrames = 0;
    uint16_t blackLevel = 0;             // 0: the header's black level
    const uint16_t* samples = nullptr;   // one plane, rows without gaps
    uint64_t sampleCount = 0;            // samples, not bytes; width x height
    bool compressRaw = true;             // lossless JPEG tiles, else uncompressed
    const uint8_t* previewPixels = nullptr; // 8-bit RGB, null for no preview
    uint64_t previewBytes = 0;
    uint32_t previewWidth = 0;
    uint32_t previewHeight = 0;
    uint64_t previewStride = 0;          // bytes per row; 0 = width x 3
    int32_t previewQuality = 7;          // 0..12 scale, clamped to 1..12
    // All samples or-ed together, when the caller has made that already
    // (it sets the raw precision); otherwise the writer finds it.
    bool sampleBitsKnown = false;
    uint16_t sampleBits = 0;
};

struct DngWriteStatus {
    bool ok = false;       // completely written, committed and closed
    int32_t errorCode = 0; // the system's error number of a failed create, write or flush, else 0
    std::string error;
};

} // namespace korvane::core
