#pragma once
// Minimal reader of classic little-endian TIFF directories, for tests that
// check what a writer put into a file.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TiffFileEntry {
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t valueOffset = 0; // file position of the value bytes
    std::vector<uint8_t> value;

    uint32_t uintAt(size_t i) const; // SHORT or LONG value i
    double rationalAt(size_t i) const; // RATIONAL or SRATIONAL value i
    std::string text() const; // ASCII without the terminating zero
};

struct TiffFileDirectory {
    uint32_t offset = 0;
    std::vector<uint16_t> tagOrder; // as stored
    std::map<uint16_t, TiffFileEntry> entries;
    uint32_t nextIfd = 0;

    bool has(uint16_t tag) const { return entries.count(tag) != 0; }
    const TiffFileEntry& at(uint16_t tag) const { return entries.at(tag); }
};

bool readFileBytes(const std::string& path, std::vector<uint8_t>& out);
// Reads the header and the directory at `offset` (0: the first IFD).
bool readTiffDirectory(const std::vector<uint8_t>& file, uint32_t offset, TiffFileDirectory& dir,
                       std::string& error);
