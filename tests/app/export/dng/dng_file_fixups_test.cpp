// Crop patch and tile validation on small hand-made TIFF files in both byte
// orders.
#include <gtest/gtest.h>

#include "app/export/dng/DngFileFixups.h"
#include "app/export/dng/TiffByteOrder.h"
#include "support/LogCapture.h"

#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// One 12-byte IFD entry, written by TiffBuilder and read back by parseIfd. The last field is
// either the value itself or the offset of data too long for four bytes; type and count tell
// which.
struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};

// Header, one or two IFDs at offset 8 and optional tiles after them. With
// subIfd the first IFD points at a second IFD holding the tile tables.
struct TiffBuilder {
    TiffByteOrder bo;
    std::vector<uint8_t> bytes;

    // Appends one complete IFD at the end of bytes, so everything before it must be in place and
    // the offsets worked out in advance. Entries go out in the order given, without sorting; the
    // crop test uses that to hand in 50720 before 257.
    void entries(const std::vector<Entry>& es, uint32_t next)
    {
        bo.put16(bytes, static_cast<uint16_t>(es.size()));
        for (const Entry& e : es) {
            bo.put16(bytes, e.tag);
            bo.put16(bytes, e.type);
            bo.put32(bytes, e.count);
            // A single SHORT fills the first two bytes of the four-byte field. Written as 32 bits
            // in big-endian order, 64 would leave zeros there and be read as 0.
            if (e.type == 3 && e.count == 1) {
                bo.put16(bytes, static_cast<uint16_t>(e.value));
                bo.put16(bytes, 0);
            } else {
                bo.put32(bytes, e.value);
            }
        }
        bo.put32(bytes, next);
    }
};

// A file with `tiles` JPEG-like tiles (FF D8 .. FF D9) whose tables sit in
// IFD0 or in a SubIFD of IFD0.
std::vector<uint8_t> tiledFile(bool bigEndian, int tiles, bool inSubIfd, uint16_t tableType = 4)
{
    TiffBuilder b;
    b.bo.bigEndian = bigEndian;
    b.bytes = {uint8_t(bigEndian ? 'M' : 'I'), uint8_t(bigEndian ? 'M' : 'I')};
    b.bo.put16(b.bytes, 42);
    b.bo.put32(b.bytes, 8);
    const uint32_t tableIfdEntries = 4;
    const uint32_t ifd0Size = inSubIfd ? 2 + 12 * 2 + 4 : 0;
    // Offsets are worked out before anything is written. One tile in IFD0: the IFD at 8 ends at 8
    // + 2 + 48 + 4 = 62 and the tile fills 62 to 71. With a SubIFD the 30 bytes of IFD0 come
    // first, so the table IFD starts at 38 and the tile at 92.
    const uint32_t tableIfd = 8 + ifd0Size;
    const uint32_t tablesAt = tableIfd + 2 + 12 * tableIfdEntries + 4;
    const uint32_t tilesAt = tablesAt + (tiles > 1 ? 8 * tiles : 0);
    const uint32_t tileLen = 10;
    if (inSubIfd)
        b.entries({{256, 4, 1, 64}, {330, 4, 1, tableIfd}}, 0);
    // One offset and one byte count fit into their entries, so a single tile has no tables. Three
    // tiles in IFD0 put the offsets at 62, the counts at 74 and the first tile at 86.
    const uint32_t offValue = tiles > 1 ? tablesAt : tilesAt;
    const uint32_t cntValue = tiles > 1 ? tablesAt + 4 * tiles : tileLen;
    b.entries({{256, 4, 1, 64}, {257, 4, 1, 32}, {324, tableType, uint32_t(tiles), offValue},
               {325, tableType, uint32_t(tiles), cntValue}},
              0);
    if (tiles > 1) {
        for (int i = 0; i < tiles; ++i)
            b.bo.put32(b.bytes, tilesAt + tileLen * i);
        for (int i = 0; i < tiles; ++i)
            b.bo.put32(b.bytes, tileLen);
    }
    for (int i = 0; i < tiles; ++i) {
        const std::vector<uint8_t> tile = {0xFF, 0xD8, 1, 2, 3, 4, 5, 6, 0xFF, 0xD9};
        b.bytes.insert(b.bytes.end(), tile.begin(), tile.end());
    }
    return b.bytes;
}

