#pragma once
// Reference decoder for lossless JPEG streams (SOF3, any predictor 1..7 is
// refused except 1, Huffman tables from DHT), used by tests to check the
// encoder's output independently of it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct LosslessJpegImage {
    uint32_t precision = 0;
    uint32_t lines = 0;
    uint32_t samplesPerLine = 0;
    uint32_t components = 0;
    std::vector<uint16_t> samples; // line after line, pixel after pixel, components interleaved
    std::array<std::array<uint8_t, 17>, 4> bits{}; // DHT counts per table id, [1..16]
    std::array<std::vector<uint8_t>, 4> huffval;
    size_t scanBegin = 0; // byte range of the entropy-coded data
    size_t scanEnd = 0;
    bool stuffingOk = true; // every 0xFF in the scan is followed by 0x00
};

bool decodeLosslessJpeg(const uint8_t* data, size_t size, LosslessJpegImage& out,
                        std::string& error);
