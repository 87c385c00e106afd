/*
 * Codes the centred crop of a frame as a grid of separately compressed tiles, spread over worker
 * threads. encodeLosslessJpegTilesInto checks the dimensions, sizes the result, then fills one
 * TileJob and gives parallelFor an index per tile. encodeTile turns an index into a grid position
 * and codes the tile straight from the frame, or from a zero-padded copy when it crosses the crop
 * edge. Each index writes only its own output vector, so the output needs no lock. The first
 * exception is kept in the job and rethrown on the calling thread.
 */
#include "krv_dng_writer/source/Lib/LosslessJpegTiles.h"

#include "common/ParallelFor.h"
#include "krv_dng_writer/source/Lib/LosslessJpegEncoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace {

// State shared by the tile workers of one frame.
struct TileJob {
    const uint16_t* samples = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t cropWidth = 0;
    uint32_t cropHeight = 0;
    uint32_t precision = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    // Its tiles vector is sized before the workers start and must not be resized while they run,
    // since they write into its elements.
    LosslessJpegTileSet* result = nullptr;
    // Only lets tiles not yet begun return early; the exception itself travels through firstError
    // under the mutex, so relaxed ordering is enough.
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr firstError;
};

// A tile's copy with zero padding, kept per thread between tiles.
thread_local std::vector<uint16_t> tTile;

void encodeTile(TileJob& job, size_t index)
{
    if (job.failed.load(std::memory_order_relaxed))
        return;
    try {
        const uint32_t across = job.result->tilesAcross;
        // Tiles are numbered row by row: index 7 with 4 across is row 1, column 3.
        const auto row = static_cast<uint32_t>(index / across);
        const auto column = static_cast<uint32_t>(index % across);
        const uint64_t x0 = static_cast<uint64_t>(column) * job.tileWidth;
        const uint64_t y0 = static_cast<uint64_t>(row) * job.tileHeight;
        if (x0 + job.tileWidth <= job.cropWidth && y0 + job.tileHeight <= job.cropHeight) {
            // A tile wholly inside the crop is coded where it lies.
            const uint64_t left = (job.width - job.cropWidth) / 2 + x0;
            const uint64_t top = (job.height - job.cropHeight) / 2 + y0;
            // Two components per pixel put neighbouring CFA columns into separate components, so
            // the left-neighbour predictor compares samples of one colour. The line step is the
            // frame width because the tile is not copied.
            encodeLosslessJpegTileInto(job.samples + top * job.width + left, job.tileHeight, job.tileWidth / 2, 2,
                                       job.precision, job.width, 2, job.result->tiles[index]);
            return;
        }
        extractLosslessJpegTile(job.samples, job.width, job.height, job.cropWidth, job.cropHeight, job.tileWidth,
                                job.tileHeight, column, row, tTile);
        // The copy is packed, so the line step is the tile width. Only data() is passed because
        // tTile can be longer than this tile.
        encodeLosslessJpegTileInto(tTile.data(), job.tileHeight, job.tileWidth / 2, 2, job.precision, job.tileWidth, 2,
                                   job.result->tiles[index]);
    } catch (...) {
        job.failed.store(true, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(job.errorMutex);
        if (!job.firstError)
            job.firstError = std::current_exception();
    }
}

} // namespace

// Needs a crop no larger than the frame, as the unsigned margins would wrap otherwise;
// encodeLosslessJpegTilesInto checks this before a tile is cut.
void extractLosslessJpegTile(const uint16_t* samples, uint32_t width, uint32_t height, uint32_t cropWidth,
                             uint32_t cropHeight, uint32_t tileWidth, uint32_t tileHeight, uint32_t column,
                             uint32_t row, std::vector<uint16_t>& tile)
{
    const size_t tileSamples = static_cast<size_t>(tileWidth) * tileHeight;
    // Grows but never shrinks, so a reused vector may keep extra samples behind the tile.
    if (tile.size() < tileSamples)
        tile.resize(tileSamples);
    // Clearing first gives the padding its zeros and removes samples of the previous tile.
    std::fill(tile.begin(), tile.begin() + static_cast<ptrdiff_t>(tileSamples), uint16_t{0});

    // An odd margin puts the spare column on the right: width 103 with crop 100 leaves 1 left and
    // 2 right.
    const uint64_t cropLeft = (width - cropWidth) / 2;
    const uint64_t cropTop = (height - cropHeight) / 2;
    const uint64_t x0 = static_cast<uint64_t>(column) * tileWidth;
    const uint64_t y0 = static_cast<uint64_t>(row) * tileHeight;
    // Leaves an all-zero tile and keeps the subtractions below from wrapping.
    if (x0 >= cropWidth || y0 >= cropHeight)
        return;
    // With cropWidth 1000 and tileWidth 256, column 3 starts at 768 and copies 232 samples,
    // leaving 24 zeros per line.
    const uint64_t cols = std::min<uint64_t>(cropWidth - x0, tileWidth);
    const uint64_t lines = std::min<uint64_t>(cropHeight - y0, tileHeight);
    for (uint64_t y = 0; y < lines; ++y) {
        const uint16_t* src = samples + (cropTop + y0 + y) * width + cropLeft + x0;
        std::memcpy(tile.data() + y * tileWidth, src, cols * sizeof(uint16_t));
    }
}

