#include "krv_dng_writer/source/Lib/LosslessJpegTiles.h"

#include "krv_dng_writer/source/Lib/LosslessJpegEncoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

void extractLosslessJpegTile(const std::vector<uint16_t>& samples, uint32_t width,
                             uint32_t height, uint32_t cropWidth, uint32_t cropHeight,
                             uint32_t tileWidth, uint32_t tileHeight, uint32_t column,
                             uint32_t row, std::vector<uint16_t>& tile)
{
    const size_t tileSamples = static_cast<size_t>(tileWidth) * tileHeight;
    if (tile.size() < tileSamples)
        tile.resize(tileSamples);
    std::fill(tile.begin(), tile.begin() + static_cast<ptrdiff_t>(tileSamples), uint16_t{0});

    const uint64_t cropLeft = (width - cropWidth) / 2;
    const uint64_t cropTop = (height - cropHeight) / 2;
    const uint64_t x0 = static_cast<uint64_t>(column) * tileWidth;
    const uint64_t y0 = static_cast<uint64_t>(row) * tileHeight;
    if (x0 >= cropWidth || y0 >= cropHeight)
        return;
    const uint64_t cols = std::min<uint64_t>(cropWidth - x0, tileWidth);
    const uint64_t lines = std::min<uint64_t>(cropHeight - y0, tileHeight);
    for (uint64_t y = 0; y < lines; ++y) {
        const uint16_t* src = samples.data() + (cropTop + y0 + y) * width + cropLeft + x0;
        std::memcpy(tile.data() + y * tileWidth, src, cols * sizeof(uint16_t));
    }
}

void losslessJpegTileWorker(LosslessJpegTileJob& job)
{
    try {
        std::vector<uint16_t> tile(static_cast<size_t>(job.tileWidth) * job.tileHeight);
        const uint32_t across = job.result->tilesAcross;
        for (;;) {
            const uint64_t index = job.nextTile.fetch_add(1, std::memory_order_relaxed);
            if (index >= job.tileCount)
                break;
            const auto row = static_cast<uint32_t>(index / across);
            const auto column = static_cast<uint32_t>(index % across);
            extractLosslessJpegTile(*job.samples, job.width, job.height, job.cropWidth,
                                    job.cropHeight, job.tileWidth, job.tileHeight, column, row,
                                    tile);
            job.result->tiles[index] =
                encodeLosslessJpegTile(tile.data(), job.tileHeight, job.tileWidth / 2, 2,
                                       job.precision, job.tileWidth, 2);
        }
    } catch (...) {
        job.nextTile.exchange(job.tileCount);
        std::lock_guard<std::mutex> lock(job.errorMutex);
        if (!job.firstError)
            job.firstError = std::current_exception();
    }
}

LosslessJpegTileSet encodeLosslessJpegTiles(const std::vector<uint16_t>& samples, uint32_t width,
                                            uint32_t height, uint32_t cropWidth,
                                            uint32_t cropHeight, uint32_t precision,
                                            uint32_t tileWidth, uint32_t tileHeight,
                                            uint32_t threadCount)
{
    if (width == 0 || height == 0)
        throw std::runtime_error("lossless JPEG image dimensions must be positive");
    if (samples.size() != static_cast<uint64_t>(width) * height)
        throw std::runtime_error("lossless JPEG pixel count does not match width * height");
    if (tileWidth == 0 || tileHeight == 0)
        throw std::runtime_error("lossless JPEG tile size must be positive");
    if (tileWidth % 2 != 0)
        throw std::runtime_error("lossless JPEG CFA tile width must be divisible by 2");
    if (cropWidth > width || cropHeight > height)
        throw std::runtime_error("lossless JPEG crop must lie inside the image");

    LosslessJpegTileSet result;
    result.tilesAcross = static_cast<uint32_t>((static_cast<uint64_t>(cropWidth) + tileWidth - 1) / tileWidth);
    result.tilesDown = static_cast<uint32_t>((static_cast<uint64_t>(cropHeight) + tileHeight - 1) / tileHeight);
    const uint64_t tileCount = static_cast<uint64_t>(result.tilesAcross) * result.tilesDown;
    result.tiles.resize(tileCount);
    if (tileCount == 0)
        return result;

    uint64_t threads = threadCount;
    if (threads == 0)
        threads = std::thread::hardware_concurrency();
    if (threads == 0)
        threads = 1;
    threads = std::min(threads, tileCount);

    LosslessJpegTileJob job;
    job.samples = &samples;
    job.width = width;
    job.height = height;
    job.cropWidth = cropWidth;
    job.cropHeight = cropHeight;
    job.precision = precision;
    job.tileWidth = tileWidth;
    job.tileHeight = tileHeight;
    job.result = &result;
    job.tileCount = tileCount;

    std::vector<std::thread> pool;
    pool.reserve(threads);
    try {
        for (uint64_t i = 0; i < threads; ++i)
            pool.emplace_back(losslessJpegTileWorker, std::ref(job));
    } catch (...) {
        // A thread that cannot be started stops the others after their tile.
        job.nextTile.exchange(tileCount);
        for (std::thread& t : pool)
            t.join();
        throw;
    }
    for (std::thread& t : pool)
        t.join();
    if (job.firstError)
        std::rethrow_exception(job.firstError);
    return result;
}
