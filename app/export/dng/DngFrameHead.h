#pragma once
// The front of a DNG frame file (TIFF header, IFD0, EXIF IFD and the raw
// SubIFD when a preview leads) built once for a run of frames that share a
// header and patched per frame with what changes from frame to frame: the
// raw precision, the time code, the preview's byte count and the offsets and
// sizes of the raw data. One object is used by one thread at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "core/decode/CinemaDngHeader.h"

namespace korvane::core {

constexpr uint32_t kDngTileSize = 256;

// Tiles never reach past the image on a frame smaller than one tile: readers
// step to the next image row at the image's width.
inline uint32_t dngTileExtent(uint32_t imageExtent)
{
    return imageExtent < kDngTileSize ? imageExtent : kDngTileSize;
}

// What the directories of a frame are made of; two frames with equal keys
// have the same directories apart from the patched fields.
struct DngFrameHeadKey {
    CINEMADNG_HEADER header;
    uint16_t blackLevel = 0;
    bool compressed = true;
    bool withPreview = false;
    uint32_t previewWidth = 0;
    uint32_t previewHeight = 0;
    uint32_t tileCount = 0; // raw tiles when compressed
};

class DngFrameHead {
public:
    // The directories for `key`, rebuilt only when the key differs from the
    // one of the last call (the first call always builds). Throws what the
    // directory or XMP builders throw; the head then holds no valid build.
    void prepare(const DngFrameHeadKey& key);

    // Fills in one frame's fields. precision: bits per raw sample when
    // compressed; timeCodeFrames: the frames the header's time code is
    // advanced by (the frame's index in its clip); previewBytes: the
    // preview's JPEG size (0 without one);
    // tiles: the coded tiles (tileCount of them) when compressed; rawBytes:
    // the uncompressed raw size otherwise. Throws "DNG file exceeds the 4 GiB
    // classic TIFF limit" when an offset does not fit.
    void patch(uint32_t precision, uint64_t timeCodeFrames, uint64_t previewBytes,
               const std::vector<std::vector<uint8_t>>& tiles, uint64_t rawBytes);

    // The bytes in front of the preview (or, without one, of the raw data).
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    // Where the raw data starts after the last patch().
    uint64_t dataOffset() const { return dataOffset_; }
    // The header has no usable colour matrix: the fallback profile is in use.
    bool usesFallbackProfile() const { return fallbackProfile_; }

private:
    void build(const DngFrameHeadKey& key);

    bool valid_ = false;
    DngFrameHeadKey key_{};
    std::vector<uint8_t> bytes_;
    bool fallbackProfile_ = false;
    uint64_t previewOffset_ = 0; // 0 without a preview
    uint64_t dataOffset_ = 0;
    // File positions of the per-frame values (0 when the frame has none).
    uint32_t bitsPerSamplePos_ = 0;
    uint32_t timeCodesPos_ = 0;
    uint32_t tileOffsetsPos_ = 0;
    uint32_t tileByteCountsPos_ = 0;
    uint32_t stripOffsetPos_ = 0;
    uint32_t stripByteCountPos_ = 0;
    uint32_t previewByteCountPos_ = 0;
};

// Offsets above 4 GiB - 1 throw "DNG file exceeds the 4 GiB classic TIFF limit".
uint32_t checkedDngOffset(uint64_t v);

// Rounded up to the next even number (values start at even offsets).
inline uint64_t evenDngOffset(uint64_t v)
{
    return (v + 1) & ~uint64_t(1);
}

} // namespace korvane::core
