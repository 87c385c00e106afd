#pragma once
// KRVDNGWriter: the program's own CinemaDNG writer for raw Bayer frames.
// One writer is made per export from the clip header; it prepares the TIFF
// directories and the file image once, and every writeDng call encodes one
// frame's centred crop as lossless JPEG tiles and writes one DNG file.
// Every failure is thrown as std::runtime_error; the writer never logs.

#include "krv_dng_writer/source/Lib/KRVDNGWriterConfig.h"
#include "krv_dng_writer/source/Lib/TiffIfd.h"
#include "krv_dng_writer/source/Lib/TiffTags.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KRVDNGWriter {
public:
    struct ActiveArea {
        uint32_t top = 0;
        uint32_t left = 0;
        uint32_t bottom = 0;
        uint32_t right = 0;
        bool operator==(const ActiveArea&) const = default;
    };

    // Camera, image and capture metadata; optional members reach the file
    // only when they hold a value.
    struct Metadata {
        uint32_t width = 0;
        uint32_t height = 0;
        std::string make;
        std::string model;
        std::string uniqueCameraModel;
        std::string software;
        std::string cfaOrder;
        uint16_t bitsPerSample = 0;
        uint32_t whiteLevel = 0;
        uint32_t blackLevel = 0;
        uint32_t compressionMode = 0;
        uint32_t tileWidth = 0;
        uint32_t tileLength = 0;
        uint32_t tileThreads = 0;
        bool xmpEnabled = false;
        uint16_t orientation = 0;
        std::array<uint8_t, 4> dngVersion{};
        std::array<uint8_t, 4> dngBackwardVersion{};
        std::array<double, 9> colorMatrix1{};
        std::array<double, 9> colorMatrix2{};
        std::optional<UnsignedRational> xResolution;
        std::optional<UnsignedRational> yResolution;
        std::optional<uint16_t> resolutionUnit;
        std::optional<ActiveArea> activeArea;
        std::optional<uint32_t> cropWidth;
        std::optional<uint32_t> cropHeight;
        std::optional<uint32_t> bayerGreenSplit;
        std::optional<UnsignedRational> linearResponseLimit;
        std::optional<UnsignedRational> antiAliasStrength;
        std::optional<UnsignedRational> shadowScale;
        std::optional<UnsignedRational> bestQualityScale;
        std::vector<double> asShotNeutral;
        std::optional<std::string> cameraSerialNumber;
        std::optional<std::string> sensorId;
        std::optional<std::string> clipFileName;
        std::optional<std::string> reelName;
        std::optional<std::string> xmpClipName;
        std::optional<std::string> recordMode;
        std::optional<std::string> creator;
        std::optional<std::string> rights;
        std::optional<std::string> usageTerms;
        std::optional<std::string> firmwareText;
        std::optional<std::string> firmwareVersion;
        std::optional<std::string> focalUnits;
        std::optional<std::string> whiteBalanceCct;
        std::optional<std::string> shootingFrameRate;
        std::optional<std::string> cameraFirmware;
        std::optional<std::string> dateTimeOriginal;
        std::optional<std::string> dateTimeDigitized;
        std::optional<std::string> profileName;
        std::optional<uint32_t> profileEmbedPolicy;
        std::optional<std::string> timecode;
        std::optional<UnsignedRational> frameRate;
        std::optional<UnsignedRational> exposureTime;
        std::optional<UnsignedRational> fNumber;
        std::optional<uint16_t> iso;
        std::optional<uint16_t> sensitivityType;
        std::optional<uint32_t> recommendedExposureIndex;
        std::optional<uint16_t> exposureMode;
        std::optional<uint16_t> whiteBalance;
        std::optional<UnsignedRational> apertureValue;
        std::optional<UnsignedRational> maxApertureValue;
        std::optional<UnsignedRational> focalLength;
        std::optional<uint16_t> focalLengthIn35mmFilm;
        std::optional<std::string> lensModel;
        std::optional<UnsignedRational> lensMinFocalLength;
        std::optional<UnsignedRational> lensMaxFocalLength;
        std::optional<UnsignedRational> lensMinFNumber;
        std::optional<UnsignedRational> lensMaxFNumber;
    };

    using WriteFileFunction =
        std::function<void(KRVDNGWriter&, const std::vector<uint16_t>&, const std::string&)>;

    explicit KRVDNGWriter(const KRVDNGWriterConfig& config);

    // Writes one frame (width x height samples, row after row) to `path`.
    void writeDng(const std::vector<uint16_t>& samples, const std::string& path);

    // Fills `m` with the writer's defaults.
    static void setDefaultMetadata(Metadata& m);
    // The 8-byte value of the DNG TimeCodes tag for "HH:MM:SS:FF".
    static std::array<uint8_t, 8> encodeTimecode(const std::string& text);
    // The XMP packet of the XMLPacket tag, no terminating zero.
    static std::vector<uint8_t> buildXmpPacket(const Metadata& m);
    // Whether the metadata asks for an XMP packet.
    static bool xmpWanted(const Metadata& m);
    // Whether the metadata asks for an EXIF IFD.
    static bool exifWanted(const Metadata& m);

    const Metadata& metadata() const { return meta_; }
    const TiffIfd& ifd0() const { return ifd0_; }
    const TiffIfd& exifIfd() const { return exifIfd_; }
    const std::vector<uint8_t>& fileImage() const { return fileImage_; }
    uint32_t ifd0Offset() const { return ifd0Offset_; }
    uint32_t exifIfdOffset() const { return exifIfdOffset_; }
    uint32_t dataOffset() const { return dataOffset_; }
    bool compressed() const { return compressed_; }
    uint64_t tileCount() const { return tileCount_; }

private:
    void buildIfds();
    void layoutAndSerialise(bool withExif);
    void writeFile(const std::vector<uint16_t>& samples, const std::string& path);

    Metadata meta_;
    TiffIfd ifd0_;
    TiffIfd exifIfd_;
    std::vector<uint8_t> fileImage_;
    uint64_t initialImageSize_ = 0;
    uint32_t ifd0Offset_ = 8;
    uint32_t exifIfdOffset_ = 0;
    uint32_t dataOffset_ = 0;
    bool compressed_ = false;
    uint64_t tileCount_ = 0;
    WriteFileFunction writeFileFunction_;
};

// Makes a writer for one export; construction failures are thrown as
// std::runtime_error and leave `out` unchanged.
void makeKRVDNGWriter(std::unique_ptr<KRVDNGWriter>& out, const KRVDNGWriterConfig& config);
// Destroys the writer; nothing happens for an empty pointer.
void destroyKRVDNGWriter(std::unique_ptr<KRVDNGWriter>& writer);

// Escapes a text for XML element content. C0 control characters other than
// tab and line feed are left out: XML cannot carry them.
std::string escapeXmlText(const std::string& text);
// Appends "    <name>escaped value</name>\n" when the value is set.
void appendXmpProperty(std::string& body, const std::optional<std::string>& value,
                       const char* name);
