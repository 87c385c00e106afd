#include "app/export/dng/DngFrameWriter.h"

#include "app/export/dng/DngFrameMetadata.h"
#include "app/export/dng/DngOutputFile.h"
#include "app/export/dng/DngPreviewJpeg.h"
#include "app/export/dng/DngXmpPacket.h"
#include "common/Logging.h"
#include "krv_dng_writer/source/Lib/LosslessJpegTiles.h"
#include "krv_dng_writer/source/Lib/TiffTags.h"
#include "krv_dng_writer/source/Lib/TiffTypes.h"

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

// TIFF, EXIF and DNG tags written here.
enum : uint16_t {
    kNewSubFileType = 254,
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kMake = 271,
    kModel = 272,
    kStripOffsets = 273,
    kOrientation = 274,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kPlanarConfiguration = 284,
    kSoftware = 305,
    kDateTime = 306,
    kTileWidth = 322,
    kTileLength = 323,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kSubIfds = 330,
    kYCbCrSubSampling = 530,
    kXmp = 700,
    kCfaRepeatPatternDim = 33421,
    kCfaPattern = 33422,
    kExposureTime = 33434,
    kFNumber = 33437,
    kExifIfd = 34665,
    kIsoSpeedRatings = 34855,
    kExifVersion = 36864,
    kDateTimeOriginal = 36867,
    kDateTimeDigitized = 36868,
    kShutterSpeedValue = 37377,
    kApertureValue = 37378,
    kFocalLength = 37386,
    kUserComment = 37510,
    kBodySerialNumber = 42033,
    kLensMake = 42035,
    kDngVersion = 50706,
    kDngBackwardVersion = 50707,
    kUniqueCameraModel = 50708,
    kCfaPlaneColor = 50710,
    kCfaLayout = 50711,
    kBlackLevelRepeatDim = 50713,
    kBlackLevel = 50714,
    kWhiteLevel = 50717,
    kDefaultScale = 50718,
    kDefaultCropOrigin = 50719,
    kDefaultCropSize = 50720,
    kColorMatrix1 = 50721,
    kColorMatrix2 = 50722,
    kAnalogBalance = 50727,
    kAsShotNeutral = 50728,
    kCalibrationIlluminant1 = 50778,
    kCalibrationIlluminant2 = 50779,
    kOriginalRawFileName = 50827,
    kActiveArea = 50829,
    kProfileName = 50936,
    kPreviewApplicationName = 50966,
    kPreviewApplicationVersion = 50967,
    kPreviewSettingsName = 50968,
    kPreviewColorSpace = 50970,
    kNoiseProfile = 51041,
    kTimeCodes = 51043,
};

constexpr uint32_t kTileSize = 256;

// Tiles never reach past the image on a frame smaller than one tile: readers
// step to the next image row at the image's width.
uint32_t tileExtent(uint32_t imageExtent)
{
    return imageExtent < kTileSize ? imageExtent : kTileSize;
}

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
    if (pixels != r.sampleCount)
        return false;
    if (h->nActiveWidth != 0 && h->nActiveWidth > h->nWidth)
        return false;
    if (h->nActiveHeight != 0 && h->nActiveHeight > h->nHeight)
        return false;
    return true;
}

std::string exifDate(const CINEMADNG_HEADER& h)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%04d:%02d:%02d %02d:%02d:%02d", h.dateTime[0], h.dateTime[1],
                  h.dateTime[2], h.dateTime[3], h.dateTime[4], h.dateTime[5]);
    return text;
}

std::string xmpDate(const CINEMADNG_HEADER& h)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d", h.dateTime[0], h.dateTime[1],
                  h.dateTime[2], h.dateTime[3], h.dateTime[4], h.dateTime[5]);
    return text;
}

// Exposure time as a rational: 1/n when the time is the reciprocal of a
// whole number, otherwise microseconds.
UnsignedRational exposureRational(double t)
{
    if (t < 1.0) {
        const double n = std::round(1.0 / t);
        if (n >= 1.0 && n < 4294967295.0 && std::fabs(1.0 / n - t) <= t * 1e-4)
            return {1u, static_cast<uint32_t>(n)};
    }
    return toUnsignedRational(t, t < 4000.0 ? 1000000u : 1u);
}

