#pragma once
// Work on a finished DNG file as classic TIFF: explicit crop tags in a
// patched copy of the first IFD, and the check of the raw image's tile
// tables and tile streams. Each opens and closes the file of the path
// itself, or works on the open file (read and write) a descriptor names;
// the error string is cleared on entry and holds the message on false.

#include <cstdint>
#include <string>

struct DngCropGeometry {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t activeWidth = 0;
    uint32_t activeHeight = 0;
};

// Appends crop data and a patched first IFD at the end of the file and points
// the header at it (new IFD at old size + 48). On a descriptor, `name` is
// the file's name for the log.
[[nodiscard]] bool patchDngCropMetadata(const std::string& path, const DngCropGeometry& geometry,
                          std::string& error);
[[nodiscard]] bool patchDngCropMetadata(int fd, const std::string& name, const DngCropGeometry& geometry,
                                        std::string& error);

// Finds the IFD with the tile tables (following a single SubIFD before the
// next-IFD chain) and checks that every tile is a complete JPEG stream.
bool validateDngTileTables(const std::string& path, std::string& error);
bool validateDngTileTables(int fd, std::string& error);
