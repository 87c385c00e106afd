// Frame rates as exact fractions and SMPTE time codes advanced frame by
// frame: NTSC rates, the clip header's two rate fields, drop-frame minutes,
// frame pairs above 30 frames a second, the day's wrap and kept flags.
#include <gtest/gtest.h>

#include "app/export/model/FrameTiming.h"

#include <cmath>
#include <cstring>

// Rates near an NTSC fraction snap to it, so 23.976 and 23.98 both give 24000/1001, while 23.99 is
// too far off and becomes 2399/100. Zero and NaN give 24/1.
TEST(FrameTiming, RatesAreTheFractionsTheyStandFor)
{
    const struct {
        double fps;
        FrameRate want;
    } cases[] = {
        {23.976, {24000, 1001}}, {23.98, {24000, 1001}}, {29.97, {30000, 1001}}, {59.94, {60000, 1001}},
        {47.952, {48000, 1001}}, {119.88, {120000, 1001}}, {23.99, {2399, 100}}, {25.0, {25, 1}},
        {30.0, {30, 1}},         {0.3, {3, 10}},           {0.0, {24, 1}},        {NAN, {24, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        const FrameRate r = exactFrameRate(c.fps);
        EXPECT_EQ(r.num, c.want.num);
        EXPECT_EQ(r.den, c.want.den);
    }
}

// The whole rate decides which float rates are believable: 23.976 beside 24 refines it, 25 beside
// 24 is dropped. A NaN leaves the whole rate in force, and 24 is the last resort.
TEST(FrameTiming, ClipRateFromTheHeader)
{
    const struct {
        uint16_t nFps;
        float fFps;
        FrameRate want;
    } cases[] = {
        {24, 23.976f, {24000, 1001}}, {30, 29.97f, {30000, 1001}}, {60, 59.94f, {60000, 1001}},
        {25, 25.0f, {25, 1}},          {24, 24.0f, {24, 1}},
        {24, 25.0f, {24, 1}},          // the float rate too far from the whole one
        {0, 29.97f, {30000, 1001}},    // only the float rate set
        {0, 0.0f, {24, 1}},            {0, NAN, {24, 1}}, {50, NAN, {50, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.nFps << " " << c.fFps);
        CINEMADNG_HEADER h;
        h.nFps = c.nFps;
        h.fFps = c.fFps;
        EXPECT_EQ(clipFrameRate(h), c.want);
    }
}

// The bytes hold frames, seconds, minutes and hours as decimal digits in hex, with flags in the
// upper bits: 0x69 is the drop-frame flag 0x40 plus frame 29.
TEST(FrameTiming, TimeCodesAdvanceAtTheClipRate)
{
    using Code = std::array<uint8_t, 8>;
    // Ten drop-frame minutes have 10 * 60 * 30 - 9 * 2 = 17982 frames, since each minute but the
    // tenth skips labels 0 and 1. Above 30 frames a second two frames share a label, and the
    // second one is marked by 0x80, in the seconds byte at 60 and in the hours byte at 50. That is
    // why 0x10, 0x00 goes to 0x10, 0x80 and then to 0x11, 0x00.
    const struct {
        const char* name;
        Code start;
        FrameRate rate;
        uint64_t frames;
        Code want;
    } cases[] = {
        {"frames", {0x00, 0x00, 0x00, 0x01}, {24000, 1001}, 5, {0x05, 0x00, 0x00, 0x01}},
        {"second", {0x00, 0x00, 0x00, 0x01}, {24000, 1001}, 24, {0x00, 0x01, 0x00, 0x01}},
        {"hour", {0x24, 0x59, 0x59, 0x00}, {25, 1}, 1, {0x00, 0x00, 0x00, 0x01}},
        {"midnight", {0x23, 0x59, 0x59, 0x23}, {24, 1}, 1, {0x00, 0x00, 0x00, 0x00}},
        {"a day later", {0x09, 0x31, 0x07, 0x18}, {24, 1}, 24 * 86400, {0x09, 0x31, 0x07, 0x18}},
        {"drop frame minute", {0x69, 0x59, 0x00, 0x00}, {30000, 1001}, 1, {0x42, 0x00, 0x01, 0x00}},
        {"drop frame tenth minute", {0x69, 0x59, 0x09, 0x00}, {30000, 1001}, 1, {0x40, 0x00, 0x10, 0x00}},
        {"drop frame ten minutes", {0x40, 0x00, 0x00, 0x01}, {30000, 1001}, 17982, {0x40, 0x00, 0x10, 0x01}},
        {"drop frame label that does not exist", {0x40, 0x00, 0x01, 0x00}, {30000, 1001}, 0,
         {0x42, 0x00, 0x01, 0x00}},
        {"no drop frame flag", {0x29, 0x59, 0x00, 0x00}, {30000, 1001}, 1, {0x00, 0x00, 0x01, 0x00}},
        {"drop frame flag at 25 counts plainly", {0x64, 0x59, 0x00, 0x00}, {25, 1}, 1, {0x40, 0x00, 0x01, 0x00}},
        {"60 fps pair", {0x10, 0x00, 0x00, 0x01}, {60, 1}, 1, {0x10, 0x80, 0x00, 0x01}},
        {"60 fps next pair", {0x10, 0x00, 0x00, 0x01}, {60, 1}, 2, {0x11, 0x00, 0x00, 0x01}},
        {"59.94 drop frame pairs", {0x69, 0xd9, 0x00, 0x00}, {60000, 1001}, 1, {0x42, 0x00, 0x01, 0x00}},
        {"50 fps pair mark in the hours", {0x24, 0x00, 0x00, 0x10}, {50, 1}, 1, {0x24, 0x00, 0x00, 0x90}},
        {"50 fps next second", {0x24, 0x00, 0x00, 0x10}, {50, 1}, 2, {0x00, 0x01, 0x00, 0x10}},
        {"flags and binary groups kept", {0x89, 0x31, 0x07, 0x58, 1, 2, 3, 4}, {24, 1}, 1,
         {0x90, 0x31, 0x07, 0x58, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t start[8];
        // Codes listed with four bytes have zeros in the other four, so the comparison also proves
        // that empty binary groups stay empty.
        std::memcpy(start, c.start.data(), 8);
        EXPECT_EQ(advanceTimeCode(start, c.frames, c.rate), c.want);
    }
}