std::vector<SignedRational> matrixRationals(const float (&m)[9])
{
    std::vector<SignedRational> out;
    for (float v : m)
        out.push_back(toSignedRational(v, 10000));
    return out;
}

std::vector<SignedRational> matrixRationals(const std::array<float, 9>& m)
{
    float a[9];
    std::copy(m.begin(), m.end(), a);
    return matrixRationals(a);
}

// Camera profile, neutral, levels and identity tags shared by IFD0.
void setCameraTags(TiffIfd& ifd, const CINEMADNG_HEADER& h, const std::string& path)
{
    setByteTag(ifd, kDngVersion, {1, 4, 0, 0});
    setByteTag(ifd, kDngBackwardVersion, {1, 1, 0, 0});
    const std::string unique = dngUniqueCameraModel(h);
    setAsciiTag(ifd, kUniqueCameraModel, unique);
    setAsciiTag(ifd, kMake, headerText(h.szMake, sizeof(h.szMake)));
    setAsciiTag(ifd, kModel, headerText(h.szModel, sizeof(h.szModel)));
    setAsciiTag(ifd, kSoftware, headerText(h.szSoftware, sizeof(h.szSoftware)));
    setAsciiTag(ifd, kDateTime, exifDate(h));
    setShortTag(ifd, kOrientation, {static_cast<uint16_t>(dngOrientation(h))});

    const bool use1 = usableColorMatrix(h.colorMatrix1);
    const bool use2 = usableColorMatrix(h.colorMatrix2);
    if (use1 || use2) {
        if (use1)
            setSignedRationalTag(ifd, kColorMatrix1, matrixRationals(h.colorMatrix1));
        if (use2)
            setSignedRationalTag(ifd, kColorMatrix2, matrixRationals(h.colorMatrix2));
        // A single matrix is always the first one of the file.
        if (!use1) {
            const TiffEntry* m2 = ifd.findEntry(kColorMatrix2);
            TiffEntry moved = *m2;
            ifd.removeTag(kColorMatrix2);
            ifd.setEntry(kColorMatrix1, moved.type, moved.count, moved.value);
            if (h.nIlluminant2 != 0)
                setShortTag(ifd, kCalibrationIlluminant1, {h.nIlluminant2});
        } else {
            if (h.nIlluminant1 != 0)
                setShortTag(ifd, kCalibrationIlluminant1, {h.nIlluminant1});
            if (use2 && h.nIlluminant2 != 0)
                setShortTag(ifd, kCalibrationIlluminant2, {h.nIlluminant2});
        }
    } else {
        setSignedRationalTag(ifd, kColorMatrix1, matrixRationals(kFallbackColorMatrix1));
        setSignedRationalTag(ifd, kColorMatrix2, matrixRationals(kFallbackColorMatrix2));
        LogStream(LogLevel::Warn) << "DNG writer: KRVC header has no usable color matrix; "
                                  << "using fallback camera profile for " << path;
    }
    setAsciiTag(ifd, kProfileName, "Embedded");

    setRationalTag(ifd, kAnalogBalance, {{1, 1}, {1, 1}, {1, 1}});
    if (auto neutral = dngCameraNeutral(h.fNeutralR, h.fNeutralG, h.fNeutralB)) {
        std::vector<UnsignedRational> values;
        for (double v : *neutral)
            values.push_back(toUnsignedRational(v, 1000000));
        setRationalTag(ifd, kAsShotNeutral, values);
    }

    const std::string clip = headerText(h.szClipName, sizeof(h.szClipName));
    if (!clip.empty())
        setAsciiTag(ifd, kOriginalRawFileName, clip);
    if (h.timeCode[0] || h.timeCode[1] || h.timeCode[2] || h.timeCode[3])
        setByteTag(ifd, kTimeCodes, std::vector<uint8_t>(h.timeCode, h.timeCode + 8));
}

