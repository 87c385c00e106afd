/*
 * Prepares everything a DNG export needs before its first frame, then passes each frame on to the
 * write step. The constructor fills meta_ with defaults, lays the clip's configuration over them
 * and derives the centred crop, the names, the tile count and the Bayer order from the result. The
 * order matters, as later steps read what earlier ones stored in meta_, and the directories are
 * built last. writeDng() then works from that prepared state, so one writer serves one frame
 * geometry.
 */
#include "krv_dng_writer/source/Lib/KRVDNGWriter.h"

#include "common/ToStdString.h"
#include "common/UsableCpus.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// A zero-terminated text field of fixed size; an unterminated field ends at
// its last byte.
template <size_t N>
std::string fieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

std::string twoDigits(int32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%02d", static_cast<int>(v));
    return buf;
}

// The values run from year to second: {2024, 3, 7, 9, 5, 0} becomes "2024:03:07 09:05:00".
std::string captureDateText(const int32_t (&dt)[6])
{
    char year[16];
    std::snprintf(year, sizeof(year), "%04d", static_cast<int>(dt[0]));
    return std::string(year) + ":" + twoDigits(dt[1]) + ":" + twoDigits(dt[2]) + " " +
           twoDigits(dt[3]) + ":" + twoDigits(dt[4]) + ":" + twoDigits(dt[5]);
}

// Rounds up, so 2160 rows in tiles of 256 need 9 tiles, not 8. The divisor must not be 0.
uint64_t ceilDiv(uint64_t a, uint64_t b)
{
    return (a + b - 1) / b;
}

} // namespace

// Starts from an empty Metadata, so nothing of the old content survives. Fields the constructor
// does not overwrite, such as the colour matrices and the tile size, keep the values given here.
void KRVDNGWriter::setDefaultMetadata(Metadata& m)
{
    m = Metadata{};
    m.make = "Korvane";
    m.model = "Torix";
    m.uniqueCameraModel = "Korvane Torix 902TM4R77316HV";
    m.software = "Korvane Ruro";
    m.cfaOrder = "GRBG";
    m.bitsPerSample = 10;
    m.whiteLevel = 1023;
    m.blackLevel = 32;
    m.compressionMode = 1;
    m.tileWidth = 256;
    m.tileLength = 256;
    m.tileThreads = korvane::common::usableCpuCount();
    m.xmpEnabled = true;
    m.orientation = 1;
    m.dngVersion = {1, 7, 0, 0};
    m.dngBackwardVersion = {1, 3, 0, 0};
    m.colorMatrix1 = {1.1406, -0.4021, -0.2340, -0.4314, 1.4039, 0.0146, -0.0438, 0.2047, 0.5703};
    m.colorMatrix2 = {0.4913, -0.1234, -0.0612, -0.5351, 1.3726, 0.1738, -0.1453, 0.2115, 0.5534};
    m.xResolution = UnsignedRational{72, 1};
    m.yResolution = UnsignedRational{72, 1};
    m.resolutionUnit = 2;
    m.activeArea.reset();
    m.cropWidth.reset();
    m.cropHeight.reset();
    m.bayerGreenSplit = 0;
    m.linearResponseLimit = UnsignedRational{1, 1};
    m.antiAliasStrength = UnsignedRational{1, 1};
    m.shadowScale = UnsignedRational{1, 1};
    m.bestQualityScale = UnsignedRational{1, 1};
    m.asShotNeutral = {0.334881, 1.0, 0.548187};
    m.cameraSerialNumber = "902TM4R77316HV";
    m.sensorId = "902TM4R77316HV";
    m.clipFileName = "A001_C001_20221109_052221_4608x2592.krvc";
    m.reelName = "A002";
    m.xmpClipName = "C002";
    m.recordMode = "KRVC";
    m.creator = "Korvane Ruro operator";
    m.rights = "Copyright Korvane Ruro operator";
    m.usageTerms = "All Rights Reserved.";
    m.firmwareText = "KRVC-FW-2026.07";
    m.firmwareVersion = "KRVC000000";
    m.focalUnits.reset();
    m.whiteBalanceCct = "5600";
    m.shootingFrameRate = "670";
    m.cameraFirmware.reset();
    m.dateTimeOriginal = "2026:07:03 08:09:10";
    m.dateTimeDigitized = "2026:07:02 20:09:10";
    m.profileName = "Embedded";
    m.profileEmbedPolicy = 0;
    m.timecode = "01:00:00:00";
    m.frameRate = UnsignedRational{24000, 1001};
    m.exposureTime = UnsignedRational{1, 2500};
    m.fNumber = UnsignedRational{4, 1};
    m.iso = 400;
    m.sensitivityType = 2;
    m.recommendedExposureIndex = 200;
    m.exposureMode = 1;
    m.whiteBalance = 1;
    m.apertureValue = UnsignedRational{4, 1};
    m.maxApertureValue.reset();
    m.focalLength = UnsignedRational{45, 1};
    m.focalLengthIn35mmFilm = 48;
    m.lensModel = "Zoom 16-50mm F3.5-5.6";
    m.lensMinFocalLength = UnsignedRational{16, 1};
    m.lensMaxFocalLength = UnsignedRational{50, 1};
    m.lensMinFNumber = UnsignedRational{35, 10};
    m.lensMaxFNumber = UnsignedRational{56, 10};
}

