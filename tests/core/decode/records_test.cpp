/*
 * Checks two plain records: the raw frame's defaults, sample sharing and parameter block, and the
 * DNG header's constructor, copy constructor and assignment. The frame test goes from a fresh
 * object to a copy and then to a second frame filled only through the parameter block. The header
 * test builds one object from overlong text and passes it through copies, looking at how
 * fixed-size character fields are cut and ended.
 */
#include "core/decode/CinemaDngHeader.h"
#include "core/decode/RawFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using korvane::core::RawFrame;

TEST(RawFrame, DefaultsAndSharedBuffers)
{
    RawFrame f;
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.stride, 0);
    EXPECT_FALSE(f.samples);
    const float black[4] = {32, 32, 32, 32};
    EXPECT_EQ(std::memcmp(f.blackLevels, black, sizeof(black)), 0);
    EXPECT_EQ(f.whiteLevel, 1023.0f);
    EXPECT_EQ(f.wbGains[1], 2.784088373184204f);
    EXPECT_EQ(f.wbGains[2], 1.9632865190505981f);
    EXPECT_EQ(f.cfaPattern, 4);
    EXPECT_EQ(f.colourTemperature, 6500);
    EXPECT_EQ(f.bitDepth, 10);
    EXPECT_EQ(f.iso, 0);

    f.samples = std::make_shared<std::vector<uint16_t>>(4, 0);
    // Copying a frame copies the shared pointer, not the samples, so the 77 written through the
    // copy is read back through the first frame.
    RawFrame copy = f;
    (*copy.samples)[2] = 77;
    EXPECT_EQ((*f.samples)[2], 77);

    copy.whiteLevel = 4095;
    copy.cfaPattern = 1;
    copy.iso = 800;
    RawFrame other;
    // The block alone must carry white level, pattern and ISO across, because the second frame
    // starts from defaults.
    other.setParameterBlock(copy.parameterBlock());
    EXPECT_EQ(other.whiteLevel, 4095);
    EXPECT_EQ(other.cfaPattern, 1);
    EXPECT_EQ(other.iso, 800);
    EXPECT_STREQ(korvane::core::cfaPatternName(2), "GRBG");
    EXPECT_STREQ(korvane::core::cfaPatternName(9), "UNKNOWN");
}

TEST(CinemaDngHeader, ValueConstructorAndCopies)
{
    const std::string longText(40, 'x');
    CINEMADNG_HEADER h(2160, 4096, 12, 3, 1, 64, 4095, 25, 0.5f, 1, 0.6f, 0, 1, 1, 2.8f, 1, 0.01f,
                       800, 35, {0.1, 0.2}, 5600, 360, 3.5f, {1, 2, 3, 4, 5, 6, 7, 8},
                       {2024, 1, 2, 3, 4, 5}, longText, "t1", "t2", "uc", "make", "model", "sw");
    EXPECT_EQ(h.nWidth, 4096u);
    EXPECT_EQ(h.nActiveWidth, 4096u);
    EXPECT_EQ(h.nActiveHeight, 2160u);
    // The 40 characters passed in are cut to 31, which leaves room for the terminator at index 31.
    EXPECT_EQ(std::string(h.szUniqueModel), std::string(31, 'x'));
    EXPECT_EQ(h.szUniqueModel[31], '\0');
    EXPECT_EQ(h.nIlluminant1, 17);
    EXPECT_EQ(h.nIlluminant2, 21);
    EXPECT_EQ(h.fFps, 24.0f);
    EXPECT_EQ(h.colorMatrix1[4], 0.0f);
    EXPECT_EQ(h.dNoiseOffset, 0.2);

    // Filling the whole array leaves no terminator, so the copy must set its own: it reads as 63
    // characters.
    std::memset(h.szClipName, 'c', sizeof(h.szClipName));
    CINEMADNG_HEADER copy(h);
    EXPECT_EQ(std::string(copy.szClipName), std::string(63, 'c'));
    EXPECT_EQ(copy.nISO, 800u);
    EXPECT_EQ(copy.timeCode[7], 8);

    CINEMADNG_HEADER self = copy;
    const CINEMADNG_HEADER before = self;
    self = self;
    EXPECT_EQ(std::memcmp(&self, &before, 560), 0);
}
