/*
 * Maps a TIFF field type to the bytes one value takes; both rationals count 8 because each is a
 * pair of 32-bit numbers.
 */
#include "krv_dng_writer/source/Lib/TiffTypes.h"

#include <stdexcept>

uint32_t tiffTypeSize(uint16_t type)
{
    switch (type) {
    case TiffTypeByte:
    case TiffTypeAscii:
    case TiffTypeUndefined:
        return 1;
    case TiffTypeShort:
        return 2;
    case TiffTypeLong:
        return 4;
    case TiffTypeRational:
    case TiffTypeSignedRational:
    case TiffTypeDouble:
        return 8;
    default:
        throw std::runtime_error("unsupported TIFF field type");
    }
}
