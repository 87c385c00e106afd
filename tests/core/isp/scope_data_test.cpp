// Scope records: bins and columns of the developed image, levels, sampling
// and counts of the raw codes, and the sizes the preview reduces frames to.
#include "core/isp/RawScopeCompute.h"
#include "core/isp/ScopeCompute.h"
#include "core/isp/ScopeSampling.h"
#include "support/EnvScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

using namespace korvane::core;

namespace {

TEST(ScopeData, BinsOfDevelopedValues)
{
    // The expected bins are the value times 256, rounded down and held to 0..255: 0.999 gives
    // 255.7 and so bin 255, and 2.0 is held at 255. Values that are not finite go to bin 0, so
    // infinity does not land beside 2.0 at the top.
    const struct {
        float value;
        int bin;
    } cases[] = {{1.0f, 255}, {0.999f, 255}, {0.5f, 128}, {-0.2f, 0}, {NAN, 0}, {INFINITY, 0},
                 {2.0f, 255}, {0.0f, 0},     {1.0f / 256, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(scopeBin(c.value), c.bin) << c.value;
}

// A width x 1 row of float pixels whose red value is given per pixel.
std::vector<float> redRow(const std::vector<float>& reds)
{
    // Green 0.5 and blue 1.0 are the same in every pixel, so they always fall in bins 128 and 255
    // and only red tells the pixels apart.
    std::vector<float> px;
    for (float r : reds)
        px.insert(px.end(), {r, 0.5f, 1.0f, 1.0f});
    return px;
}

TEST(ScopeData, HistogramAndWaveformColumns)
{
    const std::vector<float> px = redRow({0.0f, 0.25f, 0.5f, 1.0f});
    // The stride counts floats, not pixels or bytes: 4 pixels of 4 floats make 16. The last
    // argument is the number of waveform columns, here one per pixel.
    const ScopeData full = computeScopeData(px.data(), 4, 1, 16, 4);
    EXPECT_EQ(full.width, 4);
    EXPECT_EQ(full.height, 1);
    // Each column holds 3 channels of 256 bins, hence 768. The size is asserted because the loop
    // below indexes straight into the channel pointers, at column * 256 + bin.
    ASSERT_EQ(full.waveform.size(), 4u * 768);
    const int redBins[] = {0, 64, 128, 255};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(full.histogram[0][redBins[x]], 1u);
        EXPECT_EQ(full.waveformChannel(0)[x * 256 + redBins[x]], 1u) << "pixel " << x;
        EXPECT_EQ(full.waveformChannel(1)[x * 256 + 128], 1u);
        EXPECT_EQ(full.waveformChannel(2)[x * 256 + 255], 1u);
    }
    EXPECT_EQ(full.histogram[1][128], 4u);
    // The maximum is the count of the fullest single waveform cell, not of a histogram bin; green
    // bin 128 has 4 in the histogram but only 1 in each column.
    EXPECT_EQ(full.waveformMax, 1u);

    // Half the columns: pixels 2k and 2k + 1 share column k.
    const ScopeData half = computeScopeData(px.data(), 4, 1, 16, 2);
    EXPECT_EQ(half.width, 2);
    EXPECT_EQ(half.waveformChannel(0)[0 * 256 + 0], 1u);
    EXPECT_EQ(half.waveformChannel(0)[0 * 256 + 64], 1u);
    EXPECT_EQ(half.waveformChannel(0)[1 * 256 + 128], 1u);
    // Pixels 2 and 3 share column 1 and both have green 0.5, so this cell reaches 2 and sets the
    // new maximum.
    EXPECT_EQ(half.waveformChannel(1)[1 * 256 + 128], 2u);
    EXPECT_EQ(half.waveformMax, 2u);
}

TEST(ScopeData, RowStrideAndEightBitPixels)
{
    // Two rows with padding: the padding is never read.
    std::vector<float> px(2 * 12, 0.75f);
    // NaN would be counted in bin 0, so a read of the padding would show in histogram[0][0]. The
    // four real pixels have red 0.75, which is bin 192.
    for (int y = 0; y < 2; ++y)
        px[y * 12 + 8] = px[y * 12 + 9] = px[y * 12 + 10] = NAN;
    const ScopeData d = computeScopeData(px.data(), 2, 2, 12, 2);
    EXPECT_EQ(d.histogram[0][192], 4u);
    EXPECT_EQ(d.histogram[0][0], 0u);

    // Two RGBA pixels, then four bytes of 99 as padding. A byte is its own bin with no scaling,
    // and the red total of 2 below shows that nothing but the two pixels was counted.
    const uint8_t bytes[] = {10, 20, 30, 255, 200, 100, 0, 7, 99, 99, 99, 99};
    const ScopeData b = computeScopeData(bytes, 2, 1, 12, 1);
    EXPECT_EQ(b.histogram[0][10], 1u);
    EXPECT_EQ(b.histogram[0][200], 1u);
    EXPECT_EQ(b.histogram[2][0], 1u);
    EXPECT_EQ(b.waveformChannel(1)[100], 1u);
    EXPECT_EQ(std::accumulate(std::begin(b.histogram[0]), std::end(b.histogram[0]), 0u), 2u);
}

TEST(ScopeData, OutOfRangeArgumentsGiveAnEmptyRecord)
{
    const std::vector<float> px = redRow({0.1f, 0.2f});
    // In order: no pixels, zero width, zero height, zero columns, and a stride of 7 floats where
    // two pixels need 8.
    const ScopeData cases[] = {
        computeScopeData(static_cast<const float*>(nullptr), 2, 1, 8, 2),
        computeScopeData(px.data(), 0, 1, 8, 2),
        computeScopeData(px.data(), 2, 0, 8, 2),
        computeScopeData(px.data(), 2, 1, 8, 0),
        computeScopeData(px.data(), 2, 1, 7, 2),
    };
    for (const ScopeData& d : cases) {
        EXPECT_EQ(d.width, 0);
        EXPECT_TRUE(d.waveform.empty());
        EXPECT_EQ(d.waveformChannel(0), nullptr);
        // Bin 25 is where red 0.1 would fall (25.6 rounded down), so a record filled before the
        // arguments were rejected would fail here.
        EXPECT_EQ(d.histogram[0][0] + d.histogram[0][25], 0u);
    }
}

// ---- raw codes ----

struct RawFrameFixture {
    int width, height;
    std::vector<uint16_t> samples;
    RawFrameFixture(int w, int h, uint16_t fill) : width(w), height(h), samples(size_t(w) * h, fill) {}
    uint16_t& at(int x, int y) { return samples[size_t(y) * width + x]; }
    RawScopeData compute(int bitDepth, float white, const float* black = nullptr, int cfa = 0, int step = 2) const
    {
        return computeRawScopeData(samples.data(), width, height, width, bitDepth, white, black, cfa, step);
    }
};

TEST(RawScopeData, EffectiveBitDepthAndWhiteLevel)
{
    // The depth is the smaller of the given bits and those the white level needs: 16 bits with
    // white 1000 become 10 bits and 1024 levels. White is held between 1 and the top code, so 4095
    // in 10 bits becomes 1023 and 0.4 becomes 1.
    const struct {
        int bitDepth;
        float white;
        int bits, levels, whiteOut;
    } cases[] = {
        {10, 1023.0f, 10, 1024, 1023}, {10, 4095.0f, 10, 1024, 1023}, {16, 1000.0f, 10, 1024, 1000},
        {12, 4095.0f, 12, 4096, 4095}, {16, 0.4f, 1, 2, 1},          {16, 65535.0f, 16, 65536, 65535},
    };
    const RawFrameFixture f(4, 4, 100);
    for (const auto& c : cases) {
        const RawScopeData d = f.compute(c.bitDepth, c.white);
        EXPECT_EQ(d.bitDepth, c.bits) << c.bitDepth << " bits, white " << c.white;
        EXPECT_EQ(d.levels, c.levels);
        EXPECT_EQ(d.whiteLevel, c.whiteOut);
        EXPECT_EQ(d.histogram.size(), size_t(c.levels));
        EXPECT_TRUE(d.isValid());
    }
}

TEST(RawScopeData, StepColumnsAndRows)
{
    // Odd steps go up to the next even one, which keeps whole 2 x 2 colour quads. Columns are the
    // width over the step, rounded up (4608 / 10 gives 461). Each block row adds two sampled rows,
    // so height 8 at step 4 gives 4.
    const struct {
        int width, height, step;
        int columns, rows;
    } cases[] = {
        {16, 8, 3, 4, 4},      // step 3 samples like step 4
        {16, 8, 1, 8, 8},      // step 1 like step 2
        {4608, 2, 10, 461, 2}, //
        {4608, 2, 2, 512, 2},  // capped at 512 columns
        {3, 3, 4, 1, 2},
    };
    for (const auto& c : cases) {
        const RawFrameFixture f(c.width, c.height, 5);
        const RawScopeData d = f.compute(10, 1023.0f, nullptr, 0, c.step);
        EXPECT_EQ(d.waveformColumns, c.columns) << c.width << " wide, step " << c.step;
        EXPECT_EQ(d.waveformRows, c.rows);
        // The 1024 is 4 channels of 256 bins per column, not the 1024 code levels of 10 bits.
        EXPECT_EQ(d.waveform.size(), size_t(c.columns) * 1024);
    }
}

TEST(RawScopeData, OneQuadPerBlock)
{
    // 8 x 5 at step 4: blocks at x 0, 4 and y 0, 4; the last block row has
    // only its first row inside the frame.
    RawFrameFixture f(8, 5, 0);
    // Every sample gets its own code, 1 + x + 8 * y, so a counted code minus 1 tells the position
    // it came from.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x)
            f.at(x, y) = static_cast<uint16_t>(1 + x + 8 * y);
    const RawScopeData d = f.compute(10, 1023.0f, nullptr, 0, 4);
    std::vector<int> seen;
    for (int v = 0; v < d.levels; ++v)
        if (d.histogram[v])
            seen.push_back(v - 1);
    // Position 13 is x 5, y 1. The blocks at y 0 give 0, 1, 8, 9 and 4, 5, 12, 13; those at y 4
    // give only 32, 33 and 36, 37, since row 5 is outside the frame.
    const std::vector<int> expected = {0, 1, 4, 5, 8, 9, 12, 13, 32, 33, 36, 37};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(d.waveformColumns, 2);
    // Column 1 holds the samples of x 4 and 5 only.
    uint64_t column1 = 0;
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 256; ++b)
            column1 += d.waveformChannel(k)[256 + b];
    EXPECT_EQ(column1, 6u);
}

TEST(RawScopeData, ChannelsOfEachPattern)
{
    // Codes 1..4 at (0,0), (1,0), (0,1), (1,1); the channel that counts each.
    const struct {
        // G1 is the green that shares a row with red and G2 the one beside blue, whichever comes
        // first in the pattern.
        int cfa;
        int channelOf[4];
    } cases[] = {
        {0, {RawScopeR, RawScopeG1, RawScopeG2, RawScopeB}}, // RGGB
        {1, {RawScopeB, RawScopeG2, RawScopeG1, RawScopeR}}, // BGGR
        {2, {RawScopeG1, RawScopeR, RawScopeB, RawScopeG2}}, // GRBG
        {3, {RawScopeG2, RawScopeB, RawScopeR, RawScopeG1}}, // GBRG
    };
    RawFrameFixture f(2, 2, 0);
    f.at(0, 0) = 1;
    f.at(1, 0) = 2;
    f.at(0, 1) = 3;
    f.at(1, 1) = 4;
    for (const auto& c : cases) {
        const RawScopeData d = f.compute(10, 1023.0f, nullptr, c.cfa);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(d.channelHistograms[c.channelOf[i]][i + 1], 1u) << "pattern " << c.cfa << " code " << i + 1;
            // Bit 0 of i is x and bit 1 is y, matching the order in which the codes were placed.
            EXPECT_EQ(rawScopeChannelAt(c.cfa, i & 1, i >> 1), c.channelOf[i]);
        }
    }
    EXPECT_EQ(rawScopeChannelAt(4, 0, 0), -1);
}

