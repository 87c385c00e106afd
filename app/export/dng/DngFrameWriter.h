#pragma once
// Writes one raw frame with its clip header and an optional sRGB preview as
// a DNG file: lossless JPEG raw tiles, camera profile, EXIF, XMP and the
// embedded JPEG preview. Safe to call from several threads at once.

#include <string>

#include "app/export/dng/DngWriteRequest.h"

namespace korvane::core {

// Never throws: every failure is a status with ok false. An existing file at
// path is left untouched; every other failure after the file was created
// removes it again.
DngWriteStatus writeDngFrame(const DngWriteRequest& request, const std::string& path);

} // namespace korvane::core