KRVDNGWriter::KRVDNGWriter(const KRVDNGWriterConfig& config)
{
    Metadata& m = meta_;
    setDefaultMetadata(m);
    // The writer comes in as an argument and is not captured, so the stored function holds no
    // pointer to this object.
    writeFileFunction_ = [](KRVDNGWriter& w, const std::vector<uint16_t>& samples,
                            const std::string& path) { w.writeFile(samples, path); };

    // Room for one uncompressed frame at the clip's bit depth plus the
    // directories. The buffer grows when a frame needs more, so the first
    // allocation is capped at the largest file classic TIFF can address.
    {
        // Widened to 64 bits before multiplying, and compared with the limit before the bit depth
        // comes in, so the product cannot wrap. A 4608x2592 clip at 10 bits gives 14,929,920
        // bytes, plus 8192 for the directories.
        const uint64_t pixels = static_cast<uint64_t>(config.width) * config.height;
        const uint64_t limit = uint64_t{1} << 32;
        const uint64_t bytes = pixels > limit ? limit : std::min(pixels * config.bitDepth / 8, limit);
        initialImageSize_ = bytes + 8192;
    }

    m.width = config.width;
    m.height = config.height;
    m.whiteLevel = config.whiteLevel;
    m.blackLevel = config.blackLevel;
    m.orientation = config.orientation;
    m.bitsPerSample = 10;

    m.cropWidth = config.activeWidth;
    m.cropHeight = config.activeHeight;

    // The defaults leave activeArea empty, so the base is the full frame, given as top, left,
    // bottom, right.
    const ActiveArea base = m.activeArea.value_or(ActiveArea{0, 0, m.height, m.width});
    if (*m.cropWidth == 0 || *m.cropHeight == 0)
        throw std::runtime_error("desired active area dimensions must be positive");
    const uint32_t baseWidth = base.right - base.left;
    const uint32_t baseHeight = base.bottom - base.top;
    // Has to come before the margins are computed: they are unsigned, and a crop larger than the
    // base would wrap to a huge offset.
    if (*m.cropWidth > baseWidth || *m.cropHeight > baseHeight)
        throw std::runtime_error("desired active area size must fit inside the base activeArea");
    ActiveArea area;
    // Centres the crop; an odd margin leaves the extra row or column at the bottom or right. A
    // 4096x2160 crop of 4608x2592 gets top 216, left 256, bottom 2376 and right 4352.
    area.top = base.top + (baseHeight - *m.cropHeight) / 2;
    area.left = base.left + (baseWidth - *m.cropWidth) / 2;
    area.bottom = area.top + *m.cropHeight;
    area.right = area.left + *m.cropWidth;
    m.activeArea = area;

    m.asShotNeutral = {config.asShotNeutral[0], config.asShotNeutral[1], config.asShotNeutral[2]};

    const std::string serial = fieldText(config.cameraSerialNumber);
    m.cameraSerialNumber = serial;
    m.uniqueCameraModel = "Korvane Torix " + serial;
    m.sensorId = serial;

    const std::string clipName = fieldText(config.clipName);
    m.clipFileName = clipName;
    // Folder and extension are cut off, then the first two parts between underscores are used:
    // "card/A001_C001_20221109.krvc" gives reel A001 and clip C001. Without an underscore the
    // whole stem is the reel name and xmpClipName is left alone.
    if (!clipName.empty()) {
        const size_t slash = clipName.find_last_of("/\\");
        std::string stem = slash == std::string::npos ? clipName : clipName.substr(slash + 1);
        const size_t dot = stem.find_last_of('.');
        if (dot != std::string::npos)
            stem.resize(dot);
        const size_t underscore = stem.find('_');
        m.reelName = stem.substr(0, underscore);
        if (underscore != std::string::npos) {
            const size_t next = stem.find('_', underscore + 1);
            m.xmpClipName = stem.substr(underscore + 1, next == std::string::npos
                                                            ? std::string::npos
                                                            : next - underscore - 1);
        }
    }

    m.creator = std::string();
    m.rights = "Copyright 2026 " + *m.creator;

    const std::string firmware = fieldText(config.firmware);
    m.firmwareText = firmware;
    m.firmwareVersion = firmware;
    m.whiteBalanceCct = korvane::app::toStdString(config.asShotKelvin);
    m.shootingFrameRate = korvane::app::toStdString(config.fps);

    m.dateTimeOriginal = captureDateText(config.dateTime);
    m.dateTimeDigitized = m.dateTimeOriginal;

    m.exposureTime = toUnsignedRational(config.exposureTime, 1000000);
    m.fNumber = toUnsignedRational(config.fNumber, 1000000);
    m.apertureValue = toUnsignedRational(config.fNumber, 1000000);
    m.focalLength = toUnsignedRational(static_cast<double>(config.focalLength), 1000000);
    m.maxApertureValue = toUnsignedRational(config.maxApertureValue, 1000000);
    m.lensMinFNumber = m.maxApertureValue;
    m.iso = static_cast<uint16_t>(config.iso & 0xFFFF);

    m.lensModel = fieldText(config.lensName);

    compressed_ = (m.compressionMode == 1);
    // Partly filled tiles at the edges count as whole ones: a 4096x2160 crop in 256x256 tiles
    // makes 9 rows of 16, so 144.
    tileCount_ = ceilDiv(*m.cropHeight, m.tileLength) * ceilDiv(*m.cropWidth, m.tileWidth);

    if (compressed_) {
        // The crop starts at half the margin, so bit 1 of the margin tells whether that start is
        // odd: a margin of 6 starts at 3, one of 8 at 4. An odd start shifts the Bayer pattern by
        // one column or row, so GRBG reads as RGGB after one column, BGGR after one row and GBRG
        // after both.
        const bool xOdd = ((m.width - *m.cropWidth) & 2u) != 0;
        const bool yOdd = ((m.height - *m.cropHeight) & 2u) != 0;
        if (xOdd && !yOdd)
            m.cfaOrder = "RGGB";
        else if (xOdd && yOdd)
            m.cfaOrder = "GBRG";
        else if (!xOdd && yOdd)
            m.cfaOrder = "BGGR";
        else
            m.cfaOrder = "GRBG";
    }

    fileImage_.assign(initialImageSize_, 0);
    // Comes last because the directories are made from meta_; metadata changed after this point
    // would not be in them.
    buildIfds();
}

void KRVDNGWriter::writeDng(const std::vector<uint16_t>& samples, const std::string& path)
{
    writeFileFunction_(*this, samples, path);
}

void makeKRVDNGWriter(std::unique_ptr<KRVDNGWriter>& out, const KRVDNGWriterConfig& config)
{
    try {
        // The assignment happens only after the constructor has succeeded, so a failure leaves the
        // writer already in out untouched.
        out = std::make_unique<KRVDNGWriter>(config);
    } catch (const std::logic_error& e) {
        // Parse errors of the time code arrive as invalid_argument and
        // out_of_range; callers see every construction failure alike.
        throw std::runtime_error(e.what());
    }
}

void destroyKRVDNGWriter(std::unique_ptr<KRVDNGWriter>& writer)
{
    writer.reset();
}
