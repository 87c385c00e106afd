/*
 * Describes one fixed 560-byte block as a plain struct whose member order and sizes are the
 * format, followed by compile-time checks that hold them in place. Natural alignment puts each
 * field at the offset noted beside it. Each member has an initializer, so a default-constructed
 * object already describes a 10-bit 4608x3072 clip at 24 fps until real bytes are copied over it.
 * Inserting, resizing or reordering a member shifts what follows and breaks the match with stored
 * clips.
 */
#pragma once
// The legacy 560-byte image of the KRVC clip header, as the legacy clip reader
// reads it from offset 0 of a clip (the older header layout). The DNG writer
// takes the same image as its configuration.
// The layout is a file image: every field sits at a fixed little-endian offset.

#include <cstddef>
#include <cstdint>

// The initializers leave the struct trivially copyable, so the 560 bytes can be copied in or out
// whole. Nothing here checks the values: after such a copy they are whatever the file held, and
// the defaults are gone.
struct KrvcLegacyHeader {
    uint32_t width = 4608;                 // 0
    uint32_t height = 3072;                // 4
    uint8_t bitDepth = 10;                 // 8
    uint8_t orientation = 1;               // 9 (TIFF orientation code)
    uint8_t cfaPattern = 0;                // 10 (0 GRBG, 1 RGGB, 2 BGGR, 3 GBRG)
    uint8_t blackLevel = 32;               // 11
    // The default is the largest 10-bit value, 2^10 - 1 = 1023, and so goes with the default
    // bitDepth.
    uint16_t whiteLevel = 1023;            // 12
    // Whole rates only; a rate such as 23.976 can be held by exactFps alone.
    uint16_t fps = 24;                     // 14 (integer frame rate)
    float asShotNeutral[3] = {0.334881f, 1.0f, 0.548187f}; // 16
    float reservedA = 0.0f;                // 28
    float reservedB = 1.0f;                // 32
    float reservedC = 1.0f;                // 36
    float fNumber = 4.0f;                  // 40
    float maxApertureValue = 1.3731f;      // 44
    float exposureTime = 0.0004f;          // 48 (seconds)
    uint32_t iso = 400;                    // 52
    uint32_t focalLength = 45;             // 56 (millimetres)
    // focalLength ends at 60, and these four bytes bring the doubles that follow to 64, a multiple
    // of 8. Spelling them out keeps the gap zeroed in a default object.
    uint8_t padding0[4] = {};              // 60
    double noiseScale = 0.000194286099348386;  // 64
    double noiseOffset = 1.21954958389397e-07; // 72
    uint8_t timeCode[8] = {0x09, 0x31, 0x07, 0x18, 0, 0, 0, 0}; // 80
    int32_t dateTime[6] = {2025, 9, 17, 0, 0, 0};               // 88
    uint32_t activeWidth = 4608;           // 112
    uint32_t activeHeight = 3072;          // 116
    uint16_t asShotKelvin = 6500;          // 120
    uint16_t reservedE = 360;              // 122
    float asShotTint = 0.0f;               // 124
    // A text that fills its array leaves no room for a terminating zero, so reads of these fields
    // have to be bounded by the array size.
    char uniqueCameraModel[32] = {};       // 128
    char cameraSerialNumber[32] = {};      // 160
    char lensName[32] = {};                // 192
    char userComment[32] = {};             // 224
    char make[32] = {};                    // 256
    char model[32] = {};                   // 288
    char software[32] = {};                // 320
    char firmware[32] = {};                // 352
    uint8_t reservedPair[2] = {1, 1};      // 384
    uint8_t calibrationIlluminant1 = 17;   // 386
    uint8_t calibrationIlluminant2 = 21;   // 387
    float colorMatrix1[9] = {};            // 388
    float colorMatrix2[9] = {};            // 424
    char clipName[64] = {};                // 460
    float exactFps = 24.0f;                // 524
    uint8_t reserved[32] = {};             // 528
};

// The doubles give the struct an alignment of 8, and 560 is 70 * 8, so no hidden tail padding is
// added after reserved.
static_assert(sizeof(KrvcLegacyHeader) == 560, "legacy clip header image is 560 bytes");
static_assert(offsetof(KrvcLegacyHeader, fps) == 14);
static_assert(offsetof(KrvcLegacyHeader, asShotNeutral) == 16);
static_assert(offsetof(KrvcLegacyHeader, fNumber) == 40);
static_assert(offsetof(KrvcLegacyHeader, iso) == 52);
static_assert(offsetof(KrvcLegacyHeader, noiseScale) == 64);
static_assert(offsetof(KrvcLegacyHeader, timeCode) == 80);
static_assert(offsetof(KrvcLegacyHeader, dateTime) == 88);
static_assert(offsetof(KrvcLegacyHeader, activeWidth) == 112);
static_assert(offsetof(KrvcLegacyHeader, asShotKelvin) == 120);
static_assert(offsetof(KrvcLegacyHeader, asShotTint) == 124);
static_assert(offsetof(KrvcLegacyHeader, uniqueCameraModel) == 128);
static_assert(offsetof(KrvcLegacyHeader, cameraSerialNumber) == 160);
static_assert(offsetof(KrvcLegacyHeader, lensName) == 192);
static_assert(offsetof(KrvcLegacyHeader, software) == 320);
static_assert(offsetof(KrvcLegacyHeader, firmware) == 352);
static_assert(offsetof(KrvcLegacyHeader, calibrationIlluminant1) == 386);
static_assert(offsetof(KrvcLegacyHeader, colorMatrix1) == 388);
static_assert(offsetof(KrvcLegacyHeader, colorMatrix2) == 424);
static_assert(offsetof(KrvcLegacyHeader, clipName) == 460);
static_assert(offsetof(KrvcLegacyHeader, exactFps) == 524);
static_assert(offsetof(KrvcLegacyHeader, reserved) == 528);
