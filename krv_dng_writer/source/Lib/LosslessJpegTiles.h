#pragma once
// Cuts the centred crop of a raw Bayer frame into tiles and encodes every
// tile as one lossless JPEG stream of two components per line, on worker
// threads.

#include <cstdint>
#include <vector>

struct LosslessJpegTileSet {
    std::vector<std::vector<uint8_t>> tiles; // row-major tile order
    uint32_t tilesAcross = 0;
    uint32_t tilesDown = 0;
};

// Encodes the centred cropWidth x cropHeight window of the frame. Edge tiles
// are padded with zeros right of and below the crop. threadCount 0 means the
// hardware thread count; no more threads than tiles take part. The tiles are
// coded on the process-wide worker threads (common/ParallelFor.h).
LosslessJpegTileSet encodeLosslessJpegTiles(const std::vector<uint16_t>& samples, uint32_t width,
                                            uint32_t height, uint32_t cropWidth,
                                            uint32_t cropHeight, uint32_t precision,
                                            uint32_t tileWidth, uint32_t tileHeight,
                                            uint32_t threadCount);
// The same over sampleCount samples the caller keeps alive during the call.
LosslessJpegTileSet encodeLosslessJpegTiles(const uint16_t* samples, uint64_t sampleCount, uint32_t width,
                                            uint32_t height, uint32_t cropWidth,
                                            uint32_t cropHeight, uint32_t precision,
                                            uint32_t tileWidth, uint32_t tileHeight,
                                            uint32_t threadCount);

// The same into result: its tile vectors are resized and refilled, their
// storage reused, so coding frame after frame into one set allocates nothing
// once the vectors have grown. On an exception result holds no valid set.
void encodeLosslessJpegTilesInto(const uint16_t* samples, uint64_t sampleCount, uint32_t width, uint32_t height,
                                 uint32_t cropWidth, uint32_t cropHeight, uint32_t precision, uint32_t tileWidth,
                                 uint32_t tileHeight, uint32_t threadCount, LosslessJpegTileSet& result);

// Fills `tile` (tileWidth x tileHeight samples) with the tile at (column,
// row) of the centred crop, zeros where the tile reaches past the crop.
void extractLosslessJpegTile(const std::vector<uint16_t>& samples, uint32_t width,
                             uint32_t height, uint32_t cropWidth, uint32_t cropHeight,
                             uint32_t tileWidth, uint32_t tileHeight, uint32_t column,
                             uint32_t row, std::vector<uint16_t>& tile);
void extractLosslessJpegTile(const uint16_t* samples, uint32_t width, uint32_t height, uint32_t cropWidth,
                             uint32_t cropHeight, uint32_t tileWidth, uint32_t tileHeight, uint32_t column,
                             uint32_t row, std::vector<uint16_t>& tile);
