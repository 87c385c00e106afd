/*
 * Parses one directory of a TIFF file held in memory and copies each entry's value bytes out, so
 * the entries stay usable without the file buffer. readTiffDirectory checks offsets against the
 * file size before it reads through them; the accessors of TiffFileEntry decode the copied bytes
 * later, by the entry's type. Further directories are reached by calling again with nextIfd, where
 * 0 must be taken as the end, since passing 0 reads the first directory again.
 */
#include "support/TiffFileReader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

uint32_t typeSize(uint16_t t)
{
    switch (t) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

uint32_t le32(const uint8_t* p)
{
    // Built byte by byte, so neither the host's byte order nor the pointer's alignment matters.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

uint32_t TiffFileEntry::uintAt(size_t i) const
{
    if (type == 3)
        return uint32_t(value.at(2 * i)) | (uint32_t(value.at(2 * i + 1)) << 8);
    if (type == 1 || type == 7)
        return value.at(i);
    return le32(&value.at(4 * i));
}

double TiffFileEntry::rationalAt(size_t i) const
{
    const uint32_t n = le32(&value.at(8 * i));
    const uint32_t d = le32(&value.at(8 * i + 4));
    // Type 10 is signed: the bytes of 0xFFFFFFFF over 2 give -0.5 here, where the unsigned path
    // would give about 2147483647.5.
    if (type == 10)
        return static_cast<double>(static_cast<int32_t>(n)) / static_cast<int32_t>(d);
    return static_cast<double>(n) / d;
}

std::string TiffFileEntry::text() const
{
    std::string s(value.begin(), value.end());
    // Only one closing zero is dropped; zeros inside the text stay.
    if (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

bool readFileBytes(const std::string& path, std::vector<uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool readTiffDirectory(const std::vector<uint8_t>& file, uint32_t offset, TiffFileDirectory& dir,
                       std::string& error)
{
    dir = TiffFileDirectory{};
    if (file.size() < 8 || file[0] != 'I' || file[1] != 'I' || file[2] != 42 || file[3] != 0) {
        error = "not a little-endian TIFF";
        return false;
    }
    if (offset == 0)
        offset = le32(&file[4]);
    if (uint64_t(offset) + 2 > file.size()) {
        error = "IFD offset outside the file";
        return false;
    }
    const uint32_t n = uint32_t(file[offset]) | (uint32_t(file[offset + 1]) << 8);
    // A directory is a 2-byte count, 12 bytes an entry and a 4-byte link: 3 entries at offset 8
    // need a file of at least 50 bytes. The 64-bit sum cannot wrap for a large offset.
    if (uint64_t(offset) + 2 + 12ull * n + 4 > file.size()) {
        error = "IFD runs past the end of the file";
        return false;
    }
    dir.offset = offset;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = &file[offset + 2 + 12 * i];
        TiffFileEntry entry;
        const uint16_t tag = uint16_t(e[0] | (e[1] << 8));
        entry.type = uint16_t(e[2] | (e[3] << 8));
        entry.count = le32(e + 4);
        const uint64_t len = uint64_t(typeSize(entry.type)) * entry.count;
        if (typeSize(entry.type) == 0) {
            error = "unknown field type";
            return false;
        }
        uint64_t at = offset + 2 + 12 * i + 8;
        // Up to 4 value bytes sit in the entry itself, from its byte 8; longer values have their
        // file offset there. One SHORT (2 bytes) is read in place, one RATIONAL (8 bytes) through
        // the offset.
        if (len > 4)
            at = le32(e + 8);
        if (at + len > file.size()) {
            error = "value outside the file";
            return false;
        }
        entry.valueOffset = static_cast<uint32_t>(at);
        entry.value.assign(file.begin() + static_cast<ptrdiff_t>(at),
                           file.begin() + static_cast<ptrdiff_t>(at + len));
        dir.tagOrder.push_back(tag);
        // A repeated tag appears twice in tagOrder, but the map keeps only its last entry.
        dir.entries[tag] = std::move(entry);
    }
    dir.nextIfd = le32(&file[offset + 2 + 12 * n]);
    return true;
}