void extractLosslessJpegTile(const std::vector<uint16_t>& samples, uint32_t width,
                             uint32_t height, uint32_t cropWidth, uint32_t cropHeight,
                             uint32_t tileWidth, uint32_t tileHeight, uint32_t column,
                             uint32_t row, std::vector<uint16_t>& tile)
{
    extractLosslessJpegTile(samples.data(), width, height, cropWidth, cropHeight, tileWidth, tileHeight, column,
                            row, tile);
}

LosslessJpegTileSet encodeLosslessJpegTiles(const std::vector<uint16_t>& samples, uint32_t width,
                                            uint32_t height, uint32_t cropWidth,
                                            uint32_t cropHeight, uint32_t precision,
                                            uint32_t tileWidth, uint32_t tileHeight,
                                            uint32_t threadCount)
{
    return encodeLosslessJpegTiles(samples.data(), samples.size(), width, height, cropWidth, cropHeight, precision,
                                   tileWidth, tileHeight, threadCount);
}

LosslessJpegTileSet encodeLosslessJpegTiles(const uint16_t* samples, uint64_t sampleCount, uint32_t width,
                                            uint32_t height, uint32_t cropWidth,
                                            uint32_t cropHeight, uint32_t precision,
                                            uint32_t tileWidth, uint32_t tileHeight,
                                            uint32_t threadCount)
{
    LosslessJpegTileSet result;
    encodeLosslessJpegTilesInto(samples, sampleCount, width, height, cropWidth, cropHeight, precision, tileWidth,
                                tileHeight, threadCount, result);
    return result;
}

void encodeLosslessJpegTilesInto(const uint16_t* samples, uint64_t sampleCount, uint32_t width, uint32_t height,
                                 uint32_t cropWidth, uint32_t cropHeight, uint32_t precision, uint32_t tileWidth,
                                 uint32_t tileHeight, uint32_t threadCount, LosslessJpegTileSet& result)
{
    if (width == 0 || height == 0)
        throw std::runtime_error("lossless JPEG image dimensions must be positive");
    // The workers address samples by width and height alone, so the buffer has to match them
    // exactly.
    if (sampleCount != static_cast<uint64_t>(width) * height)
        throw std::runtime_error("lossless JPEG pixel count does not match width * height");
    if (tileWidth == 0 || tileHeight == 0)
        throw std::runtime_error("lossless JPEG tile size must be positive");
    if (tileWidth % 2 != 0)
        throw std::runtime_error("lossless JPEG CFA tile width must be divisible by 2");
    if (cropWidth > width || cropHeight > height)
        throw std::runtime_error("lossless JPEG crop must lie inside the image");

    // Rounds up, in 64 bits so the sum cannot wrap: 1000 over 256 gives 1255 / 256 = 4 tiles.
    result.tilesAcross = static_cast<uint32_t>((static_cast<uint64_t>(cropWidth) + tileWidth - 1) / tileWidth);
    result.tilesDown = static_cast<uint32_t>((static_cast<uint64_t>(cropHeight) + tileHeight - 1) / tileHeight);
    const uint64_t tileCount = static_cast<uint64_t>(result.tilesAcross) * result.tilesDown;
    result.tiles.resize(tileCount);
    // A crop of zero width or height is accepted and yields an empty set.
    if (tileCount == 0)
        return;

    TileJob job;
    job.samples = samples;
    job.width = width;
    job.height = height;
    job.cropWidth = cropWidth;
    job.cropHeight = cropHeight;
    job.precision = precision;
    job.tileWidth = tileWidth;
    job.tileHeight = tileHeight;
    job.result = &result;
    // job lives on this stack and is captured by reference, so the loop must be finished before
    // this function goes on.
    korvane::common::parallelFor(static_cast<size_t>(tileCount), threadCount,
                                 [&job](size_t index) { encodeTile(job, index); });
    if (job.firstError)
        std::rethrow_exception(job.firstError);
}
