// The per-frame header: what comes from the clip header, what from the frame.
#include <gtest/gtest.h>

#include "app/export/dng/FrameDngHeader.h"

#include <cstring>

using korvane::core::RawFrame;

TEST(FrameDngHeader, ClipHeaderKeepsItsValuesButNotGeometryOrMatrices)
{
    CINEMADNG_HEADER clip;
    std::strcpy(clip.szMake, "CLIPMAKE");
    std::strcpy(clip.szModel, "CLIPMODEL");
    clip.nISO = 1250;
    clip.nBlackLevel = 60;
    clip.nWhiteLevel = 4000;
    clip.nCfaPhase = 2;
    clip.dateTime[0] = 2031;
    clip.fNeutralR = 0.4f;
    // 7.0 differs from the matrix values expected below, so a copied clip matrix would be noticed.
    // The active width of 100 does the same for geometry.
    clip.colorMatrix1[0] = 7.0f;
    clip.colorMatrix2[0] = 7.0f;
    clip.nActiveWidth = 100;
    RawFrame f;
    f.width = 640;
    f.height = 360;
    f.iso = 100;
    f.bitDepth = 14;
    const CINEMADNG_HEADER h = buildFrameDngHeader(f, &clip);
    EXPECT_STREQ(h.szMake, "CLIPMAKE");
    EXPECT_STREQ(h.szModel, "CLIPMODEL");
    EXPECT_EQ(h.nISO, 1250u);
    EXPECT_EQ(h.nBlackLevel, 60);
    EXPECT_EQ(h.nWhiteLevel, 4000);
    EXPECT_EQ(h.nCfaPhase, 2);
    // The clip's depth keeps its initial value here; the header must follow it and not the frame's
    // 14.
    EXPECT_EQ(h.nBitDepth, clip.nBitDepth);
    EXPECT_EQ(h.dateTime[0], 2031);
    EXPECT_FLOAT_EQ(h.fNeutralR, 0.4f);
    EXPECT_EQ(h.nWidth, 640u);
    EXPECT_EQ(h.nHeight, 360u);
    EXPECT_EQ(h.nActiveWidth, 640u);
    EXPECT_EQ(h.nActiveHeight, 360u);
    // Both matrices must hold the builder's own coefficients even though a clip header was passed.
    EXPECT_FLOAT_EQ(h.colorMatrix1[0], 1.1406f);
    EXPECT_FLOAT_EQ(h.colorMatrix2[8], 0.5534f);
}

TEST(FrameDngHeader, WithoutClipHeaderTheFrameDecides)
{
    // Inputs come first, expected header values after them. The rows are filled by position, so a
    // changed field order must be carried into each row.
    struct Case {
        int bitDepth;
        float white;
        float black;
        float gainR, gainB;
        int cfa;
        int iso;
        int width;
        uint8_t expectBits;
        uint16_t expectWhite;
        uint8_t expectBlack;
        float expectR, expectB;
        uint8_t expectCfa;
        uint32_t expectIso;
        uint32_t expectWidth;
    };
    // The neutral is the reciprocal of the gain, so 2 gives 0.5 and 4 gives 0.25, while a zero
    // gain gives 1.0 and avoids a division by zero. Out-of-range values are clamped: depth 6
    // becomes 8 and 20 becomes 16, white 70000 becomes 65535, black 300 becomes 255, and negative
    // levels, ISO or width become 0. CFA patterns 0, 1, 2, 3 map to phases 1, 2, 0, 3, and the
    // unlisted pattern 4 falls back to 0.
    const Case cases[] = {
        {12, 4095.0f, 64.0f, 2.0f, 4.0f, 0, 800, 64, 12, 4095, 64, 0.5f, 0.25f, 1, 800, 64},
        {6, 70000.0f, 300.0f, 0.0f, 4.0f, 1, -5, 64, 8, 65535, 255, 1.0f, 0.25f, 2, 0, 64},
        {20, -1.0f, -3.0f, 2.0f, 0.0f, 3, 0, 0, 16, 0, 0, 0.5f, 1.0f, 3, 0, 0},
        {10, 1023.0f, 32.0f, 1.0f, 1.0f, 2, 400, -7, 10, 1023, 32, 1.0f, 1.0f, 0, 400, 0},
        {10, 1023.0f, 32.0f, 1.0f, 1.0f, 4, 400, 8, 10, 1023, 32, 1.0f, 1.0f, 0, 400, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitDepth);
        RawFrame f;
        f.width = c.width;
        f.height = 32;
        f.bitDepth = c.bitDepth;
        f.whiteLevel = c.white;
        f.blackLevels[0] = c.black;
        // Gain 1 feeds the red neutral and gain 2 the blue one; green is expected to stay at 1.0
        // in each row.
        f.wbGains[1] = c.gainR;
        f.wbGains[2] = c.gainB;
        f.cfaPattern = c.cfa;
        f.iso = c.iso;
        const CINEMADNG_HEADER h = buildFrameDngHeader(f, nullptr);
        EXPECT_EQ(h.nBitDepth, c.expectBits);
        EXPECT_EQ(h.nWhiteLevel, c.expectWhite);
        EXPECT_EQ(h.nBlackLevel, c.expectBlack);
        EXPECT_FLOAT_EQ(h.fNeutralR, c.expectR);
        EXPECT_FLOAT_EQ(h.fNeutralG, 1.0f);
        EXPECT_FLOAT_EQ(h.fNeutralB, c.expectB);
        EXPECT_EQ(h.nCfaPhase, c.expectCfa);
        EXPECT_EQ(h.nISO, c.expectIso);
        EXPECT_EQ(h.nWidth, c.expectWidth);
        EXPECT_EQ(h.nActiveWidth, c.expectWidth);
        EXPECT_STREQ(h.szMake, "KORVANE");
        EXPECT_STREQ(h.szModel, "TORIX");
        EXPECT_STREQ(h.szUniqueModel, "KORVANE TORIX");
        EXPECT_EQ(h.fFNumber, 0.0f);
        EXPECT_EQ(h.fExposureTime, 0.0f);
        // In the EXIF light source codes, 17 is standard light A and 21 is D65, one for each
        // colour matrix.
        EXPECT_EQ(h.nIlluminant1, 17);
        EXPECT_EQ(h.nIlluminant2, 21);
        EXPECT_FLOAT_EQ(h.colorMatrix1[1], -0.4021f);
    }
}
