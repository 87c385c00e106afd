/*
 * Builds the part of a DNG file that precedes the preview and the raw data: the TIFF header and
 * its directories, as one byte buffer reused from frame to frame. prepare compares a key and
 * rebuilds the buffer only when something in it changed, and build notes where the values that
 * vary per frame are stored. patch then overwrites those values in place, so it must follow a
 * successful prepare. The preview and the raw data are not stored here; patch only works out where
 * they go and records their offsets and sizes.
 */
#include "app/export/dng/DngFrameHead.h"

#include "app/export/dng/DngFrameMetadata.h"
#include "app/export/dng/DngXmpPacket.h"
#include "app/export/model/FrameTiming.h"
#include "krv_dng_writer/source/Lib/TiffTags.h"
#include "krv_dng_writer/source/Lib/TiffTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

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
    kFrameRate = 51044,
};

// Uses the colon form EXIF requires, as in "2024:05:03 09:07:02". The six header fields run from
// year to second and are not checked, so an unset date comes out as zeros.
std::string exifDate(const CINEMADNG_HEADER& h)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%04d:%02d:%02d %02d:%02d:%02d", h.dateTime[0], h.dateTime[1],
                  h.dateTime[2], h.dateTime[3], h.dateTime[4], h.dateTime[5]);
    return text;
}

// The same six fields in the ISO 8601 form XMP uses, as in "2024-05-03T09:07:02", without a time
// zone because none is taken from the header.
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
    // 0.02 s gives n = 50 and is stored as 1/50. For 0.3 s, n rounds to 3, but 1/3 is off by
    // 0.033, far beyond the tolerance of 0.00003, so the time falls through to microseconds.
    if (t < 1.0) {
        // The relative tolerance of 1e-4 absorbs the rounding of a time that was held as a float,
        // so 1/48 is still recognized. The upper bound on n keeps the cast within 32 bits.
        const double n = std::round(1.0 / t);
        if (n >= 1.0 && n < 4294967295.0 && std::fabs(1.0 / n - t) <= t * 1e-4)
            return {1u, static_cast<uint32_t>(n)};
    }
    // Below 4000 s the numerator stays under 4,000,000,000 and fits 32 bits; longer times are kept
    // in whole seconds.
    return toUnsignedRational(t, t < 4000.0 ? 1000000u : 1u);
}

std::vector<SignedRational> matrixRationals(const float (&m)[9])
{
    std::vector<SignedRational> out;
    for (float v : m)
        out.push_back(toSignedRational(v, 10000));
    return out;
}

// Copies into a plain array so that the fallback matrices go through the same conversion as those
// of the header.
std::vector<SignedRational> matrixRationals(const std::array<float, 9>& m)
{
    float a[9];
    std::copy(m.begin(), m.end(), a);
    return matrixRationals(a);
}