TiffIfd buildExifIfd(const CINEMADNG_HEADER& h)
{
    TiffIfd exif;
    exif.setEntry(kExifVersion, TiffTypeUndefined, 4, {'0', '2', '3', '0'});
    setShortTag(exif, kIsoSpeedRatings, {static_cast<uint16_t>(std::min<uint32_t>(h.nISO, 65535))});
    setRationalTag(exif, kFocalLength, {{h.nFocalLength, 1}});
    if (std::isfinite(h.fFNumber) && h.fFNumber > 0.0f && h.fFNumber < 10000.0f) {
        setRationalTag(exif, kFNumber, {toUnsignedRational(h.fFNumber, 100)});
        const double av = std::max(0.0, 2.0 * std::log2(static_cast<double>(h.fFNumber)));
        setRationalTag(exif, kApertureValue, {toUnsignedRational(av, 1000000)});
    }
    if (std::isfinite(h.fExposureTime) && h.fExposureTime > 0.0f && h.fExposureTime < 100000.0f) {
        const UnsignedRational t = exposureRational(h.fExposureTime);
        setRationalTag(exif, kExposureTime, {t});
        setSignedRationalTag(exif, kShutterSpeedValue, {apexShutterSpeed(t)});
    }
    setAsciiTag(exif, kDateTimeOriginal, exifDate(h));
    setAsciiTag(exif, kDateTimeDigitized, exifDate(h));
    const std::string serial = headerText(h.szText1, sizeof(h.szText1));
    if (!serial.empty())
        setAsciiTag(exif, kBodySerialNumber, serial);
    const std::string lens = headerText(h.szText2, sizeof(h.szText2));
    if (!lens.empty())
        setAsciiTag(exif, kLensMake, lens);
    const std::string comment = headerText(h.szUserComment, sizeof(h.szUserComment));
    if (!comment.empty()) {
        std::vector<uint8_t> value = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
        value.insert(value.end(), comment.begin(), comment.end());
        exif.setEntry(kUserComment, TiffTypeUndefined, static_cast<uint32_t>(value.size()), value);
    }
    return exif;
}

uint32_t requiredPrecision(const uint16_t* samples, uint64_t count, uint32_t bitDepth)
{
    uint16_t largest = 0;
    for (uint64_t i = 0; i < count; ++i)
        largest = std::max(largest, samples[i]);
    uint32_t bits = 1;
    while (bits < 16 && (uint32_t(largest) >> bits) != 0)
        ++bits;
    return std::clamp(std::max(bits, bitDepth), 2u, 16u);
}

// The raw image's own tags; offsets are filled in later.
void setRawImageTags(TiffIfd& ifd, const CINEMADNG_HEADER& h, const DngWriteRequest& r,
                     uint32_t precision, uint32_t tileCount, bool compressed)
{
    const uint32_t width = h.nWidth;
    const uint32_t height = h.nHeight;
    setLongTag(ifd, kNewSubFileType, {0});
    setLongTag(ifd, kImageWidth, {width});
    setLongTag(ifd, kImageLength, {height});
    setShortTag(ifd, kBitsPerSample, {static_cast<uint16_t>(compressed ? precision : 16)});
    setShortTag(ifd, kCompression, {static_cast<uint16_t>(compressed ? 7 : 1)});
    setShortTag(ifd, kPhotometric, {32803});
    setShortTag(ifd, kSamplesPerPixel, {1});
    setShortTag(ifd, kPlanarConfiguration, {1});
    if (compressed) {
        setLongTag(ifd, kTileWidth, {tileExtent(width)});
        setLongTag(ifd, kTileLength, {tileExtent(height)});
        setLongTag(ifd, kTileOffsets, std::vector<uint32_t>(tileCount, 0));
        setLongTag(ifd, kTileByteCounts, std::vector<uint32_t>(tileCount, 0));
    } else {
        setLongTag(ifd, kStripOffsets, {0});
        setLongTag(ifd, kRowsPerStrip, {height});
        setLongTag(ifd, kStripByteCounts, {0});
    }
    setShortTag(ifd, kCfaRepeatPatternDim, {2, 2});
    const auto cfa = dngCfaColors(h.nCfaPhase);
    setByteTag(ifd, kCfaPattern, std::vector<uint8_t>(cfa.begin(), cfa.end()));
    setByteTag(ifd, kCfaPlaneColor, {0, 1, 2});
    setShortTag(ifd, kCfaLayout, {1});
    const uint32_t white = dngWhiteLevel(h);
    setShortTag(ifd, kBlackLevelRepeatDim, {1, 1});
    setLongTag(ifd, kBlackLevel, {dngBlackLevel(h, r.blackLevel, white)});
    setLongTag(ifd, kWhiteLevel, {white});
    setRationalTag(ifd, kDefaultScale, {{1, 1}, {1, 1}});
    setRationalTag(ifd, kDefaultCropOrigin, {{0, 1}, {0, 1}});
    setRationalTag(ifd, kDefaultCropSize, {{h.nActiveWidth ? h.nActiveWidth : width, 1},
                                          {h.nActiveHeight ? h.nActiveHeight : height, 1}});
    if (h.dNoiseScale > 0.0 || h.dNoiseOffset > 0.0)
        setDoubleTag(ifd, kNoiseProfile, {h.dNoiseScale, h.dNoiseOffset});
}

