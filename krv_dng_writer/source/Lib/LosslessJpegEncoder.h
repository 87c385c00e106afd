#pragma once
// Lossless JPEG encoder (ITU-T T.81 process 14, SOF3): predictor 1, no
// restart intervals, one optimal Huffman table per component built from the
// data being coded (Annex K.2), falling back to a flat table when the optimal
// one would need codes longer than 16 bits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class LosslessJpegEncoder {
public:
    // Component k of pixel x on line y is
    // source[y * rowStep + x * pixelStep + k].
    LosslessJpegEncoder(const uint16_t* source, uint32_t lines, uint32_t samplesPerLine,
                        uint32_t components, uint32_t precision, ptrdiff_t rowStep,
                        ptrdiff_t pixelStep);

    // Validates, analyses and writes the stream; hands over the output.
    std::vector<uint8_t> encode();
    // The same stream into result, whose storage is reused when it is large
    // enough (so a thread coding tile after tile into the same vectors
    // allocates nothing once they have grown).
    void encodeInto(std::vector<uint8_t>& result);

private:
    struct HuffmanTable {
        std::array<uint8_t, 17> bits{};       // bits[1..16]: codes per length
        std::array<uint8_t, 256> huffval{};   // symbols by code length, huffvalCount of them
        uint16_t huffvalCount = 0;
        std::array<uint16_t, 256> code{};     // per symbol
        std::array<uint8_t, 256> codeLength{}; // per symbol, 0 = no code
    };

    void validate() const;
    void analyse();
    void buildTables();
    void writeHeaders();
    void writeScan();

    static bool buildOptimalTable(const std::array<uint32_t, 257>& freq, HuffmanTable& table);
    static void deriveCodes(HuffmanTable& table);

    void ensureRoom(size_t bytes);
    void putByte(uint8_t b) { out_[size_++] = b; }
    void putWord(uint16_t w)
    {
        out_[size_++] = static_cast<uint8_t>(w >> 8);
        out_[size_++] = static_cast<uint8_t>(w);
    }

    const uint16_t* source_;
    uint32_t lines_;
    uint32_t samplesPerLine_;
    uint32_t components_;
    uint32_t precision_;
    ptrdiff_t rowStep_;
    ptrdiff_t pixelStep_;

    std::array<HuffmanTable, 4> tables_{};
    std::array<std::array<uint32_t, 257>, 4> frequencies_{};

    int16_t* diffs_ = nullptr;      // per-thread scratch, line after line
    uint8_t* categories_ = nullptr; // category of each difference
    std::vector<uint8_t> out_;
    size_t size_ = 0;
};

// Encodes one tile. For a CFA tile of the DNG writer: lines = tile height,
// samplesPerLine = tile width / 2, components = 2, rowStep = tile width,
// pixelStep = 2.
std::vector<uint8_t> encodeLosslessJpegTile(const uint16_t* source, uint32_t lines,
                                            uint32_t samplesPerLine, uint32_t components,
                                            uint32_t precision, ptrdiff_t rowStep,
                                            ptrdiff_t pixelStep);
// The same into out (its storage reused, see LosslessJpegEncoder::encodeInto).
void encodeLosslessJpegTileInto(const uint16_t* source, uint32_t lines, uint32_t samplesPerLine,
                                uint32_t components, uint32_t precision, ptrdiff_t rowStep, ptrdiff_t pixelStep,
                                std::vector<uint8_t>& out);