// Camera profile, neutral, levels and identity tags shared by IFD0; true
// when the header has no usable matrix and the fallback profile is used.
bool setCameraTags(TiffIfd& ifd, const CINEMADNG_HEADER& h)
{
    // The file is written to DNG 1.4, while the second tag lets readers that know only 1.1 open
    // it.
    setByteTag(ifd, kDngVersion, {1, 4, 0, 0});
    setByteTag(ifd, kDngBackwardVersion, {1, 1, 0, 0});
    const std::string unique = dngUniqueCameraModel(h);
    setAsciiTag(ifd, kUniqueCameraModel, unique);
    setAsciiTag(ifd, kMake, headerText(h.szMake, sizeof(h.szMake)));
    setAsciiTag(ifd, kModel, headerText(h.szModel, sizeof(h.szModel)));
    setAsciiTag(ifd, kSoftware, headerText(h.szSoftware, sizeof(h.szSoftware)));
    setAsciiTag(ifd, kDateTime, exifDate(h));
    setShortTag(ifd, kOrientation, {static_cast<uint16_t>(dngOrientation(h))});

    // The two matrices are judged separately, since a header may carry just one that is usable.
    const bool use1 = usableColorMatrix(h.colorMatrix1);
    const bool use2 = usableColorMatrix(h.colorMatrix2);
    if (use1 || use2) {
        if (use1)
            setSignedRationalTag(ifd, kColorMatrix1, matrixRationals(h.colorMatrix1));
        if (use2)
            setSignedRationalTag(ifd, kColorMatrix2, matrixRationals(h.colorMatrix2));
        // A single matrix is always the first one of the file.
        if (!use1) {
            // If only matrix 2 is usable and its illuminant is 21, the file gets ColorMatrix1 with
            // those values and CalibrationIlluminant1 = 21, and no second pair.
            const TiffEntry* m2 = ifd.findEntry(kColorMatrix2);
            // A copy is needed because m2 points at the entry that removeTag is about to delete.
            TiffEntry moved = *m2;
            ifd.removeTag(kColorMatrix2);
            ifd.setEntry(kColorMatrix1, moved.type, moved.count, moved.value);
            if (h.nIlluminant2 != 0)
                setShortTag(ifd, kCalibrationIlluminant1, {h.nIlluminant2});
        } else {
            // An illuminant of 0 counts as not given, and its tag is left out.
            if (h.nIlluminant1 != 0)
                setShortTag(ifd, kCalibrationIlluminant1, {h.nIlluminant1});
            // The second illuminant is written only next to a second matrix, as it would otherwise
            // describe nothing.
            if (use2 && h.nIlluminant2 != 0)
                setShortTag(ifd, kCalibrationIlluminant2, {h.nIlluminant2});
        }
    } else {
        setSignedRationalTag(ifd, kColorMatrix1, matrixRationals(kFallbackColorMatrix1));
        setSignedRationalTag(ifd, kColorMatrix2, matrixRationals(kFallbackColorMatrix2));
    }
    setAsciiTag(ifd, kProfileName, "Embedded");

    setRationalTag(ifd, kAnalogBalance, {{1, 1}, {1, 1}, {1, 1}});
    // When the header's three values yield no neutral, the tag is left out and no substitute is
    // written.
    if (auto neutral = dngCameraNeutral(h.fNeutralR, h.fNeutralG, h.fNeutralB)) {
        std::vector<UnsignedRational> values;
        for (double v : *neutral)
            values.push_back(toUnsignedRational(v, 1000000));
        setRationalTag(ifd, kAsShotNeutral, values);
    }

    const std::string clip = headerText(h.szClipName, sizeof(h.szClipName));
    if (!clip.empty())
        setAsciiTag(ifd, kOriginalRawFileName, clip);
    // The clip's start time code; each frame's own is patched in.
    if (hasTimeCode(h.timeCode))
        setByteTag(ifd, kTimeCodes, std::vector<uint8_t>(h.timeCode, h.timeCode + 8));
    // patch derives the rate from the same header when it advances the time code, so this tag and
    // the codes agree.
    const FrameRate rate = clipFrameRate(h);
    setSignedRationalTag(ifd, kFrameRate, {{rate.num, rate.den}});
    return !(use1 || use2);
}

TiffIfd buildExifIfd(const CINEMADNG_HEADER& h)
{
    TiffIfd exif;
    exif.setEntry(kExifVersion, TiffTypeUndefined, 4, {'0', '2', '3', '0'});
    // The tag is a 16-bit SHORT, so higher values are capped: ISO 102400 is stored as 65535.
    setShortTag(exif, kIsoSpeedRatings, {static_cast<uint16_t>(std::min<uint32_t>(h.nISO, 65535))});
    setRationalTag(exif, kFocalLength, {{h.nFocalLength, 1}});
    // Zero, negative, infinite and NaN values leave out both the f-number and the aperture tag.
    if (std::isfinite(h.fFNumber) && h.fFNumber > 0.0f && h.fFNumber < 10000.0f) {
        setRationalTag(exif, kFNumber, {toUnsignedRational(h.fFNumber, 100)});
        // The APEX aperture is 2 x log2(N), about 2.97 for f/2.8. Below f/1 it turns negative,
        // about -0.15 for f/0.95, and is raised to 0 because the tag is unsigned.
        const double av = std::max(0.0, 2.0 * std::log2(static_cast<double>(h.fFNumber)));
        setRationalTag(exif, kApertureValue, {toUnsignedRational(av, 1000000)});
    }
    if (std::isfinite(h.fExposureTime) && h.fExposureTime > 0.0f && h.fExposureTime < 100000.0f) {
        // The shutter speed is derived from the rational just stored, not from the float, so the
        // two tags describe the same time.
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
        // EXIF puts an 8-byte character code before the comment text. The count covers both, with
        // no terminating zero: a comment of 6 characters gives 14 bytes.
        std::vector<uint8_t> value = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
        value.insert(value.end(), comment.begin(), comment.end());
        exif.setEntry(kUserComment, TiffTypeUndefined, static_cast<uint32_t>(value.size()), value);
    }
    return exif;
}