void setLongValues(TiffIfd& ifd, uint16_t tag, const std::vector<uint32_t>& values)
{
    setLongTag(ifd, tag, values);
}

uint32_t checkedOffset(uint64_t v)
{
    if (v > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error("DNG file exceeds the 4 GiB classic TIFF limit");
    return static_cast<uint32_t>(v);
}

uint64_t evenUp(uint64_t v)
{
    return (v + 1) & ~uint64_t(1);
}

DngWriteStatus writeChecked(const DngWriteRequest& r, const std::string& path)
{
    DngWriteStatus status;
    if (!r.samples) {
        status.error = "RAW data is missing";
        return status;
    }
    if (path.empty()) {
        status.error = "DNG output path is empty";
        return status;
    }
    if (!validRequest(r)) {
        status.error = "DNG image dimensions or RAW buffer are invalid";
        return status;
    }
    const CINEMADNG_HEADER& h = *r.header;

    DngOutputFile out(path);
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
        // The coded tiles of this thread's frames; their storage is kept
        // from frame to frame.
        thread_local LosslessJpegTileSet tiles;
        uint32_t precision = 16;
        if (compressed) {
            precision = requiredPrecision(r.samples, r.sampleCount, h.nBitDepth);
            if (width % 2 != 0)
                throw std::runtime_error("lossless JPEG DNG tiles need an even image width");
            encodeLosslessJpegTilesInto(r.samples, r.sampleCount, width, height, width, height, precision,
                                        tileExtent(width), tileExtent(height), 0, tiles);
        }
        const uint32_t tileCount = compressed ? static_cast<uint32_t>(tiles.tiles.size()) : 0;

        // Metadata under the toolkit's mutex.
        DngXmpFields xmpFields;
        xmpFields.make = headerText(h.szMake, sizeof(h.szMake));
        xmpFields.model = headerText(h.szModel, sizeof(h.szModel));
        xmpFields.software = headerText(h.szSoftware, sizeof(h.szSoftware));
        xmpFields.firmware = headerText(h.szText7, sizeof(h.szText7));
        xmpFields.serialNumber = headerText(h.szText1, sizeof(h.szText1));
        xmpFields.lens = headerText(h.szText2, sizeof(h.szText2));
        xmpFields.dateTimeOriginal = xmpDate(h);
        xmpFields.orientation = dngOrientation(h);
        const std::string xmp = buildDngXmpPacket(xmpFields);

        // Directories.
        TiffIfd ifd0;
        TiffIfd rawIfd;
        TiffIfd exif = buildExifIfd(h);
        TiffIfd& raw = withPreview ? rawIfd : ifd0;
        setCameraTags(ifd0, h, path);
        ifd0.setEntry(kXmp, TiffTypeByte, static_cast<uint32_t>(xmp.size()),
                      std::vector<uint8_t>(xmp.begin(), xmp.end()));
        setLongTag(ifd0, kExifIfd, {0});
        setRawImageTags(raw, h, r, precision, tileCount, compressed);
        if (withPreview) {
            setLongTag(ifd0, kNewSubFileType, {1});
            setLongTag(ifd0, kImageWidth, {r.previewWidth});
            setLongTag(ifd0, kImageLength, {r.previewHeight});
            setShortTag(ifd0, kBitsPerSample, {8, 8, 8});
            setShortTag(ifd0, kCompression, {7});
            setShortTag(ifd0, kPhotometric, {6});
            setShortTag(ifd0, kSamplesPerPixel, {3});
            setShortTag(ifd0, kPlanarConfiguration, {1});
            setShortTag(ifd0, kYCbCrSubSampling, {2, 2});
            setLongTag(ifd0, kStripOffsets, {0});
            setLongTag(ifd0, kRowsPerStrip, {r.previewHeight});
            setLongTag(ifd0, kStripByteCounts, {static_cast<uint32_t>(previewJpeg.size())});
            setAsciiTag(ifd0, kPreviewApplicationName, "KORVANE Ruro");
            setAsciiTag(ifd0, kPreviewApplicationVersion, "0.5");
            setAsciiTag(ifd0, kPreviewSettingsName, "Ruro Render");
            setLongTag(ifd0, kPreviewColorSpace, {2}); // sRGB
            setLongTag(ifd0, kSubIfds, {0});
        }

        // Layout: header, IFD0, EXIF IFD, raw SubIFD, preview, raw data.
        const uint64_t ifd0Offset = 8;
        const uint64_t exifOffset = evenUp(ifd0Offset + ifd0.sizeAt(8));
        uint64_t next = evenUp(exifOffset + exif.sizeAt(checkedOffset(exifOffset)));
        uint64_t rawIfdOffset = 0;
        if (withPreview) {
            rawIfdOffset = next;
            next = evenUp(rawIfdOffset + rawIfd.sizeAt(checkedOffset(rawIfdOffset)));
        }
        uint64_t previewOffset = 0;
        if (withPreview) {
            previewOffset = next;
            next = evenUp(previewOffset + previewJpeg.size());
        }
        const uint64_t dataOffset = next;
        std::vector<uint32_t> tileOffsets;
        std::vector<uint32_t> tileBytes;
        uint64_t end = dataOffset;
        if (compressed) {
            tileOffsets.reserve(tiles.tiles.size());
            tileBytes.reserve(tiles.tiles.size());
            for (const auto& t : tiles.tiles) {
                tileOffsets.push_back(checkedOffset(end));
                tileBytes.push_back(checkedOffset(t.size()));
                end = evenUp(end + t.size());
            }
        } else {
            end = dataOffset + r.sampleCount * 2;
        }
        checkedOffset(end);

        setLongTag(ifd0, kExifIfd, {checkedOffset(exifOffset)});
        if (compressed) {
            setLongValues(raw, kTileOffsets, tileOffsets);
            setLongValues(raw, kTileByteCounts, tileBytes);
        } else {
            setLongTag(raw, kStripOffsets, {checkedOffset(dataOffset)});
            setLongTag(raw, kStripByteCounts, {checkedOffset(r.sampleCount * 2)});
        }
        if (withPreview) {
            setLongTag(ifd0, kSubIfds, {checkedOffset(rawIfdOffset)});
            setLongTag(ifd0, kStripOffsets, {checkedOffset(previewOffset)});
        }

        std::vector<uint8_t> head(static_cast<size_t>(dataOffset), 0);
        head[0] = 'I';
        head[1] = 'I';
        storeLe16(head.data() + 2, 42);
        storeLe32(head.data() + 4, static_cast<uint32_t>(ifd0Offset));
        ifd0.writeAt(head, static_cast<uint32_t>(ifd0Offset), 0);
        exif.writeAt(head, static_cast<uint32_t>(exifOffset), 0);
        if (withPreview) {
            rawIfd.writeAt(head, static_cast<uint32_t>(rawIfdOffset), 0);
            std::copy(previewJpeg.begin(), previewJpeg.end(), head.begin() + previewOffset);
        }

        std::string error;
        bool ok = out.write(head.data(), head.size(), error);
        if (compressed) {
            static const uint8_t zero = 0;
            for (size_t i = 0; ok && i < tiles.tiles.size(); ++i) {
                const auto& t = tiles.tiles[i];
                ok = out.write(t.data(), t.size(), error);
                if (ok && (t.size() & 1u))
                    ok = out.write(&zero, 1, error);
            }
        } else if (ok) {
            // Little-endian 16-bit samples in blocks.
            std::vector<uint8_t> block;
            const uint64_t step = 1u << 20;
            for (uint64_t i = 0; ok && i < r.sampleCount; i += step) {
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

DngWriteStatus writeDngFrame(const DngWriteRequest& request, const std::string& path)
{
    try {
        return writeChecked(request, path);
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

} // namespace korvane::core