TEST(RawScopeData, BlackAndClippedCounts)
{
    RawFrameFixture f(2, 2, 100);
    f.at(0, 0) = 31;   // R below its black 32
    f.at(1, 0) = 32;   // G1 at black: not below
    f.at(0, 1) = 1023; // G2 at white
    f.at(1, 1) = 5000; // B above the top code: top level, clipped
    // Black levels are rounded to whole codes, so 32.4 becomes 32, and NaN becomes 0, which no
    // code can be below.
    const float black[4] = {32.0f, 32.0f, 32.4f, NAN};
    const RawScopeData d = f.compute(10, 1023.0f, black);
    EXPECT_EQ(d.blackLevel[0], 32);
    EXPECT_EQ(d.blackLevel[2], 32);
    EXPECT_EQ(d.blackLevel[3], 0);
    EXPECT_EQ(d.belowBlackCount, 1u);
    EXPECT_EQ(d.belowBlack[RawScopeR], 1u);
    EXPECT_EQ(d.belowBlack[RawScopeG1], 0u);
    EXPECT_EQ(d.clippedCount, 2u);
    EXPECT_EQ(d.clipped[RawScopeG2], 1u);
    EXPECT_EQ(d.clipped[RawScopeB], 1u);
    // Code 5000 is counted in the top level together with the real 1023.
    EXPECT_EQ(d.histogram[1023], 2u);
    EXPECT_EQ(d.waveformChannel(RawScopeB)[255], 1u);
    EXPECT_EQ(d.waveformChannel(RawScopeR)[31 * 256 / 1024], 1u);
    // The two top codes belong to different channels, G2 and B, so they do not add up in one
    // waveform cell.
    EXPECT_EQ(d.waveformMax, 1u);

    const RawScopeData noBlack = f.compute(10, 1023.0f, nullptr);
    EXPECT_EQ(noBlack.belowBlackCount, 0u);
}

