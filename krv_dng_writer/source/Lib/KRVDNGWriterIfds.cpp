// Tag encoding of the writer's two directories: IFD0 (camera metadata and
// the raw image) and the EXIF IFD.

#include "krv_dng_writer/source/Lib/KRVDNGWriter.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Turns the writer's metadata into tag entries for two TIFF directories, ifd0_ and exifIfd_.
// buildIfds asks xmpWanted and exifWanted which optional parts exist, adds the camera entries, the
// EXIF entries and the raw image entries, then hands over to layoutAndSerialise. Some entries go
// in as zeros because their values come later: the layout supplies the EXIF pointer, and writeFile
// supplies the tile offsets, tile byte counts and unique ID of each frame. They must have their
// final size here, since the position of the image data follows from the size of the directories.
enum Tag : uint16_t {
    TagNewSubFileType = 254,
    TagImageWidth = 256,
    TagImageLength = 257,
    TagBitsPerSample = 258,
    TagCompression = 259,
    TagPhotometricInterpretation = 262,
    TagMake = 271,
    TagModel = 272,
    TagOrientation = 274,
    TagSamplesPerPixel = 277,
    TagXResolution = 282,
    TagYResolution = 283,
    TagPlanarConfiguration = 284,
    TagResolutionUnit = 296,
    TagSoftware = 305,
    TagTileWidth = 322,
    TagTileLength = 323,
    TagTileOffsets = 324,
    TagTileByteCounts = 325,
    TagSampleFormat = 339,
    TagXmlPacket = 700,
    TagCfaRepeatPatternDim = 33421,
    TagCfaPattern = 33422,
    TagExposureTime = 33434,
    TagFNumber = 33437,
    TagExifIfd = 34665,
    TagIsoSpeedRatings = 34855,
    TagSensitivityType = 34864,
    TagRecommendedExposureIndex = 34866,
    TagDateTimeOriginal = 36867,
    TagDateTimeDigitized = 36868,
    TagShutterSpeedValue = 37377,
    TagApertureValue = 37378,
    TagMaxApertureValue = 37381,
    TagFocalLength = 37386,
    TagExposureMode = 41986,
    TagWhiteBalance = 41987,
    TagFocalLengthIn35mmFilm = 41989,
    TagLensSpecification = 42034,
    TagLensModel = 42036,
    TagCameraFirmware = 42041,
    TagDngVersion = 50706,
    TagDngBackwardVersion = 50707,
    TagUniqueCameraModel = 50708,
    TagCfaPlaneColor = 50710,
    TagCfaLayout = 50711,
    TagBlackLevelRepeatDim = 50713,
    TagBlackLevel = 50714,
    TagWhiteLevel = 50717,
    TagDefaultScale = 50718,
    TagDefaultCropOrigin = 50719,
    TagDefaultCropSize = 50720,
    TagColorMatrix1 = 50721,
    TagColorMatrix2 = 50722,
    TagAnalogBalance = 50727,
    TagAsShotNeutral = 50728,
    TagBaselineExposure = 50730,
    TagBaselineNoise = 50731,
    TagBaselineSharpness = 50732,
    TagBayerGreenSplit = 50733,
    TagLinearResponseLimit = 50734,
    TagCameraSerialNumber = 50735,
    TagAntiAliasStrength = 50738,
    TagShadowScale = 50739,
    TagCalibrationIlluminant1 = 50778,
    TagCalibrationIlluminant2 = 50779,
    TagBestQualityScale = 50780,
    TagRawDataUniqueId = 50781,
    TagOriginalRawFileName = 50827,
    TagActiveArea = 50829,
    TagProfileName = 50936,
    TagProfileEmbedPolicy = 50941,
    TagNoiseProfile = 51041,
    TagTimeCodes = 51043,
    TagFrameRate = 51044,
    TagReelName = 51081,
};

// Wraps a scalar for the tag setters. The braces make a vector holding v itself, so one(8) is {8}
// and not eight zeros. Literals need the explicit type, as in one<uint32_t>(0), because a bare 0
// would give a vector of int.
template <typename T>
std::vector<T> one(T v)
{
    return {v};
}

} // namespace

// True when XMP is enabled and at least one field that buildXmpPacket can write is set, so no
// packet without properties is made. A property added to the packet needs its field here too, or
// it is lost when it is the only one set. frameRate counts because it stands in for a missing
// shootingFrameRate.
bool KRVDNGWriter::xmpWanted(const Metadata& m)
{
    return m.xmpEnabled &&
           (m.recordMode || m.xmpClipName || m.creator || m.rights || m.usageTerms ||
            m.firmwareText || m.firmwareVersion || m.sensorId || m.shootingFrameRate ||
            m.frameRate || m.whiteBalanceCct || m.focalUnits);
}

