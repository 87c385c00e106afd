/*
 * Builds and copies the clip header and has the compiler check where its fields lie. The value
 * constructor and the copy constructor both lay down a base image through initialiseImage, then
 * write their own values over it. Copying, by construction or assignment, ends in copyFields, and
 * texts go through copyText, which clears the whole destination before writing. A field added to
 * the struct therefore needs a line in copyFields, and usually in initialiseImage and the offset
 * checks too, or copies will keep a default or an old value in it.
 */
#include "core/decode/CinemaDngHeader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// The struct is packed, so inserting or resizing a field shifts everything after it. The field's
// name goes into the message, so the first assert that fails shows where the shift begins.
#define KRVC_OFFSET(field, off) \
    static_assert(offsetof(CINEMADNG_HEADER, field) == (off), #field " offset")
KRVC_OFFSET(nWidth, 0);
KRVC_OFFSET(nHeight, 4);
KRVC_OFFSET(nBitDepth, 8);
KRVC_OFFSET(nOrientation, 9);
KRVC_OFFSET(nCfaPhase, 10);
KRVC_OFFSET(nBlackLevel, 11);
KRVC_OFFSET(nWhiteLevel, 12);
KRVC_OFFSET(nFps, 14);
// Eight floats start here, so fExposureTime must begin at 16 + 8 * 4 = 48.
KRVC_OFFSET(fNeutralR, 16);
KRVC_OFFSET(fExposureTime, 48);
KRVC_OFFSET(nISO, 52);
KRVC_OFFSET(nFocalLength, 56);
// nFocalLength ends at byte 60, and the four bytes of padding0 bring the doubles to 64, a multiple
// of 8.
KRVC_OFFSET(dNoiseScale, 64);
KRVC_OFFSET(dNoiseOffset, 72);
KRVC_OFFSET(timeCode, 80);
KRVC_OFFSET(dateTime, 88);
KRVC_OFFSET(nActiveWidth, 112);
KRVC_OFFSET(nActiveHeight, 116);
KRVC_OFFSET(nWhiteBalanceKelvin, 120);
KRVC_OFFSET(nReservedE, 122);
KRVC_OFFSET(fTint, 124);
KRVC_OFFSET(szUniqueModel, 128);
KRVC_OFFSET(szText1, 160);
KRVC_OFFSET(szText2, 192);
KRVC_OFFSET(szUserComment, 224);
KRVC_OFFSET(szMake, 256);
KRVC_OFFSET(szModel, 288);
KRVC_OFFSET(szSoftware, 320);
KRVC_OFFSET(szText7, 352);
KRVC_OFFSET(reservedPair, 384);
KRVC_OFFSET(nIlluminant1, 386);
KRVC_OFFSET(nIlluminant2, 387);
KRVC_OFFSET(colorMatrix1, 388);
KRVC_OFFSET(colorMatrix2, 424);
KRVC_OFFSET(colorMatrix3, 460);
KRVC_OFFSET(szClipName, 496);
KRVC_OFFSET(fFps, 560);
KRVC_OFFSET(reserved, 564);
#undef KRVC_OFFSET

namespace {

// N is deduced from the array, so the limit follows the field's size. At most N - 1 characters are
// copied, which leaves the last byte 0 as terminator: 40 characters going into a char[32] are cut
// to 31. srcCapacity bounds the read when the source has no NUL.
template <size_t N>
void copyText(char (&dst)[N], const char* src, size_t srcCapacity)
{
    // Clearing all N bytes, not just the one after the text, leaves no remains of a longer earlier
    // text in the header image.
    std::memset(dst, 0, N);
    const size_t limit = std::min(N - 1, srcCapacity);
    size_t n = 0;
    while (n < limit && src[n] != '\0')
        ++n;
    std::memcpy(dst, src, n);
}

// A NUL inside the string ends the copied text, since the other overload stops at the first one.
template <size_t N>
void copyText(char (&dst)[N], const std::string& src)
{
    copyText(dst, src.c_str(), src.size());
}

} // namespace

void CINEMADNG_HEADER::initialiseImage()
{
    char* texts[] = {szUniqueModel, szText1, szText2, szUserComment, szMake, szModel, szSoftware, szText7};
    // The size is written out because sizeof(t) would be that of a pointer; it has to match the
    // declared size of these arrays.
    for (char* t : texts)
        std::memset(t, 0, 32);
    reservedPair[0] = 1;
    reservedPair[1] = 1;
    nIlluminant1 = 17;
    nIlluminant2 = 21;
    std::memset(colorMatrix1, 0, sizeof(colorMatrix1));
    std::memset(colorMatrix2, 0, sizeof(colorMatrix2));
    std::memset(colorMatrix3, 0, sizeof(colorMatrix3));
    std::memset(szClipName, 0, sizeof(szClipName));
    // The value constructor has no parameter for fFps, so 24 stays here whatever fps is.
    // clipFrameRate goes by nFps when the two differ by more than 0.1, so fps 30 still yields
    // 30/1.
    fFps = 24.0f;
    std::memset(reserved, 0, sizeof(reserved));
}

// height comes before width, the reverse of the field order, and both are uint32_t, so the
// compiler accepts swapped arguments. szText7, szClipName, the matrices and the illuminants have
// no parameter and keep what initialiseImage gave them.
CINEMADNG_HEADER::CINEMADNG_HEADER(
    uint32_t height, uint32_t width, uint8_t bitDepth, uint8_t orientation, uint8_t cfaPhase,
    uint8_t blackLevel, uint16_t whiteLevel, uint16_t fps, float neutralR, float neutralG,
    float neutralB, float reservedA, float reservedB, float reservedC, float fNumber,
    float reservedD, float exposureTime, uint32_t iso, uint32_t focalLength,
    const std::vector<double>& noise, uint16_t whiteBalanceKelvin, uint16_t reservedE, float tint,
    const std::vector<uint8_t>& timeCodeBytes, const std::vector<int32_t>& dateTimeValues,
    const std::string& uniqueModel, const std::string& text1, const std::string& text2,
    const std::string& userComment, const std::string& make, const std::string& model,
    const std::string& software)
{
    initialiseImage();
    nHeight = height;
    nActiveHeight = height;
    nWidth = width;
    nActiveWidth = width;
    nBitDepth = bitDepth;
    nOrientation = orientation;
    nCfaPhase = cfaPhase;
    nBlackLevel = blackLevel;
    nWhiteLevel = whiteLevel;
    nFps = fps;
    fNeutralR = neutralR;
    fNeutralG = neutralG;
    fNeutralB = neutralB;
    fReservedA = reservedA;
    fReservedB = reservedB;
    fReservedC = reservedC;
    fFNumber = fNumber;
    fReservedD = reservedD;
    fExposureTime = exposureTime;
    nISO = iso;
    nFocalLength = focalLength;
    // A missing element becomes 0 and replaces the struct's non-zero default.
    dNoiseScale = noise.size() > 0 ? noise[0] : 0.0;
    dNoiseOffset = noise.size() > 1 ? noise[1] : 0.0;
    nWhiteBalanceKelvin = whiteBalanceKelvin;
    nReservedE = reservedE;
    fTint = tint;
    // Extra elements are ignored and missing ones become 0: a vector of four bytes fills
    // timeCode[0] to timeCode[3] and clears the rest.
    for (size_t i = 0; i < 8; ++i)
        timeCode[i] = i < timeCodeBytes.size() ? timeCodeBytes[i] : 0;
    for (size_t i = 0; i < 6; ++i)
        dateTime[i] = i < dateTimeValues.size() ? dateTimeValues[i] : 0;
    copyText(szUniqueModel, uniqueModel);
    copyText(szText1, text1);
    copyText(szText2, text2);
    copyText(szUserComment, userComment);
    copyText(szMake, make);
    copyText(szModel, model);
    copyText(szSoftware, software);
}

CINEMADNG_HEADER::CINEMADNG_HEADER(const CINEMADNG_HEADER& other)
{
    initialiseImage();
    if (this != &other)
        copyFields(other);
}

CINEMADNG_HEADER& CINEMADNG_HEADER::operator=(const CINEMADNG_HEADER& other)
{
    // Self-assignment must not reach copyFields: copyText clears its destination before it reads
    // the source, so the texts would be wiped.
    if (this != &other)
        copyFields(other);
    return *this;
}

// padding0 and padding1 are left out, so the target keeps its own bytes there.
void CINEMADNG_HEADER::copyFields(const CINEMADNG_HEADER& o)
{
    nWidth = o.nWidth;
    nHeight = o.nHeight;
    nBitDepth = o.nBitDepth;
    nOrientation = o.nOrientation;
    nCfaPhase = o.nCfaPhase;
    nBlackLevel = o.nBlackLevel;
    nWhiteLevel = o.nWhiteLevel;
    nFps = o.nFps;
    fNeutralR = o.fNeutralR;
    fNeutralG = o.fNeutralG;
    fNeutralB = o.fNeutralB;
    fReservedA = o.fReservedA;
    fReservedB = o.fReservedB;
    fReservedC = o.fReservedC;
    fFNumber = o.fFNumber;
    fReservedD = o.fReservedD;
    fExposureTime = o.fExposureTime;
    nISO = o.nISO;
    nFocalLength = o.nFocalLength;
    dNoiseScale = o.dNoiseScale;
    dNoiseOffset = o.dNoiseOffset;
    std::memcpy(timeCode, o.timeCode, sizeof(timeCode));
    std::memcpy(dateTime, o.dateTime, sizeof(dateTime));
    nActiveWidth = o.nActiveWidth;
    nActiveHeight = o.nActiveHeight;
    nWhiteBalanceKelvin = o.nWhiteBalanceKelvin;
    nReservedE = o.nReservedE;
    fTint = o.fTint;
    // Passing the source array's size keeps the scan inside it even when all 32 bytes are used
    // without a NUL; the copy then holds the first 31.
    copyText(szUniqueModel, o.szUniqueModel, sizeof(o.szUniqueModel));
    copyText(szText1, o.szText1, sizeof(o.szText1));
    copyText(szText2, o.szText2, sizeof(o.szText2));
    copyText(szUserComment, o.szUserComment, sizeof(o.szUserComment));
    copyText(szMake, o.szMake, sizeof(o.szMake));
    copyText(szModel, o.szModel, sizeof(o.szModel));
    copyText(szSoftware, o.szSoftware, sizeof(o.szSoftware));
    copyText(szText7, o.szText7, sizeof(o.szText7));
    copyText(szClipName, o.szClipName, sizeof(o.szClipName));
    std::memcpy(reservedPair, o.reservedPair, sizeof(reservedPair));
    nIlluminant1 = o.nIlluminant1;
    nIlluminant2 = o.nIlluminant2;
    std::memcpy(colorMatrix1, o.colorMatrix1, sizeof(colorMatrix1));
    std::memcpy(colorMatrix2, o.colorMatrix2, sizeof(colorMatrix2));
    std::memcpy(colorMatrix3, o.colorMatrix3, sizeof(colorMatrix3));
    fFps = o.fFps;
    std::memcpy(reserved, o.reserved, sizeof(reserved));
}