// The raw image's own tags; precision, offsets and sizes are patched per frame.
void setRawImageTags(TiffIfd& ifd, const CINEMADNG_HEADER& h, uint16_t blackLevel, uint32_t tileCount,
                     bool compressed)
{
    const uint32_t width = h.nWidth;
    const uint32_t height = h.nHeight;
    setLongTag(ifd, kNewSubFileType, {0});
    setLongTag(ifd, kImageWidth, {width});
    setLongTag(ifd, kImageLength, {height});
    // patch replaces this with the frame's precision when the data is compressed; uncompressed
    // data keeps the 16.
    setShortTag(ifd, kBitsPerSample, {16});
    setShortTag(ifd, kCompression, {static_cast<uint16_t>(compressed ? 7 : 1)});
    setShortTag(ifd, kPhotometric, {32803});
    setShortTag(ifd, kSamplesPerPixel, {1});
    setShortTag(ifd, kPlanarConfiguration, {1});
    if (compressed) {
        setLongTag(ifd, kTileWidth, {dngTileExtent(width)});
        setLongTag(ifd, kTileLength, {dngTileExtent(height)});
        // The zeros reserve one slot per tile. The tables must have their final length here,
        // because patch fills them in place and cannot move what follows.
        setLongTag(ifd, kTileOffsets, std::vector<uint32_t>(tileCount, 0));
        setLongTag(ifd, kTileByteCounts, std::vector<uint32_t>(tileCount, 0));
    } else {
        // Uncompressed data is one strip holding all rows, so a single offset and a single byte
        // count are enough.
        setLongTag(ifd, kStripOffsets, {0});
        setLongTag(ifd, kRowsPerStrip, {height});
        setLongTag(ifd, kStripByteCounts, {0});
    }
    setShortTag(ifd, kCfaRepeatPatternDim, {2, 2});
    const auto cfa = dngCfaColors(h.nCfaPhase);
    setByteTag(ifd, kCfaPattern, std::vector<uint8_t>(cfa.begin(), cfa.end()));
    setByteTag(ifd, kCfaPlaneColor, {0, 1, 2});
    setShortTag(ifd, kCfaLayout, {1});
    // Worked out before the black level, which takes it as an input.
    const uint32_t white = dngWhiteLevel(h);
    setShortTag(ifd, kBlackLevelRepeatDim, {1, 1});
    setLongTag(ifd, kBlackLevel, {dngBlackLevel(h, blackLevel, white)});
    setLongTag(ifd, kWhiteLevel, {white});
    setRationalTag(ifd, kDefaultScale, {{1, 1}, {1, 1}});
    setRationalTag(ifd, kDefaultCropOrigin, {{0, 1}, {0, 1}});
    // Width and height fall back to the full image separately when the active size is 0: an active
    // width of 0 in a 4096-pixel-wide image gives 4096/1.
    setRationalTag(ifd, kDefaultCropSize, {{h.nActiveWidth ? h.nActiveWidth : width, 1},
                                          {h.nActiveHeight ? h.nActiveHeight : height, 1}});
    // One pair of scale and offset serves all color planes; the tag is left out when neither value
    // is positive.
    if (h.dNoiseScale > 0.0 || h.dNoiseOffset > 0.0)
        setDoubleTag(ifd, kNoiseProfile, {h.dNoiseScale, h.dNoiseOffset});
}

// The header is compared byte by byte, any padding included. Differing padding costs at most a
// needless rebuild, while a field added to the header is covered without a change here. A new key
// member outside the header has to be added by hand, or stale heads would be reused.
bool sameKey(const DngFrameHeadKey& a, const DngFrameHeadKey& b)
{
    return std::memcmp(&a.header, &b.header, sizeof(CINEMADNG_HEADER)) == 0 && a.blackLevel == b.blackLevel &&
           a.compressed == b.compressed && a.withPreview == b.withPreview && a.previewWidth == b.previewWidth &&
           a.previewHeight == b.previewHeight && a.tileCount == b.tileCount;
}

// Takes its texts from the same header fields as the TIFF and EXIF tags, so the packet and the
// directories agree.
std::string buildXmp(const CINEMADNG_HEADER& h)
{
    DngXmpFields xmpFields;
    xmpFields.make = headerText(h.szMake, sizeof(h.szMake));
    xmpFields.model = headerText(h.szModel, sizeof(h.szModel));
    xmpFields.software = headerText(h.szSoftware, sizeof(h.szSoftware));
    xmpFields.firmware = headerText(h.szText7, sizeof(h.szText7));
    xmpFields.serialNumber = headerText(h.szText1, sizeof(h.szText1));
    xmpFields.lens = headerText(h.szText2, sizeof(h.szText2));
    xmpFields.dateTimeOriginal = xmpDate(h);
    xmpFields.orientation = dngOrientation(h);
    return buildDngXmpPacket(xmpFields);
}

