/*
 * Appends bits to a growing byte vector through one private routine, bit(), while count_ holds the
 * position in the stream; calls return the writer so they can be chained, and finish() copies out
 * the bytes so far, with unused high bits of the last one zero.
 */
#pragma once
// Writes hand-made DEFLATE bit streams: plain fields least significant bit
// first, Huffman codes most significant bit first.

#include <cstdint>
#include <vector>

namespace korvane::test {

class DeflateBitWriter {
public:
    DeflateBitWriter& bits(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1u);
        return *this;
    }

    DeflateBitWriter& code(uint32_t value, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            bit((value >> i) & 1u);
        return *this;
    }

    // Fixed-code literal/length symbol.
    DeflateBitWriter& fixedSymbol(int symbol)
    {
        // Symbol 65 becomes 0x30 + 65 = 0x71 in 8 bits, and 256, the end of a block, becomes seven
        // zero bits.
        if (symbol < 144)
            return code(0x30 + symbol, 8);
        if (symbol < 256)
            return code(0x190 + symbol - 144, 9);
        if (symbol < 280)
            return code(symbol - 256, 7);
        return code(0xC0 + symbol - 280, 8);
    }

    DeflateBitWriter& alignToByte()
    {
        while (count_ % 8 != 0)
            bit(0);
        return *this;
    }

    DeflateBitWriter& byte(uint8_t value)
    {
        alignToByte();
        bytes_.push_back(value);
        // Counting the whole byte keeps count_ a multiple of 8, so the next bit() opens a new
        // byte.
        count_ += 8;
        return *this;
    }

    std::vector<uint8_t> finish() const { return bytes_; }

private:
    void bit(uint32_t b)
    {
        if (count_ % 8 == 0)
            bytes_.push_back(0);
        if (b)
            bytes_.back() |= static_cast<uint8_t>(1u << (count_ % 8));
        ++count_;
    }

    std::vector<uint8_t> bytes_;
    uint64_t count_ = 0;
};

} // namespace korvane::test
