#pragma once
// Writes one raw frame with its clip header and an optional sRGB preview as
// a DNG file: lossless JPEG raw tiles, camera profile, EXIF, XMP and the
// embedded JPEG preview. Safe to call from several threads at once.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/export/dng/DngWriteRequest.h"

namespace korvane::core {

// Never throws: every failure is a status with ok false. An existing file at
// path is left untouched; every other failure after the file was created
// removes it again.
DngWriteStatus writeDngFrame(const DngWriteRequest& request, const std::string& path);
// The same into the new, empty file the caller made and holds open at `fd`
// (left open; removing it on failure is the caller's).
DngWriteStatus writeDngFrame(const DngWriteRequest& request, int fd);

// The samples or-ed together (their largest bit is the largest sample's),
// for DngWriteRequest::sampleBits.
uint16_t orOfSamples(const uint16_t* samples, size_t count);

} // namespace korvane::core