// IFD0's tags of the embedded preview, which is IFD0's image when present.
void setPreviewTags(TiffIfd& ifd0, uint32_t width, uint32_t height)
{
    // 1 marks a reduced-resolution image; the raw image carries 0 in its own directory.
    setLongTag(ifd0, kNewSubFileType, {1});
    setLongTag(ifd0, kImageWidth, {width});
    setLongTag(ifd0, kImageLength, {height});
    setShortTag(ifd0, kBitsPerSample, {8, 8, 8});
    setShortTag(ifd0, kCompression, {7});
    setShortTag(ifd0, kPhotometric, {6});
    setShortTag(ifd0, kSamplesPerPixel, {3});
    setShortTag(ifd0, kPlanarConfiguration, {1});
    setShortTag(ifd0, kYCbCrSubSampling, {2, 2});
    // This offset is filled in by build, where it is fixed for the layout. The byte count below
    // changes with each preview and is left to patch.
    setLongTag(ifd0, kStripOffsets, {0});
    setLongTag(ifd0, kRowsPerStrip, {height});
    setLongTag(ifd0, kStripByteCounts, {0});
    setAsciiTag(ifd0, kPreviewApplicationName, "KORVANE Ruro");
    setAsciiTag(ifd0, kPreviewApplicationVersion, "0.5");
    setAsciiTag(ifd0, kPreviewSettingsName, "Ruro Render");
    setLongTag(ifd0, kPreviewColorSpace, {2}); // sRGB
    setLongTag(ifd0, kSubIfds, {0});
}

} // namespace