struct Files {
    QTemporaryDir dir;
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = dir.path().toStdString() + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    static std::vector<uint8_t> read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

struct ParsedIfd {
    std::vector<Entry> entries;
    uint32_t next = 0;
};

// Reads an IFD without checking bounds, so a test should first assert the file size. The value is
// read as 32 bits whatever the type, which suits offsets and LONGs; a single SHORT 64 in a
// big-endian file would come back as 0x00400000.
ParsedIfd parseIfd(const std::vector<uint8_t>& f, uint32_t at, const TiffByteOrder& bo)
{
    ParsedIfd p;
    const uint16_t n = bo.get16(f.data() + at);
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t* e = f.data() + at + 2 + 12 * i;
        p.entries.push_back({bo.get16(e), bo.get16(e + 2), bo.get32(e + 4), bo.get32(e + 8)});
    }
    p.next = bo.get32(f.data() + at + 2 + 12 * n);
    return p;
}

} // namespace

TEST(DngCropPatch, CentredActiveAreaInANewFirstIfdAtTheOldEnd)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        Files files;
        TiffBuilder b;
        b.bo.bigEndian = big;
        b.bytes = {uint8_t(big ? 'M' : 'I'), uint8_t(big ? 'M' : 'I')};
        b.bo.put16(b.bytes, 42);
        b.bo.put32(b.bytes, 8);
        // A SHORT DefaultCropSize that must be rewritten, not duplicated.
        b.entries({{256, 4, 1, 4608}, {50720, 3, 2, 0}, {257, 4, 1, 3072}}, 0x1234);
        b.bytes.push_back(0); // odd size: no alignment byte may be inserted
        const std::vector<uint8_t> before = b.bytes;
        const std::string path = files.write("crop.dng", before);
        // A leftover message lets the test see that success clears error and does not merely leave
        // it alone.
        std::string error = "stale";
        korvane::test::LogCapture::reset();
        // The little-endian file by its name, the big-endian one through a
        // descriptor, as the export patches the file it made: either way the
        // log names the file.
        if (!big) {
            ASSERT_TRUE(patchDngCropMetadata(path, {4608, 3072, 4096, 2160}, error)) << error;
        } else {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(patchDngCropMetadata(fd, "/out/clip_00000000.DNG", {4608, 3072, 4096, 2160}, error)) << error;
            ::close(fd);
        }
        EXPECT_TRUE(error.empty());
        EXPECT_TRUE(korvane::test::LogCapture::waitFor(
            "DNG metadata patched path=" + (big ? std::string("/out/clip_00000000.DNG") : path) + " activeArea="));

        const auto after = Files::read(path);
        // E is 8 + 2 + 36 + 4 + 1 = 51. After it come 48 bytes of values and then the new IFD of
        // five entries at 99, which gives 165 bytes in all.
        const uint32_t E = static_cast<uint32_t>(before.size());
        ASSERT_EQ(after.size(), E + 48 + 2 + 12 * 5 + 4);
        // The old IFD stays in place although the header no longer points at it, so everything
        // from byte 8 to the old end must be the same.
        EXPECT_TRUE(std::equal(before.begin() + 8, before.end(), after.begin() + 8));
        EXPECT_EQ(b.bo.get32(after.data() + 4), E + 48);
        const ParsedIfd ifd = parseIfd(after, E + 48, b.bo);
        // The link to the next IFD is carried over as it stands, even though 0x1234 points far
        // beyond this small file.
        EXPECT_EQ(ifd.next, 0x1234u);
        std::vector<uint16_t> tags;
        for (const Entry& e : ifd.entries)
            tags.push_back(e.tag);
        // Two of the three old entries survive, 50720 is replaced, and the list comes out in
        // ascending order as TIFF requires, although the input had 257 last.
        EXPECT_EQ(tags, (std::vector<uint16_t>{256, 257, 50719, 50720, 50829}));
        const Entry& size = ifd.entries[3];
        EXPECT_EQ(size.type, 5);
        EXPECT_EQ(size.count, 2u);
        EXPECT_EQ(size.value, E + 16);
        EXPECT_EQ(b.bo.get32(after.data() + E + 16), 4096u);
        EXPECT_EQ(b.bo.get32(after.data() + E + 24), 2160u);
        const Entry& area = ifd.entries[4];
        EXPECT_EQ(area.type, 4);
        EXPECT_EQ(area.count, 4u);
        EXPECT_EQ(area.value, E + 32);
        std::vector<uint32_t> values;
        for (int i = 0; i < 4; ++i)
            values.push_back(b.bo.get32(after.data() + E + 32 + 4 * i));
        // Top, left, bottom, right: (3072 - 2160) / 2 = 456 and (4608 - 4096) / 2 = 256, then 456
        // + 2160 = 2616 and 256 + 4096 = 4352.
        EXPECT_EQ(values, (std::vector<uint32_t>{456, 256, 2616, 4352}));
    }
}

