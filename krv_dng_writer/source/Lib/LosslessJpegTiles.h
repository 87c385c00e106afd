#pragma once
// Cuts the centred crop of a raw Bayer frame into tiles and encodes every
// tile as one lossless JPEG stream of two components per line, on worker
// threads.

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

struct LosslessJpegTileSet {
    std::vector<std::vector<uint8_t>> tiles; // row-major tile order
    uint32_t tilesAcross = 0;
    uint32_t tilesDown = 0;
};

// Encodes the centred cropWidth x cropHeight window of the frame. Edge tiles
// are padded with zeros right of and below the crop. threadCount 0 means the
// hardware thread count; no more threads than tiles are started.
LosslessJpegTileSet encodeLosslessJpegTiles(const std::vector<uint16_t>& samples, uint32_t width,
                                            uint32_t height, uint32_t cropWidth,
                                            uint32_t cropHeight, uint32_t precision,
                                            uint32_t tileWidth, uint32_t tileHeight,
                                            uint32_t threadCount);

// Fills `tile` (tileWidth x tileHeight samples) with the tile at (column,
// row) of the centred crop, zeros where the tile reaches past the crop.
void extractLosslessJpegTile(const std::vector<uint16_t>& samples, uint32_t width,
                             uint32_t height, uint32_t cropWidth, uint32_t cropHeight,
                             uint32_t tileWidth, uint32_t tileHeight, uint32_t column,
                             uint32_t row, std::vector<uint16_t>& tile);

// State shared by the tile workers of one frame.
struct LosslessJpegTileJob {
    const std::vector<uint16_t>* samples = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t cropWidth = 0;
    uint32_t cropHeight = 0;
    uint32_t precision = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    LosslessJpegTileSet* result = nullptr;
    uint64_t tileCount = 0;
    std::atomic<uint64_t> nextTile{0};
    std::mutex errorMutex;
    std::exception_ptr firstError;
};

// Body of one worker thread: takes tiles from the shared counter until none
// is left or a worker has failed.
void losslessJpegTileWorker(LosslessJpegTileJob& job);