// Also used for byte counts. 4294967295 still passes, and anything larger throws instead of being
// cut to 32 bits.
uint32_t checkedDngOffset(uint64_t v)
{
    if (v > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error("DNG file exceeds the 4 GiB classic TIFF limit");
    return static_cast<uint32_t>(v);
}

void DngFrameHead::prepare(const DngFrameHeadKey& key)
{
    if (valid_ && sameKey(key, key_))
        return;
    // Cleared before building, so that an exception out of build leaves the head invalid and the
    // next prepare builds again even for the same key.
    valid_ = false;
    build(key);
    key_ = key;
    valid_ = true;
}

// Layout: header, IFD0, EXIF IFD, raw SubIFD, preview, raw data. Every
// directory has the same size whatever the patched values, so only the
// offsets behind the preview move from frame to frame.
void DngFrameHead::build(const DngFrameHeadKey& key)
{
    const CINEMADNG_HEADER& h = key.header;
    const std::string xmp = buildXmp(h);

    TiffIfd ifd0;
    TiffIfd rawIfd;
    TiffIfd exif = buildExifIfd(h);
    // With a preview, IFD0 describes the preview and the raw tags go to a directory of their own;
    // without one, IFD0 describes the raw image itself.
    TiffIfd& raw = key.withPreview ? rawIfd : ifd0;
    fallbackProfile_ = setCameraTags(ifd0, h);
    ifd0.setEntry(kXmp, TiffTypeByte, static_cast<uint32_t>(xmp.size()),
                  std::vector<uint8_t>(xmp.begin(), xmp.end()));
    // A placeholder, so that the entry is counted when the directory is measured. Writing the real
    // offset later does not change the size.
    setLongTag(ifd0, kExifIfd, {0});
    setRawImageTags(raw, h, key.blackLevel, key.tileCount, key.compressed);
    if (key.withPreview)
        setPreviewTags(ifd0, key.previewWidth, key.previewHeight);

    // The sizes are measured first and the offsets follow from them, because IFD0 stores offsets
    // of directories that come after it. 8 is the length of the TIFF header.
    const uint64_t ifd0Offset = 8;
    const uint64_t exifOffset = evenDngOffset(ifd0Offset + ifd0.sizeAt(8));
    uint64_t next = evenDngOffset(exifOffset + exif.sizeAt(checkedDngOffset(exifOffset)));
    uint64_t rawIfdOffset = 0;
    if (key.withPreview) {
        rawIfdOffset = next;
        next = evenDngOffset(rawIfdOffset + rawIfd.sizeAt(checkedDngOffset(rawIfdOffset)));
    }
    // 0 stands for no preview, which is how patch tells the two layouts apart.
    previewOffset_ = key.withPreview ? next : 0;
    dataOffset_ = next;

    setLongTag(ifd0, kExifIfd, {checkedDngOffset(exifOffset)});
    if (key.withPreview) {
        setLongTag(ifd0, kSubIfds, {checkedDngOffset(rawIfdOffset)});
        setLongTag(ifd0, kStripOffsets, {checkedDngOffset(previewOffset_)});
    }

    // Starts from zeros, so padding between the directories has a defined value. The buffer ends
    // where the preview, or without one the raw data, begins.
    bytes_.assign(static_cast<size_t>(next), 0);
    // "II" declares little-endian order, which the storeLe calls follow; 42 is the TIFF
    // identification number.
    bytes_[0] = 'I';
    bytes_[1] = 'I';
    storeLe16(bytes_.data() + 2, 42);
    storeLe32(bytes_.data() + 4, static_cast<uint32_t>(ifd0Offset));
    ifd0.writeAt(bytes_, static_cast<uint32_t>(ifd0Offset), 0);
    exif.writeAt(bytes_, static_cast<uint32_t>(exifOffset), 0);
    if (key.withPreview)
        rawIfd.writeAt(bytes_, static_cast<uint32_t>(rawIfdOffset), 0);

    // These positions index into bytes_ and hold until the next build. 0 means that the value does
    // not exist in this layout; it cannot be a real position because the TIFF header sits there.
    bitsPerSamplePos_ = raw.valuePosition(kBitsPerSample);
    timeCodesPos_ = ifd0.findEntry(kTimeCodes) ? ifd0.valuePosition(kTimeCodes) : 0;
    tileOffsetsPos_ = key.compressed ? raw.valuePosition(kTileOffsets) : 0;
    tileByteCountsPos_ = key.compressed ? raw.valuePosition(kTileByteCounts) : 0;
    stripOffsetPos_ = key.compressed ? 0 : raw.valuePosition(kStripOffsets);
    stripByteCountPos_ = key.compressed ? 0 : raw.valuePosition(kStripByteCounts);
    previewByteCountPos_ = key.withPreview ? ifd0.valuePosition(kStripByteCounts) : 0;
}

void DngFrameHead::patch(uint32_t precision, uint64_t timeCodeFrames, uint64_t previewBytes,
                         const std::vector<std::vector<uint8_t>>& tiles, uint64_t rawBytes)
{
    // The encoded preview differs in length per frame, so the raw data start is recomputed each
    // time. A preview at 2000 with 5001 bytes ends at 7001 and puts the data at 7002.
    const uint64_t dataOffset = previewOffset_ != 0 ? evenDngOffset(previewOffset_ + previewBytes) : bytes_.size();
    uint8_t* base = bytes_.data();
    uint64_t end = dataOffset;
    if (key_.compressed) {
        // The tables hold exactly tileCount slots, so another number of tiles is refused before
        // anything is written to them.
        if (tiles.size() != key_.tileCount)
            throw std::logic_error("DNG frame head patched with a different tile count");
        storeLe16(base + bitsPerSamplePos_, static_cast<uint16_t>(precision));
        for (size_t i = 0; i < key_.tileCount; ++i) {
            // Continuing from 7002, a first tile of 100001 bytes ends at 107003 and the second
            // starts at 107004. The byte count stays 100001, so whoever writes the file must put
            // in the padding byte.
            storeLe32(base + tileOffsetsPos_ + 4 * i, checkedDngOffset(end));
            storeLe32(base + tileByteCountsPos_ + 4 * i, checkedDngOffset(tiles[i].size()));
            end = evenDngOffset(end + tiles[i].size());
        }
    } else {
        end = dataOffset + rawBytes;
    }
    // Needed besides the checks on single values, because every offset may fit while the last
    // block still runs past the limit. An exception leaves the buffer partly patched, which the
    // next successful patch overwrites.
    checkedDngOffset(end);
    if (stripOffsetPos_ != 0)
        storeLe32(base + stripOffsetPos_, checkedDngOffset(dataOffset));
    if (stripByteCountPos_ != 0)
        storeLe32(base + stripByteCountPos_, checkedDngOffset(rawBytes));
    // A plain cast is enough here: the preview ends before the raw data, whose end was checked
    // above.
    if (previewByteCountPos_ != 0)
        storeLe32(base + previewByteCountPos_, static_cast<uint32_t>(previewBytes));
    if (timeCodesPos_ != 0) {
        // Counts from the clip's start code in the key, not from the code patched last, so frames
        // may be patched in any order.
        const auto code = advanceTimeCode(key_.header.timeCode, timeCodeFrames, clipFrameRate(key_.header));
        std::copy(code.begin(), code.end(), base + timeCodesPos_);
    }
    // Set last, once all checks have passed; it tells where the raw data of this frame belongs.
    dataOffset_ = dataOffset;
}

} // namespace korvane::core
