#pragma once
// State of the legacy KRVC reader (geometry, stream, frame buffer, pool).

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/decode/DecodeTaskPool.h"
#include "krv_dng_writer/source/Lib/KRVDNGWriterConfig.h"

struct KRVCDecoderState {
    uint16_t height = 0;
    uint16_t width = 0;
    uint8_t cfaPhase = 0;
    uint8_t valueBits = 10;
    uint8_t codeBits = 3;
    uint8_t topCode = 7;
    uint16_t whiteLevel = 1023;
    uint8_t rowsPerUnit = 4;
    uint64_t unitsPerPass = 0;
    uint64_t bands = 0;
    int64_t passBytes = 0;
    uint64_t frameBytes = 0;
    uint8_t bitsPerUnit = 68;
    int64_t frameCount = 0;
    int64_t rangeStart = 0;
    int64_t rangeLength = 0;
    std::vector<uint8_t> frameBuffer;
    KRVDNGWriterConfig header;
    std::ifstream stream;
    std::unique_ptr<DecodeTaskPool> pool;
    std::atomic<int64_t> nextJob{0};

    // Opens the clip; throws std::runtime_error.
    void open(const std::string& path, uint32_t threadCount);
    // Unpacks band-pair job `job` of the frame buffer into samples.
    void decodeJob(uint64_t job, uint16_t* samples) const;
    uint64_t jobCount() const { return bands == 0 ? 0 : (bands - 1) / 2 + 1; }
};
