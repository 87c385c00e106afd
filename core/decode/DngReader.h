#pragma once
// Reading of DNG files for the DNG decoder: the main image's description,
// the negative's levels, mosaic and white balance, and the stage-1 samples
// (the stored mosaic values before linearisation).

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::core {

// A file the reader cannot parse or read; code identifies the cause.
class DngReadError : public std::runtime_error {
public:
    DngReadError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

struct DngMainImage {
    bool valid = false;
    uint32_t width = 0;
    uint32_t height = 0;
    float firstBlackLevel = 0.0f;
    uint32_t bitsPerSample = 0;
    uint32_t sampleFormat = 1; // 1 unsigned integer, 3 floating point
};

struct DngMetadata {
    DngMainImage main;
    uint32_t whiteLevel = 0; // of plane 0; 0 when the file gives none
    // Colours (0 red, 1 green, 2 blue) of the top-left 2x2 CFA cells, row
    // by row; only when hasMosaic.
    bool hasMosaic = false;
    int cfaColours[4] = {0, 0, 0, 0};
    std::vector<double> cameraNeutral;   // empty when the file gives none
    std::vector<double> analogBalance;   // empty when the file gives none
    uint32_t isoSpeed = 0;               // 0 when the file gives none
};

class DngReader {
public:
    virtual ~DngReader() = default;
    // Throws DngReadError or another std::exception.
    virtual DngMetadata parse(const std::string& file) = 0;
    // Plane 0 of the stage-1 image as 32-bit samples, row-major without
    // gaps. False when the file has no stage-1 image; throws like parse.
    virtual bool readStage1(const std::string& file, std::vector<uint32_t>& samples, uint32_t& width,
                            uint32_t& height) = 0;
};

// The reader the DNG decoder uses (LibRaw based).
std::unique_ptr<DngReader> createDngReader();

} // namespace korvane::core
