/*
 * Chooses the byte order at each access from one flag, so the same code handles files of either
 * order. Values are put together by shifts, so neither the host's own order nor the pointer's
 * alignment matters.
 */
#pragma once
// Reads and writes of 16- and 32-bit values in a TIFF file's own byte order.

#include <cstdint>
#include <vector>

struct TiffByteOrder {
    bool bigEndian = false;

    uint16_t get16(const uint8_t* p) const
    {
        return bigEndian ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
    }
    uint32_t get32(const uint8_t* p) const
    {
        // Each byte is widened before the shift; as an int, a top byte of 0x80 or more would not
        // fit.
        return bigEndian ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                         : uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                               (uint32_t(p[3]) << 24);
    }
    void put16(std::vector<uint8_t>& out, uint16_t v) const
    {
        if (bigEndian) {
            out.push_back(uint8_t(v >> 8));
            out.push_back(uint8_t(v));
        } else {
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
        }
    }
    // Overwrites four existing bytes, where put32 appends. 0x01020304 is stored as 01 02 03 04 in
    // big-endian order, else as 04 03 02 01.
    void store32(uint8_t* p, uint32_t v) const
    {
        for (int i = 0; i < 4; ++i)
            p[i] = uint8_t(v >> (bigEndian ? 24 - 8 * i : 8 * i));
    }
    void put32(std::vector<uint8_t>& out, uint32_t v) const
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
    }
};
