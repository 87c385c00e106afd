#pragma once
// Writes small uncompressed DNG files (one raw CFA image in IFD 0) for the
// DNG decoder's tests.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test {

struct DngTestImage {
    // LibRaw-based readers take nothing smaller than 22 x 22.
    uint32_t width = 32;
    uint32_t height = 24;
    uint32_t bitsPerSample = 16;       // 8..16 packed MSB first, or 32
    bool floatingPoint = false;        // 32-bit float samples
    std::vector<uint32_t> samples;     // width x height; a ramp when empty
    std::array<uint8_t, 4> cfa = {0, 1, 1, 2}; // colours of the 2x2 cells, row by row
    std::optional<uint32_t> blackLevel;
    std::optional<uint32_t> whiteLevel;
    std::optional<std::array<double, 3>> asShotNeutral;
    std::optional<std::array<double, 3>> analogBalance;
    std::optional<uint16_t> iso;
};

// The samples a ramp image holds (what a reader must give back).
std::vector<uint32_t> dngTestSamples(const DngTestImage& image);

bool writeDngTestFile(const std::string& path, const DngTestImage& image);

} // namespace korvane::test
