/*
 * Checks that a finished DNG's tile tables point at complete-looking JPEG streams inside the file.
 * The TIFF header gives the byte order and first IFD, the IFD walk finds the tile offset and
 * byte-count tables, and each tile is then tested for its bounds and end markers. Reads in the
 * walk and the tile loop go through one bounds-tested helper. The first problem stops the check
 * with a message; the compressed data is not decoded.
 */
#include "app/export/dng/DngFileFixups.h"
#include "app/export/dng/DngFileAccess.h"
#include "app/export/dng/TiffByteOrder.h"

#include <vector>

namespace {

constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
constexpr uint16_t kSubIfds = 330;
constexpr uint16_t kTiffTypeLong = 4;

// Bounds-tested read.
bool readTileBytesAt(const DngFileAccess& f, uint64_t size, uint64_t offset, uint8_t* out, size_t count)
{
    // The subtraction is reached only when offset <= size, so it cannot wrap, as offset + count
    // could.
    if (offset > size || count > size - offset)
        return false;
    return f.readAt(offset, out, count);
}

} // namespace

namespace {

bool validateTilesIn(const DngFileAccess& f, std::string& error)
{
    error.clear();
    const int64_t endPos = f.size();
    if (endPos < 0) {
        error = "Failed to open DNG for tile validation";
        return false;
    }
    // A TIFF header takes 8 bytes, and classic TIFF offsets are 32-bit, so nothing beyond 4 GiB -
    // 1 could be addressed.
    if (endPos < 8 || static_cast<uint64_t>(endPos) > 4294967295ull) {
        error = "DNG file size is invalid for tile validation";
        return false;
    }
    const uint64_t S = static_cast<uint64_t>(endPos);
    uint8_t header[8];
    if (!readTileBytesAt(f, S, 0, header, 8)) {
        error = "Failed to read DNG TIFF header for tile validation";
        return false;
    }
    TiffByteOrder bo;
    if (header[0] == 'M' && header[1] == 'M')
        bo.bigEndian = true;
    else if (!(header[0] == 'I' && header[1] == 'I')) {
        error = "DNG TIFF header is invalid for tile validation";
        return false;
    }
    // 42 marks classic TIFF; BigTIFF carries 43 and a different layout, so it is rejected.
    if (bo.get16(header + 2) != 42) {
        error = "DNG TIFF header is invalid for tile validation";
        return false;
    }

    uint64_t offset = bo.get32(header + 4);
    bool found = false;
    uint32_t offsetsCount = 0, offsetsValue = 0, countsCount = 0, countsValue = 0;
    // The limit of 8 IFDs ends the walk when links form a loop, such as an IFD naming itself as
    // the next.
    for (int visited = 0; visited < 8 && offset != 0 && !found; ++visited) {
        uint8_t countBytes[2];
        if (offset >= S || S - offset < 2 || !readTileBytesAt(f, S, offset, countBytes, 2)) {
            error = "Failed to read DNG IFD for tile validation";
            return false;
        }
        const uint32_t n = bo.get16(countBytes);
        bool haveOffsets = false, haveCounts = false;
        offsetsCount = offsetsValue = countsCount = countsValue = 0;
        uint64_t subIfd = 0;
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t e[12];
            // An IFD is a 2-byte count, 12-byte entries and a 4-byte link. At offset 8 with 3
            // entries, they lie at 10, 22 and 34, and the link at 46.
            if (!readTileBytesAt(f, S, offset + 2 + 12ull * i, e, 12)) {
                error = "Failed to read DNG tile table entry";
                return false;
            }
            const uint16_t tag = bo.get16(e);
            const uint16_t type = bo.get16(e + 2);
            const uint32_t count = bo.get32(e + 4);
            const uint32_t value = bo.get32(e + 8);
            // Tables stored as another type, such as SHORT, are passed over and end up reported as
            // missing.
            if (type != kTiffTypeLong)
                continue;
            if (tag == kTileOffsets) {
                haveOffsets = true;
                offsetsCount = count;
                offsetsValue = value;
            } else if (tag == kTileByteCounts) {
                haveCounts = true;
                countsCount = count;
                countsValue = value;
            } else if (tag == kSubIfds && count == 1) {
                // With a count of 1 the value field is the sub-IFD's offset itself; with more it
                // would point to a list, which is not followed.
                subIfd = value;
            }
        }
        // The first IFD with either table ends the search. If the other table is absent, its count
        // is still 0 and the comparison below rejects the file.
        if (haveOffsets || haveCounts) {
            found = true;
            break;
        }
        uint8_t nextBytes[4];
        if (!readTileBytesAt(f, S, offset + 2 + 12ull * n, nextBytes, 4)) {
            error = "Failed to read DNG next IFD for tile validation";
            return false;
        }
        // A sub-IFD takes precedence, and the next-IFD link of the same directory is then not
        // visited.
        offset = subIfd != 0 ? subIfd : bo.get32(nextBytes);
    }
    if (!found || offsetsCount == 0 || offsetsCount != countsCount || offsetsCount > 65536) {
        error = "DNG tile offset/byte-count tables are missing or inconsistent";
        return false;
    }

    const uint32_t c = offsetsCount;
    for (uint32_t i = 0; i < c; ++i) {
        const std::string bad = "DNG tile " + std::to_string(i);
        uint32_t tileOffset = offsetsValue;
        uint32_t tileBytes = countsValue;
        uint8_t v[4];
        // A single LONG fits in the entry's value field, so for one tile the values are already
        // the offset and size. For more tiles they locate two arrays of 4-byte items.
        if (c != 1) {
            if (!readTileBytesAt(f, S, uint64_t(offsetsValue) + 4ull * i, v, 4)) {
                error = bad + " has an invalid offset or byte count";
                return false;
            }
            tileOffset = bo.get32(v);
            if (!readTileBytesAt(f, S, uint64_t(countsValue) + 4ull * i, v, 4)) {
                error = bad + " has an invalid offset or byte count";
                return false;
            }
            tileBytes = bo.get32(v);
        }
        // Four bytes is the least that holds both markers, and keeps the "- 2" below inside the
        // tile. In a 1000-byte file, a tile at 900 may have 100 bytes but not 101.
        if (tileBytes < 4 || tileOffset > S || tileBytes > S - tileOffset) {
            error = bad + " has an invalid offset or byte count";
            return false;
        }
        uint8_t first[2], last[2];
        // A JPEG stream starts with FF D8 and ends with FF D9, so a tile cut short or placed
        // wrongly is normally caught by reading four bytes.
        if (!readTileBytesAt(f, S, tileOffset, first, 2) || !readTileBytesAt(f, S, uint64_t(tileOffset) + tileBytes - 2, last, 2) ||
            first[0] != 0xFF || first[1] != 0xD8 || last[0] != 0xFF || last[1] != 0xD9) {
            error = bad + " payload is incomplete or corrupt";
            return false;
        }
    }
    return true;
}

} // namespace

bool validateDngTileTables(const std::string& path, std::string& error)
{
    const DngFileAccess file(path, O_RDONLY);
    // The right-hand call runs only after a failed validation, when error already holds the
    // message.
    return validateTilesIn(file, error) || failedWithTransferCause(file, error);
}

bool validateDngTileTables(int fd, std::string& error)
{
    // Borrowed: the descriptor remains the caller's.
    const DngFileAccess file(fd, DngFileAccess::Borrowed{});
    return validateTilesIn(file, error) || failedWithTransferCause(file, error);
}
