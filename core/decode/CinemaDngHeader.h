/*
 * Holds a clip's geometry, levels, exposure, colour, text and timing values as fixed-size members
 * of one packed struct. The default member initialisers make a complete header on their own, and
 * the value constructor replaces most of them. Copying is written by hand, field by field, so the
 * member list here and the copy code have to change together.
 */
#pragma once
// The KRVC clip header: the little-endian byte image of the first 600 bytes
// of a clip. Its layout is fixed to the byte.

#include <cstdint>
#include <string>
#include <vector>

#pragma pack(push, 1)
// Member order and types are the format itself. With pack(1) the compiler adds no gaps, so the
// gaps are spelled out as padding members. A virtual function or a member such as std::string
// would break the image.
struct CINEMADNG_HEADER {
    uint32_t nWidth = 4608;
    uint32_t nHeight = 3072;
    uint8_t nBitDepth = 10;
    uint8_t nOrientation = 1;
    uint8_t nCfaPhase = 0;
    uint8_t nBlackLevel = 32;
    // 1023 is 2^10 - 1, the largest value at the default nBitDepth of 10. No constructor derives
    // it from the depth, so the two have to be set together.
    uint16_t nWhiteLevel = 1023;
    uint16_t nFps = 24;
    float fNeutralR = 0.334881f;
    float fNeutralG = 1.0f;
    float fNeutralB = 0.548187f;
    float fReservedA = 0.0f;
    float fReservedB = 1.0f;
    float fReservedC = 1.0f;
    float fFNumber = 4.0f;
    float fReservedD = 1.3731f;
    float fExposureTime = 0.0004f;
    uint32_t nISO = 400;
    uint32_t nFocalLength = 45;
    uint8_t padding0[4] = {0, 0, 0, 0};
    double dNoiseScale = 0.000194286099348386;
    double dNoiseOffset = 1.21954958389397e-07;
    uint8_t timeCode[8] = {0x09, 0x31, 0x07, 0x18, 0, 0, 0, 0};
    int32_t dateTime[6] = {2025, 9, 17, 0, 0, 0};
    // The value constructor gives these the same values as nWidth and nHeight; a different active
    // size has to be assigned afterwards.
    uint32_t nActiveWidth = 4608;
    uint32_t nActiveHeight = 3072;
    uint16_t nWhiteBalanceKelvin = 6500;
    uint16_t nReservedE = 360;
    float fTint = 0.0f;
    char szUniqueModel[32] = {};
    char szText1[32] = {};
    char szText2[32] = {};
    char szUserComment[32] = {};
    char szMake[32] = {};
    char szModel[32] = {};
    char szSoftware[32] = {};
    char szText7[32] = {};
    uint8_t reservedPair[2] = {1, 1};
    uint8_t nIlluminant1 = 17;
    uint8_t nIlluminant2 = 21;
    float colorMatrix1[9] = {};
    float colorMatrix2[9] = {};
    float colorMatrix3[9] = {};
    char szClipName[64] = {};
    // clipFrameRate prefers this to nFps while the two are within 0.1 of each other, so change
    // both together.
    float fFps = 24.0f;
    uint8_t reserved[32] = {};
    uint8_t padding1[4] = {0, 0, 0, 0};

    // The system's default header.
    CINEMADNG_HEADER() = default;

    // Value constructor. noise needs at least 2 elements, timeCode 8 and
    // dateTime 6; texts longer than 31 characters are cut.
    CINEMADNG_HEADER(uint32_t height, uint32_t width, uint8_t bitDepth, uint8_t orientation,
                     uint8_t cfaPhase, uint8_t blackLevel, uint16_t whiteLevel, uint16_t fps,
                     float neutralR, float neutralG, float neutralB, float reservedA,
                     float reservedB, float reservedC, float fNumber, float reservedD,
                     float exposureTime, uint32_t iso, uint32_t focalLength,
                     const std::vector<double>& noise, uint16_t whiteBalanceKelvin,
                     uint16_t reservedE, float tint, const std::vector<uint8_t>& timeCodeBytes,
                     const std::vector<int32_t>& dateTimeValues, const std::string& uniqueModel,
                     const std::string& text1, const std::string& text2,
                     const std::string& userComment, const std::string& make,
                     const std::string& model, const std::string& software);

    // A copy need not equal its source byte for byte: text bytes after the first NUL become 0, and
    // the padding is not carried over.
    CINEMADNG_HEADER(const CINEMADNG_HEADER& other);
    CINEMADNG_HEADER& operator=(const CINEMADNG_HEADER& other);

private:
    void initialiseImage();
    void copyFields(const CINEMADNG_HEADER& other);
};
#pragma pack(pop)

// The last offset check stops at the start of reserved; this one covers the tail as well: 564 + 32
// + 4 = 600.
static_assert(sizeof(CINEMADNG_HEADER) == 600, "clip header image is 600 bytes");
