#pragma once
// TIFF field types known to the writer and little-endian byte helpers.

#include <cstddef>
#include <cstdint>
#include <vector>

enum TiffFieldType : uint16_t {
    TiffTypeByte = 1,
    TiffTypeAscii = 2,
    TiffTypeShort = 3,
    TiffTypeLong = 4,
    TiffTypeRational = 5,
    TiffTypeUndefined = 7,
    TiffTypeSignedRational = 10,
    TiffTypeDouble = 12,
};

// Bytes per value of a field type; throws "unsupported TIFF field type" for
// every type outside the table above.
uint32_t tiffTypeSize(uint16_t type);

inline void storeLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void storeLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void appendLe16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void appendLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void appendLe64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