TEST(RawScopeData, OutOfRangeArgumentsGiveAnEmptyRecord)
{
    const RawFrameFixture f(4, 4, 10);
    const uint16_t* s = f.samples.data();
    // Among these, stride 3 is shorter than the width, depths 0 and 17 lie just outside 1..16, and
    // pattern 4 is one past the last. Step 0 is refused, although steps 1 and 3 are rounded up
    // above.
    const RawScopeData cases[] = {
        computeRawScopeData(nullptr, 4, 4, 4, 10, 1023.0f, nullptr, 0, 2),
        computeRawScopeData(s, 0, 4, 4, 10, 1023.0f, nullptr, 0, 2),
        computeRawScopeData(s, 4, 4, 3, 10, 1023.0f, nullptr, 0, 2),
        computeRawScopeData(s, 4, 4, 4, 0, 1023.0f, nullptr, 0, 2),
        computeRawScopeData(s, 4, 4, 4, 17, 1023.0f, nullptr, 0, 2),
        computeRawScopeData(s, 4, 4, 4, 10, NAN, nullptr, 0, 2),
        computeRawScopeData(s, 4, 4, 4, 10, 0.0f, nullptr, 0, 2),
        computeRawScopeData(s, 4, 4, 4, 10, 1023.0f, nullptr, 4, 2),
        computeRawScopeData(s, 4, 4, 4, 10, 1023.0f, nullptr, 0, 0),
    };
    for (const RawScopeData& d : cases) {
        EXPECT_FALSE(d.isValid());
        EXPECT_EQ(d.levels, 0);
        EXPECT_EQ(d.waveformColumns, 0);
        EXPECT_EQ(d.waveformChannel(0), nullptr);
    }
}