// Every field the EXIF block of buildIfds writes has to be named here: the block and the pointer
// in IFD0 both depend on this result, so a field left out would vanish when it is the only one
// set.
bool KRVDNGWriter::exifWanted(const Metadata& m)
{
    return m.dateTimeOriginal || m.dateTimeDigitized || m.exposureTime || m.fNumber || m.iso ||
           m.sensitivityType || m.recommendedExposureIndex || m.exposureMode || m.whiteBalance ||
           m.apertureValue || m.maxApertureValue || m.focalLength || m.focalLengthIn35mmFilm ||
           m.lensModel || m.cameraFirmware || m.firmwareText || m.firmwareVersion ||
           m.lensMinFocalLength || m.lensMaxFocalLength || m.lensMinFNumber || m.lensMaxFNumber;
}

// Needs cropWidth and cropHeight to hold values and tileCount_ to be set, as they are read without
// a check. Exceptions from the helpers and from the neutral check pass to the caller before
// anything has been laid out.
void KRVDNGWriter::buildIfds()
{
    const Metadata& m = meta_;
    const bool withXmp = xmpWanted(m);
    const bool withExif = exifWanted(m);

    // Camera metadata.
    setAsciiTag(ifd0_, TagMake, m.make);
    setAsciiTag(ifd0_, TagModel, m.model);
    setShortTag(ifd0_, TagOrientation, one(m.orientation));
    setRationalTagIfPresent(ifd0_, TagXResolution, m.xResolution);
    setRationalTagIfPresent(ifd0_, TagYResolution, m.yResolution);
    if (m.resolutionUnit)
        setShortTag(ifd0_, TagResolutionUnit, one(*m.resolutionUnit));
    setAsciiTag(ifd0_, TagSoftware, m.software);
    if (withXmp)
        setByteTag(ifd0_, TagXmlPacket, buildXmpPacket(m));
    // The zero reserves the entry, so that the size of IFD0 already includes it when
    // layoutAndSerialise works out where the EXIF directory starts.
    if (withExif)
        setLongTag(ifd0_, TagExifIfd, one<uint32_t>(0)); // real offset after the layout
    setByteTag(ifd0_, TagDngVersion, {m.dngVersion.begin(), m.dngVersion.end()});
    setByteTag(ifd0_, TagDngBackwardVersion, {m.dngBackwardVersion.begin(), m.dngBackwardVersion.end()});
    setAsciiTag(ifd0_, TagUniqueCameraModel, m.uniqueCameraModel);
    {
        // Colour matrix entries can be negative, hence the signed rational type here where most
        // other fractions are unsigned.
        const auto cm1 = toRationalMatrix(m.colorMatrix1);
        const auto cm2 = toRationalMatrix(m.colorMatrix2);
        setSignedRationalTag(ifd0_, TagColorMatrix1, {cm1.begin(), cm1.end()});
        setSignedRationalTag(ifd0_, TagColorMatrix2, {cm2.begin(), cm2.end()});
    }
    // A gain of 1/1 for each of the three colour channels, which means no analog balance is
    // reported.
    setRationalTag(ifd0_, TagAnalogBalance, {{1, 1}, {1, 1}, {1, 1}});
    {
        std::vector<UnsignedRational> neutral;
        for (double v : m.asShotNeutral) {
            // Written as a negated comparison so that NaN, which fails every comparison, is
            // refused along with zero and negative values.
            if (!(v > 0.0))
                throw std::runtime_error("asShotNeutral values must be positive");
            // The bound is half a unit above the largest 32-bit value because the product is
            // rounded afterwards: anything below it rounds to 4294967295 at most, so the cast
            // cannot wrap. Infinity is refused here as well. The largest neutral value is
            // therefore about 4294.967295.
            if (!(v * 1000000.0 < 4294967295.5))
                throw std::runtime_error("unsigned rational numerator exceeds 32-bit limit");
            // Six decimals are kept: 0.5 becomes 500000/1000000.
            neutral.push_back({static_cast<uint32_t>(std::llround(v * 1000000.0)), 1000000});
        }
        setRationalTag(ifd0_, TagAsShotNeutral, neutral);
    }
    setSignedRationalTag(ifd0_, TagBaselineExposure, {{0, 1000000}});
    setRationalTag(ifd0_, TagBaselineNoise, {{1, 1}});
    setRationalTag(ifd0_, TagBaselineSharpness, {{1, 1}});
    setRationalTagIfPresent(ifd0_, TagLinearResponseLimit, m.linearResponseLimit);
    if (m.cameraSerialNumber)
        setAsciiTag(ifd0_, TagCameraSerialNumber, *m.cameraSerialNumber);
    setRationalTagIfPresent(ifd0_, TagShadowScale, m.shadowScale);
    // The first illuminant belongs to ColorMatrix1 and the second to ColorMatrix2, so a change to
    // the matrices' order or light source has to be made here too.
    setShortTag(ifd0_, TagCalibrationIlluminant1, one<uint16_t>(17));
    setShortTag(ifd0_, TagCalibrationIlluminant2, one<uint16_t>(21));
    // The 16 bytes are the length of an MD5 digest, which writeFile copies over them in place; a
    // shorter value would let that copy run into whatever follows.
    setByteTag(ifd0_, TagRawDataUniqueId, std::vector<uint8_t>(16, 0)); // per frame
    if (m.clipFileName)
        setAsciiTag(ifd0_, TagOriginalRawFileName, *m.clipFileName);
    if (m.profileName)
        setAsciiTag(ifd0_, TagProfileName, *m.profileName);
    if (m.profileEmbedPolicy)
        setLongTag(ifd0_, TagProfileEmbedPolicy, one(*m.profileEmbedPolicy));
    // A malformed timecode makes encodeTimecode throw, which stops the whole build rather than
    // leaving the tag out.
    if (m.timecode) {
        const auto tc = encodeTimecode(*m.timecode);
        setByteTag(ifd0_, TagTimeCodes, {tc.begin(), tc.end()});
    }
    if (m.frameRate)
        setSignedRationalTag(ifd0_, TagFrameRate,
                             {{static_cast<int32_t>(m.frameRate->numerator),
                               static_cast<int32_t>(m.frameRate->denominator)}});
    if (m.reelName)
        setAsciiTag(ifd0_, TagReelName, *m.reelName);

    // EXIF IFD.
    if (withExif) {
        setRationalTagIfPresent(exifIfd_, TagExposureTime, m.exposureTime);
        setRationalTagIfPresent(exifIfd_, TagFNumber, m.fNumber);
        if (m.iso)
            setShortTag(exifIfd_, TagIsoSpeedRatings, one(*m.iso));
        if (m.sensitivityType)
            setShortTag(exifIfd_, TagSensitivityType, one(*m.sensitivityType));
        if (m.recommendedExposureIndex)
            setLongTag(exifIfd_, TagRecommendedExposureIndex, one(*m.recommendedExposureIndex));
        if (m.dateTimeOriginal)
            setAsciiTag(exifIfd_, TagDateTimeOriginal, *m.dateTimeOriginal);
        if (m.dateTimeDigitized)
            setAsciiTag(exifIfd_, TagDateTimeDigitized, *m.dateTimeDigitized);
        // Derived from the exposure time, so the two entries describe the same exposure. The
        // aperture value below is instead taken from the metadata as given and is not computed
        // from fNumber.
        if (m.exposureTime)
            setSignedRationalTag(exifIfd_, TagShutterSpeedValue, {apexShutterSpeed(*m.exposureTime)});
        setRationalTagIfPresent(exifIfd_, TagApertureValue, m.apertureValue);
        setRationalTagIfPresent(exifIfd_, TagMaxApertureValue, m.maxApertureValue);
        setRationalTagIfPresent(exifIfd_, TagFocalLength, m.focalLength);
        if (m.exposureMode)
            setShortTag(exifIfd_, TagExposureMode, one(*m.exposureMode));
        if (m.whiteBalance)
            setShortTag(exifIfd_, TagWhiteBalance, one(*m.whiteBalance));
        if (m.focalLengthIn35mmFilm)
            setShortTag(exifIfd_, TagFocalLengthIn35mmFilm, one(*m.focalLengthIn35mmFilm));
        // An f-number alone does not bring this entry about; a focal length or one of the lens
        // limits has to be present.
        if (m.focalLength || m.lensMinFocalLength || m.lensMaxFocalLength || m.lensMinFNumber ||
            m.lensMaxFNumber) {
            // Zero stands in where no source offers a value, since the entry needs all four
            // numbers.
            const UnsignedRational none{0, 1};
            // Each end of the focal range falls back first to the focal length in use, then to the
            // opposite end. With only focalLength 50 and fNumber 2.8 set, the entry reads 50, 50,
            // 2.8, 2.8; with only a maximum focal length of 70 it reads 70, 70, 0, 0.
            const UnsignedRational minFocal = m.lensMinFocalLength.value_or(
                m.focalLength.value_or(m.lensMaxFocalLength.value_or(none)));
            const UnsignedRational maxFocal = m.lensMaxFocalLength.value_or(
                m.focalLength.value_or(m.lensMinFocalLength.value_or(none)));
            const UnsignedRational minF = m.lensMinFNumber.value_or(m.fNumber.value_or(none));
            // Without its own value the second f-number repeats the first, which describes a lens
            // of constant aperture.
            const UnsignedRational maxF = m.lensMaxFNumber.value_or(minF);
            // EXIF fixes this order: shortest focal length, longest focal length, then the
            // f-number at each of them.
            setRationalTag(exifIfd_, TagLensSpecification, {minFocal, maxFocal, minF, maxF});
        }
        if (m.lensModel)
            setAsciiTag(exifIfd_, TagLensModel, *m.lensModel);
        if (m.cameraFirmware)
            setAsciiTag(exifIfd_, TagCameraFirmware, *m.cameraFirmware);
    }

    // Raw image, stored as the centred crop in lossless JPEG tiles.
    const uint32_t cropWidth = *m.cropWidth;
    // The stored image is the crop itself, so these two numbers serve as image size, default crop
    // size and active area below.
    const uint32_t cropHeight = *m.cropHeight;
    setLongTag(ifd0_, TagNewSubFileType, one<uint32_t>(0));
    setLongTag(ifd0_, TagImageWidth, one(cropWidth));
    setLongTag(ifd0_, TagImageLength, one(cropHeight));
    setShortTag(ifd0_, TagBitsPerSample, one(m.bitsPerSample));
    setShortTag(ifd0_, TagCompression, one<uint16_t>(7));
    setShortTag(ifd0_, TagPhotometricInterpretation, one<uint16_t>(32803));
    // Same entry and value as in the camera metadata above, so the two calls have to change
    // together.
    setShortTag(ifd0_, TagOrientation, one(m.orientation));
    setShortTag(ifd0_, TagSamplesPerPixel, one<uint16_t>(1));
    setLongTag(ifd0_, TagTileWidth, one(m.tileWidth));
    setLongTag(ifd0_, TagTileLength, one(m.tileLength));
    // Comes before the two arrays so that the count is checked before memory is sized from it.
    checkTiffCount(tileCount_, "LONG count");
    // One slot per tile fixes the size of both arrays, which lets writeFile patch them for each
    // frame without laying out the directories again.
    setLongTag(ifd0_, TagTileOffsets, std::vector<uint32_t>(tileCount_, 0));    // per frame
    setLongTag(ifd0_, TagTileByteCounts, std::vector<uint32_t>(tileCount_, 0)); // per frame
    setShortTag(ifd0_, TagPlanarConfiguration, one<uint16_t>(1));
    setShortTag(ifd0_, TagSampleFormat, one<uint16_t>(1));
    setShortTag(ifd0_, TagCfaRepeatPatternDim, {2, 2});
    {
        const auto cfa = encodeCfaPattern(m.cfaOrder);
        setByteTag(ifd0_, TagCfaPattern, {cfa.begin(), cfa.end()});
    }
    setByteTag(ifd0_, TagCfaPlaneColor, {0, 1, 2});
    setShortTag(ifd0_, TagCfaLayout, one<uint16_t>(1));
    // A 1 by 1 repeat means one black level for the whole mosaic, so the next entry must hold
    // exactly one value. Levels per CFA position would need both entries changed.
    setShortTag(ifd0_, TagBlackLevelRepeatDim, {1, 1});
    setRationalTag(ifd0_, TagBlackLevel, {toUnsignedRational(m.blackLevel, 1000000)});
    setLongTag(ifd0_, TagWhiteLevel, one(m.whiteLevel));
    setRationalTag(ifd0_, TagDefaultScale, {{1, 1}, {1, 1}});
    // The origin is zero because the margins outside the crop are not stored in the file.
    setLongTag(ifd0_, TagDefaultCropOrigin, {0, 0});
    setLongTag(ifd0_, TagDefaultCropSize, {cropWidth, cropHeight});
    // DNG orders this as top, left, bottom, right, so height comes before width, the reverse of
    // the crop size above. A 4096 by 2160 crop gives {0, 0, 2160, 4096} here and {4096, 2160}
    // there.
    setLongTag(ifd0_, TagActiveArea, {0, 0, cropHeight, cropWidth});
    if (m.bayerGreenSplit)
        setLongTag(ifd0_, TagBayerGreenSplit, one(*m.bayerGreenSplit));
    setRationalTagIfPresent(ifd0_, TagAntiAliasStrength, m.antiAliasStrength);
    setRationalTagIfPresent(ifd0_, TagBestQualityScale, m.bestQualityScale);
    // A single pair of doubles applies to all colour planes. The values are constant and do not
    // follow the ISO or other metadata.
    setDoubleTag(ifd0_, TagNoiseProfile, {0.000194286099348386, 1.21954958389397e-7});
    // No NewRawImageDigest: that tag holds the MD5 of the raw image data as
    // DNG defines it, which the per-frame digest of this writer is not.

    layoutAndSerialise(withExif);
}
