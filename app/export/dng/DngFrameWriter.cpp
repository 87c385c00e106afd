/*
 * Writes one DNG frame to a path or to an open descriptor and reports the outcome as a status,
 * with exceptions turned into its error text. The request is checked before the output is opened.
 * Preview and raw tiles are then encoded in memory, because the head carries their sizes and
 * offsets and goes out first. The tile set and the head belong to the calling thread and are
 * reused by its next frame.
 */
#include "app/export/dng/DngFrameWriter.h"

#include "app/export/dng/DngFrameHead.h"
#include "app/export/dng/DngFrameMetadata.h"
#include "app/export/dng/DngOutputFile.h"
#include "app/export/dng/DngPreviewJpeg.h"
#include "common/Logging.h"
#include "krv_dng_writer/source/Lib/LosslessJpegTiles.h"
#include "krv_dng_writer/source/Lib/TiffTags.h"
#include "krv_dng_writer/source/Lib/TiffTypes.h"

#include <optional>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>

namespace korvane::core {

namespace {

bool validRequest(const DngWriteRequest& r)
{
    const CINEMADNG_HEADER* h = r.header;
    if (!h || h->nWidth == 0 || h->nHeight == 0)
        return false;
    if (h->nBitDepth < 8 || h->nBitDepth > 16)
        return false;
    if (h->nWidth > 2147483647u || h->nHeight > 2147483647u)
        return false;
    const uint64_t pixels = uint64_t(h->nWidth) * h->nHeight; // cannot overflow: both < 2^31
    // The samples must be packed without row padding: 4096 x 2160 needs exactly 8847360 of them.
    if (pixels != r.sampleCount)
        return false;
    if (h->nActiveWidth != 0 && h->nActiveWidth > h->nWidth)
        return false;
    if (h->nActiveHeight != 0 && h->nActiveHeight > h->nHeight)
        return false;
    return true;
}

// The bits the largest sample needs: those of all samples or-ed together.
uint32_t requiredPrecision(uint16_t sampleBits, uint32_t bitDepth)
{
    // The or of all samples has the same highest bit as the largest one. With 0x0FFF and a bit
    // depth of 10 the loop ends at 12, and 12 wins over the header; an all-black frame keeps the
    // header's depth.
    uint32_t bits = 1;
    while (bits < 16 && (uint32_t(sampleBits) >> bits) != 0)
        ++bits;
    return std::clamp(std::max(bits, bitDepth), 2u, 16u);
}

DngWriteStatus writeChecked(const DngWriteRequest& r, const std::string& path, int fd)
{
    DngWriteStatus status;
    if (!r.samples) {
        status.error = "RAW data is missing";
        return status;
    }
    if (path.empty() && fd < 0) {
        status.error = "DNG output path is empty";
        return status;
    }
    if (!validRequest(r)) {
        status.error = "DNG image dimensions or RAW buffer are invalid";
        return status;
    }
    const CINEMADNG_HEADER& h = *r.header;

    // Optional because the constructor depends on the target, while the object has to outlive the
    // branch. This stands outside the try block, so an exception from opening goes to
    // writeGuarded.
    std::optional<DngOutputFile> file;
    if (fd >= 0)
        file.emplace(fd);
    else
        file.emplace(path);
    DngOutputFile& out = *file;
    if (!out.opened()) {
        status.error = "Unable to create DNG output file";
        status.errorCode = out.errorNumber();
        return status;
    }

    try {
        // Preview.
        const bool withPreview = r.previewPixels && r.previewWidth != 0 && r.previewHeight != 0;
        std::vector<uint8_t> previewJpeg;
        if (withPreview) {
            const uint64_t rowBytes = uint64_t(r.previewWidth) * 3;
            const uint64_t stride = r.previewStride != 0 ? r.previewStride : rowBytes;
            // The division rules out a wrapping product before stride * height is formed in the
            // last test. The last row counts with its full stride too.
            if (stride < rowBytes ||
                (r.previewHeight != 0 && stride > std::numeric_limits<uint64_t>::max() / r.previewHeight) ||
                r.previewBytes < stride * r.previewHeight) {
                status.error = "DNG preview buffer is invalid";
                return status;
            }
            previewJpeg = encodePreviewJpeg(r.previewPixels, r.previewWidth, r.previewHeight, stride,
                                            std::clamp(r.previewQuality, 1, 12));
        }

        // Raw image data.
        const uint32_t width = h.nWidth;
        const uint32_t height = h.nHeight;
        const bool compressed = r.compressRaw;
        // The coded tiles and the directories of this thread's frames; their
        // storage is kept from frame to frame, and the directories are only
        // rebuilt when the header or the layout changes.
        thread_local LosslessJpegTileSet tiles;
        thread_local DngFrameHead head;
        // Stays at 16 for uncompressed data, which is stored as whole 16-bit words.
        uint32_t precision = 16;
        if (compressed) {
            // A known sampleBits is used as given, so it has to cover every sample: a missing high
            // bit could make the precision too small for the data.
            const uint16_t bits = r.sampleBitsKnown ? r.sampleBits : orOfSamples(r.samples, r.sampleCount);
            precision = requiredPrecision(bits, h.nBitDepth);
            if (width % 2 != 0)
                throw std::runtime_error("lossless JPEG DNG tiles need an even image width");
            encodeLosslessJpegTilesInto(r.samples, r.sampleCount, width, height, width, height, precision,
                                        dngTileExtent(width), dngTileExtent(height), 0, tiles);
        }

        DngFrameHeadKey key;
        key.header = h;
        key.blackLevel = r.blackLevel;
        key.compressed = compressed;
        key.withPreview = withPreview;
        // Zeroed without a preview, so that leftover sizes in the request do not make two keys
        // differ and force a rebuild.
        key.previewWidth = withPreview ? r.previewWidth : 0;
        key.previewHeight = withPreview ? r.previewHeight : 0;
        // Part of the key, hence the tiles are coded before the head is prepared.
        key.tileCount = compressed ? static_cast<uint32_t>(tiles.tiles.size()) : 0;
        head.prepare(key);
        if (head.usesFallbackProfile())
            LogStream(LogLevel::Warn) << "DNG writer: KRVC header has no usable color matrix; "
                                      << "using fallback camera profile for " << path;
        // Needs the final preview and tile sizes, and a prepared head. The uncompressed size is
        // two bytes a sample, so 8847360 samples make 17694720 bytes.
        head.patch(precision, r.timeCodeFrames, previewJpeg.size(), tiles.tiles, r.sampleCount * 2);

        // Layout: header, IFD0, EXIF IFD, raw SubIFD, preview, raw data.
        static const uint8_t zero = 0;
        std::string error;
        bool ok = out.write(head.data(), head.size(), error);
        if (ok && withPreview) {
            ok = out.write(previewJpeg.data(), previewJpeg.size(), error);
            // Same rounding as evenDngOffset: a preview of 1001 bytes takes 1002 in the file. The
            // padding byte is not part of the size given to patch().
            if (ok && (previewJpeg.size() & 1u))
                ok = out.write(&zero, 1, error);
        }
        if (compressed) {
            // The first failed write ends the loop with its error text intact.
            for (size_t i = 0; ok && i < tiles.tiles.size(); ++i) {
                const auto& t = tiles.tiles[i];
                ok = out.write(t.data(), t.size(), error);
                if (ok && (t.size() & 1u))
                    ok = out.write(&zero, 1, error);
            }
        } else if (ok) {
            // Little-endian 16-bit samples in blocks.
            std::vector<uint8_t> block;
            // 1048576 samples, so the buffer stays at 2 MiB or less whatever the frame size.
            const uint64_t step = 1u << 20;
            for (uint64_t i = 0; ok && i < r.sampleCount; i += step) {
                // The last block may be short: 8847360 samples make eight full blocks and one of
                // 458752.
                const uint64_t n = std::min(step, r.sampleCount - i);
                block.resize(static_cast<size_t>(n * 2));
                for (uint64_t k = 0; k < n; ++k)
                    storeLe16(block.data() + 2 * k, r.samples[i + k]);
                ok = out.write(block.data(), block.size(), error);
            }
        }
        if (ok)
            ok = out.commit(error);
        if (!ok) {
            status.error = error;
            status.errorCode = out.errorNumber();
            return status;
        }
        // Reached only after each write and the commit have succeeded; a failure or an exception
        // returns without keep() and without setting ok.
        out.keep();
        status.ok = true;
        return status;
    } catch (const std::exception& e) {
        status.error = e.what();
    } catch (...) {
        status.error = "Unknown DNG SDK write error";
    }
    return status;
}

} // namespace

// Thirty-two samples at a time, in four registers of eight.
uint16_t orOfSamples(const uint16_t* samples, size_t count)
{
    uint16_t any = 0;
    size_t i = 0;
#if defined(__GNUC__)
    typedef uint16_t U16x8 __attribute__((vector_size(16)));
    U16x8 a = {}, b = {}, c = {}, d = {};
    for (; i + 32 <= count; i += 32) {
        U16x8 v0, v1, v2, v3;
        // memcpy because the samples need not lie on a 16-byte boundary, which a direct vector
        // load would require.
        std::memcpy(&v0, samples + i, sizeof(v0));
        std::memcpy(&v1, samples + i + 8, sizeof(v1));
        std::memcpy(&v2, samples + i + 16, sizeof(v2));
        std::memcpy(&v3, samples + i + 24, sizeof(v3));
        a |= v0;
        b |= v1;
        c |= v2;
        d |= v3;
    }
    const U16x8 all = a | b | c | d;
    for (int k = 0; k < 8; ++k)
        any |= all[k];
#endif
    // Takes the rest, such as the last 6 of 70 samples, or all of them where the vector loop is
    // not compiled in. A count of zero gives 0.
    for (; i < count; ++i)
        any |= samples[i];
    return any;
}

namespace {

// Catches what writeChecked throws outside its own try block, so that neither public overload
// passes on an exception thrown during the write.
DngWriteStatus writeGuarded(const DngWriteRequest& request, const std::string& path, int fd)
{
    try {
        return writeChecked(request, path, fd);
    } catch (const std::exception& e) {
        DngWriteStatus s;
        s.error = e.what();
        return s;
    } catch (...) {
        DngWriteStatus s;
        s.error = "Unknown DNG SDK write error";
        return s;
    }
}

} // namespace

DngWriteStatus writeDngFrame(const DngWriteRequest& request, const std::string& path)
{
    // The negative descriptor selects the path.
    return writeGuarded(request, path, -1);
}

DngWriteStatus writeDngFrame(const DngWriteRequest& request, int fd)
{
    // A negative fd given here meets the empty path and fails with the empty-path error.
    return writeGuarded(request, std::string(), fd);
}

} // namespace korvane::core
