// File layout of the writer and the per-frame output.

#include "krv_dng_writer/source/Lib/KRVDNGWriter.h"

#include "krv_dng_writer/source/Lib/AtomicFileWrite.h"
#include "krv_dng_writer/source/Lib/LosslessJpegTiles.h"
#include "krv_dng_writer/source/Lib/Md5Digest.h"
#include "krv_dng_writer/source/Lib/TiffTypes.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// Lays out header, directories and tiles in one memory image of the file and writes it out once
// per frame. layoutAndSerialise has to run before writeFile, because it sets dataOffset_ and puts
// the header and directories into fileImage_. writeFile then reuses that image and patches only
// what differs between frames, so two calls on the same object must not overlap.
constexpr uint16_t kTagTileOffsets = 324;
// Entries are looked up by number, so these constants must match the tags buildIfds sets.
constexpr uint16_t kTagTileByteCounts = 325;
constexpr uint16_t kTagExifIfd = 34665;
constexpr uint16_t kTagRawDataUniqueId = 50781;

// TIFF wants offsets on even bytes: 7 becomes 8, and 8 stays 8.
uint64_t roundUpEven(uint64_t v)
{
    return (v + 1) & ~uint64_t{1};
}

uint32_t checkedFileOffset(uint64_t v)
{
    if (v > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error("DNG file exceeds 32-bit TIFF offset limit");
    return static_cast<uint32_t>(v);
}

} // namespace

void KRVDNGWriter::layoutAndSerialise(bool withExif)
{
    uint64_t next = roundUpEven(static_cast<uint64_t>(ifd0Offset_) + ifd0_.sizeAt(ifd0Offset_));
    exifIfdOffset_ = 0;
    if (withExif) {
        exifIfdOffset_ = checkedFileOffset(next);
        // Has to precede writeAt, which would otherwise store the placeholder zero.
        setLongTag(ifd0_, kTagExifIfd, {exifIfdOffset_});
        next = roundUpEven(static_cast<uint64_t>(exifIfdOffset_) + exifIfd_.sizeAt(exifIfdOffset_));
    }
    dataOffset_ = checkedFileOffset(next);

    // The directories of a very large crop may not fit the first allocation.
    if (fileImage_.size() < dataOffset_)
        fileImage_.resize(dataOffset_, 0);

    // Taken after the resize, which may move the buffer.
    uint8_t* image = fileImage_.data();
    image[0] = 0x49;
    image[1] = 0x49;
    storeLe16(image + 2, 42);
    storeLe32(image + 4, ifd0Offset_);
    ifd0_.writeAt(fileImage_, ifd0Offset_, 0);
    if (withExif && !exifIfd_.empty())
        exifIfd_.writeAt(fileImage_, exifIfdOffset_, 0);
}

void KRVDNGWriter::writeFile(const std::vector<uint16_t>& samples, const std::string& path)
{
    const Metadata& m = meta_;
    const LosslessJpegTileSet tiles =
        encodeLosslessJpegTiles(samples, m.width, m.height, *m.cropWidth, *m.cropHeight,
                                m.bitsPerSample, m.tileWidth, m.tileLength, m.tileThreads);

    // Noisy frames can compress to more than the uncompressed size the
    // buffer was made for: grow it before copying.
    uint64_t end = dataOffset_;
    for (const auto& t : tiles.tiles)
        end = roundUpEven(end + t.size());
    checkedFileOffset(end);
    if (fileImage_.size() < end)
        fileImage_.resize(end, 0);

    const uint32_t offsetsPos = ifd0_.valuePosition(kTagTileOffsets);
    const uint32_t countsPos = ifd0_.valuePosition(kTagTileByteCounts);
    uint8_t* image = fileImage_.data();
    uint64_t length = dataOffset_;
    for (size_t i = 0; i < tiles.tiles.size(); ++i) {
        const std::vector<uint8_t>& t = tiles.tiles[i];
        // The count leaves out the padding byte; only the next offset includes it.
        storeLe32(image + countsPos + 4 * i, static_cast<uint32_t>(t.size()));
        storeLe32(image + offsetsPos + 4 * i, static_cast<uint32_t>(length));
        std::memcpy(image + length, t.data(), t.size());
        length += t.size();
        // The zero is written explicitly because the buffer may still hold bytes of an earlier
        // frame.
        if (length & 1)
            image[length++] = 0;
    }

    // Hashes the middle half of the file, so it must follow the tile copies: for a length of 1000,
    // the 500 bytes from 250 on.
    const auto digest = md5Digest(image + length / 4, static_cast<size_t>(3 * length / 4 - length / 4));
    std::memcpy(image + ifd0_.valuePosition(kTagRawDataUniqueId), digest.data(), digest.size());

    // Passes length rather than the buffer size, which may be larger after a bigger frame.
    writeFileAtomically(path, image, static_cast<size_t>(length), "failed to open output DNG",
                        "failed to write output DNG");
}