TEST(DngCropPatch, RejectsBadGeometryAndBadFilesWithoutWriting)
{
    Files files;
    std::string error;
    const std::string ok = files.write("ok.dng", tiledFile(false, 1, false));
    // The four numbers are full width, full height, crop width and crop height. A crop one pixel
    // too wide and a crop of no width are both refused on a file that the geometry alone rules
    // out.
    EXPECT_FALSE(patchDngCropMetadata(ok, {64, 32, 65, 32}, error));
    EXPECT_EQ(error, "Invalid DNG crop metadata geometry");
    EXPECT_FALSE(patchDngCropMetadata(ok, {64, 32, 0, 32}, error));
    EXPECT_EQ(error, "Invalid DNG crop metadata geometry");

    struct Case {
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<uint8_t> badMagic = tiledFile(false, 1, false);
    badMagic[2] = 43;
    std::vector<uint8_t> badOrder = tiledFile(false, 1, false);
    badOrder[1] = 'M';
    std::vector<uint8_t> farIfd = tiledFile(false, 1, false);
    farIfd[4] = 0xF0;
    std::vector<uint8_t> truncated = tiledFile(false, 1, false);
    truncated[8] = 200; // 200 entries cannot fit
    const Case cases[] = {
        {{'I', 'I', 42, 0, 8, 0, 0}, "DNG file size is invalid for classic TIFF patch"},
        {badMagic, "DNG TIFF magic is invalid"},
        {badOrder, "DNG byte order marker is invalid"},
        {farIfd, "DNG first IFD offset is invalid"},
        {truncated, "DNG first IFD is truncated"},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string path = files.write("bad" + std::to_string(k++), c.bytes);
        EXPECT_FALSE(patchDngCropMetadata(path, {64, 32, 64, 32}, error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(Files::read(path), c.bytes);
    }
    EXPECT_FALSE(patchDngCropMetadata(files.dir.path().toStdString() + "/missing", {64, 32, 64, 32}, error));
    EXPECT_EQ(error, "Failed to open DNG for metadata patch: No such file or directory");
}

TEST(DngTileValidation, AcceptsCompleteTilesInIfd0OrASubIfd)
{
    Files files;
    std::string error;
    // One tile keeps offset and count inside the entries and three tiles use real tables, so each
    // byte order and IFD position is tried with both ways of finding the numbers.
    for (bool big : {false, true})
        for (bool sub : {false, true})
            for (int tiles : {1, 3}) {
                SCOPED_TRACE(std::to_string(big) + std::to_string(sub) + std::to_string(tiles));
                const std::string path = files.write("v.dng", tiledFile(big, tiles, sub));
                EXPECT_TRUE(validateDngTileTables(path, error)) << error;
                EXPECT_TRUE(error.empty());
                std::remove(path.c_str());
            }
}

TEST(DngTileValidation, NamesTheFirstBadTileOrTheBadTables)
{
    Files files;
    std::string error;
    std::vector<uint8_t> lastMarker = tiledFile(false, 1, true);
    // This breaks the second byte of the tile's end marker. Offset and count stay valid, so only a
    // look at the payload can find it.
    lastMarker.back() = 0x00;
    std::vector<uint8_t> secondStart = tiledFile(true, 3, false);
    // Two tiles of ten bytes lie behind size - 20, so that is the start of tile 1, and + 1 is the
    // second byte of its start marker. Tile 0 stays intact, which shows that the message counts
    // from zero.
    secondStart[secondStart.size() - 20 + 1] = 0xD7;
    std::vector<uint8_t> shortCount = tiledFile(false, 1, false);
    // The single tile's byte count (value of the fourth entry) set to 3.
    shortCount[8 + 2 + 12 * 3 + 8] = 3;
    const struct {
        std::vector<uint8_t> bytes;
        std::string message;
    } cases[] = {
        {lastMarker, "DNG tile 0 payload is incomplete or corrupt"},
        {secondStart, "DNG tile 1 payload is incomplete or corrupt"},
        {shortCount, "DNG tile 0 has an invalid offset or byte count"},
        {tiledFile(false, 2, false, 3), "DNG tile offset/byte-count tables are missing or inconsistent"},
        {{'I', 'I', 42, 0, 8, 0, 0}, "DNG file size is invalid for tile validation"},
        {{'I', 'M', 42, 0, 8, 0, 0, 0}, "DNG TIFF header is invalid for tile validation"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(k);
        const std::string path = files.write("t" + std::to_string(k++), c.bytes);
        EXPECT_FALSE(validateDngTileTables(path, error));
        EXPECT_EQ(error, c.message);
    }
    // A read the system refuses (here a descriptor open for writing only;
    // a share whose server died refuses alike) names the system's reason.
    const int writeOnly = ::open(files.write("w", tiledFile(false, 1, false)).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    EXPECT_FALSE(validateDngTileTables(writeOnly, error));
    EXPECT_EQ(error, "Failed to read DNG TIFF header for tile validation: Bad file descriptor");
    ::close(writeOnly);
}