// ---- reduction and switches ----

TEST(ScopeSampling, PreviewReadbackSize)
{
    // Each side is quartered and rounded down, so 6 gives 1. A width still above 1024 is limited
    // and the height follows in proportion: 8000 x 100 gives 1024 and 12.8, rounded to 13.
    const struct {
        int w, h, tw, th;
    } cases[] = {{4096, 2160, 1024, 540}, {6, 4, 1, 1}, {1920, 1080, 480, 270}, {8000, 100, 1024, 13},
                 {64, 32, 16, 8},         {0, 10, 0, 0}};
    for (const auto& c : cases) {
        const ScopeReadbackSize s = previewScopeReadbackSize(c.w, c.h);
        EXPECT_EQ(s.width, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.th) << c.w << "x" << c.h;
    }
}

TEST(ScopeSampling, RawColumnStep)
{
    // The step is twice the longer side over 1024, rounded up: 1025 gives 2 and so step 4, 4608
    // gives 5 and so step 10. It stays even and keeps the columns within 512.
    const struct {
        int w, h, step;
    } cases[] = {{64, 32, 2}, {1024, 540, 2}, {1025, 540, 4}, {2048, 1080, 4},
                 {3072, 100, 6}, {4096, 2160, 8}, {100, 4608, 10}};
    for (const auto& c : cases)
        EXPECT_EQ(rawScopeColumnStep(c.w, c.h), c.step) << c.w << "x" << c.h;
}

TEST(ScopeSampling, RawScopesSwitch)
{
    // The first character decides: "01" is off because it starts with 0, while " 0" is on because
    // it starts with a space.
    const struct {
        const char* value;
        bool on;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"01", false},
                 {"1", true},      {"yes", true}, {" 0", true}};
    for (const auto& c : cases) {
        // The value changes within one process, so the switch has to be read again on each call; a
        // result kept from the first case would fail the later ones.
        korvane::test::SwitchScope env({{"KORVANE_RAW_SCOPES", c.value}});
        EXPECT_EQ(rawScopesRequested(), c.on) << (c.value ? c.value : "(unset)");
    }
}

} // namespace
